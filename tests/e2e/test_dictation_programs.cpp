// Whole dictations with the real program into real programs from Debian under openbox: the
// hotkey pressed with xdotool, speech into the virtual microphone, a loopback provider, and
// a terminal (VTE, xterm) recording with `cat > FILE` what reaches it, or mousepad.
#include <gtest/gtest.h>

#include <chrono>
#include <ctime>
#include <iostream>
#include <thread>

#include <QProcessEnvironment>

#include "base/files.h"
#include "base/json.h"
#include "app_harness.h"
#include "support/loopback_server.h"
#include "support/paste_target_process.h"

namespace voxlark {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using test::LoopbackServer;
using test::Reply;
using test::VoxlarkProcess;

// Not the default and not the other dictation tests' one.
constexpr const char* HOTKEY = "ctrl+shift+F10";
// Our own Qt editor (tests/integration/programs), which writes its text into a file.
const QString PASTE_TARGET = QString::fromStdString((test::test_bin_dir() / "paste_target").string());
const std::string SPOKEN = "echo 'Hello from Voxlark' 日本語のテキスト ✓";

std::string tool_output(const QString& program, const QStringList& args) {
  std::string out;
  test::run_tool(program, args, 10000, &out);
  return out.substr(0, out.find('\n'));
}

template <typename Pred>
bool wait_for(Pred done, int timeout_ms = 60000) {  // only to end a hung test
  const auto end = Clock::now() + std::chrono::milliseconds(timeout_ms);
  while (!done()) {
    if (Clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

std::string read_file(const fs::path& path) { return fs::exists(path) ? test::slurp(path) : std::string(); }

struct ProgramCase {
  const char* name;
  QString program;
  QStringList args;  // the recorder command or file follows
  bool terminal;     // records with `cat > FILE`; otherwise an editor saved with Ctrl+S
  bool copy;
  bool records = false;  // the program writes its text into the file itself
};

void PrintTo(const ProgramCase& c, std::ostream* os) { *os << c.name; }

class DictationPrograms : public ::testing::TestWithParam<ProgramCase> {
 protected:
  void SetUp() override {
    ASSERT_FALSE(test::speech_sample().wav.empty()) << "espeak-ng and sox must be installed";
    // Started again when it has not come up (or ended) within a while: once in a loaded CI
    // run openbox never announced itself within a minute. What it said goes to the log.
    wm_.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    const auto wm_up = [] {
      return tool_output("xprop", {"-root", "_NET_SUPPORTING_WM_CHECK"}).find("window id") != std::string::npos;
    };
    bool up = false;
    for (int attempt = 0; attempt < 3 && !up; ++attempt) {
      if (attempt > 0) {
        std::cerr << "openbox did not come up (state " << wm_.state() << ", exit " << wm_.exitCode()
                  << "); starting it again\n";
        wm_.kill();
        wm_.waitForFinished(5000);
      }
      wm_.start("openbox", {"--sm-disable"});
      up = wait_for(wm_up, 20000);
    }
    ASSERT_TRUE(up) << "openbox did not come up";
    server_.set_reply("/v1/audio/transcriptions", Reply::json(200, Json{{"text", SPOKEN}}.dump()));
    app_ = std::make_unique<VoxlarkProcess>(dir_.path());
  }
  void TearDown() override {
    if (app_) app_->stop(10000);
    target_.kill();
    target_.waitForFinished(5000);
    wm_.terminate();
    wm_.waitForFinished(5000);
  }

  // Starts the target and makes its window the active one.
  bool start_target(const ProgramCase& c, const fs::path& file) {
    QStringList args = c.args;
    if (c.records) {
      args << QString::fromStdString(file.string());
    } else if (c.terminal) {
      args << "sh"
           << "-c" << QString::fromStdString("stty -icanon -echo; exec cat > '" + file.string() + "'");
    } else {
      test::spit(file, "");
      args << QString::fromStdString(file.string());
    }
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("LANG", "C.UTF-8");
    env.insert("LC_ALL", "C.UTF-8");
    env.insert("NO_AT_BRIDGE", "1");
    target_.setProcessEnvironment(env);
    target_.start(c.program, args);
    if (!target_.waitForStarted(10000)) return false;
    // Any of its visible windows counts (a toolkit may map more than one); the activation is
    // asked for again until the window manager has done it.
    return wait_for([&] {
      std::string windows;
      test::run_tool("xdotool", {"search", "--onlyvisible", "--pid", QString::number(target_.processId())}, 10000,
                     &windows);
      if (windows.empty()) return false;
      const std::string active = tool_output("xdotool", {"getactivewindow"});
      if (active.empty() || ("\n" + windows).find("\n" + active + "\n") == std::string::npos) {
        test::focus_window_of(target_.processId());
        return false;
      }
      return !c.terminal || c.records || fs::exists(file);
    });
  }

  test::TempDir dir_;
  LoopbackServer server_;
  QProcess wm_;
  QProcess target_;
  std::unique_ptr<VoxlarkProcess> app_;
};

TEST_P(DictationPrograms, TextArrivesExactlyAndThePreviousClipboardIsKept) {
  const ProgramCase& c = GetParam();
  QProcess owner;
  owner.start("xclip", {"-i", "-selection", "clipboard"});
  ASSERT_TRUE(owner.waitForStarted(5000));
  owner.write("earlier text");
  owner.closeWriteChannel();
  owner.waitForFinished(5000);
  // xclip claims the clipboard only once it has gone into the background.
  ASSERT_TRUE(wait_for([] {
    std::string clip;
    test::run_tool("xclip", {"-o", "-selection", "clipboard"}, 10000, &clip);
    return clip == "earlier text";
  }));

  app_->write_config({{"config_version", 4},
                      {"api", {{"provider", "local"}, {"local_host", "127.0.0.1"}, {"local_port", server_.port()}}},
                      {"ui", {{"language", "en"}}},
                      {"recording", {{"hotkey", "ctrl+shift+f10"}}},
                      {"behavior", {{"start_with_windows", false}, {"copy_to_clipboard", c.copy}}},
                      {"update", {{"last_check", static_cast<double>(std::time(nullptr))}}}});
  app_->start();
  ASSERT_TRUE(app_->wait_log("initialized successfully", 30000)) << app_->log();
  const fs::path file = dir_ / "received.txt";
  ASSERT_TRUE(start_target(c, file)) << c.program.toStdString();

  test::press_keys(HOTKEY);
  const auto started = app_->wait_log("Recording started", 15000);
  ASSERT_TRUE(started) << app_->log();
  ASSERT_EQ(test::run_tool("paplay", {"--device=micsink", QString::fromStdString(test::speech_sample().wav.string())}),
            0);
  const auto second_press = Clock::now();
  test::press_keys(HOTKEY);
  const bool arrived = wait_for(
      [&] {
        if (!c.terminal && !c.records) test::run_tool("xdotool", {"key", "ctrl+s"});
        const std::string got = read_file(file);
        return got == SPOKEN || got == SPOKEN + "\n";
      },
      30000);
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - second_press).count();
  std::cout << "[timing] " << c.name << ": second press to text in the target " << ms << " ms\n";
  ASSERT_TRUE(arrived) << read_file(file) << "\n" << app_->log();
  ASSERT_TRUE(app_->wait_log("Auto-inserted: ", 15000, *started)) << app_->log();
  std::string clip;
  test::run_tool("xclip", {"-o", "-selection", "clipboard"}, 10000, &clip);
  EXPECT_EQ(clip, c.copy ? SPOKEN : "earlier text");
}

INSTANTIATE_TEST_SUITE_P(
    Debian, DictationPrograms,
    ::testing::Values(ProgramCase{"XfceTerminalCopyOn", "xfce4-terminal", {"--disable-server", "-x"}, true, true},
                      ProgramCase{"XfceTerminalCopyOff", "xfce4-terminal", {"--disable-server", "-x"}, true, false},
                      ProgramCase{"XtermCopyOn", "xterm", {"-u8", "-e"}, true, true},
                      ProgramCase{"XtermCopyOff", "xterm", {"-u8", "-e"}, true, false},
                      ProgramCase{"MousepadCopyOn", "mousepad", {}, false, true},
                      ProgramCase{"MousepadCopyOff", "mousepad", {}, false, false},
                      ProgramCase{"QtEditorCopyOn", PASTE_TARGET, {"--record"}, false, true, true},
                      ProgramCase{"QtEditorCopyOff", PASTE_TARGET, {"--record"}, false, false, true}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace voxlark
