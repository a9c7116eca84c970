// The system credential store and the configuration store when no Secret Service answers:
// every call fails within its bounded wait, and no key text newly reaches config.json.
#include <cstdlib>
#include <sstream>

#include <gtest/gtest.h>

#include "base/json.h"
#include "platform/credential_store.h"
#include "support/log_capture.h"
#include "support/test_paths.h"
#include "utils/config_manager.h"

namespace voxlark::test {
namespace {

using Status = platform::CredentialStore::Status;

class UnreachableKeyringTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!std::getenv("VOXLARK_TEST_ENV")) GTEST_SKIP() << "needs tests/support/run-with-env";
  }

  // Set before the first D-Bus call of the process: the session bus is gone, and without a
  // display nothing can autolaunch another one.
  ScopedEnv bus_{"DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/voxlark-no-bus"};
  ScopedEnv display_{"DISPLAY", std::nullopt};
  ScopedEnv control_{"GNOME_KEYRING_CONTROL", std::nullopt};
  TempDir dir_;
  LogCapture log_;
};

TEST_F(UnreachableKeyringTest, EveryCallFails) {
  auto store = platform::make_system_credential_store();
  auto w = store->write("api.api_keys.groq", "gsk-x");
  EXPECT_FALSE(w.ok());
  EXPECT_FALSE(w.error.empty());
  auto r = store->read("api.api_keys.groq");
  EXPECT_FALSE(r.ok());
  EXPECT_NE(r.status, Status::NotFound) << "an unreachable store is not an empty one";
  EXPECT_FALSE(store->remove("api.api_keys.groq").ok());
}

TEST_F(UnreachableKeyringTest, OldPlainKeyStaysAndNewKeysStayInMemory) {
  spit(dir_ / "config.json", slurp(fixture_path("config/v0_groq_plain_key.json")));
  ConfigManager config(dir_.path(), platform::make_system_credential_store());
  EXPECT_EQ(config.get_api_key(), "gsk-legacy-0001");
  Json on_disk = parse_json(slurp(dir_ / "config.json"));
  EXPECT_EQ(on_disk["config_version"], 4);
  EXPECT_EQ(on_disk["api"]["api_key"], "gsk-legacy-0001") << "not lost before the store can take it";
  EXPECT_EQ(on_disk["api"]["api_keys"]["groq"], "");

  config.set_api_key("sk-session-only", "openai");
  config.set("llm.api_key", "sk-llm-session");
  EXPECT_EQ(config.get_api_key("openai"), "sk-session-only");
  const std::string text = slurp(dir_ / "config.json");
  EXPECT_EQ(text.find("sk-session-only"), std::string::npos);
  EXPECT_EQ(text.find("sk-llm-session"), std::string::npos);
  EXPECT_NE(text.find("gsk-legacy-0001"), std::string::npos);

  const std::string log = log_.dump();
  EXPECT_EQ(log.find("sk-session-only"), std::string::npos);
  EXPECT_EQ(log.find("gsk-legacy"), std::string::npos);
  std::size_t lines = 0;
  for (std::size_t at = log.find("will not persist"); at != std::string::npos;
       at = log.find("will not persist", at + 1)) {
    ++lines;
  }
  EXPECT_EQ(lines, 1u) << log;
}

}  // namespace
}  // namespace voxlark::test
