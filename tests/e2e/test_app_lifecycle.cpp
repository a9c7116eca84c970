// Start-up and shutdown of the real program: one instance only, the set-up wizard for a
// configuration without a key, Exit from the tray menu (reached through the overlay's context menu), SIGINT
// and SIGTERM.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <ctime>
#include <thread>

#include "base/json.h"
#include "app_harness.h"
#include "support/loopback_server.h"

namespace voxlark {
namespace {

namespace fs = std::filesystem;
using test::VoxlarkProcess;

class Lifecycle : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(display_.ok()) << "Xvfb did not start"; }

  Json local_config() const {
    return {{"config_version", 4},
            {"api", {{"provider", "local"}, {"local_host", "127.0.0.1"}, {"local_port", server_.port()}}},
            {"ui", {{"language", "en"}}},
            {"update", {{"last_check", static_cast<double>(std::time(nullptr))}}}};
  }

  // The id of the first window of `app` whose name is exactly `name`, once it exists. Only
  // the program's own windows count: one left on the X server by an earlier test must not
  // be taken for it.
  std::string find_window(const VoxlarkProcess& app, const std::string& name) {
    std::string out;
    test::run_tool("xdotool",
                   {"search", "--sync", "--all", "--onlyvisible", "--pid", QString::number(app.pid()), "--name",
                    QString::fromStdString("^" + name + "$")},
                   30000, &out);
    return out.substr(0, out.find('\n'));
  }

  // How many visible windows `app` has (the overlay, a menu, …).
  static int visible_windows(const VoxlarkProcess& app) {
    std::string out;
    test::run_tool("xdotool", {"search", "--all", "--onlyvisible", "--pid", QString::number(app.pid())}, 10000, &out);
    return static_cast<int>(std::count(out.begin(), out.end(), '\n'));
  }

  // First member: every program and tool of the test runs on this X server alone.
  test::PrivateDisplay display_;
  test::TempDir dir_;
  test::LoopbackServer server_;
};

TEST_F(Lifecycle, SecondInstanceEndsAtOnceWithZeroAndTheFirstKeepsRunning) {
  VoxlarkProcess first(dir_ / "a");
  first.write_config(local_config());
  first.start();
  ASSERT_TRUE(first.wait_log("initialized successfully", 30000)) << first.log();

  // Same runtime folder, so the same user session.
  VoxlarkProcess second(dir_ / "a");
  second.start();
  // The person is told on screen (a toast of the second start) before it ends.
  bool told = false;
  for (int i = 0; i < 200 && !told && second.running(); ++i) {
    told = visible_windows(second) > 0;
    if (!told) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  EXPECT_TRUE(told) << "the second start showed nothing";
  EXPECT_EQ(second.wait_exit(20000), 0);
  EXPECT_EQ(test::slurp(dir_ / "a" / "stdout.txt"), "Another instance is already running\n");
  EXPECT_TRUE(first.running());

  first.interrupt();
  EXPECT_EQ(first.wait_exit(), 0);
}

TEST_F(Lifecycle, MissingKeyOpensTheSetupWizardAndCancelEndsWithZero) {
  VoxlarkProcess app(dir_.path());
  Json config = local_config();
  // Another provider has a key, so this is not a first run, but the chosen one has none.
  config["api"] = {{"provider", "openai"}, {"api_keys", {{"groq", "gsk-something"}}}};
  app.write_config(config);
  app.start();
  ASSERT_TRUE(app.wait_log("Configuration incomplete (no API key for openai), showing setup wizard", 30000))
      << app.log();
  const std::string wizard = find_window(app, "Welcome to Voxlark");
  ASSERT_FALSE(wizard.empty()) << app.log();
  int code = -1;
  for (int attempt = 0; attempt < 10 && code == -1; ++attempt) {
    test::run_tool("xdotool", {"windowfocus", "--sync", QString::fromStdString(wizard)});
    test::run_tool("xdotool", {"key", "--window", QString::fromStdString(wizard), "Escape"});
    code = app.wait_exit(2000);
  }
  EXPECT_EQ(code, 0) << app.log();
  EXPECT_NE(app.log().find("Setup wizard cancelled, exiting"), std::string::npos) << app.log();
  EXPECT_EQ(app.log().find("Voxlark Error"), std::string::npos) << app.log();
  EXPECT_EQ(app.log().find("initialized successfully"), std::string::npos);
}

TEST_F(Lifecycle, CancelledFirstRunWizardEndsWithZeroAndNoTray) {
  VoxlarkProcess app(dir_.path());  // no config.json: a first run
  app.start();
  ASSERT_TRUE(app.wait_log("First run detected, showing setup wizard", 30000)) << app.log();
  const std::string wizard = find_window(app, "Welcome to Voxlark");
  ASSERT_FALSE(wizard.empty()) << app.log();
  int code = -1;
  for (int attempt = 0; attempt < 10 && code == -1; ++attempt) {
    test::run_tool("xdotool", {"windowfocus", "--sync", QString::fromStdString(wizard)});
    test::run_tool("xdotool", {"key", "--window", QString::fromStdString(wizard), "Escape"});
    code = app.wait_exit(2000);
  }
  EXPECT_EQ(code, 0) << app.log();
  const std::string log = app.log();
  EXPECT_NE(log.find("Setup wizard cancelled, exiting"), std::string::npos) << log;
  EXPECT_EQ(log.find("Tray menu created"), std::string::npos);
}

TEST_F(Lifecycle, ExitFromTheTrayMenuRunsTheCleanUpAndEndsWithZero) {
  VoxlarkProcess app(dir_.path());
  app.write_config(local_config());
  app.start();
  ASSERT_TRUE(app.wait_log("initialized successfully", 30000)) << app.log();
  const std::string overlay = find_window(app, "Voxlark");
  ASSERT_FALSE(overlay.empty());
  // A left-over temporary recording is removed by the clean-up.
  test::spit(app.temp_folder() / "voxlark_recording_temp.wav", "RIFF");

  // Right click on the overlay opens the tray's menu; its last entry is Exit.
  int code = -1;
  for (int attempt = 0; attempt < 10 && code == -1; ++attempt) {
    const int before = visible_windows(app);
    test::run_tool("xdotool", {"mousemove", "--window", QString::fromStdString(overlay), "40", "40", "click", "3"});
    // The keys go to the menu once it shows.
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (visible_windows(app) <= before && std::chrono::steady_clock::now() < end)
      std::this_thread::sleep_for(std::chrono::milliseconds(25));
    test::press_keys("Up");
    test::press_keys("Return");
    code = app.wait_exit(2000);
  }
  EXPECT_EQ(code, 0) << app.log();
  const std::string log = app.log();
  const auto exiting = log.find("Exiting application");
  ASSERT_NE(exiting, std::string::npos) << log;
  const auto first_cleanup = log.find("Cleaning up resources...", exiting);
  ASSERT_NE(first_cleanup, std::string::npos);
  // Once from quit, once more at process exit.
  EXPECT_NE(log.find("Cleaning up resources...", first_cleanup + 1), std::string::npos) << log;
  EXPECT_FALSE(fs::exists(app.temp_folder() / "voxlark_recording_temp.wav"));
}

// Ctrl+C in a terminal and SIGTERM (logout, `systemctl --user stop`, `kill`) end the program
// the same clean way: the clean-up runs (the temporary recording and the control socket go)
// and the exit code is 0.
TEST_F(Lifecycle, InterruptAndTerminateEndWithZeroAfterTheCleanUp) {
  const struct {
    const char* name;
    int signum;
  } cases[] = {{"SIGINT", SIGINT}, {"SIGTERM", SIGTERM}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    VoxlarkProcess app(dir_ / c.name);
    app.write_config(local_config());
    app.start();
    ASSERT_TRUE(app.wait_log("initialized successfully", 30000)) << app.log();
    ASSERT_TRUE(app.wait_log("Listening for commands on", 30000)) << app.log();
    test::spit(app.temp_folder() / "voxlark_recording_temp.wav", "RIFF");
    app.send_signal(c.signum);
    EXPECT_EQ(app.wait_exit(), 0) << app.log();
    const std::string log = app.log();
    const auto received = log.find("Received signal " + std::to_string(c.signum));
    ASSERT_NE(received, std::string::npos) << log;
    EXPECT_NE(log.find("Cleaning up resources...", received), std::string::npos);
    EXPECT_EQ(log.find("Uncaught exception"), std::string::npos);
    EXPECT_FALSE(fs::exists(app.temp_folder() / "voxlark_recording_temp.wav"));
    EXPECT_FALSE(fs::exists(app.temp_folder() / "Voxlark.sock")) << "the control socket is removed";
  }
}

}  // namespace
}  // namespace voxlark
