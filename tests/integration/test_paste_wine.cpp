// Pasting into a Windows program under Wine (notepad) on the test's X server, under openbox.
// Wine reads the X clipboard for all its programs through one client of its desktop process
// (explorer.exe), not through the focused window's client: that read still counts as the
// focused program's, so the paste is confirmed and the previous clipboard comes back.
#include <string>

#include <QGuiApplication>
#include <QProcess>
#include <QProcessEnvironment>
#include <QStandardPaths>

#include <gtest/gtest.h>

#include "core/clipboard.h"
#include "support/event_loop_wait.h"
#include "support/log_capture.h"
#include "support/test_paths.h"

namespace voxlark {
namespace {

constexpr int GENEROUS_MS = 120000;  // only to end a hung test (Wine starts slowly on a loaded machine)

template <typename Pred>
bool serve_until(Pred done, int timeout_ms = GENEROUS_MS) {
  return test::serve_until(done, timeout_ms);
}

// Runs a program to its end while this process keeps serving the clipboard; its output.
std::string run(const QString& program, const QStringList& args, const QByteArray& input = {},
                const QProcessEnvironment& env = QProcessEnvironment::systemEnvironment()) {
  QProcess p;
  p.setProcessEnvironment(env);
  p.start(program, args);
  EXPECT_TRUE(p.waitForStarted(GENEROUS_MS)) << program.toStdString();
  if (!input.isNull()) {
    p.write(input);
    p.closeWriteChannel();
  }
  EXPECT_TRUE(serve_until([&] { return p.state() == QProcess::NotRunning; })) << program.toStdString();
  return p.readAllStandardOutput().toStdString();
}

std::string clipboard_from_outside() { return run("xclip", {"-o", "-selection", "clipboard", "-t", "UTF8_STRING"}); }

bool own_clipboard_elsewhere(const QByteArray& text) {
  run("xclip", {"-i", "-selection", "clipboard"}, text);
  return serve_until([&] { return clipboard_from_outside() == text.toStdString(); });
}

class WinePaste : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(QGuiApplication::platformName(), QStringLiteral("xcb")) << "run under Xvfb with QT_QPA_PLATFORM=xcb";
    if (QStandardPaths::findExecutable("wine").isEmpty() || QStandardPaths::findExecutable("wineboot").isEmpty()) {
      GTEST_SKIP() << "Wine is not installed (Debian packages wine and wine64, see scripts/setup)";
    }
    wm_.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    wm_.start("openbox", {"--sm-disable"});
    ASSERT_TRUE(serve_until([] {
      return run("xprop", {"-root", "_NET_SUPPORTING_WM_CHECK"}).find("window id") != std::string::npos;
    }));
    env_ = QProcessEnvironment::systemEnvironment();
    env_.insert("WINEPREFIX", QString::fromStdString((dir_ / "prefix").string()));
    env_.insert("WINEDEBUG", "-all");
    env_.insert("WINEDLLOVERRIDES", "mscoree,mshtml=;winemenubuilder.exe=d");
    env_.insert("LANG", "C.UTF-8");
    // A fresh prefix, and its server kept running for the test.
    run("wineboot", {"-i"}, {}, env_);
    run("wineserver", {"-w"}, {}, env_);
    server_.setProcessEnvironment(env_);
    server_.start("wineserver", {"-p", "-f"});
    ASSERT_TRUE(server_.waitForStarted(GENEROUS_MS));
  }
  void TearDown() override {
    if (notepad_.state() != QProcess::NotRunning) notepad_.kill();
    notepad_.waitForFinished(GENEROUS_MS);
    if (!env_.isEmpty()) run("wineserver", {"-k"}, {}, env_);
    server_.waitForFinished(GENEROUS_MS);
    wm_.terminate();
    wm_.waitForFinished(GENEROUS_MS);
  }

  // Starts notepad and gives its window the focus; its X window id.
  std::string start_notepad() {
    notepad_.setProcessEnvironment(env_);
    notepad_.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    notepad_.start("wine", {"notepad"});
    if (!notepad_.waitForStarted(GENEROUS_MS)) return {};
    std::string window;
    serve_until([&] {
      window = run("xdotool", {"search", "--onlyvisible", "--name", "Notepad"});
      window = window.substr(0, window.find('\n'));
      if (window.empty()) return false;
      run("xdotool", {"windowactivate", QString::fromStdString(window)});
      std::string active = run("xdotool", {"getactivewindow"});
      return active.substr(0, active.find('\n')) == window;
    });
    return window;
  }

  // What notepad holds, copied out of it through the clipboard (Ctrl+A, Ctrl+C).
  std::string notepad_text(const std::string& expected) {
    std::string text;
    serve_until([&] {
      run("xdotool", {"key", "ctrl+a", "ctrl+c"});
      text = clipboard_from_outside();
      return text == expected;
    });
    return text;
  }

  test::TempDir dir_;
  test::LogCapture logs_;
  QProcess wm_;
  QProcess server_;
  QProcess notepad_;
  QProcessEnvironment env_;
};

class WinePasteCopy : public WinePaste, public ::testing::WithParamInterface<bool> {};

TEST_P(WinePasteCopy, NotepadReceivesTheTextAndThePreviousClipboardComesBack) {
  const bool copy = GetParam();
  ASSERT_FALSE(start_notepad().empty()) << "notepad's window did not get the focus";
  ASSERT_TRUE(own_clipboard_elsewhere("previous text"));
  const std::string text = copy ? "copied and dictated into Wine" : "dictated into Wine";
  TextDelivery& delivery = system_text_delivery();
  const bool copied = copy && delivery.copy_to_clipboard(text);
  const InsertResult result = delivery.insert_text(text, "paste", copied, !copy);
  EXPECT_EQ(result.outcome, InsertOutcome::Pasted);
  EXPECT_FALSE(delivery.waiting_for_late_read());
  EXPECT_EQ(clipboard_from_outside(), copy ? text : "previous text");
  EXPECT_FALSE(logs_.line_contains("did not read the pasted text"));
  EXPECT_FALSE(logs_.line_contains("has not read the pasted text"));
  // Then what notepad holds (read through the clipboard, which notepad's copy takes).
  EXPECT_EQ(notepad_text(text), text);
}

INSTANTIATE_TEST_SUITE_P(Notepad, WinePasteCopy, ::testing::Values(false, true),
                         [](const auto& info) { return std::string(info.param ? "CopyOn" : "CopyOff"); });

}  // namespace
}  // namespace voxlark
