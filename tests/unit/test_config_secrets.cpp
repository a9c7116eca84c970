// Provider keys: blank in config.json, one credential per secret path, only changed ones
// written, emptied or vanished ones deleted, and nothing in the clear when the store is down.
#include "base/json.h"
#include "unit/config_test_support.h"

namespace voxlark::test {
namespace {
namespace fs = std::filesystem;

using Op = platform::MemoryCredentialStore::Op;

Json llm_settings() {
  return Json{
      {"openai", {{"api_key", "sk-llm-openai"}, {"model", "gpt-4o"}}},
      {"groq", {{"api_key", ""}, {"model", "llama-3.1-8b-instant"}}},
      {"custom",
       {{"api_key", "sk-llm-custom"}, {"model", "m"}, {"endpoint", "http://127.0.0.1:1/v1"}, {"name", "Mine"}}}};
}

TEST_F(ConfigTest, EverySecretPathIsBlankOnDiskAndStoredOnce) {
  auto config = open();
  config->set_api_key("gsk-111", "groq");
  config->set_api_key("sk-222", "openai");
  config->set("llm.api_key", "sk-llm-single", false);
  config->set("llm.provider_settings", llm_settings(), false);
  ASSERT_TRUE(config->save());

  const Json on_disk = parse_json(slurp(file()));
  EXPECT_EQ(on_disk["api"]["api_keys"], Json({{"groq", ""}, {"openai", ""}}));
  EXPECT_EQ(on_disk["llm"]["api_key"], "");
  EXPECT_EQ(on_disk["llm"]["provider_settings"]["openai"]["api_key"], "");
  EXPECT_EQ(on_disk["llm"]["provider_settings"]["openai"]["model"], "gpt-4o");
  EXPECT_EQ(on_disk["llm"]["provider_settings"]["custom"]["endpoint"], "http://127.0.0.1:1/v1");
  EXPECT_EQ(store_->entries(), (std::map<std::string, std::string>{
                                   {"api.api_keys.groq", "gsk-111"},
                                   {"api.api_keys.openai", "sk-222"},
                                   {"llm.api_key", "sk-llm-single"},
                                   {"llm.provider_settings.custom.api_key", "sk-llm-custom"},
                                   {"llm.provider_settings.openai.api_key", "sk-llm-openai"},
                               }));
  // In memory the keys are ordinary values.
  EXPECT_EQ(config->get("llm.provider_settings.custom.api_key"), "sk-llm-custom");

  // A new instance reads every key back from the store.
  auto again = open();
  EXPECT_EQ(again->tree(), config->tree());
  EXPECT_EQ(again->get_api_key("groq"), "gsk-111");
}

TEST_F(ConfigTest, SaveWritesOnlyChangedCredentialsAndDeletesEmptiedOnes) {
  auto config = open();
  config->set("api.api_keys", Json{{"groq", "g1"}, {"openai", "o1"}}, false);
  config->set("llm.provider_settings", llm_settings(), false);
  config->save();
  store_->clear_calls();

  config->save();
  EXPECT_EQ(store_->count(Op::Write), 0u) << "nothing changed";
  EXPECT_EQ(store_->count(Op::Remove), 0u);

  config->set("api.api_keys.groq", "g2");
  EXPECT_EQ(store_->count(Op::Write), 1u);
  EXPECT_EQ(store_->count(Op::Write, "api.api_keys.groq"), 1u);
  EXPECT_EQ(store_->value("api.api_keys.groq"), "g2");

  store_->clear_calls();
  config->set("api.api_keys.openai", "");
  EXPECT_EQ(store_->count(Op::Remove, "api.api_keys.openai"), 1u);
  EXPECT_FALSE(store_->value("api.api_keys.openai").has_value());
  config->save();
  EXPECT_EQ(store_->count(Op::Remove, "api.api_keys.openai"), 1u) << "an absent credential is not deleted again";

  // Members that disappear from the tree lose their credentials.
  store_->clear_calls();
  config->set("api.api_keys", Json::object(), false);
  Json settings = config->get("llm.provider_settings");
  settings.erase("custom");
  config->set("llm.provider_settings", settings);
  EXPECT_EQ(store_->count(Op::Remove), 2u);
  EXPECT_FALSE(store_->value("api.api_keys.groq").has_value());
  EXPECT_FALSE(store_->value("llm.provider_settings.custom.api_key").has_value());
  EXPECT_EQ(store_->value("llm.provider_settings.openai.api_key"), "sk-llm-openai");

  // A whole section replaced by something else counts as disappeared too.
  config->set("llm", "gone");
  EXPECT_TRUE(store_->entries().empty());
}

TEST_F(ConfigTest, KeysSurviveARestartAndLoadReadsBlankPathsOnly) {
  {
    auto config = open();
    config->set_api_key("gsk-keep", "groq");
  }
  store_->clear_calls();
  auto config = open();
  EXPECT_EQ(config->get_api_key("groq"), "gsk-keep");
  EXPECT_EQ(store_->count(Op::Read, "api.api_keys.groq"), 1u);
  EXPECT_EQ(store_->count(Op::Read, "api.api_key"), 1u);
  EXPECT_EQ(store_->count(Op::Write), 0u);
  EXPECT_EQ(store_->count(Op::Remove), 0u);
}

TEST_F(ConfigTest, HandEditedPlainKeyMovesIntoTheStore) {
  auto config = open();
  Json tree = parse_json(slurp(file()));
  tree["api"]["api_keys"]["openrouter"] = "sk-or-hand";
  tree["llm"]["api_key"] = "sk-llm-hand";
  spit(file(), dump_json(tree));
  config->load();
  EXPECT_EQ(config->get_api_key("openrouter"), "sk-or-hand");
  EXPECT_EQ(store_->value("api.api_keys.openrouter"), "sk-or-hand");
  EXPECT_EQ(store_->value("llm.api_key"), "sk-llm-hand");
  const std::string text = slurp(file());
  EXPECT_EQ(text.find("sk-or-hand"), std::string::npos);
  EXPECT_EQ(text.find("sk-llm-hand"), std::string::npos);
}

TEST_F(ConfigTest, StoreUnavailableNoKeyTextNewlyReachesTheFile) {
  // An old file with a plain key, opened while the Secret Service is not reachable.
  spit(file(), slurp(fixture_path("config/v0_groq_plain_key.json")));
  store_->set_available(false);
  auto config = open();
  auto lines = take_messages();
  EXPECT_EQ(count_prefix(lines, "Credential store unavailable"), 1u) << "one line, however many saves";
  EXPECT_EQ(config->get_api_key(), "gsk-legacy-0001");
  Json on_disk = parse_json(slurp(file()));
  EXPECT_EQ(on_disk["api"]["api_key"], "gsk-legacy-0001") << "the plain key stays until the store takes it";
  EXPECT_EQ(on_disk["api"]["api_keys"]["groq"], "") << "the migrated copy is new text: blank";
  EXPECT_EQ(on_disk["config_version"], 4);

  // New keys live in memory only.
  config->set_api_key("sk-new-session", "openai");
  config->set("llm.api_key", "sk-llm-session");
  EXPECT_EQ(config->get_api_key("openai"), "sk-new-session");
  const std::string text = slurp(file());
  EXPECT_EQ(text.find("sk-new-session"), std::string::npos);
  EXPECT_EQ(text.find("sk-llm-session"), std::string::npos);
  EXPECT_NE(text.find("gsk-legacy-0001"), std::string::npos);
  EXPECT_EQ(count_prefix(take_messages(), "Credential store unavailable"), 0u);
  EXPECT_TRUE(store_->entries().empty());

  // A blank path whose credential could not be read is neither deleted nor overwritten.
  store_->set_available(true);
  store_->put("api.api_keys.sakura", "sak-stored");
  store_->set_available(false);
  Json tree = parse_json(slurp(file()));
  tree["api"]["api_keys"]["sakura"] = "";
  spit(file(), dump_json(tree));
  config->load();
  EXPECT_EQ(config->get("api.api_keys.sakura"), "");
  config->save();
  store_->set_available(true);
  EXPECT_EQ(store_->value("api.api_keys.sakura"), "sak-stored");

  // Once the store answers, the plain key moves and the file is blank everywhere.
  auto later = open();
  EXPECT_EQ(later->get_api_key("groq"), "gsk-legacy-0001");
  EXPECT_EQ(later->get_api_key("sakura"), "sak-stored");
  EXPECT_EQ(store_->value("api.api_key"), "gsk-legacy-0001");
  EXPECT_EQ(slurp(file()).find("gsk-legacy"), std::string::npos);
}

TEST_F(ConfigTest, ClearingAPlainKeyAlsoClearsAnOlderCredential) {
  store_->put("llm.api_key", "sk-older");
  auto config = open();
  Json tree = parse_json(slurp(file()));
  tree["llm"]["api_key"] = "sk-hand-edited";
  spit(file(), dump_json(tree));
  store_->set_available(false);
  config->load();
  EXPECT_EQ(config->get("llm.api_key"), "sk-hand-edited");
  config->set("llm.api_key", "", false);
  store_->set_available(true);
  config->save();
  EXPECT_FALSE(store_->value("llm.api_key").has_value());
  EXPECT_EQ(open()->get("llm.api_key"), "");
}

TEST_F(ConfigTest, StoreFailingMidSessionKeepsFileBlank) {
  auto config = open();
  config->set_api_key("gsk-first", "groq");
  store_->set_available(false);
  config->set_api_key("gsk-second", "groq");
  config->set_api_key("", "openai");
  EXPECT_EQ(slurp(file()).find("gsk-"), std::string::npos);
  EXPECT_EQ(config->get_api_key("groq"), "gsk-second");
  store_->set_available(true);
  EXPECT_EQ(store_->value("api.api_keys.groq"), "gsk-first");
  // The next save that reaches the store catches up.
  config->save();
  EXPECT_EQ(store_->value("api.api_keys.groq"), "gsk-second");
  EXPECT_EQ(slurp(file()).find("gsk-"), std::string::npos);
}

TEST_F(ConfigTest, NoKeyTextInTheFileOrTheLog) {
  const std::vector<std::string> keys{"sk-SECRET-aaa", "gsk-SECRET-bbb", "sk-SECRET-ccc", "sk-SECRET-ddd",
                                      "sk-SECRET-eee"};
  spit(file(), R"({"config_version": 1, "api": {"provider": "azure", "api_key": "sk-SECRET-aaa"}})");
  auto config = open();
  config->set_api_key(keys[1], "groq");
  config->set("llm.api_key", keys[2]);
  config->set("llm.provider_settings", Json{{"openai", {{"api_key", keys[3]}, {"model", "gpt-4o"}}}});
  config->set_api_key(keys[4]);
  config->set_model("whisper");
  config->load();
  store_->set_available(false);
  config->set_api_key("sk-SECRET-fff", "sakura");
  config->load();
  config->reset_to_defaults();
  const std::string text = slurp(file());
  const std::string log = logged();
  for (const auto& k : keys) {
    EXPECT_EQ(text.find(k), std::string::npos) << k;
    EXPECT_EQ(log.find(k), std::string::npos) << k;
  }
  EXPECT_EQ(log.find("SECRET"), std::string::npos);
  EXPECT_EQ(text.find("SECRET"), std::string::npos);
}

TEST_F(ConfigTest, KeysFromTheEnvironmentAreNeverStored) {
  ScopedEnv env("GROQ_API_KEY", "gsk-env-only");
  auto config = open();
  config->set("api.provider", "groq");
  EXPECT_EQ(config->get_api_key(), "gsk-env-only");
  config->save();
  EXPECT_TRUE(store_->entries().empty());
  EXPECT_EQ(slurp(file()).find("gsk-env-only"), std::string::npos);
}

TEST_F(ConfigTest, UnreadableFileDoesNotTouchStoredCredentials) {
  {
    auto config = open();
    config->set_api_key("gsk-precious", "groq");
  }
  spit(file(), "{broken");
  auto config = open();
  EXPECT_EQ(config->get_api_key("groq"), "");
  config->save();
  EXPECT_EQ(store_->value("api.api_keys.groq"), "gsk-precious");
}

// Keys given in this process stay usable for the whole process while the store is down:
// every store instance over the remembering wrapper sees them, none reaches the file, and
// the first store answer afterwards keeps them for good.
TEST_F(ConfigTest, KeysGivenInThisProcessOutliveAnUnreachableStore) {
  auto session = platform::remember_in_process(store_);
  store_->set_available(false);
  ConfigManager wizard(dir_.path(), session);
  wizard.set("api.provider", "groq");
  wizard.set_api_key("gsk-typed-now", "groq");
  EXPECT_TRUE(store_->entries().empty());

  ConfigManager fresh(dir_.path(), session);  // what start-up and the controller build next
  EXPECT_EQ(fresh.get_api_key("groq"), "gsk-typed-now");
  EXPECT_TRUE(fresh.is_configured());
  EXPECT_FALSE(fresh.is_first_run());
  EXPECT_TRUE(fresh.credential_store_unreachable()) << "the store never took the key";
  EXPECT_EQ(slurp(file()).find("gsk-typed-now"), std::string::npos);

  // A store instance without the wrapper (another process) knows nothing of it.
  ConfigManager other(dir_.path(), store_);
  EXPECT_EQ(other.get_api_key("groq"), "");

  // Once the store answers, the next save keeps the key there.
  store_->set_available(true);
  fresh.set("ui.theme", "dark");
  EXPECT_EQ(store_->value("api.api_keys.groq"), "gsk-typed-now");
  EXPECT_EQ(slurp(file()).find("gsk-typed-now"), std::string::npos);
  ConfigManager later(dir_.path(), session);
  EXPECT_FALSE(later.credential_store_unreachable());
}

// Whether a start is a first run when the store cannot be read: a provider whose key the file
// says is in the store is set up; a file that never had a provider key is not.
TEST_F(ConfigTest, UnreadableStoreIsNoFirstRunForAStoredProvider) {
  ScopedEnv no_groq("GROQ_API_KEY", std::nullopt);
  ScopedEnv no_openai("OPENAI_API_KEY", std::nullopt);
  struct Case {
    const char* what;
    Json api;
    bool first_run;
  };
  const std::vector<Case> cases = {
      {"default file", Json{{"provider", "openai"}}, true},
      {"groq key in the store", Json{{"provider", "groq"}, {"api_keys", {{"groq", ""}}}}, false},
      {"local server", Json{{"provider", "local"}}, false},
  };
  for (const auto& c : cases) {
    spit(file(), Json{{"config_version", 4}, {"api", c.api}}.dump(2));
    store_->set_available(false);
    auto config = open();
    EXPECT_EQ(config->is_first_run(), c.first_run) << c.what;
    // With the store reachable and empty, the key is really missing.
    store_->set_available(true);
    EXPECT_EQ(open()->is_first_run(), c.api.value("provider", "") != "local") << c.what;
  }
}

}  // namespace
}  // namespace voxlark::test
