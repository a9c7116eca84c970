// The catalogue of speech-to-text providers: display names, endpoint forms, models offered,
// whether a key is needed and the environment variable that may supply it.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace voxlark {

// Provider keys, in catalogue order.
enum class APIProvider { OPENAI, AZURE, GROQ, OPENROUTER, SAKURA, LOCAL, CUSTOM, OFFLINE };

struct ProviderInfo {
  std::string key;                      // "openai", "azure", ...
  std::string name;                     // text shown to the user
  std::optional<std::string> endpoint;  // endpoint form; "" for custom, nullopt for offline
  std::vector<std::string> models;      // first one is the default
  bool requires_key = true;
  std::optional<std::string> key_env_var;  // variable that supplies the key when none is stored
};

// The member of a provider key, or nullopt for a string that is no key.
std::optional<APIProvider> provider_from_key(std::string_view key);
// The key string of a member ("openai" for OPENAI).
std::string provider_key(APIProvider provider);

// Every provider in catalogue order (the order of the provider lists in the dialogs).
const std::vector<ProviderInfo>& API_PROVIDERS();
// The entry of a provider key, or nullptr when the catalogue does not hold it.
const ProviderInfo* find_provider(std::string_view key);
// The entry of a provider key, falling back to the "openai" entry for unknown keys.
const ProviderInfo& provider_or_openai(std::string_view key);
// The display name of a provider key, or the key itself when the catalogue does not hold it.
std::string provider_display_name(std::string_view key);

}  // namespace voxlark
