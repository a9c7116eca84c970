// The settings table: every key of config.json with its type, the value the default tree
// holds and the fallback its readers take; the default tree built from it; typed reads and
// writes through it.
#include <string>
#include <type_traits>
#include <vector>

#include "base/json.h"
#include "unit/config_test_support.h"

namespace voxlark::test {
namespace {

struct Expected {
  const char* path;
  const char* type;      // "string", "integer", "number", "boolean", "object", "array"
  const char* stored;    // the default tree's value as JSON text; nullptr: not in the tree
  const char* fallback;  // what a reader takes when the path leads to no value, as JSON text
};

// Every key in the order of the file. The stored defaults are config.json's; the fallbacks are
// what the readers have always taken, on purpose different from the stored value for
// behavior.copy_to_clipboard (true), behavior.start_minimized and behavior.start_with_windows
// (false), and where "absent" has a meaning of its own (config_version 0, the legacy api.model).
const std::vector<Expected> KEYS = {
    {"version", "string", R"("3.0.0")", R"("")"},
    {"config_version", "integer", "4", "0"},
    {"api.provider", "string", R"("openai")", R"("openai")"},
    {"api.api_key", "string", R"("")", R"("")"},
    {"api.api_keys", "object", "{}", "null"},
    {"api.models", "object", "{}", "null"},
    {"api.model", "string", R"("whisper-1")", R"("")"},
    {"api.custom_endpoint", "string", R"("")", R"("")"},
    {"api.custom_name", "string", R"("")", R"("")"},
    {"api.custom_supports_prompt", "boolean", "true", "true"},
    {"api.azure_deployment", "string", R"("")", R"("")"},
    {"api.azure_api_version", "string", R"("2024-02-01")", R"("2024-02-01")"},
    {"api.local_host", "string", R"("localhost")", R"("localhost")"},
    {"api.local_port", "integer", "8000", "8000"},
    {"api.azure_resource", "string", nullptr, R"("")"},
    {"transcription.language", "string", R"("ja")", R"("ja")"},
    {"transcription.prompt", "string", R"("")", R"("")"},
    {"transcription.auto_detect_language", "boolean", "false", "false"},
    {"recording.sample_rate", "integer", "16000", "16000"},
    {"recording.max_seconds", "integer", "300", "300"},
    {"recording.hotkey", "string", R"("ctrl+space")", R"("ctrl+space")"},
    {"recording.save_recordings", "boolean", "false", "false"},
    {"recording.save_folder", "string", R"("")", R"("")"},
    {"behavior.auto_insert", "boolean", "true", "true"},
    {"behavior.copy_to_clipboard", "boolean", "false", "true"},
    {"behavior.show_notification", "boolean", "true", "true"},
    {"behavior.start_minimized", "boolean", "true", "false"},
    {"behavior.start_with_windows", "boolean", "true", "false"},
    {"behavior.add_trailing_space", "boolean", "false", "false"},
    {"behavior.play_sound", "boolean", nullptr, "true"},
    {"behavior.paste_keys", "object", nullptr, "null"},
    {"behavior.terminal_classes", "array", nullptr, "null"},
    {"ui.theme", "string", R"("system")", R"("system")"},
    {"ui.opacity", "number", "0.95", "0.95"},
    {"ui.language", "string", R"("ja")", R"("ja")"},
    {"ui.animate_idle", "boolean", "true", "true"},
    {"ui.overlay_positions", "object", nullptr, "{}"},
    {"llm.enabled", "boolean", "true", "true"},
    {"llm.provider", "string", R"("openai")", R"("openai")"},
    {"llm.api_key", "string", R"("")", R"("")"},
    {"llm.model", "string", R"("gpt-4o-mini")", R"("gpt-4o-mini")"},
    {"llm.provider_settings", "object", "{}", "{}"},
    {"llm.custom_endpoint", "string", R"("")", R"("")"},
    {"llm.custom_name", "string", R"("")", R"("")"},
    {"llm.prompts", "array", "[]", "[]"},
    {"llm.selected_prompt", "string", R"("")", R"("")"},
    {"update.last_check", "number", nullptr, "0"},
};

template <typename T>
const char* type_name() {
  if constexpr (std::is_same_v<T, std::string_view>) return "string";
  if constexpr (std::is_same_v<T, long long>) return "integer";
  if constexpr (std::is_same_v<T, double>) return "number";
  if constexpr (std::is_same_v<T, bool>) return "boolean";
  if constexpr (std::is_same_v<T, settings::Object>) return "object";
  if constexpr (std::is_same_v<T, settings::Array>) return "array";
}

Json as_json(std::string_view v) { return std::string(v); }
Json as_json(long long v) { return v; }
Json as_json(double v) { return v; }
Json as_json(bool v) { return v; }
Json as_json(settings::Object v) { return v == settings::Object::empty ? Json::object() : Json(); }
Json as_json(settings::Array v) { return v == settings::Array::empty ? Json::array() : Json(); }
Json as_json(const std::string& v) { return v; }
Json as_json(const Json& v) { return v; }

struct Row {
  std::string path;
  std::string type;
  Json stored;  // "absent" when the tree has no such member
  Json fallback;
};

std::vector<Row> table_rows() {
  std::vector<Row> rows;
  settings::for_each_key([&rows](const auto& key) {
    using T = std::remove_cvref_t<decltype(key.fallback)>;
    rows.push_back({std::string(key.path), type_name<T>(), key.stored ? as_json(*key.stored) : Json("absent"),
                    as_json(key.fallback)});
  });
  return rows;
}

TEST(SettingsTable, HoldsEveryKeyWithItsTypeAndDefaultsInFileOrder) {
  const auto rows = table_rows();
  ASSERT_EQ(rows.size(), KEYS.size()) << "a key was added to one list and not the other";
  for (std::size_t i = 0; i < KEYS.size(); ++i) {
    const Expected& want = KEYS[i];
    const Row& got = rows[i];
    SCOPED_TRACE(want.path);
    EXPECT_EQ(got.path, want.path);
    EXPECT_EQ(got.type, want.type);
    EXPECT_EQ(got.stored, want.stored ? parse_json(want.stored) : Json("absent"));
    EXPECT_EQ(got.fallback, parse_json(want.fallback));
  }
}

// The leaves of the default tree by dot path, in file order (objects that are defaults
// themselves, like api.api_keys, count as leaves).
void leaves(const Json& node, const std::string& prefix, std::vector<std::pair<std::string, Json>>& out) {
  for (const auto& [name, value] : node.items()) {
    const std::string path = prefix.empty() ? name : prefix + "." + name;
    if (value.is_object() && !value.empty()) {
      leaves(value, path, out);
    } else {
      out.emplace_back(path, value);
    }
  }
}

TEST(SettingsTable, TheDefaultTreeIsTheTableStoredKeysInOrder) {
  std::vector<std::pair<std::string, Json>> tree;
  leaves(default_config(), "", tree);
  std::vector<std::pair<std::string, Json>> want;
  for (const Expected& key : KEYS) {
    if (key.stored) want.emplace_back(key.path, parse_json(key.stored));
  }
  EXPECT_EQ(tree, want);
  // Types as JSON sees them: 4 and 8000 whole numbers, 0.95 with a fraction.
  EXPECT_TRUE(default_config()["config_version"].is_number_integer());
  EXPECT_TRUE(default_config()["api"]["local_port"].is_number_integer());
  EXPECT_TRUE(default_config()["ui"]["opacity"].is_number_float());
}

// A typed read gives the stored default on a fresh tree, and the reader's fallback when the
// section is no object (a hand-edited file) or the member is absent.
TEST_F(ConfigTest, TypedReadsGiveTheStoredDefaultOrTheFallback) {
  auto config = open();
  settings::for_each_key([&](const auto& key) {
    SCOPED_TRACE(std::string(key.path));
    if (key.stored) {
      EXPECT_EQ(as_json(config->get(key)), as_json(*key.stored));
    } else {
      EXPECT_EQ(as_json(config->get(key)), as_json(key.fallback));
    }
  });
  spit(file(), R"({"config_version": 4, "api": 1, "transcription": [], "recording": null, "behavior": "x",
                   "ui": false, "llm": 2, "update": 3})");
  config->load();
  settings::for_each_key([&](const auto& key) {
    SCOPED_TRACE(std::string(key.path));
    if (key.path.find('.') == std::string_view::npos) return;  // version, config_version
    EXPECT_EQ(as_json(config->get(key)), as_json(key.fallback));
  });
  EXPECT_TRUE(config->get(settings::behavior::copy_to_clipboard));
  EXPECT_FALSE(config->get(settings::behavior::start_with_windows));
  EXPECT_FALSE(config->get(settings::behavior::start_minimized));
}

TEST_F(ConfigTest, TypedReadsAndWritesGoThroughTheDotPath) {
  auto config = open();
  config->set(settings::behavior::copy_to_clipboard, true, false);
  config->set(settings::recording::max_seconds, 42, false);
  config->set(settings::ui::theme, std::string("dark"), false);
  config->set(settings::update::last_check, 1700000000.5, false);
  config->set(settings::llm::prompts, Json::array({{{"name", "n"}, {"prompt", "p"}}}), false);
  EXPECT_EQ(config->get("behavior.copy_to_clipboard"), true);
  EXPECT_EQ(config->get("recording.max_seconds"), 42);
  EXPECT_EQ(config->get("ui.theme"), "dark");
  EXPECT_EQ(config->get("update.last_check"), 1700000000.5);
  EXPECT_EQ(config->get(settings::llm::prompts)[0]["name"], "n");
  // Reads keep the typed getters' rules: a hand-edited 30.0 is 30, a port out of range is refused.
  config->set("recording.max_seconds", 30.0, false);
  EXPECT_EQ(config->get(settings::recording::max_seconds), 30);
  config->set("api.local_port", 70000, false);
  EXPECT_EQ(config->get(settings::api::local_port), 70000);
  EXPECT_EQ(config->get(settings::api::local_port, 1, 65535), 8000);
  // A stored null is no usable value: the table's fallback.
  config->set("behavior.copy_to_clipboard", nullptr, false);
  EXPECT_TRUE(config->get(settings::behavior::copy_to_clipboard));
  EXPECT_EQ(config->get("behavior.copy_to_clipboard"), nullptr);
  // A reader's own fallback, for a value that is not there.
  config->set("ui", "not a section", false);
  EXPECT_EQ(config->get(settings::ui::language), "ja");
  EXPECT_EQ(config->get(settings::ui::language, ""), "");
  // set refuses a path through a non-object as before, and nothing changes.
  EXPECT_THROW(config->set(settings::ui::theme, "light"), ConfigPathError);
  EXPECT_EQ(config->get("ui"), "not a section");
}

// A value of another type does not silently become the key's type.
template <typename K, typename V>
concept settable = requires(ConfigManager& c, const K& key, V value) {
  c.set(key, value, false);
};
static_assert(settable<settings::Flag, bool>);
static_assert(!settable<settings::Flag, const char*>);
static_assert(!settable<settings::Flag, int>);
static_assert(settable<settings::Whole, int>);
static_assert(!settable<settings::Whole, bool>);
static_assert(!settable<settings::Whole, double>);
static_assert(!settable<settings::Whole, std::string>);
static_assert(settable<settings::Number, double>);
static_assert(settable<settings::Text, std::string>);
static_assert(settable<settings::Text, const char*>);
static_assert(!settable<settings::Text, int>);
static_assert(!settable<settings::Text, bool>);
static_assert(settable<settings::List, Json>);
static_assert(!settable<settings::List, std::string>);

}  // namespace
}  // namespace voxlark::test
