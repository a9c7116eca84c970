#include "utils/providers.h"

#include <array>
#include <utility>

#include "build_settings.h"

namespace voxlark {

namespace {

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

std::string https(const char* host, const char* path) { return std::string("https://") + host + path; }

std::vector<ProviderInfo> build_catalogue() {
  std::vector<ProviderInfo> list;
  list.push_back({"openai",
                  "OpenAI",
                  https(build::OPENAI_HOST, "/v1/audio/transcriptions"),
                  {"whisper-1"},
                  true,
                  "OPENAI_API_KEY"});
  list.push_back({"azure",
                  "Azure OpenAI",
                  std::string("https://{resource}") + build::AZURE_DOMAIN +
                      "/openai/deployments/{deployment}/audio/transcriptions?api-version={api_version}",
                  {"whisper"},
                  true,
                  "AZURE_OPENAI_API_KEY"});
  list.push_back({"groq",
                  "Groq",
                  https(build::GROQ_HOST, "/openai/v1/audio/transcriptions"),
                  {"whisper-large-v3", "whisper-large-v3-turbo", "distil-whisper-large-v3-en"},
                  true,
                  "GROQ_API_KEY"});
  list.push_back({"openrouter",
                  "OpenRouter",
                  https(build::OPENROUTER_HOST, "/api/v1/audio/transcriptions"),
                  {"openai/whisper-1"},
                  true,
                  "OPENROUTER_API_KEY"});
  list.push_back({"sakura",
                  "さくらのAI Engine",
                  https(build::SAKURA_HOST, "/v1/audio/transcriptions"),
                  {"whisper-large-v3-turbo"},
                  true,
                  "SAKURA_AI_TOKEN"});
  list.push_back({"local",
                  "Local Server",
                  std::string("http://{host}:{port}/v1/audio/transcriptions"),
                  {"default"},
                  false,
                  std::nullopt});
  list.push_back(
      {"custom", "Custom (OpenAI Compatible)", std::string(), {"whisper-1", "whisper-large-v3"}, true, std::nullopt});
  list.push_back({"offline",
                  "Offline (whisper.cpp)",
                  std::nullopt,
                  {"tiny", "base", "small", "medium", "large"},
                  false,
                  std::nullopt});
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
  return "openai";
}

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

const ProviderInfo& provider_or_openai(std::string_view key) {
  const ProviderInfo* entry = find_provider(key);
  return entry ? *entry : API_PROVIDERS().front();
}

std::string provider_display_name(std::string_view key) {
  const ProviderInfo* entry = find_provider(key);
  return entry ? entry->name : std::string(key);
}

}  // namespace voxlark
