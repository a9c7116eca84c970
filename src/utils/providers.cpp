/*
 * Builds the table of speech-to-text providers on first use and answers questions about a provider
 * from it. Conversions between key string and APIProvider go through the separate KEYS list, while
 * the other lookups search the table by key or index it by member. A new provider therefore needs
 * an enum member, a KEYS row and a table entry at the member's position. Lookups of an unknown key
 * don't fail; each has its own fallback.
 */
#include "utils/providers.h"

#include <array>
#include <cstddef>
#include <utility>

#include "build_settings.h"

namespace voxlark {

namespace {

// The texts must equal the keys given in build_catalogue, since nothing ties the two together. The
// array length must not exceed the number of rows: a spare element would hold a null text, which
// provider_from_key would then compare with.
constexpr std::array<std::pair<APIProvider, const char*>, 8> KEYS{{
    {APIProvider::OPENAI, "openai"},
    {APIProvider::AZURE, "azure"},
    {APIProvider::GROQ, "groq"},
    {APIProvider::OPENROUTER, "openrouter"},
    {APIProvider::SAKURA, "sakura"},
    {APIProvider::LOCAL, "local"},
    {APIProvider::CUSTOM, "custom"},
    {APIProvider::OFFLINE, "offline"},
}};

// Joins the parts as they are, so the path has to bring its leading slash.
std::string https(const char* host, const char* path) { return std::string("https://") + host + path; }

// The order of the add calls is the order of APIProvider; provider_info and provider_or_openai
// depend on it.
std::vector<ProviderInfo> build_catalogue() {
  std::vector<ProviderInfo> list;
  // Each entry is completed before the next is added, and no entry moves meanwhile.
  list.reserve(8);
  // Appends an entry with the fields every provider has; the caller sets the others.
  const auto add = [&list](const char* key, const char* name, std::optional<std::string> endpoint,
                           std::vector<std::string> models, bool requires_key,
                           std::optional<std::string> key_env_var) -> ProviderInfo& {
    // The entry starts with the defaults of ProviderInfo, so whatever a provider leaves unset
    // below keeps them: no fields of its own, SettingsOnly, no offline engine, no help text.
    ProviderInfo& entry = list.emplace_back();
    entry.key = key;
    entry.name = name;
    entry.endpoint = std::move(endpoint);
    entry.models = std::move(models);
    entry.requires_key = requires_key;
    entry.key_env_var = std::move(key_env_var);
    return entry;
  };

  ProviderInfo& openai = add("openai", "OpenAI", https(build::OPENAI_HOST, "/v1/audio/transcriptions"), {"whisper-1"},
                             true, "OPENAI_API_KEY");
  // ModelsListing goes together with models_path, which is empty by default.
  openai.connection_test = ConnectionTest::ModelsListing;
  openai.models_path = "/v1/models";
  openai.help_text = "wizard.api.help.openai";

  // The names in braces stay in the stored endpoint as placeholders. The domain follows {resource}
  // directly, so a dot between them has to come from AZURE_DOMAIN.
  ProviderInfo& azure = add("azure", "Azure OpenAI",
                            std::string("https://{resource}") + build::AZURE_DOMAIN +
                                "/openai/deployments/{deployment}/audio/transcriptions?api-version={api_version}",
                            {"whisper"}, true, "AZURE_OPENAI_API_KEY");
  azure.fields = ProviderFields::Azure;
  azure.connection_test = ConnectionTest::AzureNames;
  azure.help_text = "wizard.api.help.azure";

  ProviderInfo& groq =
      add("groq", "Groq", https(build::GROQ_HOST, "/openai/v1/audio/transcriptions"),
          {"whisper-large-v3", "whisper-large-v3-turbo", "distil-whisper-large-v3-en"}, true, "GROQ_API_KEY");
  groq.connection_test = ConnectionTest::ModelsListing;
  groq.models_path = "/openai/v1/models";
  groq.help_text = "wizard.api.help.groq";

  ProviderInfo& openrouter =
      add("openrouter", "OpenRouter", https(build::OPENROUTER_HOST, "/api/v1/audio/transcriptions"),
          {"openai/whisper-1"}, true, "OPENROUTER_API_KEY");
  openrouter.connection_test = ConnectionTest::SettingsOnly;

  ProviderInfo& sakura = add("sakura", "さくらのAI Engine", https(build::SAKURA_HOST, "/v1/audio/transcriptions"),
                             {"whisper-large-v3-turbo"}, true, "SAKURA_AI_TOKEN");
  sakura.connection_test = ConnectionTest::SettingsOnly;
  sakura.help_text = "wizard.api.help.sakura";

  // Plain http, unlike the hosted providers, and neither a key nor an environment variable for
  // one.
  ProviderInfo& local = add("local", "Local Server", std::string("http://{host}:{port}/v1/audio/transcriptions"),
                            {"default"}, false, std::nullopt);
  local.fields = ProviderFields::LocalServer;
  local.connection_test = ConnectionTest::LocalServer;
  local.help_text = "wizard.api.help.local";

  // The endpoint is an empty string, not nullopt: the provider has an address, but the catalogue
  // doesn't know it. A key is required, yet no environment variable is named to supply it.
  ProviderInfo& custom =
      add("custom", "Custom (OpenAI Compatible)", std::string(), {"whisper-1", "whisper-large-v3"}, true, std::nullopt);
  custom.fields = ProviderFields::CustomEndpoint;
  custom.connection_test = ConnectionTest::TestRecording;
  custom.help_text = "wizard.api.help.custom";

  // nullopt marks a provider without any endpoint. The default model is the first one, "tiny", so
  // the wizard's different choice needs setup_model.
  ProviderInfo& offline = add("offline", "Offline (whisper.cpp)", std::nullopt,
                              {"tiny", "base", "small", "medium", "large"}, false, std::nullopt);
  offline.connection_test = ConnectionTest::OfflineFiles;
  offline.offline_engine = true;
  // Small enough to download quickly, good enough to dictate with.
  offline.setup_model = "base";
  offline.help_text = "wizard.api.help.offline";
  return list;
}

}  // namespace

std::optional<APIProvider> provider_from_key(std::string_view key) {
  for (const auto& [member, text] : KEYS) {
    if (key == text) return member;
  }
  return std::nullopt;
}

std::string provider_key(APIProvider provider) {
  for (const auto& [member, text] : KEYS) {
    if (member == provider) return text;
  }
  // Reached only for a value that has no row in KEYS.
  return "openai";
}

// The table is built once and never changed afterwards, so references and pointers to its entries
// stay valid until the program ends.
const std::vector<ProviderInfo>& API_PROVIDERS() {
  static const std::vector<ProviderInfo> catalogue = build_catalogue();
  return catalogue;
}

const ProviderInfo* find_provider(std::string_view key) {
  for (const auto& entry : API_PROVIDERS()) {
    if (entry.key == key) return &entry;
  }
  return nullptr;
}

// GROQ has the number 2, and row 2 is "groq". A member without an entry makes at() throw
// std::out_of_range.
const ProviderInfo& provider_info(APIProvider provider) {
  // The catalogue holds every member, in the members' order.
  return API_PROVIDERS().at(static_cast<std::size_t>(provider));
}

const ProviderInfo& provider_or_openai(std::string_view key) {
  const ProviderInfo* entry = find_provider(key);
  // The fallback is the first entry, which is "openai" only as long as that one is added first.
  return entry ? *entry : API_PROVIDERS().front();
}

std::string provider_display_name(std::string_view key) {
  const ProviderInfo* entry = find_provider(key);
  return entry ? entry->name : std::string(key);
}

bool provider_requires_key(std::string_view key) {
  const ProviderInfo* entry = find_provider(key);
  // An unknown key gives true here, whereas provider_uses_offline_engine gives false for it.
  return !entry || entry->requires_key;
}

ProviderFields provider_fields(std::string_view key) {
  const ProviderInfo* entry = find_provider(key);
  return entry ? entry->fields : ProviderFields::None;
}

bool provider_uses_offline_engine(std::string_view key) {
  const ProviderInfo* entry = find_provider(key);
  return entry && entry->offline_engine;
}

}  // namespace voxlark
