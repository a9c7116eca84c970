// The configuration store: defaults, the file form, migrations against fixture files, reads
// and writes by dot path, the key and model accessors, and broken files.
#include <algorithm>
#include <fstream>
#include <functional>

#include <sys/stat.h>

#include "base/json.h"
#include "base/paths.h"
#include "unit/config_test_support.h"
#include "utils/llm_providers.h"

namespace voxlark::test {
namespace {
namespace fs = std::filesystem;

using Op = platform::MemoryCredentialStore::Op;

// The byte comparison covers member order and layout as well as values, so a change to the
// defaults needs the fixture changed with it. Nothing here calls save(): opening a folder with no
// file is enough to create one.
TEST_F(ConfigTest, NoFileWritesTheDefaultsAtOnce) {
  auto config = open();
  EXPECT_EQ(slurp(file()), slurp(fixture_path("config/expected/defaults.json")));
  EXPECT_EQ(config->tree(), default_config());
  EXPECT_EQ(config->get("config_version"), 4);
  // A fresh file starts with no prompts at all. The language-dependent prompt set comes in through
  // the migration of older files, as the log lines in the fixture table show.
  EXPECT_EQ(config->get("llm.prompts"), Json::array());
  EXPECT_TRUE(contains(take_messages(), "Default configuration created at " + path_to_utf8(file())));
  EXPECT_TRUE(config->is_first_run());
  {
    // The inner scope ends the variable's life before the last check. The same manager gives
    // different answers inside and after it, so the environment has to be looked up at each call
    // and not remembered from opening.
    ScopedEnv key("OPENAI_API_KEY", "sk-from-env");
    EXPECT_FALSE(config->is_first_run());
    EXPECT_TRUE(config->is_configured());
  }
  EXPECT_FALSE(config->is_configured());
}

TEST_F(ConfigTest, DefaultTreeHasEveryPathInFileOrder) {
  // The lists are compared as vectors, so a member that moved fails just like a missing one. This
  // relies on Json iterating in insertion order: "version" comes before "config_version", which a
  // sorted map would turn round.
  const Json& d = default_config();
  std::vector<std::string> top;
  for (const auto& [k, v] : d.items()) top.push_back(k);
  EXPECT_EQ(top, (std::vector<std::string>{"version", "config_version", "api", "transcription", "recording", "behavior",
                                           "ui", "llm"}));
  std::vector<std::string> api;
  for (const auto& [k, v] : d["api"].items()) api.push_back(k);
  EXPECT_EQ(api, (std::vector<std::string>{"provider", "api_key", "api_keys", "models", "model", "custom_endpoint",
                                           "custom_name", "custom_supports_prompt", "azure_deployment",
                                           "azure_api_version", "local_host", "local_port"}));
  std::vector<std::string> llm;
  for (const auto& [k, v] : d["llm"].items()) llm.push_back(k);
  EXPECT_EQ(llm, (std::vector<std::string>{"enabled", "provider", "api_key", "model", "provider_settings",
                                           "custom_endpoint", "custom_name", "prompts", "selected_prompt"}));
  EXPECT_EQ(d["ui"]["opacity"], 0.95);
  EXPECT_EQ(d["api"]["local_port"], 8000);
  EXPECT_EQ(d["recording"]["hotkey"], "ctrl+space");
}

// An old or unusual file, what config.json holds after loading it and (when given) after the
// next save, and the log lines the load gives, in order.
struct FixtureCase {
  // Stem of three fixture paths: config/NAME.json is the input, and config/expected/ holds
  // NAME.saved.json and, if loading rewrites the file, NAME.loaded.json.
  const char* name;
  // True for files of an older version, which are migrated and written back during the load. When
  // false, the file must keep its input bytes and no .loaded.json is read.
  bool file_written_by_load;
  // Lines that must turn up in this order. Other lines may stand between them, so a case can list
  // just the steps that matter to it.
  std::vector<std::string> log_lines;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// FixtureCase. Without it a failure would print the struct as raw bytes.
void PrintTo(const FixtureCase& c, std::ostream* os) { *os << c.name; }

class ConfigFixtureTest : public ConfigTest, public ::testing::WithParamInterface<FixtureCase> {};

// On a mismatch the actual text is also written under the build folder, where it can be compared
// with the fixture. The check is an EXPECT, so the caller carries on and later differences of the
// same case show up in the same run.
void expect_file(const fs::path& actual, const fs::path& expected) {
  const std::string got = slurp(actual);
  const std::string want = slurp(expected);
  if (got != want) spit(fs::path(VOXLARK_BINARY_DIR) / "config-fixture-actual" / expected.filename(), got);
  EXPECT_EQ(got, want) << "expected file " << expected;
}

// Runs one fixture through its whole life: load, compare the file, check the log, save, compare
// again, then reload. The file comparison has to come before save(), which would overwrite what
// the load left behind.
TEST_P(ConfigFixtureTest, LoadMigratesAndWritesExactly) {
  const FixtureCase& c = GetParam();
  const std::string input = slurp(fixture_path(std::string("config/") + c.name + ".json"));
  // An empty config file counts as unreadable and gives plain defaults, so an empty fixture would
  // send the test down the wrong path. Stop before that.
  ASSERT_FALSE(input.empty());
  spit(file(), input);
  auto config = open();
  if (c.file_written_by_load) {
    expect_file(file(), fixture_path(std::string("config/expected/") + c.name + ".loaded.json"));
  } else {
    EXPECT_EQ(slurp(file()), input) << "a current file is not rewritten by loading it";
  }
  // Taken before save(), so the lines come from the load alone. Taking the messages also empties
  // the capture.
  const auto lines = take_messages();
  // Each search starts just after the previous match, which is what enforces the order. If a line
  // is not found the cursor stays where it was, so one missing line does not make the following
  // ones fail too.
  auto at = lines.begin();
  for (const auto& want : c.log_lines) {
    auto found = std::find(at, lines.end(), want);
    EXPECT_NE(found, lines.end()) << "missing or out of order: " << want;
    if (found != lines.end()) at = found + 1;
  }
  EXPECT_EQ(count_prefix(lines, "Error"), 0u);
  // For a current-version fixture this is the first write, so the .saved.json file shows what the
  // merge with the defaults does to it on disk.
  EXPECT_TRUE(config->save());
  expect_file(file(), fixture_path(std::string("config/expected/") + c.name + ".saved.json"));
  // Loading what was saved changes nothing.
  EXPECT_EQ(config->load(), parse_json(slurp(file())).is_object() ? config->tree() : Json());
  // Keys are blank in the saved file, so the two trees can be equal only if the new manager puts
  // the keys back from the credential store.
  auto again = open();
  EXPECT_EQ(again->tree(), config->tree());
}

// A std::string and not a literal, because the table appends to it with + and two string literals
// cannot be added.
const std::string MIGRATING = "Migrating config from version ";
// The old version decides where the expected steps begin: a version 2 file starts with the
// per-provider models, while a version 0 file starts with step 1. The two version 4 entries expect
// no lines and no rewrite. Case names become part of the test names, so they must be unique and
// hold nothing but ASCII letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Files, ConfigFixtureTest,
    ::testing::Values(
        FixtureCase{
            "v0_groq_plain_key",
            true,
            {MIGRATING + "0 to 4", "Migration to config version 1 completed", "Migrated API key to provider 'groq'",
             "Migration to config version 2 completed (per-provider API keys)",
             "Migration to config version 3 completed (per-provider models)",
             "Initialized default LLM prompts for language 'ja'",
             "Migration to config version 4 completed (LLM settings)", "Config migrated successfully to version 4"}},
        FixtureCase{"v0_api_string",
                    true,
                    {MIGRATING + "0 to 4", "Migration to config version 1 completed",
                     "Initialized default LLM prompts for language 'en'", "Config migrated successfully to version 4"}},
        FixtureCase{"v1",
                    true,
                    {MIGRATING + "1 to 4", "Migration to config version 2 completed (per-provider API keys)",
                     "Migrated model 'whisper-1' to provider 'openai'",
                     "Migration to config version 3 completed (per-provider models)",
                     "Initialized default LLM prompts for language 'en'",
                     "Migration to config version 4 completed (LLM settings)"}},
        FixtureCase{"v2",
                    true,
                    {MIGRATING + "2 to 4", "Migrated model 'whisper-large-v3-turbo' to provider 'groq'",
                     "Migration to config version 3 completed (per-provider models)",
                     "Initialized default LLM prompts for language 'ja'"}},
        FixtureCase{"v3_prompts",
                    true,
                    {MIGRATING + "3 to 4", "Migration to config version 4 completed (LLM settings)",
                     "Config migrated successfully to version 4"}},
        FixtureCase{
            "v3_empty_prompts_en", true, {MIGRATING + "3 to 4", "Initialized default LLM prompts for language 'en'"}},
        FixtureCase{"v4_extra_section", false, {}}, FixtureCase{"v4_api_string", false, {}}),
    [](const auto& info) { return std::string(info.param.name); });

// The fixture table checks that expected lines are present; this checks that lines of steps
// already done are absent. A version 3 file must go through step 4 alone, since repeating an
// earlier step could move keys or models a second time.
TEST_F(ConfigTest, MigrationStepsOnlyAboveTheOldVersion) {
  spit(file(), slurp(fixture_path("config/v3_prompts.json")));
  open();
  const auto lines = take_messages();
  EXPECT_FALSE(contains(lines, "Migration to config version 1 completed"));
  EXPECT_FALSE(contains(lines, "Migration to config version 3 completed (per-provider models)"));
  // The v3_empty_prompts_en fixture does log this line for the same 3 to 4 step, so it depends on
  // what the file holds and not on the version alone.
  EXPECT_FALSE(contains(lines, "Initialized default LLM prompts for language 'en'"));
}

TEST_F(ConfigTest, VersionZeroPlainKeyMovesToTheStore) {
  spit(file(), slurp(fixture_path("config/v0_groq_plain_key.json")));
  auto config = open();
  // Migration copies the old key into the groq entry and leaves the legacy member filled as well,
  // so both paths give the key and the store holds two entries.
  EXPECT_EQ(config->get("api.api_keys.groq"), "gsk-legacy-0001");
  EXPECT_EQ(config->get("api.api_key"), "gsk-legacy-0001");
  EXPECT_EQ(config->get_api_key(), "gsk-legacy-0001");
  EXPECT_EQ(store_->value("api.api_key"), "gsk-legacy-0001");
  EXPECT_EQ(store_->value("api.api_keys.groq"), "gsk-legacy-0001");
  // Searches the raw text, so a copy of the key under any member, even an unexpected one, fails
  // the test.
  EXPECT_EQ(slurp(file()).find("gsk-legacy"), std::string::npos);
  const Json on_disk = parse_json(slurp(file()));
  // The members stay in the file as empty strings. The real values exist in the tree and in the
  // credential store.
  EXPECT_EQ(on_disk["api"]["api_key"], "");
  EXPECT_EQ(on_disk["api"]["api_keys"]["groq"], "");
  EXPECT_EQ(on_disk["config_version"], 4);
  // Migration brings the version member up to date, whereas a file already at config version 4
  // keeps the one it has.
  EXPECT_EQ(on_disk["version"], "3.0.0");
  EXPECT_EQ(on_disk["llm"]["prompts"], get_default_prompts("ja"));
  for (const char* section : {"api", "transcription", "recording", "behavior", "ui", "llm"}) {
    EXPECT_TRUE(config->get(section).is_object()) << section;
  }
  // The migrated key counts as a stored key, so an upgrading user is not treated as a new one.
  EXPECT_FALSE(config->is_first_run());
}

TEST_F(ConfigTest, ExtraSectionsAndWrongTypesAreKept) {
  spit(file(), slurp(fixture_path("config/v4_extra_section.json")));
  auto config = open();
  std::vector<std::string> top;
  for (const auto& [k, v] : config->tree().items()) top.push_back(k);
  // Sections the defaults do not know are placed after the known ones and survive loading.
  EXPECT_EQ(top.back(), "update");
  EXPECT_EQ(config->get("update.last_check"), 1766262139.5);
  EXPECT_EQ(config->get("version"), "2.9.0") << "a current file keeps its version member";
  EXPECT_EQ(config->get("ui.opacity"), 0.8);
  EXPECT_EQ(config->get("ui.theme"), "system");

  // The same manager loads a second, unrelated file. load() replaces the tree, so nothing of the
  // first file may show in the checks below.
  spit(file(), slurp(fixture_path("config/v4_api_string.json")));
  config->load();
  // A section of the wrong type is kept as it stands and not replaced by the default object.
  // Lookups that need to go through it give their fallback instead.
  EXPECT_EQ(config->get("api"), "broken");
  EXPECT_EQ(config->get("api.provider", "openai"), "openai");
  EXPECT_EQ(config->get_api_key(), "");
  EXPECT_EQ(config->get_model(), "whisper-1");
  EXPECT_TRUE(config->is_first_run());
  // Reading through the broken section is harmless, but writing into it would mean discarding the
  // user's value, so the setter throws.
  EXPECT_THROW(config->set_api_key("k"), ConfigPathError);
}

TEST_F(ConfigTest, MergeFillsMissingMembersAndTheFileWinsElsewhere) {
  // The file mixes unknown members, wrong types, a null and an array where an object belongs, to
  // show that the merge goes member by member and that any value present in the file beats the
  // default.
  spit(file(),
       R"({"config_version": 4, "zeta": 1, "api": {"extra": [1], "local_port": "8080", "api_keys": {"groq": ""}},
    "behavior": {"auto_insert": null}, "ui": ["dark"], "llm": {"prompts": {"odd": true}}, "alpha": {}})");
  auto config = open();
  const Json& t = config->tree();
  std::vector<std::string> top;
  for (const auto& [k, v] : t.items()) top.push_back(k);
  // Known sections take the order of the defaults, whatever their order in the file. Unknown ones
  // follow in file order: "zeta" comes before "alpha" because the file has it first, not by
  // sorting.
  EXPECT_EQ(top, (std::vector<std::string>{"version", "config_version", "api", "transcription", "recording", "behavior",
                                           "ui", "llm", "zeta", "alpha"}));
  std::vector<std::string> api;
  for (const auto& [k, v] : t["api"].items()) api.push_back(k);
  EXPECT_EQ(api.back(), "extra");
  EXPECT_EQ(t["api"]["local_port"], "8080");
  EXPECT_EQ(t["api"]["provider"], "openai");
  // Null counts as present, so the default does not fill it, while its missing neighbour
  // show_notification is filled.
  EXPECT_EQ(t["behavior"]["auto_insert"], nullptr);
  EXPECT_EQ(t["behavior"]["show_notification"], true);
  // Objects are merged only with objects. The array replaces the whole default section, so
  // ui.theme no longer exists and get_string falls back further down.
  EXPECT_EQ(t["ui"], Json::array({"dark"}));
  EXPECT_EQ(t["llm"]["prompts"], Json({{"odd", true}}));
  EXPECT_EQ(t["version"], "3.0.0") << "filled in from the defaults";
  // The tree holds the string "8080", yet the typed getter does not convert it and returns the
  // fallback 8000. Raw get() and the typed getters can therefore differ for the same path.
  EXPECT_EQ(config->get_int("api.local_port", 8000), 8000);
  EXPECT_EQ(config->get_bool("behavior.auto_insert", true), true);
  EXPECT_EQ(config->get_string("ui.theme", "system"), "system");
}

TEST_F(ConfigTest, GetByDotPath) {
  auto config = open();
  config->set("behavior.nothing", nullptr, false);
  config->set("ui.language", "en", false);
  struct Row {
    const char* path;
    Json fallback;
    Json want;
  };
  // An empty path segment matches no member, so "api.", "" and ".api" all give the fallback. So
  // does a path that tries to go on through a value that is not an object. Every row gives a
  // fallback different from a stored value, which keeps the two outcomes apart.
  const std::vector<Row> rows{
      {"ui.language", "x", "en"},
      {"behavior.nothing", "fallback", nullptr},  // a stored null is a value
      {"api.", "fb", "fb"},
      {"", "fb", "fb"},
      {"api.provider.more", 7, 7},  // through a string
      {"nosuch.member", false, false},
      {"api.local_port", nullptr, 8000},
      {"recording", nullptr, default_config()["recording"]},
      {".api", "fb", "fb"},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.path);
    EXPECT_EQ(config->get(r.path, r.fallback), r.want);
  }
  EXPECT_EQ(config->get("missing"), nullptr);
  // Typed getters do not turn one kind into another: 8000 is not handed out as the string "8000",
  // and 0.95 is not cut to 0. A whole number read as a double is accepted, as 8000.0 shows.
  EXPECT_EQ(config->get_string("api.local_port", "x"), "x");
  EXPECT_EQ(config->get_double("ui.opacity", 0), 0.95);
  EXPECT_EQ(config->get_double("api.local_port", 0), 8000.0);
  EXPECT_EQ(config->get_int("ui.opacity", 3), 3);
  EXPECT_EQ(config->get_bool("ui.language", true), true);
}

TEST_F(ConfigTest, GetHandsOutCopies) {
  auto config = open();
  config->set("llm.prompts", get_default_prompts("en"), false);
  // The result is edited in place on purpose. If get() shared data with the tree, the renamed and
  // added prompts would show up without any set() and would skip saving.
  Json prompts = config->get("llm.prompts");
  prompts.push_back(Json{{"name", "mine"}, {"prompt", "p"}});
  prompts[0]["name"] = "renamed";
  EXPECT_EQ(config->get("llm.prompts"), get_default_prompts("en"));
  config->set("llm.prompts", prompts, false);
  // The five default prompts plus the one appended above.
  EXPECT_EQ(config->get("llm.prompts").size(), 6u);
}

TEST_F(ConfigTest, SetCreatesSectionsAndRefusesNonObjects) {
  auto config = open();
  // Without a third argument set() saves at once, which is why the next line can read the value
  // from the file. The missing "update" section is created on the way.
  config->set("update.last_check", 1766262139.25);
  EXPECT_EQ(parse_json(slurp(file()))["update"]["last_check"], 1766262139.25);
  config->set("a.b.c", "deep", false);
  EXPECT_EQ(config->get("a"), Json({{"b", {{"c", "deep"}}}}));
  EXPECT_EQ(parse_json(slurp(file())).count("a"), 0u) << "save=false does not write";

  config->set("behavior.nothing", nullptr, false);
  // A refused set() must leave the tree exactly as it was, with no half-built sections, so the
  // whole tree is compared after each attempt.
  const Json before = config->tree();
  // The paths run into a string, a null, a number and a string. Null does not count as missing
  // here: set() refuses to turn it into a section.
  for (const char* path : {"api.provider.x", "behavior.nothing.x", "ui.opacity.deep.er", "version.x"}) {
    SCOPED_TRACE(path);
    EXPECT_THROW(config->set(path, 1), ConfigPathError);
    EXPECT_EQ(config->tree(), before);
  }
  // Replacing the string by an empty object removes the obstacle, so a path refused above is now
  // accepted.
  config->set("api.provider", Json::object(), false);
  config->set("api.provider.x", 1, false);
  EXPECT_EQ(config->get("api.provider.x"), 1);
}

// The lookup order is the provider's own entry, then the legacy api.api_key, then the provider's
// environment variable. An empty string or a value that is not a string counts as no key and
// passes the search on.
TEST_F(ConfigTest, ApiKeyFallbacks) {
  auto config = open();
  struct Row {
    const char* provider;
    Json api_keys;
    const char* legacy;
    std::vector<std::pair<const char*, const char*>> env;
    std::string want;
  };
  // Rows one to four take groq down that chain: "stored", then "legacy" when its entry is missing
  // or empty, then "env" when the legacy key is empty too. A key stored for openai does not help
  // groq. For custom, local and offline the variable is set but must be ignored.
  const std::vector<Row> rows{
      {"groq", {{"groq", "stored"}}, "legacy", {{"GROQ_API_KEY", "env"}}, "stored"},
      {"groq", Json::object(), "legacy", {{"GROQ_API_KEY", "env"}}, "legacy"},
      {"groq", {{"groq", ""}}, "legacy", {}, "legacy"},
      {"groq", {{"openai", "other"}}, "", {{"GROQ_API_KEY", "env"}}, "env"},
      {"groq", Json::object(), "", {}, ""},
      {"azure", Json::object(), "", {{"AZURE_OPENAI_API_KEY", "az"}}, "az"},
      {"openrouter", Json::object(), "", {{"OPENROUTER_API_KEY", "or"}}, "or"},
      {"sakura", Json::object(), "", {{"SAKURA_AI_TOKEN", "sk"}}, "sk"},
      {"custom", Json::object(), "", {{"OPENAI_API_KEY", "o"}}, ""},
      {"local", Json::object(), "", {{"OPENAI_API_KEY", "o"}}, ""},
      {"offline", Json::object(), "", {{"OPENAI_API_KEY", "o"}}, ""},
      {"nosuch", Json::object(), "", {{"OPENAI_API_KEY", "o"}}, "o"},  // unknown: the openai entry
      {"groq", "not-an-object", "", {{"GROQ_API_KEY", "env"}}, "env"},
      {"groq", {{"groq", 5}}, "legacy", {}, "legacy"},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(std::string(r.provider) + " " + r.api_keys.dump());
    // Rebuilt for each row, so the variables of one row are gone before the next row runs.
    std::vector<std::unique_ptr<ScopedEnv>> env;
    for (const auto& [name, value] : r.env) env.push_back(std::make_unique<ScopedEnv>(name, value));
    config->set("api.api_keys", r.api_keys, false);
    config->set("api.api_key", r.legacy, false);
    // Asked first by name and then through api.provider. The provider may still be that of the
    // previous row at this point, so the named call must not depend on it.
    EXPECT_EQ(config->get_api_key(std::string(r.provider)), r.want);
    config->set("api.provider", r.provider, false);
    EXPECT_EQ(config->get_api_key(), r.want);
  }
}

TEST_F(ConfigTest, ModelFallbacks) {
  auto config = open();
  // A fresh tree has a non-empty api.model, which applies to every provider without an entry of
  // its own. The catalogue's "tiny" for offline appears only once api.model is empty, as a row
  // below shows.
  EXPECT_EQ(config->get_model("offline"), "whisper-1") << "the legacy default wins over the catalogue";
  struct Row {
    const char* provider;
    Json models;
    const char* legacy;
    std::string want;
  };
  // The order is api.models for the provider, then api.model, then the catalogue's default. With
  // both settings empty, azure ends at "whisper", and an unknown provider gets openai's
  // "whisper-1".
  const std::vector<Row> rows{
      {"groq", {{"groq", "whisper-large-v3-turbo"}}, "whisper-1", "whisper-large-v3-turbo"},
      {"groq", Json::object(), "legacy-model", "legacy-model"},
      {"groq", Json::object(), "", "whisper-large-v3"},
      {"offline", Json::object(), "", "tiny"},
      {"local", Json::object(), "", "default"},
      {"nosuch", Json::object(), "", "whisper-1"},
      {"azure", {{"azure", ""}}, "", "whisper"},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.provider);
    config->set("api.models", r.models, false);
    config->set("api.model", r.legacy, false);
    EXPECT_EQ(config->get_model(std::string(r.provider)), r.want);
  }
  config->set("api.provider", "offline", false);
  // The list follows api.provider. Both an unknown provider and an api section that is no object
  // end at the openai list, so a caller still has a model to offer.
  EXPECT_EQ(config->get_available_models(), (std::vector<std::string>{"tiny", "base", "small", "medium", "large"}));
  config->set("api.provider", "nosuch", false);
  EXPECT_EQ(config->get_available_models(), (std::vector<std::string>{"whisper-1"}));
  config->set("api", "broken", false);
  EXPECT_EQ(config->get_available_models(), (std::vector<std::string>{"whisper-1"}));
}

TEST_F(ConfigTest, SetApiKeyAndModelWriteThePerProviderMaps) {
  auto config = open();
  // Old legacy values are planted so that the checks below can tell whether the setters clear
  // them.
  config->set("api.api_key", "old-legacy", false);
  config->set("api.model", "old-model", false);
  config->set("api.provider", "groq", false);
  config->set_api_key("gsk-new");
  config->set_model("whisper-large-v3-turbo");
  config->set_api_key("sk-openai", "openai");
  config->set_model("whisper-1", "openai");
  EXPECT_EQ(config->get("api.api_keys"), Json({{"groq", "gsk-new"}, {"openai", "sk-openai"}}));
  EXPECT_EQ(config->get("api.models"), Json({{"groq", "whisper-large-v3-turbo"}, {"openai", "whisper-1"}}));
  // A legacy key left behind would be handed to any provider without a key of its own, since the
  // fallback does not look at which provider it came from. The legacy model has the same reach.
  EXPECT_EQ(config->get("api.api_key"), "");
  EXPECT_EQ(config->get("api.model"), "");
  const auto lines = take_messages();
  EXPECT_TRUE(contains(lines, "API key set for provider: groq"));
  EXPECT_TRUE(contains(lines, "Model 'whisper-large-v3-turbo' set for provider: groq"));
  const Json on_disk = parse_json(slurp(file()));
  // The model is written as plain text, while the key's entry on disk is an empty string because
  // its value goes to the credential store.
  EXPECT_EQ(on_disk["api"]["models"]["groq"], "whisper-large-v3-turbo");
  EXPECT_EQ(on_disk["api"]["api_keys"]["groq"], "");
  // api_keys that is not an object is replaced by a fresh one.
  config->set("api.api_keys", 12, false);
  config->set_api_key("k2", "azure");
  EXPECT_EQ(config->get("api.api_keys"), Json({{"azure", "k2"}}));
}

// The two questions differ. is_configured() asks whether the current provider can be used;
// is_first_run() asks whether anything has been set up at all. With groq selected and only an
// openai key stored, both are false.
TEST_F(ConfigTest, ConfiguredAndFirstRun) {
  auto config = open();
  struct Row {
    Json provider;  // null: remove api.provider
    Json api_keys;
    const char* legacy;
    const char* env_openai;
    bool configured;
    bool first_run;
  };
  // Local and offline need no key, so they count as configured straight away. Custom takes a
  // stored key but not the openai variable. A missing provider is treated as openai, and an entry
  // that exists but is empty does not count as a key.
  const std::vector<Row> rows{
      {"openai", Json::object(), "", nullptr, false, true},
      {"openai", Json::object(), "", "sk-env", true, false},
      {"local", Json::object(), "", nullptr, true, false},
      {"offline", Json::object(), "", nullptr, true, false},
      {"groq", {{"openai", "sk"}}, "", nullptr, false, false},  // any stored key ends the first run
      {"groq", {{"groq", "g"}}, "", nullptr, true, false},
      {"custom", Json::object(), "legacy", nullptr, true, false},
      {"custom", Json::object(), "", "sk-env", false, true},
      {nullptr, Json::object(), "", "sk-env", true, false},
      {"sakura", {{"sakura", ""}}, "", nullptr, false, true},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.provider.dump() + " " + r.api_keys.dump());
    std::optional<ScopedEnv> env;
    if (r.env_openai) env.emplace("OPENAI_API_KEY", r.env_openai);
    // One row needs the provider member to be absent, not null, so a copy of the section is edited
    // and put back whole.
    Json api = config->get("api");
    if (r.provider.is_null()) {
      api.erase("provider");
    } else {
      api["provider"] = r.provider;
    }
    api["api_keys"] = r.api_keys;
    api["api_key"] = r.legacy;
    config->set("api", api, false);
    EXPECT_EQ(config->is_configured(), r.configured);
    EXPECT_EQ(config->is_first_run(), r.first_run);
  }
}

TEST_F(ConfigTest, ResetGivesTheDefaultTableAgain) {
  auto config = open();
  config->set_api_key("gsk-1", "groq");
  config->set_api_key("sk-1", "openai");
  config->set_model("whisper-large-v3", "groq");
  config->set("llm.prompts", get_default_prompts("ja"), false);
  config->set("api.local_port", 1234);
  // Shows that the store had something in it, without which the emptiness check after the reset
  // would prove nothing.
  ASSERT_FALSE(store_->entries().empty());
  config->reset_to_defaults();
  EXPECT_EQ(config->tree(), default_config());
  EXPECT_EQ(slurp(file()), slurp(fixture_path("config/expected/defaults.json")));
  // The reset must clear the credential store too, not just the file, or old keys would outlive
  // it.
  EXPECT_TRUE(store_->entries().empty());
  // Guards the shared default table itself: if the tree were not a separate copy, the keys set
  // above would have ended up in it.
  EXPECT_EQ(default_config()["api"]["api_keys"], Json::object());
  EXPECT_TRUE(contains(take_messages(), "Configuration reset to defaults"));
}

TEST_F(ConfigTest, LoadDropsUnsavedChanges) {
  // The language is saved at once and the theme is changed in memory only, so after load() the
  // first must survive and the second must be back at its default.
  auto config = open();
  config->set("ui.language", "en");
  config->set("ui.theme", "dark", false);
  config->load();
  EXPECT_EQ(config->get("ui.theme"), "system");
  EXPECT_EQ(config->get("ui.language"), "en");
  EXPECT_TRUE(contains(take_messages(), "Configuration loaded from " + path_to_utf8(file())));
}

// Broken files: defaults in memory, the file untouched by the load, a copy kept before the
// next save replaces it, and a valid file afterwards.
TEST_F(ConfigTest, UnreadableFilesAreKeptAndReplacedByDefaults) {
  // Valid JSON is not enough: the top level must be an object and config_version a number, so "4"
  // and true are refused. In the bad UTF-8 cases, C3 announces a two-byte character but 28 is no
  // continuation byte, and E6 97 is a three-byte character with its last byte missing.
  const std::vector<std::pair<const char*, std::string>> cases{
      {"not json", "{\"api\": {\"provider\": \"groq\","},
      {"empty", ""},
      {"array", "[1, 2]"},
      {"string", "\"config\""},
      {"version is a string", R"({"config_version": "4", "api": {"provider": "groq"}})"},
      {"version is a bool", R"({"config_version": true})"},
      {"invalid utf-8", "{\"api\": {\"custom_name\": \"\xC3\x28\"}}"},
      {"truncated utf-8", "{\"ui\": {\"language\": \"\xE6\x97\"}}"},
  };
  for (const auto& [what, text] : cases) {
    SCOPED_TRACE(what);
    // A folder for each case, so that the directory counts below see this case's files alone.
    TempDir folder;
    const fs::path path = folder / "config.json";
    spit(path, text);
    take_messages();
    ConfigManager config(folder.path(), store_);
    const auto lines = take_messages();
    EXPECT_EQ(count_prefix(lines, "Error loading configuration: "), 1u);
    EXPECT_EQ(config.tree(), default_config());
    EXPECT_EQ(slurp(path), text) << "loading leaves the file alone";
    std::vector<fs::path> before;
    for (const auto& e : fs::directory_iterator(folder.path())) before.push_back(e.path());
    // At this point the folder holds just the broken file. The copy is made when a save is about
    // to replace it, not when the load fails.
    EXPECT_EQ(before.size(), 1u);

    config.set("ui.theme", "dark");
    std::vector<fs::path> copies;
    for (const auto& e : fs::directory_iterator(folder.path())) {
      if (e.path().filename().string().rfind("config.json.corrupt-", 0) == 0) copies.push_back(e.path());
    }
    // An empty file holds nothing worth keeping: no "corrupt copy" of it.
    const std::size_t kept = text.empty() ? 0u : 1u;
    // ASSERT and not EXPECT, because copies[0] is read next.
    ASSERT_EQ(copies.size(), kept);
    if (kept) {
      EXPECT_EQ(slurp(copies[0]), text);
      EXPECT_TRUE(
          contains(take_messages(), "The unreadable configuration file was kept as " + path_to_utf8(copies[0])));
    }
    EXPECT_EQ(parse_json(slurp(path))["ui"]["theme"], "dark");
    // The first save has already left a valid file, so this one must not make a second copy.
    config.save();
    std::size_t n = 0;
    // Adds one for each entry that is not config.json, so leftover temporary files would be
    // counted as well as extra copies.
    for (const auto& e : fs::directory_iterator(folder.path())) n += e.path() != path;
    EXPECT_EQ(n, kept) << "only the first save after a failed load keeps a copy";
    ConfigManager reread(folder.path(), store_);
    EXPECT_EQ(reread.get("ui.theme"), "dark");
  }
}

TEST_F(ConfigTest, HostileFilesAreUnreadableAndNothingCrashes) {
  // Builds objects inside each other: a depth of 2 gives {"api": {"api": 1}}. The text is valid
  // JSON at any depth, so a refusal comes from the nesting limit, which lies between the 200
  // accepted below and the 300 refused here.
  const auto nested = [](std::size_t depth) {
    std::string text;
    for (std::size_t i = 0; i < depth; ++i) text += "{\"api\": ";
    return text + "1" + std::string(depth, '}');
  };
  struct Case {
    const char* what;
    // Returns void because ASSERT_EQ, used in the FIFO case, compiles only in a function without a
    // return value. If it fails it leaves that function and not the test.
    std::function<void(const fs::path&)> make;
  };
  // The last two cases could block a plain read for good: /dev/zero has no end, and opening a FIFO
  // for reading waits for a writer. A loader that lost its checks would show up here as a hanging
  // test rather than a failed one.
  const std::vector<Case> cases{
      {"nested 100,000 deep", [&](const fs::path& p) { spit(p, nested(100000)); }},
      {"nested 300 deep", [&](const fs::path& p) { spit(p, nested(300)); }},
      {"larger than 16 MiB",
       [](const fs::path& p) {
         spit(p, "{\"ui\": {\"theme\": \"dark\"}}");
         fs::resize_file(p, 16ull * 1024 * 1024 + 1);  // valid JSON followed by zero bytes
       }},
      {"symbolic link to /dev/zero", [](const fs::path& p) { fs::create_symlink("/dev/zero", p); }},
      {"FIFO nobody writes to", [](const fs::path& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir folder;
    c.make(folder / "config.json");
    take_messages();
    ConfigManager config(folder.path(), store_);
    EXPECT_EQ(count_prefix(take_messages(), "Error loading configuration: "), 1u);
    EXPECT_EQ(config.tree(), default_config());
  }
  // Just under the limit still loads.
  spit(file(), nested(200));
  auto config = open();
  EXPECT_EQ(count_prefix(take_messages(), "Error loading configuration: "), 0u);
}

TEST_F(ConfigTest, TypedGettersReadHandEditedNumbersAndRefuseTheRestWithAWarning) {
  spit(file(), R"({"config_version": 4, "recording": {"max_seconds": 30.0, "sample_rate": 16000.5,
                   "save_recordings": 1, "hotkey": 7},
                   "behavior": {"auto_insert": 0, "copy_to_clipboard": "yes", "show_notification": 2},
                   "api": {"local_port": 4294975296}, "ui": {"opacity": "0.5"},
                   "update": {"big": 18446744073709551615, "neg": -5}})");
  auto config = open();
  // Throws away the messages of the load, so that the warnings collected below come from the
  // getters.
  take_messages();
  // A number written with a decimal point is accepted if its value is whole: 30.0 gives 30, while
  // 16000.5 on the next line is refused and not rounded.
  EXPECT_EQ(config->get_int("recording.max_seconds", 300), 30);
  EXPECT_EQ(config->get_int("recording.sample_rate", 16000), 16000);
  // The numbers 1 and 0 are read as true and false. The fallback is the opposite each time, so the
  // result must come from the file.
  EXPECT_TRUE(config->get_bool("recording.save_recordings", false));
  EXPECT_FALSE(config->get_bool("behavior.auto_insert", true));
  EXPECT_FALSE(config->get_bool("behavior.copy_to_clipboard", false));
  EXPECT_TRUE(config->get_bool("behavior.show_notification", true));
  // 2^32 + 8000 is no port: refused, never wrapped to 8000.
  EXPECT_EQ(config->get_int("api.local_port", 8000, 1, 65535), 8000);
  // This is 2^64 - 1, too large for a signed 64-bit integer; wrapped round it would become -1.
  EXPECT_EQ(config->get_int("update.big", 1), 1);
  EXPECT_EQ(config->get_int("update.neg", 1), -5);
  // The same stored -5 was accepted a line earlier. The range belongs to the call, not to the
  // setting, so a value can be fine for one caller and refused for another.
  EXPECT_EQ(config->get_int("update.neg", 1, 0, 10), 1);
  EXPECT_DOUBLE_EQ(config->get_double("ui.opacity", 0.95), 0.95);
  EXPECT_EQ(config->get_string("recording.hotkey", "ctrl+space"), "ctrl+space");
  const auto lines = take_messages();
  // Some results above look the same whether the value was refused or misread: 4294975296 cut to
  // 32 bits also gives 8000, and 2 taken as true also gives true. The warnings are what prove the
  // refusal.
  for (const char* warning : {"Setting recording.sample_rate = 16000.5 is not a whole number; using 16000",
                              "Setting behavior.copy_to_clipboard = \"yes\" is not true or false; using false",
                              "Setting behavior.show_notification = 2 is not true or false; using true",
                              "Setting api.local_port = 4294975296 is not a whole number from 1 to 65535; using 8000",
                              "Setting update.big = 18446744073709551615 is not a whole number; using 1",
                              "Setting update.neg = -5 is not a whole number from 0 to 10; using 1",
                              "Setting ui.opacity = \"0.5\" is not a number; using 0.95"}) {
    EXPECT_TRUE(contains(lines, warning)) << warning << "\n" << logged();
  }
  // Once per value: getters run at every dictation.
  config->get_bool("behavior.show_notification", true);
  EXPECT_TRUE(take_messages().empty());
  // Missing values are no reason to warn.
  EXPECT_EQ(config->get_int("nothing.here", 3), 3);
  EXPECT_TRUE(take_messages().empty());
}

TEST_F(ConfigTest, FolderIsOwnerOnlyAndTheFileIsWritten0600) {
  // Fixed so the result does not depend on who runs the test. Under 022 a folder would normally
  // come out as 0755 and a file as 0644, so 0700 and 0600 show that the code sets the modes
  // itself.
  const mode_t old_mask = ::umask(022);
  const fs::path folder = dir_ / "roaming" / "Voxlark";
  ConfigManager config(folder, store_);
  struct stat st {};
  ASSERT_EQ(::stat(folder.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  ASSERT_EQ(::stat((folder / "config.json").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  // A world-readable file of an older version is private after the next save.
  fs::permissions(folder / "config.json", fs::perms(0644));
  // The save must give the file its own mode and not carry over the 0644 of the file it replaces.
  config.set("ui.theme", "dark");
  ASSERT_EQ(::stat((folder / "config.json").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  ::umask(old_mask);
}

TEST_F(ConfigTest, WrongTypesInEverySectionKeepTheProgramRunning) {
  // Unlike a wrong config_version, wrong types in the sections do not make a file unreadable. It
  // loads without an error, and each getter falls back by itself.
  spit(file(), R"({"version": 3, "config_version": 4, "api": [], "transcription": "x", "recording": null,
                   "behavior": 1, "ui": false, "llm": "s"})");
  auto config = open();
  EXPECT_EQ(count_prefix(take_messages(), "Error"), 0u);
  EXPECT_EQ(config->get("recording"), nullptr);
  EXPECT_EQ(config->get("recording.hotkey", "ctrl+space"), "ctrl+space");
  EXPECT_EQ(config->get_bool("behavior.copy_to_clipboard", true), true);
  EXPECT_EQ(config->get_string("ui.language", "ja"), "ja");
  EXPECT_EQ(config->get_api_key(), "");
  EXPECT_EQ(config->get_model(), "whisper-1");
  EXPECT_FALSE(config->is_configured());
  EXPECT_TRUE(config->is_first_run());
  EXPECT_EQ(config->get_available_models(), std::vector<std::string>{"whisper-1"});
  EXPECT_THROW(config->set("ui.theme", "dark"), ConfigPathError);
  EXPECT_TRUE(config->save());
  // The odd values are saved back as they are. No key is involved, so the file and the tree can be
  // compared directly.
  EXPECT_EQ(parse_json(slurp(file())), config->tree());
  // The same types in an old file go through the migration without harm.
  spit(file(), R"({"config_version": 1, "api": 5, "ui": [], "llm": 7})");
  config->load();
  EXPECT_EQ(config->get("api"), 5);
  EXPECT_EQ(config->get("llm"), 7);
  // load() on an existing manager migrates and writes the file back too, just as opening does,
  // even where the steps find no objects to work on.
  EXPECT_EQ(parse_json(slurp(file()))["config_version"], 4);
}

TEST_F(ConfigTest, WriteFailureReturnsFalseAndKeepsTheTree) {
  auto config = open();
  fs::remove(file());
  fs::create_directory(file());  // config.json is now a folder: nothing can replace it
  // The save inside set() fails, but set() does not throw and the new value stays in memory, so
  // the program can go on with it.
  config->set("ui.theme", "dark");
  EXPECT_EQ(config->get("ui.theme"), "dark");
  EXPECT_FALSE(config->save());
  // One error from the save inside set() and one from the explicit save().
  EXPECT_EQ(count_prefix(take_messages(), "Error saving configuration: "), 2u);
}

TEST_F(ConfigTest, FolderIsCreatedOrTheConstructorFails) {
  // None of the three levels exists, so the constructor has to create the parents as well.
  const fs::path nested = dir_ / "a" / "b" / "Voxlark";
  ConfigManager config(nested, store_);
  EXPECT_TRUE(fs::exists(nested / "config.json"));
  spit(dir_ / "plain-file", "x");
  // A plain file stands where a parent folder is needed. Unlike a failed save, this is an
  // exception, so no manager exists without a folder.
  EXPECT_THROW(ConfigManager(dir_ / "plain-file" / "sub", store_), std::runtime_error);
}

TEST_F(ConfigTest, ProcessWideInstance) {
  // get_config() takes no store argument, so the in-memory store must be in place before the first
  // call creates the instance.
  platform::set_default_credential_store(store_);
  ScopedEnv appdata("APPDATA", path_to_utf8(dir_ / "appdata"));
  auto first = get_config();
  EXPECT_EQ(get_config(), first);
  EXPECT_EQ(first->config_dir(), dir_ / "appdata" / "Voxlark");
  first->set("ui.theme", "dark");
  // init_config() replaces the instance even for the same folder. The new one starts from the
  // file, so it sees the theme because the set() above saved it.
  auto second = init_config(dir_ / "appdata" / "Voxlark");
  EXPECT_NE(second, first);
  EXPECT_EQ(get_config(), second);
  EXPECT_EQ(second->get("ui.theme"), "dark");
  auto other = init_config(dir_ / "elsewhere");
  EXPECT_EQ(get_config(), other);
  EXPECT_EQ(other->config_file(), dir_ / "elsewhere" / "config.json");
  // The setting is process-wide and would otherwise reach into later tests with this test's store.
  platform::set_default_credential_store(nullptr);
}

}  // namespace
}  // namespace voxlark::test
