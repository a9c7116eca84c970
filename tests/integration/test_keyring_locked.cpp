// A Secret Service whose keyring is locked opens an unlock prompt that nobody answers: every
// call must still come back, as "unavailable", after its bounded wait. Run by keyring.cmake
// inside its own D-Bus session with a gnome-keyring that was never unlocked.
#include <cstdlib>

#include <gtest/gtest.h>

#include "platform/credential_store.h"
#include "support/test_paths.h"
#include "utils/config_manager.h"

namespace voxlark::test {
namespace {

using Status = platform::CredentialStore::Status;

TEST(LockedKeyring, ConfigurationStillLoadsAndSaves) {
  if (!std::getenv("VOXLARK_LOCKED_KEYRING") || !std::getenv("VOXLARK_TEST_ENV")) {
    GTEST_SKIP() << "run through the keyring_locked test under run-with-env";
  }
  TempDir dir;
  spit(dir / "config.json", slurp(fixture_path("config/v0_groq_plain_key.json")));
  ConfigManager config(dir.path(), platform::make_system_credential_store());
  EXPECT_EQ(config.get_api_key(), "gsk-legacy-0001");
  config.set_api_key("gsk-new", "groq");
  const std::string text = slurp(dir / "config.json");
  EXPECT_EQ(text.find("gsk-new"), std::string::npos);
  EXPECT_NE(text.find("gsk-legacy-0001"), std::string::npos);
}

// Runs after the first time-out: the job that still waits blocks QtKeychain's queue, so this
// call fails at once instead of waiting again.
TEST(LockedKeyring, WriteComesBackUnavailable) {
  if (!std::getenv("VOXLARK_LOCKED_KEYRING") || !std::getenv("VOXLARK_TEST_ENV")) {
    GTEST_SKIP() << "run through the keyring_locked test under run-with-env";
  }
  auto store = platform::make_system_credential_store();
  auto r = store->write("api.api_keys.groq", "gsk-locked");
  EXPECT_EQ(r.status, Status::Unavailable) << r.error;
  EXPECT_FALSE(r.error.empty());
}

}  // namespace
}  // namespace voxlark::test
