/*
 * Sends a text and an instruction prompt to a chat-completion endpoint and turns the reply into an
 * LLMResult. _load copies the settings into members, at construction and again on reload_config,
 * and format_text works from those copies, so a changed setting takes effect only after a reload.
 * format_text checks its input, builds the JSON request, posts it through http_ and sorts out
 * transport failures itself. An HTTP answer of whatever status goes on to read_llm_answer, which
 * uses no service state.
 */
#include "core/llm_service.h"

#include <cctype>
#include <chrono>
#include <stdexcept>

#include "base/json.h"
#include "base/logging.h"
#include "core/outside_text.h"
#include "core/transcription.h"
#include "utils/config_manager.h"

namespace voxlark {

namespace {

std::shared_ptr<spdlog::logger> log() { return get_logger(APP_LOGGER_NAME); }

long long elapsed_ms(std::chrono::steady_clock::time_point since) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - since).count();
}

// A missing member, a non-string value or a non-object parent gives an empty string, because
// get<std::string>() on another JSON type would throw.
std::string string_member(const Json& object, const char* name) {
  if (!object.is_object()) return {};
  auto it = object.find(name);
  return (it != object.end() && it->is_string()) ? it->get<std::string>() : std::string();
}

// OpenAI's reasoning models (the o1, o3 and gpt-5 families, also behind a "vendor/" prefix as
// compatible services name them) refuse "max_tokens" and every temperature but their default.
bool is_reasoning_model(std::string_view model) {
  // Cuts at the last slash, so "vendor/o3-mini" is compared as "o3-mini".
  if (const auto slash = model.rfind('/'); slash != std::string_view::npos) model.remove_prefix(slash + 1);
  std::string name(model);
  for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  for (const std::string_view family : {"o1", "o3", "gpt-5"}) {
    if (name.size() < family.size() || name.compare(0, family.size(), family) != 0) continue;
    // The family name must be the whole name or be followed by "-" or ".": "o1-mini" and "gpt-5.1"
    // match, while "o10" does not.
    if (name.size() == family.size() || name[family.size()] == '-' || name[family.size()] == '.') return true;
  }
  return false;
}

}  // namespace

LLMService::LLMService(std::shared_ptr<ConfigManager> config) : config_(std::move(config)) { _load(); }

void LLMService::reload_config() { _load(); }

void LLMService::_load() {
  // Without a config the members keep the values they have.
  if (!config_) return;
  const std::string key = config_->get(settings::llm::provider);
  provider = llm_provider_from_key(key).value_or(LLMProvider::OPENAI);

  // The settings are looked up under the key as stored, even when it names no provider.
  Json all = config_->get(settings::llm::provider_settings);
  Json settings = Json::object();
  if (all.is_object()) {
    if (auto it = all.find(key); it != all.end() && it->is_object()) settings = *it;
  }
  // The two sources are not mixed: once the provider has a non-empty settings object, a key
  // missing there leaves api_key empty even if the general setting holds one. An absent or empty
  // object selects the general settings.
  if (!settings.empty()) {
    api_key = string_member(settings, "api_key");
    const auto stored = settings.find("model");
    // The default model replaces a missing or non-string entry; a stored empty string is kept.
    model = (stored != settings.end() && stored->is_string()) ? stored->get<std::string>() : "gpt-4o-mini";
    if (llm_provider_has_custom_endpoint(key)) {
      custom_endpoint = string_member(settings, "endpoint");
      custom_name = string_member(settings, "name");
    } else {
      // The members survive a reload, so values from a previously selected custom provider have to
      // be dropped here.
      custom_endpoint.clear();
      custom_name.clear();
    }
  } else {
    api_key = config_->get(settings::llm::api_key);
    model = config_->get(settings::llm::model);
    custom_endpoint = config_->get(settings::llm::custom_endpoint);
    custom_name = config_->get(settings::llm::custom_name);
  }
}

std::string LLMService::_get_endpoint() const {
  // A custom provider without an endpoint of its own falls back to the provider table, and a
  // provider missing from the table gives an empty URL.
  if (provider == LLMProvider::CUSTOM && !custom_endpoint.empty()) return custom_endpoint;
  const LLMProviderInfo* info = find_llm_provider(llm_provider_key(provider));
  return info ? info->endpoint : std::string();
}

std::string LLMService::get_provider_name() const {
  if (provider == LLMProvider::CUSTOM && !custom_name.empty()) return custom_name;
  const LLMProviderInfo* info = find_llm_provider(llm_provider_key(provider));
  return info ? info->name : std::string("Unknown");
}

LLMResult LLMService::format_text(const std::string& text, const std::string& prompt, double timeout_s,
                                  const std::atomic<bool>* abort) {
  const auto started = std::chrono::steady_clock::now();
  LLMResult result;
  result.provider = llm_provider_key(provider);
  if (api_key.empty()) {
    result.error = "LLM API key not configured";
    return result;
  }
  if (trim_text(text).empty()) {
    result.error = "No text to format";
    return result;
  }

  // LLM and server texts enter the program here: errors are cleaned and capped before they
  // are logged or returned, replies lose their control characters.
  auto fail = [&](const std::string& logged_prefix, const std::string& error) {
    result.success = false;
    result.text.clear();
    result.error = clean_error_text(error);
    log()->error("{}{}", logged_prefix, result.error);
    return result;
  };

  try {
    const std::string url = _get_endpoint();
    log()->info("Sending to LLM [{}]: {} chars", result.provider, count_code_points(text));
    log()->debug("Endpoint: {}, Model: {}", url, model);

    Json body = Json::object();
    body["model"] = model;
    body["messages"] =
        Json::array({Json{{"role", "system"}, {"content", prompt}}, Json{{"role", "user"}, {"content", text}}});
    if (is_reasoning_model(model)) {
      body["max_completion_tokens"] = 4096;
    } else {
      body["temperature"] = 0.3;
      body["max_tokens"] = 4096;
    }

    // The flag is installed for this one request and removed once it returns, since the client
    // keeps only a pointer and the flag may not outlive this call.
    http_.set_abort_flag(abort);
    // With the replace handler, invalid UTF-8 in the text or prompt becomes U+FFFD; the default
    // handler would throw and no request would be sent.
    const HttpResponse response =
        http_.post_json(url, {{"Authorization", "Bearer " + api_key}, {"Content-Type", "application/json"}},
                        body.dump(-1, ' ', false, Json::error_handler_t::replace), timeout_s);
    http_.set_abort_flag(nullptr);
    result.duration_ms = elapsed_ms(started);

    // None only means that an answer arrived: a 401 or a 3xx also passes here and becomes an error
    // in read_llm_answer.
    switch (response.error_kind) {
      case HttpErrorKind::None:
        break;
      case HttpErrorKind::Timeout:
        log()->error("LLM API timeout");
        result.error = "Request timeout";
        return result;
      case HttpErrorKind::Cancelled:
        log()->info("LLM request cancelled");
        result.error = "Formatting cancelled";
        return result;
      case HttpErrorKind::Connection:
        log()->error("LLM API connection error: {}", clean_error_text(response.error));
        result.error = "Connection error";
        return result;
      default:
        return fail("LLM API error: ", response.error);
    }

    LLMResult answer = read_llm_answer(response.status, response.body);
    answer.duration_ms = result.duration_ms;
    answer.provider = result.provider;
    // This text must stay identical to the one set in read_llm_answer: it separates a readable but
    // empty reply, which still reports the model, from real API errors, which do not.
    if (answer.success || answer.error == "Empty response from LLM") answer.model = model;
    if (answer.success) {
      log()->info("LLM formatting successful: {} chars in {}ms", count_code_points(answer.text), answer.duration_ms);
    } else if (answer.error != "Empty response from LLM") {
      log()->error("LLM API error: {}", answer.error);
    }
    return answer;
  } catch (const std::exception& e) {
    result.model.clear();
    // Measured again because the exception may have come before the duration was stored.
    result.duration_ms = elapsed_ms(started);
    return fail("LLM API error: ", e.what());
  }
}

LLMResult read_llm_answer(long status, std::string_view body_text) {
  LLMResult result;
  if (status != 200) {
    // Fallback text: a 500 with {"error":"busy"} stays "API error: 500", while
    // {"error":{"message":"busy"}} gives "busy".
    std::string error_msg = "API error: " + std::to_string(status);
    try {
      const Json err = parse_outside_json(body_text);
      if (err.is_object() && err.contains("error") && err["error"].is_object() && err["error"].contains("message")) {
        const Json& message = err["error"]["message"];
        error_msg = message.is_string() ? message.get<std::string>() : message.dump();
      }
    } catch (const std::exception&) {
      // A body that is not JSON keeps the status text.
    }
    result.error = clean_error_text(error_msg);
    return result;
  }
  try {
    const Json reply = parse_outside_json(body_text);
    if (!reply.is_object()) throw std::runtime_error("unexpected response: not a JSON object");
    std::string content;
    // A missing level leaves content empty, so {"choices":[]} ends as an empty response; a content
    // that is present but not a string, null included, is reported as unexpected.
    if (auto choices = reply.find("choices"); choices != reply.end() && choices->is_array() && !choices->empty()) {
      const Json& first = (*choices)[0];
      if (first.is_object()) {
        if (auto message = first.find("message"); message != first.end() && message->is_object()) {
          if (auto c = message->find("content"); c != message->end()) {
            if (!c->is_string()) throw std::runtime_error("unexpected response: message content is not text");
            content = c->get<std::string>();
          }
        }
      }
    }
    // Cleaning comes before the emptiness check, so a reply with nothing left after it counts as
    // empty.
    result.text = trim_text(clean_outside_text(content));
    if (result.text.empty()) {
      result.error = "Empty response from LLM";
      return result;
    }
    result.success = true;
  } catch (const std::exception& e) {
    result.error = clean_error_text(e.what());
  }
  return result;
}

// Runs the normal request path with the loaded settings; any non-empty reply counts as success, as
// its wording is not compared.
LLMResult LLMService::test_connection() {
  return format_text("Hello, this is a test.", "Reply with 'Connection successful!' only.");
}

}  // namespace voxlark
