#include "utils/config_manager.h"
#include "base/files.h"
#include "base/json.h"
#include "base/logging.h"
#include "base/paths.h"

#include <map>
#include <mutex>
#include <set>
#include <system_error>
#include <utility>

#include <climits>
#include <cmath>
#include <cstdint>
#include <cstdlib>

#include "utils/config_secrets.h"
#include "utils/llm_providers.h"
#include "utils/providers.h"

namespace voxlark {

namespace fs = std::filesystem;
using config_detail::collect_secrets;
using config_detail::secret_slot;
using config_detail::SecretMap;

namespace {

constexpr const char* CONFIG_FILE_NAME = "config.json";
// A settings file is a few kilobytes; anything this large is not one.
constexpr std::uintmax_t MAX_CONFIG_BYTES = 16ull * 1024 * 1024;

std::shared_ptr<spdlog::logger> log() { return get_logger("voxlark.config"); }

std::vector<std::string> split_path(std::string_view path) {
  std::vector<std::string> parts;
  std::size_t start = 0;
  while (true) {
    std::size_t dot = path.find('.', start);
    if (dot == std::string_view::npos) {
      parts.emplace_back(path.substr(start));
      return parts;
    }
    parts.emplace_back(path.substr(start, dot - start));
    start = dot + 1;
  }
}

// A default of the settings table as a JSON value.
Json default_value(std::string_view v) { return std::string(v); }
Json default_value(long long v) { return v; }
Json default_value(double v) { return v; }
Json default_value(bool v) { return v; }
Json default_value(settings::Object v) { return v == settings::Object::empty ? Json::object() : Json(); }
Json default_value(settings::Array v) { return v == settings::Array::empty ? Json::array() : Json(); }

// Every key of the settings table the default tree holds, in the table's order.
Json build_defaults() {
  Json d = Json::object();
  settings::for_each_key([&d](const auto& key) {
    if (!key.stored) return;
    const auto parts = split_path(key.path);
    Json* node = &d;
    for (std::size_t i = 0; i + 1 < parts.size(); ++i) {
      if (!node->contains(parts[i])) (*node)[parts[i]] = Json::object();
      node = &(*node)[parts[i]];
    }
    (*node)[parts.back()] = default_value(*key.stored);
  });
  return d;
}

// The string at `key` of an object, or "" when absent or not a string.
std::string string_member(const Json& obj, const std::string& key) {
  if (!obj.is_object()) return {};
  auto it = obj.find(key);
  if (it == obj.end() || !it->is_string()) return {};
  return it->get<std::string>();
}

// Defaults first, then the loaded members: objects merge recursively, anything else wins.
Json merge_with_defaults(const Json& defaults, const Json& loaded) {
  Json result = defaults;
  for (const auto& [key, value] : loaded.items()) {
    auto it = result.find(key);
    if (it != result.end() && it->is_object() && value.is_object()) {
      *it = merge_with_defaults(*it, value);
    } else {
      result[key] = value;
    }
  }
  return result;
}

std::string number_text(const Json& number) { return number.dump(); }

bool is_empty_prompts(const Json& llm) {
  auto it = llm.find("prompts");
  if (it == llm.end() || it->is_null()) return true;
  if (it->is_string()) return it->get_ref<const std::string&>().empty();
  return (it->is_array() || it->is_object()) && it->empty();
}

// Copies a legacy single value into the per-provider map of the "api" section (steps 2 and 3).
void migrate_per_provider(Json& tree, const char* map_key, const char* legacy_key, bool is_key) {
  if (!tree.contains("api")) tree["api"] = Json::object();
  Json& api = tree["api"];
  if (!api.is_object()) return;
  if (!api.contains(map_key)) api[map_key] = Json::object();
  Json& map = api[map_key];
  std::string provider = string_member(api, "provider");
  if (!api.contains("provider") || !api["provider"].is_string()) provider = "openai";
  const std::string legacy = string_member(api, legacy_key);
  if (!legacy.empty() && map.is_object() && !map.contains(provider)) {
    map[provider] = legacy;
    if (is_key) {
      log()->info("Migrated API key to provider '{}'", provider);
    } else {
      log()->info("Migrated model '{}' to provider '{}'", legacy, provider);
    }
  }
}

}  // namespace

const Json& default_config() {
  static const Json defaults = build_defaults();
  return defaults;
}

// Bookkeeping that keeps key text out of config.json.
struct ConfigManager::Secrets {
  // What the credential store holds for a path, as far as this instance knows ("" = nothing).
  std::map<std::string, std::string> stored;
  // What config.json holds at each secret path right now.
  std::map<std::string, std::string> on_disk;
  // A load found key text in the file: the next save moves it.
  bool found_plain = false;
  // The file on disk could not be read: keep a copy of it before replacing it.
  bool unreadable_file = false;
  // The "will not persist" error has been logged since the store last worked.
  bool warned_unavailable = false;
  // The last call to the credential store found it unreachable.
  bool store_unreachable = false;
  // Secret paths whose credential could not be read at load: a key may be stored there.
  std::set<std::string> unknown;
};

ConfigManager::ConfigManager(std::optional<fs::path> folder, std::shared_ptr<platform::CredentialStore> credentials)
    : config_dir_(folder ? *folder : get_data_folder()),
      credentials_(credentials ? std::move(credentials) : platform::default_credential_store()),
      config_(Json::object()),
      secrets_(std::make_shared<Secrets>()) {
  std::error_code ec;
  create_private_folder(config_dir_, ec);
  if (ec || !fs::is_directory(config_dir_)) {
    throw std::runtime_error("cannot create configuration folder " + path_to_utf8(config_dir_) + ": " +
                             (ec ? ec.message() : std::string("not a folder")));
  }
  config_file_ = config_dir_ / CONFIG_FILE_NAME;
  // A save interrupted by a killed process leaves its full temporary copy behind.
  for (const auto& stale : remove_stale_write_copies(config_file_)) {
    log()->info("Removed a temporary copy left by an interrupted save: {}", path_to_utf8(stale));
  }
  load();
}

Json ConfigManager::load() {
  std::error_code ec;
  if (!fs::exists(config_file_, ec) && !ec) {
    *secrets_ = Secrets{};
    config_ = default_config();
    save();
    log()->info("Default configuration created at {}", path_to_utf8(config_file_));
    return config_;
  }
  try {
    Json loaded = parse_json(read_file(config_file_, MAX_CONFIG_BYTES));
    if (!loaded.is_object()) throw std::runtime_error("top level of the file is not an object");
    double old_version = 0;
    if (auto it = loaded.find("config_version"); it != loaded.end()) {
      if (!it->is_number()) throw std::runtime_error("config_version is not a number");
      old_version = it->get<double>();
    }

    Secrets fresh;
    _settle_secrets(loaded, fresh);
    *secrets_ = std::move(fresh);

    if (old_version < CONFIG_VERSION)
      _migrate(loaded, loaded.contains("config_version") ? loaded["config_version"] : Json(0));

    config_ = merge_with_defaults(default_config(), loaded);
    log()->info("Configuration loaded from {}", path_to_utf8(config_file_));
    if (secrets_->found_plain) save();
  } catch (const std::exception& e) {
    log()->error("Error loading configuration: {}", e.what());
    *secrets_ = Secrets{};
    secrets_->unreadable_file = true;
    config_ = default_config();
  }
  return config_;
}

void ConfigManager::_settle_secrets(Json& loaded, Secrets& state) {
  std::string read_error;
  bool store_down = false;
  for (const auto& [path, value] : collect_secrets(loaded)) {
    state.on_disk[path] = value;
    if (!value.empty()) {
      state.found_plain = true;  // key text from an older or hand-edited file: move it on save
      continue;
    }
    // A key given earlier in this process works even while the store cannot be reached.
    if (auto known = credentials_->remembered(path)) {
      if (Json* slot = secret_slot(loaded, path)) *slot = known->value;
      if (known->persisted) {
        state.stored[path] = known->value;
      } else {
        store_down = true;  // the store never took it: the next save offers it again
        state.unknown.insert(path);
      }
      continue;
    }
    if (store_down) {
      state.unknown.insert(path);
      continue;
    }
    auto r = credentials_->read(path);
    if (r.ok()) {
      state.stored[path] = r.value;
      if (Json* slot = secret_slot(loaded, path)) *slot = r.value;
    } else if (r.status == platform::CredentialStore::Status::NotFound) {
      state.stored[path] = "";
    } else {
      // Unknown: later saves do not delete it until the store has answered.
      state.unknown.insert(path);
      read_error = r.error;
      store_down = r.status == platform::CredentialStore::Status::Unavailable;
    }
  }
  state.store_unreachable = store_down;
  if (!read_error.empty()) log()->warn("Could not read API keys from the credential store: {}", read_error);
}

void ConfigManager::_migrate(Json& tree, const Json& old_version_json) {
  const double old_version = old_version_json.is_number() ? old_version_json.get<double>() : 0.0;
  log()->info("Migrating config from version {} to {}", number_text(old_version_json), CONFIG_VERSION);
  const Json& defaults = default_config();
  if (old_version < 1) {
    for (const char* section : {"api", "behavior", "ui", "recording", "transcription"}) {
      if (!tree.contains(section)) tree[section] = defaults[section];
    }
    log()->info("Migration to config version 1 completed");
  }
  if (old_version < 2) {
    migrate_per_provider(tree, "api_keys", "api_key", true);
    log()->info("Migration to config version 2 completed (per-provider API keys)");
  }
  if (old_version < 3) {
    migrate_per_provider(tree, "models", "model", false);
    log()->info("Migration to config version 3 completed (per-provider models)");
  }
  if (old_version < 4) {
    if (!tree.contains("llm")) tree["llm"] = defaults["llm"];
    Json& llm = tree["llm"];
    if (llm.is_object() && is_empty_prompts(llm)) {
      std::string language = "ja";
      if (auto ui = tree.find("ui"); ui != tree.end() && ui->is_object()) {
        if (auto lang = ui->find("language"); lang != ui->end() && lang->is_string())
          language = lang->get<std::string>();
      }
      llm["prompts"] = get_default_prompts(language);
      log()->info("Initialized default LLM prompts for language '{}'", language);
    }
    log()->info("Migration to config version 4 completed (LLM settings)");
  }
  tree["config_version"] = CONFIG_VERSION;
  tree["version"] = APP_VERSION;
  _write(tree);
  log()->info("Config migrated successfully to version {}", CONFIG_VERSION);
}

bool ConfigManager::save() { return _write(config_); }

bool ConfigManager::_write(const Json& tree) {
  try {
    Json on_file = tree;
    std::map<std::string, std::string> written_disk;
    _sync_credentials(tree, on_file, written_disk);

    if (secrets_->unreadable_file) {
      auto copy = preserve_corrupt_file(config_file_);
      if (!copy && has_content(config_file_)) {
        throw std::runtime_error("could not keep a copy of the unreadable " + path_to_utf8(config_file_) +
                                 "; it is left untouched");
      }
      if (copy) log()->warn("The unreadable configuration file was kept as {}", path_to_utf8(*copy));
      secrets_->unreadable_file = false;
    }
    write_file_atomic(config_file_, dump_json(on_file), PRIVATE_FILE_PERMS);
    secrets_->on_disk = std::move(written_disk);
    log()->info("Configuration saved to {}", path_to_utf8(config_file_));
    return true;
  } catch (const std::exception& e) {
    log()->error("Error saving configuration: {}", e.what());
    return false;
  }
}

void ConfigManager::_sync_credentials(const Json& tree, Json& on_file, std::map<std::string, std::string>& disk) {
  auto& st = *secrets_;
  const SecretMap current = collect_secrets(tree);
  std::map<std::string, std::string> current_map(current.begin(), current.end());
  bool store_down = false;
  bool any_success = false;
  std::string failure;
  auto attempt = [&](auto&& op) -> bool {
    if (store_down) return false;
    platform::CredentialStore::Result r = op();
    if (r.ok()) {
      any_success = true;
      return true;
    }
    failure = r.error;
    if (r.status == platform::CredentialStore::Status::Unavailable) store_down = true;
    return false;
  };

  std::vector<std::pair<std::string, bool>> synced;  // path, the store now matches the tree
  for (const auto& item : current) {
    // Named references, not a structured binding: clang 14 cannot capture those in a lambda.
    const std::string& path = item.first;
    const std::string& value = item.second;
    bool in_store;
    auto known = st.stored.find(path);
    if (!value.empty()) {
      in_store = known != st.stored.end() && known->second == value;
      if (!in_store && attempt([&] { return credentials_->write(path, value); })) {
        st.stored[path] = value;
        in_store = true;
      }
    } else {
      // A path that held a plain key may have an older credential too: clear it as well.
      const auto disk_it = st.on_disk.find(path);
      const bool had_plain = disk_it != st.on_disk.end() && !disk_it->second.empty();
      in_store = known == st.stored.end() ? !had_plain : known->second.empty();
      if (!in_store && attempt([&] { return credentials_->remove(path); })) {
        st.stored[path] = "";
        in_store = true;
      }
    }
    synced.emplace_back(path, in_store);
  }
  // Paths the tree no longer has.
  for (auto it = st.stored.begin(); it != st.stored.end();) {
    if (current_map.count(it->first) || it->second.empty()) {
      ++it;
      continue;
    }
    const std::string path = it->first;
    if (attempt([&] { return credentials_->remove(path); })) {
      it = st.stored.erase(it);
    } else {
      ++it;
    }
  }

  // Whether the store can be reached: this save's answers, else what the last one found.
  if (store_down) {
    st.store_unreachable = true;
  } else if (any_success) {
    st.store_unreachable = false;
  }

  // Each secret path of the file gets a blank, or, while the store cannot take the keys,
  // exactly what the file holds now: key text never newly reaches it, and a plain key of an
  // older file is not lost before the store has it.
  for (const auto& [path, in_store] : synced) {
    std::string file_value;
    if (st.store_unreachable || !in_store) {
      auto disk_it = st.on_disk.find(path);
      if (disk_it != st.on_disk.end()) file_value = disk_it->second;
    }
    if (Json* slot = secret_slot(on_file, path)) *slot = file_value;
    disk[path] = file_value;
  }

  if (!failure.empty()) {
    if (!st.warned_unavailable) {
      log()->error("Credential store unavailable ({}); API keys changed in this session will not persist", failure);
      st.warned_unavailable = true;
    }
  } else if (!st.store_unreachable) {
    st.warned_unavailable = false;
  }
}

Json ConfigManager::get(std::string_view path, const Json& fallback) const {
  const Json* node = &config_;
  for (const auto& part : split_path(path)) {
    if (!node->is_object()) return fallback;
    auto it = node->find(part);
    if (it == node->end()) return fallback;
    node = &*it;
  }
  return *node;
}

Json ConfigManager::get(const settings::Map& key) const { return get(key.path, default_value(key.fallback)); }

Json ConfigManager::get(const settings::List& key) const { return get(key.path, default_value(key.fallback)); }

std::string ConfigManager::get_string(std::string_view path, const std::string& fallback) const {
  Json v = get(path);
  return v.is_string() ? v.get<std::string>() : fallback;
}

void ConfigManager::_warn_refused(std::string_view path, const Json& value, const char* wanted,
                                  const std::string& fallback) const {
  // Once per path and value: getters run at every dictation.
  const std::string shown = value.dump();
  if (!warned_values_.emplace(std::string(path), shown).second) return;
  log()->warn("Setting {} = {} is not {}; using {}", path, shown, wanted, fallback);
}

bool ConfigManager::get_bool(std::string_view path, bool fallback) const {
  Json v = get(path);
  if (v.is_boolean()) return v.get<bool>();
  // A hand-edited 0 or 1 means what it says.
  if (v.is_number() && (v == 0 || v == 1)) return v == 1;
  if (!v.is_null()) _warn_refused(path, v, "true or false", fallback ? "true" : "false");
  return fallback;
}

long long ConfigManager::get_int(std::string_view path, long long fallback, long long min_value,
                                 long long max_value) const {
  Json v = get(path);
  std::optional<long long> n;
  if (v.is_number_unsigned()) {
    const auto u = v.get<std::uint64_t>();
    if (u <= static_cast<std::uint64_t>(LLONG_MAX)) n = static_cast<long long>(u);
  } else if (v.is_number_integer()) {
    n = v.get<long long>();
  } else if (v.is_number_float()) {
    // 30.0 written by hand (or by another program) is the whole number 30.
    const double d = v.get<double>();
    if (std::isfinite(d) && d == std::floor(d) && d >= -9.2e18 && d <= 9.2e18) n = static_cast<long long>(d);
  }
  if (n && *n >= min_value && *n <= max_value) return *n;
  if (!v.is_null()) {
    const bool ranged = min_value != LLONG_MIN || max_value != LLONG_MAX;
    const std::string wanted =
        ranged ? "a whole number from " + std::to_string(min_value) + " to " + std::to_string(max_value)
               : std::string("a whole number");
    _warn_refused(path, v, wanted.c_str(), std::to_string(fallback));
  }
  return fallback;
}

double ConfigManager::get_double(std::string_view path, double fallback) const {
  Json v = get(path);
  if (v.is_number()) return v.get<double>();
  if (!v.is_null()) _warn_refused(path, v, "a number", Json(fallback).dump());
  return fallback;
}

void ConfigManager::set(std::string_view path, Json value, bool save_now) {
  const auto parts = split_path(path);
  // Check the whole way first so that a failure leaves the tree as it was.
  const Json* probe = &config_;
  for (std::size_t i = 0; i + 1 < parts.size(); ++i) {
    auto it = probe->find(parts[i]);
    if (it == probe->end()) break;
    if (!it->is_object()) {
      throw ConfigPathError("cannot set '" + std::string(path) + "': '" + parts[i] + "' is not a section");
    }
    probe = &*it;
  }
  Json* node = &config_;
  for (std::size_t i = 0; i + 1 < parts.size(); ++i) {
    if (!node->contains(parts[i])) (*node)[parts[i]] = Json::object();
    node = &(*node)[parts[i]];
  }
  (*node)[parts.back()] = std::move(value);
  if (save_now) save();
}

namespace {
std::string current_provider(const ConfigManager& c, const std::optional<std::string>& provider) {
  return provider ? *provider : c.get(settings::api::provider);
}
}  // namespace

std::string ConfigManager::get_api_key(std::optional<std::string> provider) const {
  const std::string key = current_provider(*this, provider);
  const std::string stored = string_member(get(settings::api::api_keys), key);
  if (!stored.empty()) return stored;
  const std::string legacy = get(settings::api::api_key);
  if (!legacy.empty()) return legacy;
  const ProviderInfo& entry = provider_or_openai(key);
  if (entry.key_env_var) {
    if (const char* env = std::getenv(entry.key_env_var->c_str())) return env;
  }
  return {};
}

void ConfigManager::set_api_key(const std::string& key, std::optional<std::string> provider) {
  const std::string name = current_provider(*this, provider);
  Json keys = get(settings::api::api_keys);
  if (!keys.is_object()) keys = Json::object();
  keys[name] = key;
  set(settings::api::api_keys, std::move(keys));
  set(settings::api::api_key, "");
  log()->debug("API key set for provider: {}", name);
}

std::string ConfigManager::get_model(std::optional<std::string> provider) const {
  const std::string key = current_provider(*this, provider);
  const std::string stored = string_member(get(settings::api::models), key);
  if (!stored.empty()) return stored;
  const std::string legacy = get(settings::api::model);
  if (!legacy.empty()) return legacy;
  const ProviderInfo& entry = provider_or_openai(key);
  return entry.models.empty() ? std::string("whisper-1") : entry.models.front();
}

void ConfigManager::set_model(const std::string& model, std::optional<std::string> provider) {
  const std::string name = current_provider(*this, provider);
  Json models = get(settings::api::models);
  if (!models.is_object()) models = Json::object();
  models[name] = model;
  set(settings::api::models, std::move(models));
  set(settings::api::model, "");
  log()->debug("Model '{}' set for provider: {}", model, name);
}

bool ConfigManager::is_configured() const {
  const std::string provider = get(settings::api::provider);
  if (!provider_requires_key(provider)) return true;
  return !get_api_key(provider).empty();
}

bool ConfigManager::credential_store_unreachable() const { return secrets_->store_unreachable; }

bool ConfigManager::is_first_run() const {
  // A provider that needs no key is set up once it is chosen.
  const std::string provider = get(settings::api::provider);
  if (!provider_requires_key(provider)) return false;
  const Json keys = get(settings::api::api_keys);
  if (keys.is_object()) {
    for (const auto& [name, value] : keys.items()) {
      if (value.is_string() && !value.get_ref<const std::string&>().empty()) return false;
    }
  }
  if (!get(settings::api::api_key).empty()) return false;
  // A provider key the credential store could not be asked about is set up, not missing.
  for (const auto& path : secrets_->unknown) {
    if (path.rfind("api.api_keys.", 0) == 0) return false;
  }
  return get_api_key().empty();
}

std::vector<std::string> ConfigManager::get_available_models() const {
  const ProviderInfo& entry = provider_or_openai(get(settings::api::provider));
  if (entry.models.empty()) return {"whisper-1"};
  return entry.models;
}

void ConfigManager::reset_to_defaults() {
  config_ = default_config();
  save();
  log()->info("Configuration reset to defaults");
}

namespace {
std::mutex& instance_mutex() {
  static std::mutex m;
  return m;
}
std::shared_ptr<ConfigManager>& instance_slot() {
  static std::shared_ptr<ConfigManager> instance;
  return instance;
}
}  // namespace

std::shared_ptr<ConfigManager> get_config() {
  std::lock_guard lock(instance_mutex());
  auto& slot = instance_slot();
  if (!slot) slot = std::make_shared<ConfigManager>();
  return slot;
}

std::shared_ptr<ConfigManager> init_config(std::optional<fs::path> folder) {
  auto fresh = std::make_shared<ConfigManager>(std::move(folder));
  std::lock_guard lock(instance_mutex());
  instance_slot() = fresh;
  return fresh;
}

}  // namespace voxlark
