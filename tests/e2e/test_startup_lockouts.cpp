// Starts that used to lock a person out, with the real program on an X server of this test's
// own: an unusable hotkey, a provider saved without its key, no reachable Secret Service, a
// missing offline engine and a data folder that cannot be created. Each ends in a running
// Voxlark, or (the data folder only) in an error box and exit code 1 — never in an abort.
#include <gtest/gtest.h>

#include <csignal>
#include <ctime>
#include <thread>

#include <QProcess>
#include <QProcessEnvironment>

#include "base/json.h"
#include "app_harness.h"
#include "support/loopback_server.h"

namespace voxlark {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test::VoxlarkProcess;

constexpr int WAIT_MS = 60000;  // generous: only guards against hangs

// A session bus on which no Secret Service is offered.
class BareBus {
 public:
  BareBus() {
    // No service folders: nothing can be started on demand, the Secret Service included.
    test::spit(dir_ / "bus.conf", "<busconfig><type>session</type><listen>unix:tmpdir=" + dir_.path().string() +
                                      "</listen><policy context=\"default\"><allow send_destination=\"*\"/>"
                                      "<allow eavesdrop=\"true\"/><allow own=\"*\"/></policy></busconfig>");
    daemon_.start("dbus-daemon", {"--config-file", QString::fromStdString((dir_ / "bus.conf").string()), "--nofork",
                                  "--nopidfile", "--print-address=1"});
    for (int i = 0; i < 200 && address_.empty(); ++i) {
      daemon_.waitForReadyRead(50);
      address_ += daemon_.readAllStandardOutput().trimmed().toStdString();
    }
  }
  ~BareBus() {
    daemon_.kill();
    daemon_.waitForFinished(5000);
  }
  const std::string& address() const { return address_; }

 private:
  test::TempDir dir_;
  QProcess daemon_;
  std::string address_;
};

// A session bus of its own with an unlocked, empty keyring: the keys this test stores meet
// no other test's (the credentials of every data folder share one keyring).
class PrivateKeyring {
 public:
  PrivateKeyring() {
    if (bus_.address().empty()) return;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("DBUS_SESSION_BUS_ADDRESS", QString::fromStdString(bus_.address()));
    env.insert("HOME", QString::fromStdString(home_.path().string()));
    env.remove("DISPLAY");
    daemon_.setProcessEnvironment(env);
    daemon_.start("sh", {"-c",
                         "printf voxlark-test | exec gnome-keyring-daemon --foreground --unlock "
                         "--components=secrets >/dev/null 2>&1"});
    for (int i = 0; i < 400 && !ready_; ++i) {
      QProcess ask;
      ask.setProcessEnvironment(env);
      ask.start("dbus-send", {"--session", "--print-reply", "--dest=org.freedesktop.DBus", "/org/freedesktop/DBus",
                              "org.freedesktop.DBus.NameHasOwner", "string:org.freedesktop.secrets"});
      ask.waitForFinished(5000);
      ready_ = ask.readAllStandardOutput().contains("boolean true");
      if (!ready_) std::this_thread::sleep_for(25ms);
    }
  }
  ~PrivateKeyring() {
    daemon_.kill();
    daemon_.waitForFinished(5000);
  }
  bool ok() const { return ready_; }
  const std::string& address() const { return bus_.address(); }

 private:
  BareBus bus_;
  test::TempDir home_;
  QProcess daemon_;
  bool ready_ = false;
};

class StartupLockouts : public ::testing::Test {
 protected:
  void SetUp() override {
    if (qEnvironmentVariableIsEmpty("VOXLARK_TEST_ENV")) GTEST_SKIP() << "needs tests/support/run-with-env";
    ASSERT_TRUE(display_.ok()) << "Xvfb did not start";
  }

  Json local_config(const Json& extra = Json::object()) const {
    Json c = {{"config_version", 4},
              {"api", {{"provider", "local"}, {"local_host", "127.0.0.1"}, {"local_port", server_.port()}}},
              {"ui", {{"language", "en"}}},
              {"behavior", {{"start_with_windows", false}}},
              {"update", {{"last_check", static_cast<double>(std::time(nullptr))}}}};
    c.merge_patch(extra);
    return c;
  }

  std::unique_ptr<VoxlarkProcess> program(const std::string& name) {
    auto app = std::make_unique<VoxlarkProcess>(dir_ / name);
    app->set_env("LC_ALL", "en_US.UTF-8");
    app->set_env("QT_QPA_PLATFORM", "xcb");
    for (const char* key : {"AZURE_OPENAI_API_KEY", "OPENROUTER_API_KEY", "SAKURA_AI_TOKEN"}) app->set_env(key, {});
    return app;
  }

  // Focuses the visible window named exactly `name` and presses `keys` (xdotool words) until
  // `done` holds: after each press `done` has a few seconds to come true before the window is
  // looked for and the keys pressed again. False when it never does.
  bool press_in_window(const std::string& name, const QStringList& keys, const std::function<bool()>& done) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(WAIT_MS);
    while (std::chrono::steady_clock::now() < end) {
      if (done()) return true;
      std::string ids;
      test::run_tool("xdotool", {"search", "--onlyvisible", "--name", QString::fromStdString("^" + name + "$")}, 5000,
                     &ids);
      const std::string id = ids.substr(0, ids.find('\n'));
      if (id.empty()) {
        std::this_thread::sleep_for(25ms);  // the window is not there yet
        continue;
      }
      test::run_tool("xdotool", {"windowfocus", "--sync", QString::fromStdString(id)});
      QStringList args = {"key", "--delay", "150"};
      args << keys;
      test::run_tool("xdotool", args);
      const auto answered = std::chrono::steady_clock::now() + 5s;
      while (std::chrono::steady_clock::now() < answered) {
        if (done()) return true;
        std::this_thread::sleep_for(25ms);
      }
    }
    return done();
  }

  // Waits for the visible window named exactly `name`, gives it the focus and runs the
  // xdotool commands in order; false when the window never showed.
  bool drive_window(const std::string& name, const std::vector<QStringList>& commands) {
    std::string ids;
    test::run_tool("xdotool", {"search", "--sync", "--onlyvisible", "--name", QString::fromStdString("^" + name + "$")},
                   WAIT_MS, &ids);
    const std::string id = ids.substr(0, ids.find('\n'));
    if (id.empty()) return false;
    test::run_tool("xdotool", {"windowfocus", "--sync", QString::fromStdString(id)});
    for (const auto& command : commands) test::run_tool("xdotool", command);
    return true;
  }

  static void stop(VoxlarkProcess& app) {
    app.interrupt();
    EXPECT_EQ(app.wait_exit(), 0) << app.log();
  }

  test::PrivateDisplay display_;
  test::TempDir dir_;
  test::LoopbackServer server_;
};

TEST_F(StartupLockouts, UnusableHotkeyLeavesARunningProgramThatSaysWhy) {
  struct Case {
    const char* hotkey;
    const char* reason;
  };
  for (const Case& c : {Case{"ctrl+/", "Unknown key: /"}, Case{"ctrl+f13", "Unknown key: f13"}}) {
    auto app = program(std::string("hotkey") + (c.hotkey[5] == '/' ? "1" : "2"));
    app->write_config(local_config({{"recording", {{"hotkey", c.hotkey}}}}));
    app->start();
    ASSERT_TRUE(app->wait_log("initialized successfully", WAIT_MS)) << app->log();
    const std::string log = app->log();
    EXPECT_NE(log.find(std::string("ERROR - Hotkey '") + c.hotkey + "' is inactive: " + c.reason), std::string::npos)
        << log;
    EXPECT_EQ(log.find("Voxlark Error"), std::string::npos) << log;
    EXPECT_TRUE(app->running());
    stop(*app);
  }
}

// Settings can then set a hotkey that works: the tray menu (through the overlay), the hotkey
// tab, the capture dialog with the new combination pressed, OK, Save; then the hotkey starts
// a dictation.
TEST_F(StartupLockouts, SettingsCanSetAWorkingHotkeyAfterAnUnusableOne) {
  auto app = program("sethotkey");
  app->write_config(local_config({{"recording", {{"hotkey", "ctrl+/"}}}}));
  app->start();
  ASSERT_TRUE(app->wait_log("initialized successfully", WAIT_MS)) << app->log();

  // Right click on the overlay opens the tray's menu; its second entry is Settings.
  std::string overlay;
  test::run_tool("xdotool", {"search", "--sync", "--onlyvisible", "--name", "^Voxlark$"}, WAIT_MS, &overlay);
  overlay = overlay.substr(0, overlay.find('\n'));
  ASSERT_FALSE(overlay.empty());
  std::string settings;
  for (int attempt = 0; attempt < 10 && settings.empty(); ++attempt) {
    test::run_tool("xdotool", {"mousemove", "--window", QString::fromStdString(overlay), "40", "40", "click", "3"});
    test::run_tool("xdotool", {"key", "--delay", "300", "Down", "Down", "Return"});
    test::run_tool("xdotool", {"search", "--onlyvisible", "--name", "^Settings$"}, 5000, &settings);
    settings = settings.substr(0, settings.find('\n'));
  }
  ASSERT_FALSE(settings.empty()) << app->log();
  // Ctrl+Tab four times reaches the hotkey tab; its Change button sits at the group's right end.
  ASSERT_TRUE(drive_window("Settings", {{"key", "--delay", "300", "ctrl+Tab", "ctrl+Tab", "ctrl+Tab", "ctrl+Tab"}}));
  for (int attempt = 0; attempt < 10 && !app->wait_log("Suspending hotkey: ctrl+/", 1000); ++attempt) {
    test::run_tool("xdotool", {"mousemove", "--window", QString::fromStdString(settings), "575", "89", "click", "1"});
  }
  ASSERT_TRUE(app->wait_log("Suspending hotkey: ctrl+/", 5000)) << app->log();
  std::string capture;
  test::run_tool("xdotool", {"search", "--sync", "--onlyvisible", "--name", "^Record Hotkey$"}, WAIT_MS, &capture);
  capture = capture.substr(0, capture.find('\n'));
  ASSERT_FALSE(capture.empty());
  test::run_tool("xdotool", {"key", "--delay", "200", "ctrl+shift+F9"});
  // OK takes no focus: it is clicked, in the right half of the button row.
  test::run_tool("xdotool", {"mousemove", "--window", QString::fromStdString(capture), "225", "172", "click", "1"});
  ASSERT_TRUE(app->wait_log("Hotkey dialog accepted, hotkey: 'ctrl+shift+f9'", WAIT_MS)) << app->log();
  // Save, at the right end of the button row (Return would press the focused Change again).
  for (int attempt = 0; attempt < 10 && !app->wait_log("Hotkey status: ACTIVE (recovered)", 1000); ++attempt) {
    test::run_tool("xdotool", {"mousemove", "--window", QString::fromStdString(settings), "512", "510", "click", "1"});
  }
  ASSERT_TRUE(app->wait_log("Hotkey updated to: ctrl+shift+f9", WAIT_MS)) << app->log();
  ASSERT_TRUE(app->wait_log("Hotkey status: ACTIVE (recovered)", WAIT_MS)) << app->log();

  const auto from = app->log().size();
  test::press_keys("ctrl+shift+F9");
  EXPECT_TRUE(app->wait_log("Starting recording...", WAIT_MS, from)) << app->log();
  stop(*app);
}

TEST_F(StartupLockouts, ProviderWithoutKeyOpensThePrefilledWizard) {
  PrivateKeyring keyring;
  ASSERT_TRUE(keyring.ok()) << "gnome-keyring did not come up on a private bus";
  auto app = program("nokey");
  app->set_env("DBUS_SESSION_BUS_ADDRESS", keyring.address());
  // Saved by the API tab before it refused such a save: groq chosen, its key empty.
  app->write_config(local_config({{"api", {{"provider", "groq"}, {"api_keys", {{"groq", ""}}}}}}));

  // Cancel ends with 0, as on a first run.
  app->start();
  ASSERT_TRUE(app->wait_log("showing setup wizard", WAIT_MS)) << app->log();
  int code = -1;
  EXPECT_TRUE(press_in_window("Welcome to Voxlark", {"Escape"}, [&] { return (code = app->wait_exit(200)) != -1; }))
      << app->log();
  EXPECT_EQ(code, 0) << app->log();
  EXPECT_NE(app->log().find("Setup wizard cancelled, exiting"), std::string::npos);

  // Finish with a key: the wizard shows groq already. Next moves the focus to the provider
  // list; Tab reaches the key field; then Next, Next, Finish.
  auto again = program("nokey");
  again->set_env("DBUS_SESSION_BUS_ADDRESS", keyring.address());
  again->start();
  ASSERT_TRUE(again->wait_log("showing setup wizard", WAIT_MS)) << again->log();
  ASSERT_TRUE(drive_window("Welcome to Voxlark", {{"key", "--delay", "300", "Return", "Tab"},
                                                  {"type", "--delay", "50", "gsk-typed-in-the-wizard"},
                                                  {"key", "--delay", "400", "Return", "Return", "Return"}}));
  ASSERT_TRUE(again->wait_log("initialized successfully", WAIT_MS)) << again->log();
  EXPECT_EQ(again->log().find("Application not configured properly"), std::string::npos) << again->log();
  stop(*again);
  EXPECT_EQ(test::slurp(again->data_folder() / "config.json").find("gsk-typed"), std::string::npos);
}

TEST_F(StartupLockouts, WithoutSecretServiceTheTypedKeyWorksAndAStoredProviderIsNoFirstRun) {
  BareBus bare;
  ASSERT_FALSE(bare.address().empty());
  struct Bus {
    const char* what;
    std::string address;
  };
  for (const Bus& bus : {Bus{"no bus at all", "unix:path=/nonexistent/voxlark-no-bus"},
                         Bus{"bus without the service", bare.address()}}) {
    const std::string folder = bus.address == bare.address() ? "bare" : "nobus";
    // A first run: choose Groq (five up from "offline"), type the key, finish.
    auto app = program(folder);
    app->set_env("DBUS_SESSION_BUS_ADDRESS", bus.address);
    app->start();
    ASSERT_TRUE(app->wait_log("First run detected", WAIT_MS)) << bus.what << app->log();
    ASSERT_TRUE(
        drive_window("Welcome to Voxlark", {{"key", "--delay", "300", "Return", "Up", "Up", "Up", "Up", "Up", "Tab"},
                                            {"type", "--delay", "50", "gsk-session-key"},
                                            {"key", "--delay", "400", "Return", "Return", "Return"}}))
        << bus.what;
    ASSERT_TRUE(app->wait_log("initialized successfully", WAIT_MS)) << bus.what << app->log();
    const std::string log = app->log();
    EXPECT_EQ(log.find("Application not configured properly"), std::string::npos) << bus.what << log;
    EXPECT_NE(log.find("credential store (Secret Service) cannot be reached"), std::string::npos) << bus.what << log;
    stop(*app);
    const Json stored = parse_json(test::slurp(app->data_folder() / "config.json"));
    EXPECT_EQ(stored["api"]["provider"], "groq") << bus.what;
    EXPECT_EQ(test::slurp(app->data_folder() / "config.json").find("gsk-session-key"), std::string::npos);

    // The next start cannot read the key either: not a first run; a box explains, then it runs.
    auto next = program(folder);
    next->set_env("DBUS_SESSION_BUS_ADDRESS", bus.address);
    next->start();
    EXPECT_TRUE(press_in_window(
        "Voxlark", {"Return"},
        [&] { return next->log().find("initialized successfully") != std::string::npos || !next->running(); }))
        << bus.what << next->log();
    const std::string next_log = next->log();
    EXPECT_EQ(next_log.find("First run detected"), std::string::npos) << bus.what << next_log;
    EXPECT_NE(next_log.find("GROQ_API_KEY"), std::string::npos) << bus.what << next_log;
    EXPECT_NE(next_log.find("initialized successfully"), std::string::npos) << bus.what << next_log;
    stop(*next);

    // With the key in its variable that start just works, and says once the store is down.
    auto with_env = program(folder);
    with_env->set_env("DBUS_SESSION_BUS_ADDRESS", bus.address);
    with_env->set_env("GROQ_API_KEY", "gsk-from-the-environment");
    with_env->start();
    ASSERT_TRUE(with_env->wait_log("initialized successfully", WAIT_MS)) << bus.what << with_env->log();
    EXPECT_EQ(with_env->log().find("First run detected"), std::string::npos);
    EXPECT_EQ(with_env->log().find("Application not configured properly"), std::string::npos);
    stop(*with_env);
  }
}

TEST_F(StartupLockouts, MissingOfflineEngineStillStartsTheProgram) {
  auto app = program("offline");
  // A copy of the program in a folder without an engine beside it, and no engine on PATH.
  const fs::path bin = dir_ / "offline" / "bin";
  fs::create_directories(bin);
  fs::copy_file(fs::path(VOXLARK_BINARY_DIR) / "voxlark", bin / "voxlark");
  app->set_program(bin / "voxlark");
  app->set_env("PATH", (dir_ / "offline" / "emptybin").string());
  app->write_config(local_config({{"api", {{"provider", "offline"}, {"model", "base"}}}}));
  app->start();
  EXPECT_TRUE(press_in_window("Offline Mode", {"Return"}, [&] {
    return app->log().find("initialized successfully") != std::string::npos || !app->running();
  })) << app->log();
  const std::string log = app->log();
  // Twice under load the program could not connect to the test's display here: what the
  // display looked like then goes with the failure.
  EXPECT_EQ(log.find("could not connect to display"), std::string::npos) << display_.describe();
  EXPECT_NE(log.find("Failed to download whisper.cpp"), std::string::npos) << log;
  EXPECT_NE(log.find("Starting without the offline engine"), std::string::npos) << log;
  EXPECT_TRUE(app->running()) << log;
  stop(*app);
}

TEST_F(StartupLockouts, DataFolderThatCannotBeCreatedEndsWithTheBoxAndOne) {
  auto app = program("folder");
  const fs::path file = dir_ / "folder" / "appdata-is-a-file";
  test::spit(file, "not a folder");
  app->set_env("APPDATA", file.string());
  app->start();
  int code = -1;
  EXPECT_TRUE(press_in_window("Error", {"Return"}, [&] { return (code = app->wait_exit(200)) != -1; })) << app->log();
  EXPECT_EQ(code, 1) << app->log();
  const std::string log = app->log();
  EXPECT_NE(log.find("ERROR - Could not create the data folder " + (file / "Voxlark").string()), std::string::npos)
      << log;
  EXPECT_EQ(log.find("terminate called"), std::string::npos) << log;
}

}  // namespace
}  // namespace voxlark
