// ConfigManager: every user setting in one JSON tree, persisted as config.json in the data
// folder, with provider keys kept in the credential store.
#pragma once

#include <climits>
#include <concepts>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "base/json.h"
#include "platform/credential_store.h"
#include "utils/settings_keys.h"  // APP_NAME, APP_VERSION, CONFIG_VERSION and the keys

namespace voxlark {

// The default tree, in file order, built from the settings table. Every use copies it.
const Json& default_config();

namespace settings {
// A value `set` takes for a key of type T: the key's own type, no silent conversions (a
// string for a flag, a flag for a number).
template <typename T, typename V>
concept storable_as =
    (std::same_as<T, std::string_view> && std::convertible_to<V, std::string_view>) ||
    (std::same_as<T, bool> && std::same_as<std::remove_cvref_t<V>, bool>) ||
    (std::same_as<T, long long> && std::integral<std::remove_cvref_t<V>> &&
     !std::same_as<std::remove_cvref_t<V>, bool>) ||
    (std::same_as<T, double> && std::is_arithmetic_v<std::remove_cvref_t<V>> &&
     !std::same_as<std::remove_cvref_t<V>, bool>) ||
    ((std::same_as<T, Object> || std::same_as<T, Array>) && std::same_as<std::remove_cvref_t<V>, Json>);
}  // namespace settings

// Raised by set() when the path runs through a member that exists and is not an object.
class ConfigPathError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class ConfigManager {
 public:
  // `folder` defaults to the data folder; `credentials` to platform::default_credential_store().
  // Throws std::runtime_error when the folder cannot be created.
  explicit ConfigManager(std::optional<std::filesystem::path> folder = std::nullopt,
                         std::shared_ptr<platform::CredentialStore> credentials = nullptr);

  // Reads config.json again (creating, migrating and merging as needed); returns the live tree.
  Json load();
  // Writes the whole tree (secrets to the credential store, blanks in the file).
  bool save();

  // The value at a dot path, or `fallback` when the path leads to no value (a stored null is a value).
  Json get(std::string_view path, const Json& fallback = nullptr) const;
  // Typed reads: the fallback also when the value has another type. A number with a whole
  // value (30.0) is that integer and 0/1 are booleans; any other value of the wrong type, or
  // an integer outside [min_value, max_value], gives the fallback with a warning in the log.
  std::string get_string(std::string_view path, const std::string& fallback = {}) const;
  bool get_bool(std::string_view path, bool fallback) const;
  long long get_int(std::string_view path, long long fallback, long long min_value = LLONG_MIN,
                    long long max_value = LLONG_MAX) const;
  double get_double(std::string_view path, double fallback) const;

  // Reads of a key of the settings table: its type, and its fallback for a missing value.
  std::string get(const settings::Text& key) const { return get_string(key.path, std::string(key.fallback)); }
  bool get(const settings::Flag& key) const { return get_bool(key.path, key.fallback); }
  long long get(const settings::Whole& key) const { return get_int(key.path, key.fallback); }
  double get(const settings::Number& key) const { return get_double(key.path, key.fallback); }
  // Objects and arrays are handed out as stored (a copy); the reader checks their shape.
  Json get(const settings::Map& key) const;
  Json get(const settings::List& key) const;
  // A reader whose fallback differs from the table's on purpose says so at the call.
  std::string get(const settings::Text& key, std::string_view fallback) const {
    return get_string(key.path, std::string(fallback));
  }
  // A whole number that must lie in [min_value, max_value] (the table's fallback otherwise).
  long long get(const settings::Whole& key, long long min_value, long long max_value) const {
    return get_int(key.path, key.fallback, min_value, max_value);
  }

  // Stores `value` at the dot path, creating missing sections; throws ConfigPathError (and
  // changes nothing) when a member on the way is not an object.
  void set(std::string_view path, Json value, bool save = true);
  // The same for a key of the settings table, with a value of its type.
  template <typename T, typename V>
    requires settings::storable_as<T, V>
  void set(const settings::Key<T>& key, V&& value, bool save = true) {
    if constexpr (std::same_as<T, std::string_view>) {
      set(key.path, Json(std::string(std::string_view(value))), save);
    } else {
      set(key.path, Json(std::forward<V>(value)), save);
    }
  }

  std::string get_api_key(std::optional<std::string> provider = std::nullopt) const;
  void set_api_key(const std::string& key, std::optional<std::string> provider = std::nullopt);
  std::string get_model(std::optional<std::string> provider = std::nullopt) const;
  void set_model(const std::string& model, std::optional<std::string> provider = std::nullopt);

  bool is_configured() const;
  bool is_first_run() const;
  // The credential store could not be reached the last time it was asked (keys given in
  // this process still work; stored ones come back once it answers).
  bool credential_store_unreachable() const;
  std::vector<std::string> get_available_models() const;
  void reset_to_defaults();

  const Json& tree() const { return config_; }
  const std::filesystem::path& config_dir() const { return config_dir_; }
  const std::filesystem::path& config_file() const { return config_file_; }

 private:
  std::filesystem::path config_dir_;
  std::filesystem::path config_file_;
  std::shared_ptr<platform::CredentialStore> credentials_;
  Json config_;
  // Implementation details (secret bookkeeping, migration) are private to config_manager.cpp.
  struct Secrets;
  std::shared_ptr<Secrets> secrets_;
  // (path, value) pairs a typed getter has already warned about.
  mutable std::set<std::pair<std::string, std::string>> warned_values_;

  void _warn_refused(std::string_view path, const Json& value, const char* wanted, const std::string& fallback) const;

  // Fills empty secret paths of a freshly read tree from the credential store.
  void _settle_secrets(Json& loaded, Secrets& state);
  // Brings a tree of an older schema up to CONFIG_VERSION and writes it.
  void _migrate(Json& tree, const Json& old_version);
  // Writes `tree` (secrets to the credential store, blanks in the file); false on failure.
  bool _write(const Json& tree);
  // Moves the secrets of `tree` into the credential store and blanks them in `on_file`;
  // `disk` receives what the file will hold at each secret path.
  void _sync_credentials(const Json& tree, Json& on_file, std::map<std::string, std::string>& disk);
};

// The process-wide store: created with the default folder on first use.
std::shared_ptr<ConfigManager> get_config();
// Always creates a new store (reading the file again) and makes it the process-wide one.
std::shared_ptr<ConfigManager> init_config(std::optional<std::filesystem::path> folder = std::nullopt);

}  // namespace voxlark
