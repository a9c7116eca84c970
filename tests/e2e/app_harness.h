// Runs the real program as a child process for end-to-end tests: a fresh data folder, a
// private temporary folder, the test's PulseAudio and X server, a loopback provider, and a
// separate editor process holding the keyboard focus.
#pragma once

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <QProcess>
#include <QProcessEnvironment>
#include <QStringList>

#include "base/json.h"
#include "support/test_paths.h"

namespace voxlark::test {

// Runs a helper program to its end; its exit code (-1 when it could not run or crashed).
int run_tool(const QString& program, const QStringList& args, int timeout_ms = 30000, std::string* out = nullptr);

// The config of a dictation test: the loopback provider on `port`, English, `hotkey`, no
// start with the system and no update check due.
Json loopback_config(int port, const std::string& hotkey);

// The spoken sample: "voxlark dictation test" by espeak-ng, 16 kHz mono 16-bit.
struct SpeechSample {
  std::filesystem::path wav;
  double seconds = 0;
};
const SpeechSample& speech_sample();

// The editor process that receives the pasted text.
class PasteTarget {
 public:
  PasteTarget();
  ~PasteTarget();
  // True once the editor has the keyboard focus.
  bool wait_ready(int timeout_ms = 20000);
  // The editor's text, after waiting up to `timeout_ms` for it to equal `expected`.
  std::string wait_text(const std::string& expected, int timeout_ms = 15000);
  // The editor's current text.
  std::string text();

 private:
  void _read();
  QProcess process_;
  std::string buffer_;
  std::string text_;
  bool ready_ = false;
};

class VoxlarkProcess {
 public:
  explicit VoxlarkProcess(const std::filesystem::path& root);
  ~VoxlarkProcess();

  std::filesystem::path data_folder() const { return root_ / "appdata" / "Voxlark"; }
  std::filesystem::path temp_folder() const { return root_ / "run" / "voxlark"; }
  std::filesystem::path config_home() const { return root_ / "config"; }
  std::filesystem::path stderr_file() const { return root_ / "stderr.txt"; }

  // Writes config.json (a fresh file the store migrates and fills with defaults).
  void write_config(const Json& config);

  // Sets (or, with nullopt, removes) an environment variable of the next start.
  void set_env(const std::string& name, std::optional<std::string> value);
  // Runs this program instead of the build's voxlark (for example a copy in another folder).
  void set_program(const std::filesystem::path& program) { program_ = program; }

  void start();
  // Runs `voxlark ARGS...` with the same folders and session as the program (for example
  // "status"); its exit code (-1 when it did not end), standard output and error.
  int run_command(const QStringList& args, std::string* out = nullptr, std::string* err = nullptr,
                  int timeout_ms = 30000) const;
  // Waits for a line containing `text` in the program's log output after `from` characters;
  // returns the position after it, or nullopt on time-out.
  std::optional<std::size_t> wait_log(const std::string& text, int timeout_ms = 20000, std::size_t from = 0);
  std::string log() const;
  // Waits for the program to end; its exit code, or -1 when it did not end or crashed.
  int wait_exit(int timeout_ms = 20000);
  void interrupt();
  // Sends `signum` (for example SIGTERM) to the program.
  void send_signal(int signum);
  // Interrupts the program if it runs and waits up to `timeout_ms` for it to end.
  void stop(int timeout_ms = 10000);
  qint64 pid() const { return process_.processId(); }
  bool running() const { return process_.state() != QProcess::NotRunning; }

 private:
  QProcessEnvironment environment() const;
  // The build's voxlark unless set_program() named another.
  QString program() const;

  std::filesystem::path root_;
  std::filesystem::path program_;
  std::vector<std::pair<std::string, std::optional<std::string>>> env_;
  QProcess process_;
};

// Presses keys with xdotool (for example "ctrl+space").
void press_keys(const std::string& keys);

// An X server for one test alone: from construction to destruction DISPLAY names it, so the
// programs and tools the test starts meet no key, grab or window of any other test.
class PrivateDisplay {
 public:
  PrivateDisplay();
  ~PrivateDisplay();
  PrivateDisplay(const PrivateDisplay&) = delete;
  PrivateDisplay& operator=(const PrivateDisplay&) = delete;
  bool ok() const { return !display_.empty(); }
  // For a failure's message: the display, whether its server runs and takes a client now, its
  // socket files and its log.
  std::string describe() const;

 private:
  void stop();

  TempDir dir_;
  QProcess xvfb_;
  std::string display_;
  std::optional<ScopedEnv> env_;
};

}  // namespace voxlark::test
