// The update check against a loopback update server.
#include "base/json.h"
#include "base/logging.h"
#include "core/version_checker.h"

#include <gtest/gtest.h>

#include "core/http_client.h"
#include "platform/fake/memory_credential_store.h"
#include "support/log_capture.h"
#include "support/loopback_server.h"
#include "support/test_paths.h"
#include "utils/config_manager.h"

namespace voxlark {
namespace {

using test::LoopbackServer;
using test::Reply;

// Checks the update check from version comparison to the stored time of the last check. Loopback
// servers give check_for_updates good, broken and stalled answers, and every failure has to end in
// an empty optional plus a log line instead of an exception. The interval helpers are tested with
// a fixed clock value and a config manager in a temporary directory.
TEST(VersionChecker, VersionUrlIsOnTheUpdateServer) {
  EXPECT_EQ(VERSION_URL, std::string(build::UPDATE_SERVER) + "/voxlark/version.json");
  EXPECT_EQ(TIMEOUT, 5);
  EXPECT_EQ(CHECK_INTERVAL, 86400);
}

TEST(VersionChecker, ComparesAsNumbers) {
  // Parts are compared as numbers: 10 is greater than 9, although "10" sorts before "9" as text.
  // The versions may differ in length, as in 3.1 against 3.0.5. Only the sign of the result
  // matters.
  EXPECT_GT(*compare_versions("3.0.10", "3.0.9"), 0);
  EXPECT_EQ(*compare_versions("3.0.0", "3.0.0"), 0);
  EXPECT_LT(*compare_versions("2.9.99", "3.0"), 0);
  EXPECT_GT(*compare_versions("3.1", "3.0.5"), 0);
  // Anything but digits separated by single dots gives no result, including a leading v or blank.
  for (const char* bad : {"", "abc", "3.0.0-beta", "v3.1.0", "3..1", " 3.1"}) {
    EXPECT_FALSE(compare_versions(bad, "3.0.0").has_value()) << bad;
  }
}

TEST(VersionChecker, AnswersOfTheServer) {
  struct Case {
    const char* name;
    Reply reply;
    std::string current;
    bool update;
    std::string log_line;  // a debug/info line that must appear (prefix)
  };
  // A missing version member is read as 0.0.0 and so is never newer. HTTP errors are logged as
  // network errors. A version that cannot be compared is logged as a parse error, while valid JSON
  // of the wrong shape gets the general failure line.
  const std::vector<Case> cases = {
      {"newer by number", Reply::json(200, R"({"version":"3.0.10","download_url":"https://d.example/v"})"), "3.0.9",
       true, "Update available: 3.0.9 -> 3.0.10"},
      {"same version", Reply::json(200, R"({"version":"3.0.0"})"), "3.0.0", false,
       "No update available (current: 3.0.0, server: 3.0.0)"},
      {"no version member", Reply::json(200, R"({"release_notes":"x"})"), "3.0.0", false,
       "No update available (current: 3.0.0, server: 0.0.0)"},
      {"404", Reply::text(404, "Not Found"), "3.0.0", false, "Version check network error: "},
      {"503", Reply::text(503, "busy"), "3.0.0", false, "Version check network error: "},
      {"not JSON", Reply::text(200, "<html>"), "3.0.0", false, "Version check JSON parse error: "},
      {"unreadable version", Reply::json(200, R"({"version":"next"})"), "3.0.0", false,
       "Version check JSON parse error: "},
      {"not an object", Reply::json(200, R"(["3.1.0"])"), "3.0.0", false, "Version check failed: "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    test::LogCapture logs{test::LogCapture::AppLevel::debug};
    LoopbackServer server;
    server.set_reply("/voxlark/version.json", c.reply);
    const auto info = check_for_updates(c.current, server.url("/voxlark/version.json"));
    EXPECT_EQ(info.has_value(), c.update);
    // Only the newer version returns a value, and it gives access to the members of the server's
    // answer.
    if (info) {
      EXPECT_EQ((*info)["download_url"], "https://d.example/v");
    }
    EXPECT_TRUE(logs.contains(c.log_line)) << logs.text();
    // One request in every case, so a failed check is not repeated.
    EXPECT_EQ(server.request_count(), 1u);
  }
}

TEST(VersionChecker, UnreachableServerGivesNothing) {
  test::LogCapture logs{test::LogCapture::AppLevel::debug};
  const auto info =
      check_for_updates("3.0.0", "http://127.0.0.1:" + std::to_string(test::unused_loopback_port()) + "/v.json");
  EXPECT_FALSE(info.has_value());
  EXPECT_TRUE(logs.contains("Version check network error: ")) << logs.text();
}

TEST(VersionChecker, SlowServerTimesOut) {
  test::LogCapture logs{test::LogCapture::AppLevel::debug};
  LoopbackServer server;
  // The opening brace arrives and the rest never does. The test sets no limit of its own and waits
  // for the one built into the checker.
  Reply stall = Reply::json(200, "{");
  stall.mode = Reply::Mode::Stall;
  stall.content_type = "application/octet-stream";
  server.set_reply("", stall);
  EXPECT_FALSE(check_for_updates("3.0.0", server.url("/voxlark/version.json")).has_value());
  EXPECT_TRUE(logs.has(spdlog::level::debug, "Version check timed out")) << logs.text();
}

TEST(VersionChecker, DailyIntervalAndStoredTime) {
  platform::set_default_credential_store(std::make_shared<platform::MemoryCredentialStore>());
  test::TempDir dir;
  auto config = init_config(dir / "data");
  const double now = 1'800'000'000.0;
  EXPECT_TRUE(should_check_for_updates(*config, now)) << "never checked";

  // 23 of 24 hours have passed, so 86400 - 82800 = 3600 seconds remain, logged as 1.0 hours.
  config->set("update.last_check", now - 23 * 3600, false);
  {
    test::LogCapture logs{test::LogCapture::AppLevel::debug};
    EXPECT_FALSE(should_check_for_updates(*config, now));
    EXPECT_TRUE(logs.has(spdlog::level::debug, "Skipping update check (next check in 1.0 hours)")) << logs.text();
  }
  // Exactly 24 hours is already due; the limit itself belongs to the next check.
  config->set("update.last_check", now - 24 * 3600, false);
  EXPECT_TRUE(should_check_for_updates(*config, now));
  config->set("update.last_check", now + 3600, false);
  EXPECT_TRUE(should_check_for_updates(*config, now)) << "a check time in the future means the clock moved";

  // The quarter second shows that the time is kept as a fraction and not cut to whole seconds.
  update_last_check_time(*config, now + 0.25);
  // Read from the file and not from the manager, to show that the time was written to disk at
  // once.
  const Json saved = Json::parse(test::slurp(config->config_file()));
  EXPECT_DOUBLE_EQ(saved["update"]["last_check"].get<double>(), now + 0.25);
  // A new manager on the same directory has to load that time. Only 9.75 seconds have passed by
  // then, so no check is due.
  EXPECT_FALSE(should_check_for_updates(*init_config(dir / "data"), now + 10));
}

}  // namespace
}  // namespace voxlark
