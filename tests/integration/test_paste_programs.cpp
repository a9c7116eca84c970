// Pasting into real programs from Debian under a window manager (openbox) on the test's X
// server: terminals (VTE and xterm) that record what reaches them with `cat > FILE`, a GTK
// editor, GUI Emacs, our own Qt editor, and a clipboard manager (CopyQ) that re-reads every new text.
#include <chrono>
#include <filesystem>
#include <optional>
#include <string>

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

// A window that ignores the paste keys never reads the text: no success, no restore, and the
// text stays on the clipboard to be pasted by hand.
TEST_F(PastePrograms, TargetThatNeverReadsLeavesTheTextOnTheClipboard) {
  QtEditor editor({"--ignore-paste"});
  ASSERT_TRUE(editor.wait_ready());
  ASSERT_TRUE(own_clipboard_elsewhere("previous text"));
  const std::string text = "nobody read me";
  const InsertResult result = deliver(text, false);
  EXPECT_EQ(result.outcome, InsertOutcome::NotSeen);
  EXPECT_TRUE(result.on_clipboard);
  EXPECT_EQ(clipboard_from_outside(), text);
  EXPECT_EQ(clipboard_from_outside("TARGETS").find("x-kde-passwordManagerHint"), std::string::npos);
  EXPECT_EQ(editor.text(), "");
  EXPECT_TRUE(logs_.has_line(
      "clipboard - WARNING - The focused window did not read the pasted text; it is left on the clipboard"));
}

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
