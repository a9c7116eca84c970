// The program's notices on a desktop with a notification service (dunst on the test's own
// session bus and X server) and on one without: with the service the notice reaches it and no
// toast window of Voxlark's opens; without one the toast window shows.
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <thread>

#include <QProcess>

#include "base/json.h"
#include "app_harness.h"
#include "support/loopback_server.h"

namespace voxlark {
namespace {

using test::VoxlarkProcess;

constexpr const char* HOTKEY = "ctrl+shift+f11";

class DesktopNotifications : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(display_.ok()) << "Xvfb did not start";
    app_ = std::make_unique<VoxlarkProcess>(dir_ / "app");
    Json config = test::loopback_config(server_.port(), HOTKEY);
    config["behavior"]["play_sound"] = false;
    app_->write_config(config);
  }

  void TearDown() override {
    if (app_) app_->stop(10000);
    if (dunst_.state() != QProcess::NotRunning) {
      dunst_.terminate();
      if (!dunst_.waitForFinished(10000)) dunst_.kill();
      dunst_.waitForFinished(5000);
    }
  }

  // Starts dunst on this test's X server and session bus and waits until it owns the name
  // (asked without starting anything: the bus could start another dunst on demand). A rule
  // of its configuration writes each notice's urgency to urgency.txt.
  bool start_dunst() {
    const std::filesystem::path rc = dir_ / "dunstrc";
    const std::filesystem::path script = dir_ / "urgency.sh";
    std::ofstream(script) << "#!/bin/sh\necho \"$DUNST_URGENCY\" >> '" << (dir_ / "urgency.txt").string() << "'\n";
    std::filesystem::permissions(script, std::filesystem::perms::owner_all);
    // Notices stay on screen until the test closes them, whoever is idle.
    std::ofstream(rc) << "[global]\n  idle_threshold = 0\n  history_length = 50\n"
                      << "[voxlark]\n  appname = Voxlark\n  script = " << script.string() << "\n";
    dunst_.setProcessChannelMode(QProcess::MergedChannels);
    dunst_.setStandardOutputFile(QString::fromStdString((dir_ / "dunst.log").string()));
    dunst_.start("dunst", {"-config", QString::fromStdString(rc.string())});
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (std::chrono::steady_clock::now() < end && dunst_.state() != QProcess::NotRunning) {
      std::string out;
      test::run_tool("dbus-send",
                     {"--session", "--print-reply", "--dest=org.freedesktop.DBus", "/org/freedesktop/DBus",
                      "org.freedesktop.DBus.NameHasOwner", "string:org.freedesktop.Notifications"},
                     10000, &out);
      if (out.find("boolean true") != std::string::npos) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
  }

  struct Notice {
    std::string app, summary, body, icon;
    long long timeout_us = -1;
  };

  // dunst's notices so far (shown ones are closed first, so that all are in its history).
  static std::vector<Notice> dunst_history() {
    test::run_tool("dunstctl", {"close-all"}, 10000);
    std::string out;
    if (test::run_tool("dunstctl", {"history"}, 10000, &out) != 0) return {};
    std::vector<Notice> notices;
    const Json history = Json::parse(out, nullptr, false);
    if (!history.is_object() || !history.contains("data") || !history["data"].is_array()) return {};
    for (const Json& group : history["data"]) {
      for (const Json& n : group) {
        auto field = [&](const char* name) {
          return n.contains(name) && n[name].contains("data") && n[name]["data"].is_string()
                     ? n[name]["data"].get<std::string>()
                     : std::string();
        };
        Notice notice{field("appname"), field("summary"), field("body"), field("icon_path")};
        if (n.contains("timeout") && n["timeout"].contains("data") && n["timeout"]["data"].is_number_integer()) {
          notice.timeout_us = n["timeout"]["data"].get<long long>();
        }
        notices.push_back(notice);
      }
    }
    return notices;
  }

  // Visible windows of the program of a toast's height (the overlay is taller).
  int toast_windows() const {
    std::string ids;
    test::run_tool("xdotool", {"search", "--all", "--onlyvisible", "--pid", QString::number(app_->pid())}, 10000, &ids);
    int count = 0;
    std::size_t start = 0;
    while (start < ids.size()) {
      std::size_t end = ids.find('\n', start);
      if (end == std::string::npos) end = ids.size();
      const std::string id = ids.substr(start, end - start);
      start = end + 1;
      if (id.empty()) continue;
      std::string geometry;
      test::run_tool("xdotool", {"getwindowgeometry", "--shell", QString::fromStdString(id)}, 10000, &geometry);
      if (geometry.find("HEIGHT=36\n") != std::string::npos) ++count;
    }
    return count;
  }

  // A recording ended at once: too short or silent (a warning), or no audio at all (an error).
  void dictate_nothing() {
    ASSERT_EQ(app_->run_command({"toggle"}), 0);
    bool recording = false;
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!recording && std::chrono::steady_clock::now() < end) {
      std::string out;
      app_->run_command({"status"}, &out);
      recording = out == "recording\n";
      if (!recording) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ASSERT_TRUE(recording) << app_->log();
    ASSERT_EQ(app_->run_command({"toggle"}), 0);
  }

  test::PrivateDisplay display_;
  test::TempDir dir_;
  test::LoopbackServer server_;
  std::unique_ptr<VoxlarkProcess> app_;
  QProcess dunst_;
};

TEST_F(DesktopNotifications, NoticeGoesToTheRunningServiceAndNoToastWindowOpens) {
  ASSERT_TRUE(start_dunst()) << test::slurp(dir_ / "dunst.log");
  app_->start();
  ASSERT_TRUE(app_->wait_log("initialized successfully", 30000)) << app_->log();
  dictate_nothing();
  ASSERT_TRUE(app_->wait_log("Notification handed to the desktop's notification service", 20000)) << app_->log();

  std::vector<Notice> notices;
  std::string urgency;
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while ((notices.empty() || urgency.empty()) && std::chrono::steady_clock::now() < end) {
    notices.clear();
    for (const auto& n : dunst_history()) {
      if (n.app == "Voxlark") notices.push_back(n);
    }
    urgency = test::slurp(dir_ / "urgency.txt");
    if (notices.empty() || urgency.empty()) std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  ASSERT_EQ(notices.size(), 1u) << test::slurp(dir_ / "dunst.log") << app_->log();
  EXPECT_EQ(notices[0].summary, "Voxlark");
  EXPECT_EQ(notices[0].timeout_us, 2000000);
  EXPECT_EQ(std::filesystem::path(notices[0].icon).filename(), "icon.png") << notices[0].icon;
  // What a recording of nothing gives depends on the sound server: no frames at all (an
  // error), too few (a warning) or silent frames (a warning). A warning is a normal notice,
  // an error a critical one.
  const std::string log = app_->log();
  if (log.find("Recording too short") != std::string::npos) {
    EXPECT_EQ(notices[0].body, "Recording too short");
    EXPECT_EQ(urgency, "NORMAL\n");
  } else if (log.find("Recording appears to be silent") != std::string::npos) {
    EXPECT_EQ(notices[0].body, "Recording too quiet (silence detected)");
    EXPECT_EQ(urgency, "NORMAL\n");
  } else {
    EXPECT_EQ(notices[0].body, "No audio detected") << log;
    EXPECT_EQ(urgency, "CRITICAL\n");
  }
  EXPECT_EQ(toast_windows(), 0);
  EXPECT_EQ(app_->log().find("refused a notification"), std::string::npos) << app_->log();
}

// dunst is installed, so the bus could start it on demand: a service that does not run is
// not used, and Voxlark's own toast tells the person.
TEST_F(DesktopNotifications, WithoutARunningServiceTheToastWindowShows) {
  app_->start();
  ASSERT_TRUE(app_->wait_log("initialized successfully", 30000)) << app_->log();
  dictate_nothing();
  bool shown = false;
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (!shown && std::chrono::steady_clock::now() < end) {
    shown = toast_windows() == 1;
    if (!shown) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  EXPECT_TRUE(shown) << app_->log();
  EXPECT_EQ(app_->log().find("Notification handed"), std::string::npos) << app_->log();
}

}  // namespace
}  // namespace voxlark
