// The catalogue of speech-to-text providers: display names, endpoint forms, models offered,
// whether a key is needed and the environment variable that may supply it, the settings of
// their own the forms show, and how their connection test works. Code that treats providers
// differently asks the catalogue rather than comparing provider keys.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace voxlark {

// Provider keys, in catalogue order.
enum class APIProvider { OPENAI, AZURE, GROQ, OPENROUTER, SAKURA, LOCAL, CUSTOM, OFFLINE };

// The settings of its own a provider uses besides key and model (each provider uses at most
// one group of them).
enum class ProviderFields {
  None,
  Azure,           // api.azure_resource, api.azure_deployment (api.azure_api_version has no control)
  LocalServer,     // api.local_host, api.local_port
  CustomEndpoint,  // api.custom_endpoint (and in Settings the name and the prompt switch)
};

// What the connection test of the settings dialog and the wizard does for a provider.
enum class ConnectionTest {
  ModelsListing,  // GET the provider's models listing (`models_path`) with the request headers
  LocalServer,    // GET "/health" of the local server, then "/"
  AzureNames,     // no request: the resource and deployment names are there and usable
  TestRecording,  // POST a short silent recording to the endpoint, as a dictation would
  SettingsOnly,   // no request: "Configuration saved"
  OfflineFiles,   // no request: whether the engine's program and model are there
};

struct ProviderInfo {
  std::string key;                      // "openai", "azure", ...
  std::string name;                     // text shown to the user
  std::optional<std::string> endpoint;  // endpoint form; "" for custom, nullopt for offline
  std::vector<std::string> models;      // first one is the default
  bool requires_key = true;
  std::optional<std::string> key_env_var;  // variable that supplies the key when none is stored
  ProviderFields fields = ProviderFields::None;
  ConnectionTest connection_test = ConnectionTest::SettingsOnly;
  std::string models_path;  // path of the models listing (ModelsListing only)
  // Recognises with the offline whisper.cpp engine: its program and model files are
  // downloaded, and the models are those of its model catalogue.
  bool offline_engine = false;
  // The model the wizard preselects, when it is not the first of `models`.
  std::optional<std::string> setup_model;
  // Translation key of the wizard's help text under the key field; none: an empty label.
  std::optional<std::string> help_text;
};

// The member of a provider key, or nullopt for a string that is no key.
std::optional<APIProvider> provider_from_key(std::string_view key);
// The key string of a member ("openai" for OPENAI).
std::string provider_key(APIProvider provider);

// Every provider in catalogue order (the order of the provider lists in the dialogs).
const std::vector<ProviderInfo>& API_PROVIDERS();
// The entry of a provider key, or nullptr when the catalogue does not hold it.
const ProviderInfo* find_provider(std::string_view key);
// The entry of a member.
const ProviderInfo& provider_info(APIProvider provider);
// The entry of a provider key, falling back to the "openai" entry for unknown keys.
const ProviderInfo& provider_or_openai(std::string_view key);
// The display name of a provider key, or the key itself when the catalogue does not hold it.
std::string provider_display_name(std::string_view key);

// Whether the provider needs a key; a key the catalogue does not hold is taken to need one
// (nothing is ever sent for it without one).
bool provider_requires_key(std::string_view key);
// The provider's own group of settings; None for a key the catalogue does not hold.
ProviderFields provider_fields(std::string_view key);
// Whether the provider recognises with the offline engine.
bool provider_uses_offline_engine(std::string_view key);

}  // namespace voxlark
