// LLMService: rewrites recognised text through a chat-completions endpoint, with the user's
// prompt as the system message. Every outcome comes back as an LLMResult; nothing is thrown.
#pragma once

#include <atomic>
#include <memory>
#include <string>
#include <string_view>

#include "core/http_client.h"
#include "utils/llm_providers.h"

namespace voxlark {

class ConfigManager;

struct LLMResult {
  bool success = false;
  std::string text;   // the reply, surrounding white space removed
  std::string error;  // error text when success is false
  long long duration_ms = 0;
  std::string model;  // set on success and on an empty reply
  std::string provider;
};

class LLMService {
 public:
  static constexpr double DEFAULT_TIMEOUT_S = 60;

  // Without a store the fields keep their defaults (the LLM tab sets them for a test).
  explicit LLMService(std::shared_ptr<ConfigManager> config = nullptr);

  // Loads the fields from the store again; does nothing without a store.
  void reload_config();

  // Sends `text` with `prompt` as the system instruction; `timeout_s` limits the request.
  // `abort` (when given) ends the request once true; it may be set from any thread and must
  // outlive the call (the result's error is then "Formatting cancelled").
  LLMResult format_text(const std::string& text, const std::string& prompt, double timeout_s = DEFAULT_TIMEOUT_S,
                        const std::atomic<bool>* abort = nullptr);

  // One short request with the current fields; any non-empty reply is a success.
  LLMResult test_connection();

  // True when an API key is set (every provider needs one).
  bool is_configured() const { return !api_key.empty(); }
  // The custom name for a named custom provider, else the catalogue name ("Unknown" if none).
  std::string get_provider_name() const;
  std::string get_model_display_name() const { return model; }

  // The request URL for the current fields (empty for a custom provider without endpoint).
  std::string _get_endpoint() const;

  // Public so that the LLM tab can set them for a connection test.
  LLMProvider provider = LLMProvider::OPENAI;
  std::string api_key;
  std::string model = "gpt-4o-mini";
  std::string custom_endpoint;
  std::string custom_name;

 private:
  void _load();

  std::shared_ptr<ConfigManager> config_;
  HttpClient http_;
};

// Reads a chat-completions answer: status 200 with a reply gives success and the reply (control
// characters removed, trimmed); anything else gives the error text (cleaned and capped).
// Never throws; duration, provider and model are left to the caller.
LLMResult read_llm_answer(long status, std::string_view body);

}  // namespace voxlark
