// The catalogue of LLM (chat-completions) providers and the default formatting prompt sets.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.h"

namespace voxlark {

enum class LLMProvider { OPENAI, GROQ, CUSTOM };

struct LLMProviderInfo {
  std::string key;                  // "openai", "groq", "custom"
  std::string name;                 // text shown to the user
  std::string endpoint;             // full URL; empty for custom (the URL is a setting)
  std::vector<std::string> models;  // models offered
  bool requires_key = true;
  // The address and a name of the user's choice are settings of their own (llm.custom_endpoint,
  // llm.custom_name, or the provider's record).
  bool custom_endpoint = false;
};

// A formatting prompt: the name shown on the overlay and the system instruction.
struct Prompt {
  std::string name;
  std::string prompt;
};

// Every LLM provider in catalogue order.
const std::vector<LLMProviderInfo>& LLM_PROVIDERS();
// The entry of a provider key, or nullptr when the catalogue does not hold it.
const LLMProviderInfo* find_llm_provider(std::string_view key);
// The member of a provider key, or nullopt for a string that is no key.
std::optional<LLMProvider> llm_provider_from_key(std::string_view key);
// The key string of a member ("groq" for GROQ).
std::string llm_provider_key(LLMProvider provider);
// Whether the provider is reached at an address the user gives; false for a key the catalogue
// does not hold.
bool llm_provider_has_custom_endpoint(std::string_view key);

// The built-in prompt sets, in list order.
const std::vector<Prompt>& DEFAULT_PROMPTS_JA();
const std::vector<Prompt>& DEFAULT_PROMPTS_EN();

// The default prompt set for an interface language ("ja": Japanese, anything else: English)
// as a new JSON array of {"name", "prompt"} objects that the caller may change.
Json get_default_prompts(std::string_view language = "ja");

}  // namespace voxlark
