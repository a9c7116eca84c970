// The paste_target program (a stand-in editor with one focused text field) in its own
// process. Its "READY" and "TEXT <base64>" lines are read as they arrive, so the caller has
// to run the event loop while it waits for them.
#pragma once

#include <string>

#include <QProcess>
#include <QStringList>

namespace voxlark::test {

// Gives every visible window of the process `pid` the keyboard focus from outside (xdotool),
// as a person clicking it would; false when the process has no visible window yet. A program
// asks for the focus with the time of the last X event it saw, and the X server ignores that
// once anyone else has set the focus later: a push from outside always counts.
bool focus_window_of(qint64 pid);

class PasteTargetProcess {
 public:
  // Starts the program from the test binaries' folder with `args` (for example
  // "--slow-paste"); its standard error goes to ours.
  explicit PasteTargetProcess(const QStringList& args = {});
  // Kills the program.
  ~PasteTargetProcess();
  PasteTargetProcess(const PasteTargetProcess&) = delete;
  PasteTargetProcess& operator=(const PasteTargetProcess&) = delete;

  // True once the editor has said it has the keyboard focus.
  bool ready() const { return ready_; }
  // The editor's text as it last reported it.
  const std::string& text() const { return text_; }
  qint64 pid() const { return proc_.processId(); }

 private:
  QProcess proc_;
  bool ready_ = false;
  std::string text_;
};

}  // namespace voxlark::test
