// Every key of config.json in one table: its dot path, its type, the value the default tree
// holds for it and the value a reader takes when the path leads to no value. The
// configuration store builds its default tree from this table, and reads and writes through
// these descriptors (ConfigManager::get(settings::ui::theme)), so a misspelt key does not
// compile. The few keys made of names known only at run time (a provider's member of
// api.api_keys or api.models, a screen's member of ui.overlay_positions) are members of the
// object keys below.
#pragma once

#include <optional>
#include <string_view>
#include <tuple>

namespace voxlark {

inline constexpr const char* APP_NAME = "Voxlark";
inline constexpr const char* APP_VERSION = "3.0.0";
inline constexpr int CONFIG_VERSION = 4;

namespace settings {

// Objects and arrays default to an empty one or to null.
enum class Object { null, empty };
enum class Array { null, empty };

// T is what a read gives: std::string_view (a string), long long (a whole number), double (a
// number with a fraction), bool, Object or Array (the stored value as it is, for the reader to
// check).
template <typename T>
struct Key {
  std::string_view path;
  // What the default tree holds; none when the tree has no such member (it is made by set).
  std::optional<T> stored;
  // What a reader takes when the file gives no usable value: the section is no object, or the
  // member is null or of another type (the last with a warning in the log). The merge with the
  // default tree fills in every missing member of a section that is an object, so where this
  // differs from `stored` it shows only with such a hand-edited file.
  T fallback;
};

using Text = Key<std::string_view>;
using Whole = Key<long long>;
using Number = Key<double>;
using Flag = Key<bool>;
using Map = Key<Object>;
using List = Key<Array>;

inline constexpr Text version{.path = "version", .stored = APP_VERSION, .fallback = ""};
// Absent means a file of schema version 0.
inline constexpr Whole config_version{.path = "config_version", .stored = CONFIG_VERSION, .fallback = 0};

namespace api {
inline constexpr Text provider{.path = "api.provider", .stored = "openai", .fallback = "openai"};
// The single key of files before schema version 2; kept, and written empty.
inline constexpr Text api_key{.path = "api.api_key", .stored = "", .fallback = ""};
// Provider key to API key; members are read and written by provider name.
inline constexpr Map api_keys{.path = "api.api_keys", .stored = Object::empty, .fallback = Object::null};
// Provider key to model name.
inline constexpr Map models{.path = "api.models", .stored = Object::empty, .fallback = Object::null};
// The single model of files before schema version 3, read through get_model.
inline constexpr Text model{.path = "api.model", .stored = "whisper-1", .fallback = ""};
inline constexpr Text custom_endpoint{.path = "api.custom_endpoint", .stored = "", .fallback = ""};
inline constexpr Text custom_name{.path = "api.custom_name", .stored = "", .fallback = ""};
inline constexpr Flag custom_supports_prompt{.path = "api.custom_supports_prompt", .stored = true, .fallback = true};
inline constexpr Text azure_deployment{.path = "api.azure_deployment", .stored = "", .fallback = ""};
inline constexpr Text azure_api_version{
    .path = "api.azure_api_version", .stored = "2024-02-01", .fallback = "2024-02-01"};
inline constexpr Text local_host{.path = "api.local_host", .stored = "localhost", .fallback = "localhost"};
inline constexpr Whole local_port{.path = "api.local_port", .stored = 8000, .fallback = 8000};
// Written by the API tab and the wizard when Azure is chosen; not in the default tree.
inline constexpr Text azure_resource{.path = "api.azure_resource", .stored = std::nullopt, .fallback = ""};
}  // namespace api

namespace transcription {
inline constexpr Text language{.path = "transcription.language", .stored = "ja", .fallback = "ja"};
inline constexpr Text prompt{.path = "transcription.prompt", .stored = "", .fallback = ""};
// Written with its default; nothing reads it.
inline constexpr Flag auto_detect_language{
    .path = "transcription.auto_detect_language", .stored = false, .fallback = false};
}  // namespace transcription

namespace recording {
inline constexpr Whole sample_rate{.path = "recording.sample_rate", .stored = 16000, .fallback = 16000};
inline constexpr Whole max_seconds{.path = "recording.max_seconds", .stored = 300, .fallback = 300};
inline constexpr Text hotkey{.path = "recording.hotkey", .stored = "ctrl+space", .fallback = "ctrl+space"};
inline constexpr Flag save_recordings{.path = "recording.save_recordings", .stored = false, .fallback = false};
inline constexpr Text save_folder{.path = "recording.save_folder", .stored = "", .fallback = ""};
}  // namespace recording

namespace behavior {
inline constexpr Flag auto_insert{.path = "behavior.auto_insert", .stored = true, .fallback = true};
// Readers fall back to true: when the file gives no usable value, the dictated text stays on
// the clipboard rather than being lost after a failed or skipped paste.
inline constexpr Flag copy_to_clipboard{.path = "behavior.copy_to_clipboard", .stored = false, .fallback = true};
inline constexpr Flag show_notification{.path = "behavior.show_notification", .stored = true, .fallback = true};
// Readers fall back to false, as the General tab (its only reader) always has: the option shows
// off when the file does not say it is on.
inline constexpr Flag start_minimized{.path = "behavior.start_minimized", .stored = true, .fallback = false};
// Readers fall back to false: Voxlark registers itself to start with the session only when the
// file says so, never because a hand-edited file lost the value.
inline constexpr Flag start_with_windows{.path = "behavior.start_with_windows", .stored = true, .fallback = false};
// The text is delivered as the provider gave it unless asked.
inline constexpr Flag add_trailing_space{.path = "behavior.add_trailing_space", .stored = false, .fallback = false};
// Written by the General tab; not in the default tree.
inline constexpr Flag play_sound{.path = "behavior.play_sound", .stored = std::nullopt, .fallback = true};
// Window class to paste keys, edited by hand only; not in the default tree.
inline constexpr Map paste_keys{.path = "behavior.paste_keys", .stored = std::nullopt, .fallback = Object::null};
// The older list of terminals that paste with Ctrl+Shift+V; not in the default tree.
inline constexpr List terminal_classes{
    .path = "behavior.terminal_classes", .stored = std::nullopt, .fallback = Array::null};
}  // namespace behavior

namespace ui {
inline constexpr Text theme{.path = "ui.theme", .stored = "system", .fallback = "system"};
// Written with its default; nothing reads it.
inline constexpr Number opacity{.path = "ui.opacity", .stored = 0.95, .fallback = 0.95};
inline constexpr Text language{.path = "ui.language", .stored = "ja", .fallback = "ja"};
// false keeps the idle wave still (no idle repaint at all).
inline constexpr Flag animate_idle{.path = "ui.animate_idle", .stored = true, .fallback = true};
// Screen size ("1920x1080") to the overlay's [x, y]; written when the overlay is let go.
inline constexpr Map overlay_positions{
    .path = "ui.overlay_positions", .stored = std::nullopt, .fallback = Object::empty};
}  // namespace ui

namespace llm {
// Written with its default; nothing reads it.
inline constexpr Flag enabled{.path = "llm.enabled", .stored = true, .fallback = true};
inline constexpr Text provider{.path = "llm.provider", .stored = "openai", .fallback = "openai"};
inline constexpr Text api_key{.path = "llm.api_key", .stored = "", .fallback = ""};
inline constexpr Text model{.path = "llm.model", .stored = "gpt-4o-mini", .fallback = "gpt-4o-mini"};
// LLM provider key to {"api_key", "model"} (and "endpoint", "name" for "custom").
inline constexpr Map provider_settings{
    .path = "llm.provider_settings", .stored = Object::empty, .fallback = Object::empty};
inline constexpr Text custom_endpoint{.path = "llm.custom_endpoint", .stored = "", .fallback = ""};
inline constexpr Text custom_name{.path = "llm.custom_name", .stored = "", .fallback = ""};
// [{"name", "prompt"}]; empty in the default tree, filled by the migration, the overlay or the
// LLM tab.
inline constexpr List prompts{.path = "llm.prompts", .stored = Array::empty, .fallback = Array::empty};
inline constexpr Text selected_prompt{.path = "llm.selected_prompt", .stored = "", .fallback = ""};
}  // namespace llm

namespace update {
// Seconds since 1970-01-01 (with fraction) of the last update check; not in the default tree.
inline constexpr Number last_check{.path = "update.last_check", .stored = std::nullopt, .fallback = 0};
}  // namespace update

// Every key, in the order of the default tree (keys the tree does not hold follow their
// section). The default tree is built from this list.
inline constexpr auto ALL =
    std::tie(version, config_version, api::provider, api::api_key, api::api_keys, api::models, api::model,
             api::custom_endpoint, api::custom_name, api::custom_supports_prompt, api::azure_deployment,
             api::azure_api_version, api::local_host, api::local_port, api::azure_resource, transcription::language,
             transcription::prompt, transcription::auto_detect_language, recording::sample_rate, recording::max_seconds,
             recording::hotkey, recording::save_recordings, recording::save_folder, behavior::auto_insert,
             behavior::copy_to_clipboard, behavior::show_notification, behavior::start_minimized,
             behavior::start_with_windows, behavior::add_trailing_space, behavior::play_sound, behavior::paste_keys,
             behavior::terminal_classes, ui::theme, ui::opacity, ui::language, ui::animate_idle, ui::overlay_positions,
             llm::enabled, llm::provider, llm::api_key, llm::model, llm::provider_settings, llm::custom_endpoint,
             llm::custom_name, llm::prompts, llm::selected_prompt, update::last_check);

// Calls f(key) for every key of ALL, in order.
template <typename F>
constexpr void for_each_key(F&& f) {
  std::apply([&](const auto&... key) { (f(key), ...); }, ALL);
}

}  // namespace settings
}  // namespace voxlark
