// The QtKeychain credential store and the configuration store against a real Secret Service
// (gnome-keyring in the private D-Bus session of tests/support/run-with-env).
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

class KeyringTest : public ::testing::Test {
 protected:
  // A skip in SetUp keeps the test body from running, but the members below have already been
  // constructed by then.
  void SetUp() override {
    // Only inside run-with-env: never touch the keyring of the person running the tests.
    if (!std::getenv("VOXLARK_TEST_ENV")) GTEST_SKIP() << "needs tests/support/run-with-env";
  }

  // Shared so that a ConfigManager and the test can use the same store, letting the test look up
  // directly what the configuration saved.
  std::shared_ptr<platform::CredentialStore> store_ = platform::make_system_credential_store();
  TempDir dir_;
  LogCapture log_;
};

TEST_F(KeyringTest, WriteReadRemove) {
  const std::string name = "api.api_keys.groq";
  // Contains multi-byte UTF-8, so the secret must come back byte for byte and not only when it is
  // plain ASCII.
  const std::string secret = "gsk-\xC3\xBC-\xE6\x97\xA5\xE6\x9C\xAC-0123456789";
  // The second write runs only if the first one failed, to get its error text for the message.
  ASSERT_TRUE(store_->write(name, secret).ok()) << store_->write(name, secret).error;
  auto r = store_->read(name);
  ASSERT_TRUE(r.ok()) << r.error;
  EXPECT_EQ(r.value, secret);
  ASSERT_TRUE(store_->write(name, "replaced").ok());
  EXPECT_EQ(store_->read(name).value, "replaced");
  EXPECT_EQ(store_->read("api.api_keys.openai").status, Status::NotFound);
  ASSERT_TRUE(store_->remove(name).ok());
  EXPECT_EQ(store_->read(name).status, Status::NotFound);
  EXPECT_TRUE(store_->remove(name).ok()) << "removing a missing secret counts as done";
}

TEST_F(KeyringTest, SecretsOverTheCredentialManagerLimitAreRefused) {
  // Exactly 2560 bytes is still accepted; the 2561 bytes written below are refused before they can
  // replace the stored value.
  const std::string at_limit(2560, 'k');
  ASSERT_TRUE(store_->write("llm.api_key", at_limit).ok());
  EXPECT_EQ(store_->read("llm.api_key").value, at_limit);
  auto r = store_->write("llm.api_key", at_limit + "k");
  EXPECT_EQ(r.status, Status::Error);
  EXPECT_NE(r.error.find("2560"), std::string::npos) << r.error;
  EXPECT_EQ(store_->read("llm.api_key").value, at_limit) << "the earlier secret is kept";
  // The keyring outlives the test, unlike the temporary directory, so the entry is removed by
  // hand.
  store_->remove("llm.api_key");
}

TEST_F(KeyringTest, PlainKeyOfAnOldFileMovesIntoTheKeyringAndSurvivesARestart) {
  // Works on a copy, because loading rewrites the configuration and would otherwise change the
  // fixture.
  spit(dir_ / "config.json", slurp(fixture_path("config/v0_groq_plain_key.json")));
  {
    ConfigManager config(dir_.path(), store_);
    EXPECT_EQ(config.get_api_key(), "gsk-legacy-0001");
  }
  const std::string text = slurp(dir_ / "config.json");
  EXPECT_EQ(text.find("gsk-legacy"), std::string::npos);
  const Json on_disk = parse_json(text);
  // The entries stay in the file as empty strings while their values live in the keyring under the
  // dotted path of the setting.
  EXPECT_EQ(on_disk["api"]["api_key"], "");
  EXPECT_EQ(on_disk["api"]["api_keys"]["groq"], "");
  EXPECT_EQ(store_->read("api.api_key").value, "gsk-legacy-0001");
  EXPECT_EQ(store_->read("api.api_keys.groq").value, "gsk-legacy-0001");

  // A fresh store object and a fresh configuration, as after a restart.
  ConfigManager again(dir_.path(), platform::make_system_credential_store());
  EXPECT_EQ(again.get_api_key("groq"), "gsk-legacy-0001");
  again.set_api_key("gsk-second", "groq");
  ConfigManager third(dir_.path(), platform::make_system_credential_store());
  // The second configuration object is still alive here, so set_api_key must have saved the key at
  // once and not when the object is destroyed.
  EXPECT_EQ(third.get_api_key("groq"), "gsk-second");
  EXPECT_EQ(third.get("api.api_key"), "");
  EXPECT_EQ(store_->read("api.api_key").status, Status::NotFound) << "the emptied legacy key was deleted";
  EXPECT_EQ(log_.dump().find("gsk-"), std::string::npos);
  // Clears the credentials this test left in the shared keyring.
  third.reset_to_defaults();
}

TEST_F(KeyringTest, ResetDeletesEveryCredential) {
  ConfigManager config(dir_.path(), store_);
  config.set_api_key("sk-openai", "openai");
  config.set_api_key("sak-token", "sakura");
  config.set("llm.api_key", "sk-llm", false);
  // Keys nested inside a larger value must be found too: the api_key under "groq" is stored as
  // llm.provider_settings.groq.api_key.
  config.set("llm.provider_settings",
             Json{{"groq", {{"api_key", "gsk-llm"}, {"model", "llama-3.1-8b-instant"}}},
                  {"custom", {{"api_key", "sk-custom"}, {"model", "m"}, {"endpoint", ""}, {"name", ""}}}});
  const std::vector<std::string> paths{"api.api_keys.openai", "api.api_keys.sakura", "llm.api_key",
                                       "llm.provider_settings.groq.api_key", "llm.provider_settings.custom.api_key"};
  // Proves that each secret was really stored; otherwise the NotFound checks after the reset would
  // pass without anything having been deleted.
  for (const auto& p : paths) EXPECT_TRUE(store_->read(p).ok()) << p;
  const std::string text = slurp(dir_ / "config.json");
  for (const char* key : {"sk-openai", "sak-token", "sk-llm", "gsk-llm", "sk-custom"}) {
    EXPECT_EQ(text.find(key), std::string::npos) << key;
  }
  config.reset_to_defaults();
  for (const auto& p : paths) EXPECT_EQ(store_->read(p).status, Status::NotFound) << p;
  ConfigManager fresh(dir_.path(), store_);
  // A new object reads the file and the keyring again, so a secret left behind in either would
  // make its tree differ from the defaults.
  EXPECT_EQ(fresh.tree(), default_config());
}

}  // namespace
}  // namespace voxlark::test
