/*
 * Finds the provider keys in a configuration tree and leads back to them. One function walks the
 * tree and names each string secret with a dot path; the other takes such a path and returns a
 * pointer to the member itself, so a caller can fill or blank it in place. The path spellings are
 * the contract between the two: a new kind of secret has to be added to both.
 */
#include "utils/config_secrets.h"
#include "base/json.h"

namespace voxlark::config_detail {

// A section that is missing or of the wrong type is skipped, so a damaged tree gives a shorter
// list and no exception. Empty strings are collected too.
SecretMap collect_secrets(const Json& tree) {
  SecretMap out;
  if (!tree.is_object()) return out;
  auto add_if_string = [&out](const std::string& path, const Json& obj, const std::string& key) {
    if (!obj.is_object()) return;
    auto it = obj.find(key);
    if (it != obj.end() && it->is_string()) out.emplace_back(path, it->get<std::string>());
  };
  if (auto api = tree.find("api"); api != tree.end() && api->is_object()) {
    add_if_string("api.api_key", *api, "api_key");
    if (auto keys = api->find("api_keys"); keys != api->end() && keys->is_object()) {
      for (const auto& [name, value] : keys->items()) {
        if (value.is_string()) out.emplace_back("api.api_keys." + name, value.get<std::string>());
      }
    }
  }
  if (auto llm = tree.find("llm"); llm != tree.end() && llm->is_object()) {
    add_if_string("llm.api_key", *llm, "api_key");
    if (auto ps = llm->find("provider_settings"); ps != llm->end() && ps->is_object()) {
      for (const auto& [name, value] : ps->items()) {
        add_if_string("llm.provider_settings." + name + ".api_key", value, "api_key");
      }
    }
  }
  return out;
}

// The pointer leads into `tree` itself and holds only while that member stays where it is.
Json* secret_slot(Json& tree, const std::string& path) {
  auto slot = [](Json& obj, const std::string& key) -> Json* {
    if (!obj.is_object()) return nullptr;
    auto it = obj.find(key);
    if (it == obj.end() || !it->is_string()) return nullptr;
    return &*it;
  };
  auto member = [](Json& obj, const std::string& key) -> Json* {
    if (!obj.is_object()) return nullptr;
    auto it = obj.find(key);
    return it == obj.end() ? nullptr : &*it;
  };
  if (path == "api.api_key") {
    Json* api = member(tree, "api");
    return api ? slot(*api, "api_key") : nullptr;
  }
  if (path == "llm.api_key") {
    Json* llm = member(tree, "llm");
    return llm ? slot(*llm, "api_key") : nullptr;
  }
  const std::string keys_prefix = "api.api_keys.";
  // The whole rest of the path is the provider name, dots included: "api.api_keys.a.b" looks up
  // the member "a.b".
  if (path.rfind(keys_prefix, 0) == 0) {
    Json* api = member(tree, "api");
    Json* keys = api ? member(*api, "api_keys") : nullptr;
    return keys ? slot(*keys, path.substr(keys_prefix.size())) : nullptr;
  }
  const std::string ps_prefix = "llm.provider_settings.";
  const std::string suffix = ".api_key";
  // The prefix has 22 characters and the suffix 8, so a path needs at least 31.
  // "llm.provider_settings.api_key" has 29, its one dot serving both, and is refused before the
  // subtraction below could wrap.
  if (path.rfind(ps_prefix, 0) == 0 && path.size() > ps_prefix.size() + suffix.size() &&
      path.compare(path.size() - suffix.size(), suffix.size(), suffix) == 0) {
    Json* llm = member(tree, "llm");
    Json* ps = llm ? member(*llm, "provider_settings") : nullptr;
    Json* entry =
        ps ? member(*ps, path.substr(ps_prefix.size(), path.size() - ps_prefix.size() - suffix.size())) : nullptr;
    return entry ? slot(*entry, "api_key") : nullptr;
  }
  return nullptr;
}

}  // namespace voxlark::config_detail
