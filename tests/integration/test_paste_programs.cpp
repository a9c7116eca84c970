// Pasting into real programs from Debian under a window manager (openbox) on the test's X
// server: terminals (VTE and xterm) that record what reaches them with `cat > FILE`, a GTK
// editor, GUI Emacs, our own Qt editor, and clipboard managers (CopyQ, parcellite, xfce4-clipman,
// diodon) that read every new text.
#include <chrono>
#include <csignal>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <sys/types.h>
#include <unistd.h>

#include <QElapsedTimer>
#include <QEventLoop>
#include <QGuiApplication>
#include <QProcess>
#include <QProcessEnvironment>
#include <QStandardPaths>
#include <QTimer>

#include <gtest/gtest.h>

#include "base/files.h"
#include "core/clipboard.h"
#include "platform/text_clipboard.h"
#include "support/event_loop_wait.h"
#include "support/log_capture.h"
#include "support/paste_target_process.h"
#include "support/test_paths.h"

namespace voxlark {
namespace {

namespace fs = std::filesystem;
constexpr int GENEROUS_MS = 60000;  // only to end a hung test (a loaded machine starts programs slowly)

// Runs the event loop (which serves our clipboard) until `done` holds or the time-out.
template <typename Pred>
bool serve_until(Pred done, int timeout_ms = GENEROUS_MS) {
  return test::serve_until(done, timeout_ms);
}

// Runs a program to its end while this process keeps serving the clipboard; its output.
std::string run(const QString& program, const QStringList& args, const QByteArray& input = {}, int* code = nullptr) {
  QProcess p;
  p.start(program, args);
  EXPECT_TRUE(p.waitForStarted(GENEROUS_MS)) << program.toStdString();
  if (!input.isNull()) {
    p.write(input);
    p.closeWriteChannel();
  }
  EXPECT_TRUE(serve_until([&] { return p.state() == QProcess::NotRunning; })) << program.toStdString();
  if (code) *code = p.exitCode();
  return p.readAllStandardOutput().toStdString();
}

std::string clipboard_from_outside(const QString& target = QStringLiteral("UTF8_STRING"), int* code = nullptr) {
  return run(QStringLiteral("xclip"), {"-o", "-selection", "clipboard", "-t", target}, {}, code);
}

// Someone else's content on the clipboard (xclip serves it from the background); true once
// that client owns it. xclip claims the clipboard only after it has gone into the background,
// which a loaded machine can delay well past its exit.
bool own_clipboard_elsewhere(const QByteArray& bytes, const QString& type = QStringLiteral("UTF8_STRING")) {
  run(QStringLiteral("xclip"), {"-i", "-selection", "clipboard", "-t", type}, bytes);
  return serve_until([&] { return clipboard_from_outside(type) == bytes.toStdString(); });
}

std::string read_file(const fs::path& path) { return fs::exists(path) ? test::slurp(path) : std::string(); }

// A program of the test with its top-level window.
class Program {
 public:
  Program(const QString& program, const QStringList& args) {
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("LANG", "C.UTF-8");
    env.insert("LC_ALL", "C.UTF-8");
    env.insert("NO_AT_BRIDGE", "1");
    proc_.setProcessEnvironment(env);
    proc_.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    proc_.start(program, args);
  }
  ~Program() {
    proc_.kill();
    proc_.waitForFinished(GENEROUS_MS);
  }
  qint64 pid() const { return proc_.processId(); }

  // Waits for the program's visible window and makes it the active, focused one: any of its
  // visible windows counts (a toolkit may map more than one), and the activation is asked for
  // again until the window manager has done it.
  bool focus() {
    if (!proc_.waitForStarted(GENEROUS_MS)) return false;
    return serve_until([&] {
      const std::string windows = "\n" + run("xdotool", {"search", "--onlyvisible", "--pid", QString::number(pid())});
      if (windows.size() < 2) return false;
      std::string active = run("xdotool", {"getactivewindow"});
      active = active.substr(0, active.find('\n'));
      if (!active.empty() && windows.find("\n" + active + "\n") != std::string::npos) return true;
      test::focus_window_of(pid());
      return false;
    });
  }

 private:
  QProcess proc_;
};

// The window manager for the whole file: focus and activation as on a desktop.
class PastePrograms : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    wm_ = new QProcess;
    wm_->setProcessChannelMode(QProcess::ForwardedErrorChannel);
    wm_->start("openbox", {"--sm-disable"});
    serve_until([] {
      return run("xprop", {"-root", "_NET_SUPPORTING_WM_CHECK"}).find("window id") != std::string::npos;
    });
  }
  static void TearDownTestSuite() {
    wm_->terminate();
    wm_->waitForFinished(GENEROUS_MS);
    delete wm_;
    wm_ = nullptr;
  }
  void SetUp() override {
    ASSERT_EQ(QGuiApplication::platformName(), QStringLiteral("xcb")) << "run under Xvfb with QT_QPA_PLATFORM=xcb";
  }

  // One dictation's delivery, as the controller does it.
  InsertResult deliver(const std::string& text, bool copy) {
    TextDelivery& delivery = system_text_delivery();
    const bool copied = copy && delivery.copy_to_clipboard(text);
    return delivery.insert_text(text, "paste", copied, !copy);
  }

  static QProcess* wm_;
  test::TempDir dir_;
  test::LogCapture logs_;
};
QProcess* PastePrograms::wm_ = nullptr;

// A shell in the terminal that writes every byte it receives, unbuffered, into a file.
QStringList recorder_command(const fs::path& file) {
  return {"sh", "-c", QString::fromStdString("stty -icanon -echo; exec cat > '" + file.string() + "'")};
}

struct TerminalCase {
  const char* name;
  const char* program;
  QStringList args;  // before the command
  bool copy;
};

void PrintTo(const TerminalCase& c, std::ostream* os) { *os << c.name; }

class Terminals : public PastePrograms, public ::testing::WithParamInterface<TerminalCase> {};

TEST_P(Terminals, DictatedTextArrivesExactlyAndThePreviousClipboardIsKept) {
  const TerminalCase& c = GetParam();
  const fs::path received = dir_ / "received";
  QStringList args = c.args;
  args << recorder_command(received);
  Program terminal(c.program, args);
  ASSERT_TRUE(terminal.focus()) << c.program;
  // The shell is running once `cat` has created its file.
  ASSERT_TRUE(serve_until([&] { return fs::exists(received); }));
  ASSERT_TRUE(own_clipboard_elsewhere("earlier text"));

  const std::string text = "echo 'Hello from Voxlark' 日本語のテキスト ✓";
  const InsertResult result = deliver(text, c.copy);
  EXPECT_EQ(result.outcome, InsertOutcome::Pasted);
  serve_until([&] { return read_file(received).size() >= text.size(); });
  EXPECT_EQ(read_file(received), text);
  EXPECT_EQ(clipboard_from_outside(), c.copy ? text : "earlier text");
  EXPECT_EQ(result.on_clipboard, c.copy);
}

INSTANTIATE_TEST_SUITE_P(
    Debian, Terminals,
    ::testing::Values(TerminalCase{"XfceTerminalCopyOn", "xfce4-terminal", {"--disable-server", "-x"}, true},
                      TerminalCase{"XfceTerminalCopyOff", "xfce4-terminal", {"--disable-server", "-x"}, false},
                      TerminalCase{"XtermCopyOn", "xterm", {"-u8", "-e"}, true},
                      TerminalCase{"XtermCopyOff", "xterm", {"-u8", "-e"}, false}),
    [](const auto& info) { return std::string(info.param.name); });

// mousepad (GTK 3): the pasted text is saved with Ctrl+S into the file it edits.
TEST_F(PastePrograms, GtkEditorReceivesTheTextWithCopyOnAndOff) {
  for (const bool copy : {true, false}) {
    SCOPED_TRACE(copy ? "copy on" : "copy off");
    const fs::path file = dir_ / (copy ? "on.txt" : "off.txt");
    test::spit(file, "");
    Program editor("mousepad", {QString::fromStdString(file.string())});
    ASSERT_TRUE(editor.focus());
    ASSERT_TRUE(own_clipboard_elsewhere("earlier text"));
    const std::string text = "GTK エディター: Grüße ✓";
    EXPECT_EQ(deliver(text, copy).outcome, InsertOutcome::Pasted);
    EXPECT_TRUE(serve_until([&] {
      run("xdotool", {"key", "ctrl+s"});
      return read_file(file) == text || read_file(file) == text + "\n";
    })) << read_file(file);
    EXPECT_EQ(clipboard_from_outside(), copy ? text : "earlier text");
  }
}

// GUI Emacs (emacs-gtk) takes Ctrl+V as a scroll: it gets Shift+Insert, which yanks the
// clipboard. A timer in Emacs writes its buffer into a file as UTF-8, which the test reads.
TEST_F(PastePrograms, EmacsReceivesTheTextThroughShiftInsert) {
  const QString emacs = QStandardPaths::findExecutable(QStringLiteral("emacs"));
  if (emacs.isEmpty()) GTEST_SKIP() << "emacs is not installed (Debian package emacs-gtk, see scripts/setup)";
  for (const bool copy : {true, false}) {
    SCOPED_TRACE(copy ? "copy on" : "copy off");
    const fs::path out = dir_ / (copy ? "emacs-on.txt" : "emacs-off.txt");
    const std::string setup =
        "(progn (setq make-backup-files nil) (switch-to-buffer (get-buffer-create \"dictation\")) (text-mode)"
        " (run-with-timer 0.1 0.1 (lambda () (with-current-buffer \"dictation\" (let ((coding-system-for-write "
        "'utf-8-unix)) (write-region (point-min) (point-max) \"" +
        out.string() + "\" nil 'silent))))))";
    Program editor(emacs, {"-Q", "--no-splash", "--eval", QString::fromStdString(setup)});
    ASSERT_TRUE(editor.focus());
    // The timer runs once the buffer is there.
    ASSERT_TRUE(serve_until([&] { return fs::exists(out); }));
    ASSERT_TRUE(own_clipboard_elsewhere("earlier text"));
    const std::string text = "Hello from Voxlark, 日本語";
    EXPECT_EQ(deliver(text, copy).outcome, InsertOutcome::Pasted);
    EXPECT_TRUE(serve_until([&] { return read_file(out) == text; })) << read_file(out);
    EXPECT_EQ(read_file(out), text);
    EXPECT_TRUE(logs_.has_line("clipboard - INFO - Pasting into window class 'Emacs' with shift+insert"));
    EXPECT_EQ(clipboard_from_outside(), copy ? text : "earlier text");
  }
}

// The stand-in Qt editor, in its own process.
class QtEditor : public test::PasteTargetProcess {
 public:
  using PasteTargetProcess::PasteTargetProcess;
  // A test may have stopped the editor (SIGSTOP); it is continued before it is killed.
  ~QtEditor() { run("kill", {"-CONT", QString::number(pid())}); }

  // The window manager may refuse a program's own activation: it is activated from outside
  // until the editor reports the focus.
  bool wait_ready() {
    return serve_until([this] {
      if (ready()) return true;
      test::focus_window_of(pid());
      return ready();
    });
  }
  std::string wait_text(const std::string& expected, int timeout_ms = GENEROUS_MS) {
    serve_until([&] { return text() == expected; }, timeout_ms);
    return text();
  }
};

TEST_F(PastePrograms, QtEditorReceivesTheTextWithCopyOnAndOff) {
  for (const bool copy : {true, false}) {
    SCOPED_TRACE(copy ? "copy on" : "copy off");
    QtEditor editor;
    ASSERT_TRUE(editor.wait_ready());
    ASSERT_TRUE(own_clipboard_elsewhere("earlier text"));
    const std::string text = "Qt エディター ✓";
    EXPECT_EQ(deliver(text, copy).outcome, InsertOutcome::Pasted);
    EXPECT_EQ(editor.wait_text(text), text);
    EXPECT_EQ(clipboard_from_outside(), copy ? text : "earlier text");
  }
}

// CopyQ reads every new clipboard several times in its first 600 ms. An editor that is busy
// for a second when the text is pasted reads it late; the restore must wait for the editor's
// read, not take CopyQ's for it.
TEST_F(PastePrograms, ClipboardManagerDoesNotMakeABusyEditorGetThePreviousText) {
  const fs::path config = dir_ / "copyq";
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  env.insert("XDG_CONFIG_HOME", QString::fromStdString(config.string()));
  env.insert("COPYQ_SESSION_NAME", "voxlarktest");
  QProcess server;
  server.setProcessEnvironment(env);
  server.setProcessChannelMode(QProcess::ForwardedErrorChannel);
  server.start("copyq", {"--start-server"});
  auto copyq = [&](const QStringList& args) {
    QProcess p;
    p.setProcessEnvironment(env);
    p.start("copyq", args);
    serve_until([&] { return p.state() == QProcess::NotRunning; });
    return p.readAllStandardOutput().toStdString();
  };
  ASSERT_TRUE(serve_until([&] { return !copyq({"count"}).empty(); })) << "the CopyQ server did not start";

  QtEditor editor;
  ASSERT_TRUE(editor.wait_ready());
  ASSERT_TRUE(own_clipboard_elsewhere("previous text"));
  // CopyQ has taken the previous text into its history: it watches the clipboard.
  ASSERT_TRUE(serve_until([&] { return copyq({"read", "0"}) == "previous text"; }));

  // The editor stops for about a second, from just before the delivery begins.
  run("kill", {"-STOP", QString::number(editor.pid())});
  QTimer::singleShot(1000, [&] { run("kill", {"-CONT", QString::number(editor.pid())}); });
  const std::string text = "dictated while the editor was busy";
  EXPECT_EQ(deliver(text, false).outcome, InsertOutcome::Pasted);
  EXPECT_EQ(editor.wait_text(text), text);
  EXPECT_EQ(clipboard_from_outside(), "previous text");

  copyq({"exit"});
  serve_until([&] { return server.state() == QProcess::NotRunning; });
}

// A clipboard manager of the test's own, in a fresh home of its own (and, for those that
// need one, a D-Bus session of its own), with a way to read its whole history.
struct ManagerCase {
  const char* name;
  const char* program;
  QStringList args;
  bool own_bus;                    // started under dbus-run-session (xfconf, Zeitgeist, GApplication)
  bool copyq;                      // the history is asked for with `copyq count` / `copyq read N`
  std::vector<const char*> files;  // else: the history files under the home, read as bytes
};

void PrintTo(const ManagerCase& c, std::ostream* os) { *os << c.name; }

class ClipboardManagers : public PastePrograms, public ::testing::WithParamInterface<ManagerCase> {
 protected:
  void SetUp() override {
    PastePrograms::SetUp();
    const ManagerCase& c = GetParam();
    if (QStandardPaths::findExecutable(c.program).isEmpty()) {
      GTEST_SKIP() << c.program << " is not installed (see scripts/setup)";
    }
    home_ = dir_ / "home";
    env_ = QProcessEnvironment::systemEnvironment();
    env_.insert("HOME", QString::fromStdString(home_.string()));
    env_.insert("XDG_CONFIG_HOME", QString::fromStdString((home_ / ".config").string()));
    env_.insert("XDG_DATA_HOME", QString::fromStdString((home_ / ".local/share").string()));
    env_.insert("XDG_CACHE_HOME", QString::fromStdString((home_ / ".cache").string()));
    env_.insert("COPYQ_SESSION_NAME", "voxlarkmanagers");
    env_.insert("NO_AT_BRIDGE", "1");
    fs::create_directories(home_);
    manager_.setProcessEnvironment(env_);
    manager_.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    // Its own process group: the bus and what the bus starts (Zeitgeist) end with it.
    manager_.setChildProcessModifier([] { ::setpgid(0, 0); });
    QStringList args = c.args;
    if (c.own_bus) {
      args.prepend(c.program);
      args.prepend("--");
      manager_.start("dbus-run-session", args);
    } else {
      manager_.start(c.program, args);
    }
    ASSERT_TRUE(manager_.waitForStarted(GENEROUS_MS));
  }
  void TearDown() override {
    if (manager_.state() != QProcess::NotRunning) {
      if (GetParam().copyq) copyq({"exit"});
      ::kill(-static_cast<pid_t>(manager_.processId()), SIGTERM);
      if (!serve_until([&] { return manager_.state() == QProcess::NotRunning; }, 10000)) {
        ::kill(-static_cast<pid_t>(manager_.processId()), SIGKILL);
        manager_.waitForFinished(GENEROUS_MS);
      }
    }
  }

  std::string copyq(const QStringList& args) {
    QProcess p;
    p.setProcessEnvironment(env_);
    p.start("copyq", args);
    serve_until([&] { return p.state() == QProcess::NotRunning; });
    return p.readAllStandardOutput().toStdString();
  }

  // Everything the manager keeps: its entries one per line (CopyQ) or its files' bytes.
  std::string history() {
    const ManagerCase& c = GetParam();
    std::string all;
    if (c.copyq) {
      const std::string count = copyq({"count"});
      const int n = count.empty() ? 0 : std::stoi(count);
      for (int i = 0; i < n; ++i) all += copyq({"read", QString::number(i)}) + "\n";
      return all;
    }
    for (const char* file : c.files) all += read_file(home_ / file);
    return all;
  }
  bool history_has(const std::string& text) { return history().find(text) != std::string::npos; }

  fs::path home_;
  QProcessEnvironment env_;
  QProcess manager_;
};

// With copy off the dictation is on the clipboard only for the paste: the focused editor gets
// it, the manager (which reads every new clipboard) is refused it and never keeps it, and the
// previous content comes back. With copy on the manager keeps it, as any copied text.
TEST_P(ClipboardManagers, KeepNoDictationPastedWithCopyOffAndKeepOneCopiedWithCopyOn) {
  // The manager watches the clipboard once it has taken in another program's copy (made
  // again, each time another text, while the manager may still be starting).
  std::string previous;
  int copies = 0;
  ASSERT_TRUE(serve_until([&] {
    previous = "previous text " + std::to_string(++copies);
    return own_clipboard_elsewhere(QByteArray::fromStdString(previous)) &&
           serve_until([&] { return history_has(previous); }, 3000);
  })) << "the manager keeps no history";

  // An editor that takes 0.8 s to paste keeps the text on the clipboard for longer than
  // parcellite's look at the clipboard every half second.
  QtEditor editor({"--slow-paste"});
  ASSERT_TRUE(editor.wait_ready());
  const std::string dictated = "dictated words stay private 4711";
  EXPECT_EQ(deliver(dictated, false).outcome, InsertOutcome::Pasted);
  EXPECT_EQ(editor.wait_text(dictated), dictated);
  EXPECT_EQ(clipboard_from_outside(), previous);
  // A later copy reaches the history once the manager has dealt with everything before it.
  ASSERT_TRUE(own_clipboard_elsewhere("a later copy"));
  ASSERT_TRUE(serve_until([&] { return history_has("a later copy"); }));
  EXPECT_FALSE(history_has(dictated)) << history();
  EXPECT_FALSE(history_has("stay private")) << history();

  const std::string copied = " copied on purpose 4712";
  EXPECT_EQ(deliver(copied, true).outcome, InsertOutcome::Pasted);
  EXPECT_EQ(editor.wait_text(dictated + copied), dictated + copied);
  // (xfce4-clipman's file writes the leading blank as "\s")
  EXPECT_TRUE(serve_until([&] { return history_has("copied on purpose 4712"); })) << history();
  EXPECT_EQ(clipboard_from_outside(), copied);
}

INSTANTIATE_TEST_SUITE_P(
    Debian, ClipboardManagers,
    ::testing::Values(
        ManagerCase{"CopyQ", "copyq", {"--start-server"}, false, true, {}},
        ManagerCase{"Parcellite", "parcellite", {"-n"}, false, false, {".local/share/parcellite/history"}},
        ManagerCase{"XfceClipman", "xfce4-clipman", {}, true, false, {".cache/xfce4/clipman/textsrc"}},
        ManagerCase{"Diodon",
                    "diodon",
                    {},
                    true,
                    false,
                    {".local/share/zeitgeist/activity.sqlite", ".local/share/zeitgeist/activity.sqlite-wal"}}),
    [](const auto& info) { return std::string(info.param.name); });

// A window that ignores the paste keys never reads the text: no success, no restore, and the
// text stays on the clipboard to be pasted by hand. (The read is watched for while the
// window keeps the focus; a short limit here ends that watch sooner than LATE_FETCH_LIMIT.)
TEST_F(PastePrograms, TargetThatNeverReadsLeavesTheTextOnTheClipboard) {
  QtEditor editor({"--ignore-paste"});
  ASSERT_TRUE(editor.wait_ready());
  ASSERT_TRUE(own_clipboard_elsewhere("previous text"));
  const std::string text = "nobody read me";
  system_text_delivery().set_late_fetch_limit(std::chrono::milliseconds(1000));
  const InsertResult result = deliver(text, false);
  EXPECT_EQ(result.outcome, InsertOutcome::NotSeen);
  EXPECT_TRUE(result.on_clipboard);
  // Asked from outside while the watch goes on, the answer comes when it has ended.
  EXPECT_EQ(clipboard_from_outside(), text);
  EXPECT_FALSE(system_text_delivery().waiting_for_late_read());
  EXPECT_EQ(clipboard_from_outside("TARGETS").find("x-kde-passwordManagerHint"), std::string::npos);
  EXPECT_EQ(editor.text(), "");
  EXPECT_TRUE(logs_.has_line(
      "clipboard - WARNING - The focused window did not read the pasted text; it is left on the clipboard"));
}

// A program busy for longer than the wait (stopped with SIGSTOP until the delivery has given
// up waiting) reads the text when it goes on: the text arrives once, and the previous
// clipboard comes back then. Closed, or left for another window, before it reads, it leaves
// the text on the clipboard to be pasted by hand.
struct BusyCase {
  const char* name;
  enum { Continues, Closes, LosesTheFocus } then;
};

void PrintTo(const BusyCase& c, std::ostream* os) { *os << c.name; }

class BusyTarget : public PastePrograms, public ::testing::WithParamInterface<BusyCase> {};

TEST_P(BusyTarget, TextAndClipboardEndAsTheTargetDoes) {
  const BusyCase& c = GetParam();
  auto editor = std::make_unique<QtEditor>();
  ASSERT_TRUE(editor->wait_ready());
  ASSERT_TRUE(own_clipboard_elsewhere("previous text"));
  const std::string text = "pasted into a busy editor";
  run("kill", {"-STOP", QString::number(editor->pid())});
  const InsertResult result = deliver(text, false);
  EXPECT_EQ(result.outcome, InsertOutcome::NotSeen);
  EXPECT_TRUE(result.on_clipboard);
  EXPECT_TRUE(system_text_delivery().waiting_for_late_read());
  EXPECT_TRUE(
      logs_.has_line("clipboard - WARNING - The focused window has not read the pasted text yet; it stays "
                     "on the clipboard until the window reads it"));

  std::unique_ptr<QtEditor> other;
  switch (c.then) {
    case BusyCase::Continues:
      run("kill", {"-CONT", QString::number(editor->pid())});
      EXPECT_EQ(editor->wait_text(text), text);
      EXPECT_TRUE(serve_until([&] { return !system_text_delivery().waiting_for_late_read(); }));
      EXPECT_EQ(clipboard_from_outside(), "previous text");
      EXPECT_TRUE(logs_.line_contains("clipboard - INFO - The focused window read the pasted text "));
      EXPECT_EQ(editor->text(), text) << "pasted once";
      return;
    case BusyCase::Closes:
      // Killed while stopped: it never goes on to read.
      run("kill", {"-KILL", QString::number(editor->pid())});
      break;
    case BusyCase::LosesTheFocus:
      other = std::make_unique<QtEditor>();
      ASSERT_TRUE(other->wait_ready());
      break;
  }
  EXPECT_TRUE(serve_until([&] { return !system_text_delivery().waiting_for_late_read(); }));
  EXPECT_EQ(clipboard_from_outside(), text);
  EXPECT_EQ(clipboard_from_outside("TARGETS").find("x-kde-passwordManagerHint"), std::string::npos);
  EXPECT_TRUE(logs_.has_line(
      "clipboard - WARNING - The focused window did not read the pasted text; it is left on the clipboard"));
}

INSTANTIATE_TEST_SUITE_P(Stopped, BusyTarget,
                         ::testing::Values(BusyCase{"Continues", BusyCase::Continues},
                                           BusyCase{"Closes", BusyCase::Closes},
                                           BusyCase{"LosesTheFocus", BusyCase::LosesTheFocus}),
                         [](const auto& info) { return std::string(info.param.name); });

// A clipboard that held only an image holds it again afterwards; an empty one is empty again.
TEST_F(PastePrograms, ImageOnlyAndEmptyClipboardsComeBackAsTheyWere) {
  QtEditor editor;
  ASSERT_TRUE(editor.wait_ready());
  const fs::path png = dir_ / "pixel.png";
  ASSERT_EQ(run("convert", {"-size", "3x2", "xc:#ff8000", QString::fromStdString(png.string())}), "");
  const std::string image = test::slurp(png);
  ASSERT_GT(image.size(), 8u);
  ASSERT_TRUE(own_clipboard_elsewhere(QByteArray::fromStdString(image), "image/png"));

  EXPECT_EQ(deliver("over the image", false).outcome, InsertOutcome::Pasted);
  EXPECT_EQ(editor.wait_text("over the image"), "over the image");
  EXPECT_EQ(clipboard_from_outside("image/png"), image);
  const std::string targets = clipboard_from_outside("TARGETS");
  EXPECT_EQ(targets.find("UTF8_STRING"), std::string::npos) << "no text was left behind: " << targets;
  EXPECT_EQ(clipboard_from_outside("UTF8_STRING"), "");

  // Nothing on the clipboard: take it and give it up.
  auto clipboard = platform::create_text_clipboard();
  clipboard->restore(platform::Selection::Clipboard, {});
  int code = 0;
  clipboard_from_outside("TARGETS", &code);
  ASSERT_NE(code, 0) << "the clipboard is empty";
  EXPECT_EQ(deliver(" and on", false).outcome, InsertOutcome::Pasted);
  EXPECT_EQ(editor.wait_text("over the image and on"), "over the image and on");
  clipboard_from_outside("TARGETS", &code);
  EXPECT_NE(code, 0) << "the clipboard is empty again";
}

}  // namespace
}  // namespace voxlark
