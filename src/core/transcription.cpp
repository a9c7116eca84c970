/*
 * Sends a recording to the configured speech-to-text provider and turns the answer, or whatever
 * went wrong, into one result structure. Settings come from the config at construction and can be
 * overridden one by one through configure(). For each request the helper methods derive address,
 * headers, model and prompt from those settings, so provider differences stay mostly in their
 * switches. transcribe() checks the file and the Azure names first, posts the form, and leaves the
 * HTTP answer to read_transcription_answer(), while offline transcription branches off before any
 * of this. test_connection() tries the same settings without a real dictation.
 */
#include "core/transcription.h"

#include <algorithm>
#include <filesystem>
#include <system_error>

#include <QList>
#include <QString>
#include <QTemporaryDir>

#include "base/json.h"
#include "base/logging.h"
#include "base/paths.h"
#include "base/wav.h"
#include "build_settings.h"
#include "core/outside_text.h"
#include "utils/config_manager.h"
#include "utils/dictionary.h"

namespace voxlark {

namespace {

std::shared_ptr<spdlog::logger> log() { return get_logger(APP_LOGGER_NAME); }

long long elapsed_ms(std::chrono::steady_clock::time_point since) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - since).count();
}

std::string https(const char* host) { return std::string("https://") + host; }

// The host part of a base URL ("https://api.openai.com" -> "api.openai.com").
std::string host_of(const std::string& base) {
  // Without a scheme the search starts at the beginning, and without a slash the rest is kept
  // whole. A port stays part of the result.
  std::string rest = base;
  if (const auto scheme = rest.find("://"); scheme != std::string::npos) rest = rest.substr(scheme + 3);
  return rest.substr(0, rest.find('/'));
}

std::string file_name_of(const std::string& path) { return path_to_utf8(utf8_to_path(path).filename()); }

// An address as the log shows it: without the query and fragment (a custom endpoint may carry
// a token there) and without a user name or password before the host.
std::string endpoint_for_log(const std::string& endpoint) {
  std::string shown = endpoint.substr(0, endpoint.find_first_of("?#"));
  const auto scheme = shown.find("://");
  const auto authority = scheme == std::string::npos ? 0 : scheme + 3;
  const auto host_end = shown.find('/', authority);
  const auto at = shown.rfind('@', host_end == std::string::npos ? std::string::npos : host_end);
  if (at != std::string::npos && at >= authority) shown.erase(authority, at + 1 - authority);
  return shown;
}

// What is missing for an Azure request, or empty when both names are set.
std::string azure_missing(const std::string& resource, const std::string& deployment) {
  if (resource.empty() && deployment.empty()) return "Azure resource and deployment names are required";
  if (resource.empty()) return "Azure resource name is required";
  if (deployment.empty()) return "Azure deployment name is required";
  return {};
}

// Why the Azure settings cannot make a request address, or empty when they can.
std::string azure_problem(const std::string& resource, const std::string& deployment) {
  if (std::string missing = azure_missing(resource, deployment); !missing.empty()) return missing;
  if (!is_valid_azure_resource(resource)) return invalid_azure_resource_error(resource);
  return {};
}

// Longest language name taken from a provider's answer.
constexpr std::size_t MAX_LANGUAGE_CHARS = 64;

// Provider texts enter the program here: control characters go, error texts are capped.
TranscriptionResult cleaned(TranscriptionResult result) {
  // Trimming comes after the cleaning, so blanks that end up at either end once other characters
  // are removed go as well.
  result.text = trim_text(clean_outside_text(result.text));
  result.error = clean_error_text(result.error);
  result.reason = clean_error_text(result.reason);
  result.language = clean_error_text(result.language, MAX_LANGUAGE_CHARS);
  return result;
}

// Translates the HTTP layer's reason into the one callers of the service see; a kind without a
// counterpart becomes Other.
TranscriptionFailure connection_failure(HttpConnectionFailure failure) {
  switch (failure) {
    case HttpConnectionFailure::Unreachable:
      return TranscriptionFailure::Unreachable;
    case HttpConnectionFailure::Secure:
      return TranscriptionFailure::SecureConnection;
    case HttpConnectionFailure::Lost:
      return TranscriptionFailure::ConnectionLost;
    default:
      return TranscriptionFailure::Other;
  }
}

}  // namespace

// The name becomes the first label of a host name, and a DNS label holds at most 63 characters. A
// '.', '/' or '@' in it would change which host the address names, so "my-res" passes and "a.b"
// does not. The empty test must stay first, because front() and back() on an empty view are
// undefined. The ranges are spelled out to keep the test to ASCII, whatever the locale.
bool is_valid_azure_resource(std::string_view name) {
  if (name.empty() || name.size() > 63 || name.front() == '-' || name.back() == '-') return false;
  return std::all_of(name.begin(), name.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-';
  });
}

std::string invalid_azure_resource_error(const std::string& name) {
  return "Invalid Azure resource name '" + name +
         "': use only letters, digits and hyphens (not first or last), at most 63 characters";
}

// Going through QString makes the trimming cover Unicode white space too, not just ASCII blanks.
// Bytes that are not valid UTF-8 come back as replacement characters.
std::string trim_text(const std::string& text) { return QString::fromStdString(text).trimmed().toStdString(); }

// Counts characters rather than bytes: an emoji of four UTF-8 bytes, which is two UTF-16 units in
// the QString, counts as one after toUcs4().
long long count_code_points(const std::string& text) {
  return static_cast<long long>(QString::fromStdString(text).toUcs4().size());
}

const std::string& ProviderHosts::base_url(APIProvider provider) const {
  // The method returns a reference, so the empty string for providers without a base URL has to
  // outlive the call. The other references are valid as long as this object is.
  static const std::string none;
  switch (provider) {
    case APIProvider::OPENAI:
      return openai;
    case APIProvider::GROQ:
      return groq;
    case APIProvider::OPENROUTER:
      return openrouter;
    case APIProvider::SAKURA:
      return sakura;
    default:
      return none;
  }
}

ProviderHosts ProviderHosts::defaults() {
  // The values are assigned by position, so their order has to follow the members. The last one is
  // a bare domain without a scheme, because _get_endpoint() appends it directly to the resource
  // name.
  return {https(build::OPENAI_HOST), https(build::GROQ_HOST), https(build::OPENROUTER_HOST), https(build::SAKURA_HOST),
          build::AZURE_DOMAIN};
}

TranscriptionService::TranscriptionService(std::shared_ptr<ConfigManager> config, ProviderHosts hosts)
    : hosts_(std::move(hosts)) {
  // Set before the null check, so a service built without a config still has an address to work
  // with; configure() can then supply the rest.
  endpoint_ = hosts_.openai + "/v1/audio/transcriptions";
  if (!config) return;
  const std::string key = config->get(settings::api::provider);
  // A provider key that is not recognised falls back to OpenAI here, whereas configure() keeps the
  // provider it already has.
  provider_ = provider_from_key(key).value_or(APIProvider::OPENAI);
  api_key_ = config->get_api_key();
  if (provider_ == APIProvider::CUSTOM) endpoint_ = config->get(settings::api::custom_endpoint);
  model_ = config->get_model();
  language_ = config->get(settings::transcription::language);
  prompt_ = config->get(settings::transcription::prompt);
  azure_resource_ = config->get(settings::api::azure_resource);
  azure_deployment_ = config->get(settings::api::azure_deployment);
  azure_api_version_ = config->get(settings::api::azure_api_version);
  local_host_ = config->get(settings::api::local_host);
  local_port_ = static_cast<int>(config->get(settings::api::local_port, 1, 65535));
  custom_supports_prompt_ = config->get(settings::api::custom_supports_prompt);
}

// Only members that are present change anything. A present but empty string does overwrite its
// setting, except for the provider, where empty means no change. An unknown provider is logged and
// skipped, and the remaining members are still applied.
void TranscriptionService::configure(const TranscriptionConfig& s) {
  if (s.provider && !s.provider->empty()) {
    if (auto p = provider_from_key(*s.provider)) {
      provider_ = *p;
    } else {
      log()->warn("Unknown provider: {}", *s.provider);
    }
  }
  if (s.api_key) api_key_ = *s.api_key;
  if (s.endpoint) endpoint_ = *s.endpoint;
  if (s.model) model_ = *s.model;
  if (s.language) language_ = *s.language;
  if (s.prompt) prompt_ = *s.prompt;
  if (s.azure_resource) azure_resource_ = *s.azure_resource;
  if (s.azure_deployment) azure_deployment_ = *s.azure_deployment;
  if (s.azure_api_version) azure_api_version_ = *s.azure_api_version;
  if (s.local_host) local_host_ = *s.local_host;
  if (s.local_port) local_port_ = *s.local_port;
}

// The stored endpoint matters only for some providers: Groq, OpenRouter, Sakura and the local
// server get an address built from their host settings and ignore it, while a custom provider uses
// it exactly as entered.
std::string TranscriptionService::_get_endpoint() const {
  switch (provider_) {
    case APIProvider::OPENAI:
      if (!endpoint_.empty() && endpoint_.find(host_of(hosts_.openai)) != std::string::npos) return endpoint_;
      return hosts_.openai + "/v1/audio/transcriptions";
    case APIProvider::AZURE:
      // A resource name that is no DNS label gives no address at all, never another host.
      if (!azure_resource_.empty() && !azure_deployment_.empty()) {
        if (!is_valid_azure_resource(azure_resource_)) return {};
        return "https://" + azure_resource_ + hosts_.azure_domain + "/openai/deployments/" + azure_deployment_ +
               "/audio/transcriptions?api-version=" + azure_api_version_;
      }
      // Reached only when one of the two names is empty; transcribe() has already refused that
      // case, so it does not send a recording here.
      return endpoint_;
    case APIProvider::GROQ:
      return hosts_.groq + "/openai/v1/audio/transcriptions";
    case APIProvider::OPENROUTER:
      return hosts_.openrouter + "/api/v1/audio/transcriptions";
    case APIProvider::SAKURA:
      return hosts_.sakura + "/v1/audio/transcriptions";
    case APIProvider::LOCAL:
      return "http://" + local_host_ + ":" + std::to_string(local_port_) + "/v1/audio/transcriptions";
    default:
      return endpoint_;
  }
}

// test_connection() uses these headers too, so a test authenticates the way a dictation does.
// Azure takes the key in a header of its own instead of a bearer token, and the local server is
// sent no key.
HttpHeaders TranscriptionService::_get_headers() const {
  switch (provider_) {
    case APIProvider::AZURE:
      return {{"api-key", api_key_}};
    case APIProvider::OPENROUTER:
      return {{"Authorization", "Bearer " + api_key_}, {"HTTP-Referer", build::WEBSITE_URL}, {"X-Title", "Voxlark"}};
    case APIProvider::LOCAL:
      return {};
    default:
      return {{"Authorization", "Bearer " + api_key_}};
  }
}

std::string TranscriptionService::_get_model() const {
  switch (provider_) {
    case APIProvider::GROQ:
      // "whisper-1" and "whisper" are the fallback names of other cases in this switch. Mapping
      // them to this provider's own name lets a model setting kept from another provider still
      // work; other names pass unchanged.
      return (model_ == "whisper-1" || model_ == "whisper") ? "whisper-large-v3" : model_;
    case APIProvider::OPENROUTER:
      return (model_ == "whisper-1" || model_ == "whisper") ? "openai/whisper-1" : model_;
    case APIProvider::AZURE:
      return model_.empty() ? "whisper" : model_;
    case APIProvider::SAKURA:
      // The model setting is ignored for this provider; the name is fixed.
      return "whisper-large-v3-turbo";
    default:
      return model_.empty() ? "whisper-1" : model_;
  }
}

std::string TranscriptionService::_compose_prompt(const std::string& base) const {
  return _compose_prompt(base, std::nullopt);
}

std::string TranscriptionService::_compose_prompt(const std::string& base,
                                                  const std::optional<std::string>& dictionary_text) const {
  std::string words;
  // A given text replaces the dictionary lookup even when it is empty, so a caller can pass "" to
  // leave the dictionary words out. With base "Meeting notes" and words "Voxlark Qt" the prompt is
  // "Meeting notes Voxlark Qt"; if either part is empty the other stands alone, without a stray
  // blank.
  if (dictionary_text) {
    words = *dictionary_text;
  } else if (auto dictionary = get_dictionary()) {
    words = dictionary->get_prompt_text();
  }
  if (words.empty()) return base;
  return base.empty() ? words : base + " " + words;
}

// Problems with the file, the settings, the connection or the answer are reported in the returned
// result, and exceptions raised while building or sending the request are caught and turned into
// one as well. The order matters: the checks that need no network come before anything is sent.
TranscriptionResult TranscriptionService::transcribe(const std::string& audio_file_path,
                                                     const std::string& custom_prompt,
                                                     const TranscribeControl& control) {
  const auto started = std::chrono::steady_clock::now();
  const std::string provider_name = provider_key(provider_);
  TranscriptionResult result;
  result.provider = provider_name;

  std::error_code ec;
  const auto path = utf8_to_path(audio_file_path);
  // The error_code overload does not throw; a missing path, a folder or an unreadable location all
  // give false and end here.
  if (!std::filesystem::is_regular_file(path, ec)) {
    result.error = "Audio file not found: " + audio_file_path;
    result.failure = TranscriptionFailure::Other;
    result.reason = result.error;
    return result;
  }
  const auto file_size = std::filesystem::file_size(path, ec);
  // The size query can still fail after the check above, for example when the file is deleted in
  // between.
  if (ec) {
    result.error = "Transcription error: " + ec.message();
    result.failure = TranscriptionFailure::Other;
    result.reason = ec.message();
    result.duration_ms = elapsed_ms(started);
    return result;
  }
  // A small file is only worth a warning; it is still sent.
  if (file_size < 1024) log()->warn("Audio file is very small: {} bytes", file_size);
  log()->info("Transcribing: {} ({:.1f} KB)", audio_file_path, static_cast<double>(file_size) / 1024.0);
  log()->info("Provider: {}, Model: {}", provider_name, _get_model());

  // Offline work needs no address, key or form fields, so it leaves before they are built. Its
  // result gets the same cleaning as a provider's answer.
  if (provider_ == APIProvider::OFFLINE) return cleaned(_transcribe_offline(audio_file_path, started, control));

  // Every failure below is cleaned and capped before it is logged and returned.
  auto fail = [&](TranscriptionFailure failure, const std::string& error, const std::string& reason) {
    result.success = false;
    result.text.clear();
    result.error = clean_error_text(error);
    result.failure = failure;
    result.reason = clean_error_text(reason);
    log()->error("{}", result.error);
    return result;
  };

  // Without both names, or with a resource name that could point elsewhere, there is no Azure
  // address: nothing (key or recording) is sent anywhere.
  if (provider_ == APIProvider::AZURE) {
    if (const std::string problem = azure_problem(azure_resource_, azure_deployment_); !problem.empty()) {
      result.duration_ms = elapsed_ms(started);
      return fail(TranscriptionFailure::Other, problem, problem);
    }
  }

  try {
    const std::string endpoint = _get_endpoint();
    const HttpHeaders headers = _get_headers();
    const std::string model = _get_model();
    // A prompt passed with the call replaces the configured one rather than adding to it; the
    // dictionary words are then appended to whichever was chosen.
    const std::string prompt = _compose_prompt(custom_prompt.empty() ? prompt_ : custom_prompt, control.dictionary_text);

    std::vector<MultipartField> fields;
    fields.push_back({"model", model});
    if (provider_ != APIProvider::SAKURA) fields.push_back({"response_format", "json"});
    // "auto" is a setting of this program, not a language code, so the field is left out and the
    // provider detects the language itself.
    if (!language_.empty() && language_ != "auto") fields.push_back({"language", language_});
    // Sakura is sent no prompt, a custom endpoint only when its setting says it takes one, and the
    // others get it whenever it is not empty.
    const bool takes_prompt = provider_ == APIProvider::SAKURA   ? false
                              : provider_ == APIProvider::CUSTOM ? custom_supports_prompt_
                                                                 : true;
    if (!prompt.empty() && takes_prompt) fields.push_back({"prompt", prompt});

    Json data = Json::object();
    // This JSON copy exists only for the debug line; the request itself is sent from the fields.
    // The replace handler matters because dump() otherwise throws on invalid UTF-8, and a log line
    // would then end the transcription.
    for (const auto& f : fields) data[f.name] = f.value;
    log()->debug("Request endpoint: {}", endpoint_for_log(endpoint));
    log()->debug("Request data: {}", data.dump(-1, ' ', false, Json::error_handler_t::replace));
    log()->info("Using endpoint: {}, model: {}", endpoint_for_log(endpoint), model);

    http_.set_abort_flag(control.abort);
    const HttpResponse response = http_.post_multipart(
        endpoint, headers, fields, {"file", file_name_of(audio_file_path), "audio/wav", path}, request_timeout_s_);
    // The same HTTP client also serves test_connection(), so the caller's flag is detached once
    // its request has returned.
    http_.set_abort_flag(nullptr);
    result.duration_ms = elapsed_ms(started);

    // Only transport failures are sorted out here. A response with an error status, such as 500,
    // counts as None and goes on to be read below.
    switch (response.error_kind) {
      case HttpErrorKind::None:
        break;
      case HttpErrorKind::Timeout:
        return fail(TranscriptionFailure::TimedOut, "Request timed out. Please try again.", response.error);
      case HttpErrorKind::Cancelled:
        return fail(TranscriptionFailure::Cancelled, "Transcription cancelled", response.error);
      case HttpErrorKind::Connection:
        return fail(connection_failure(response.connection_failure), "Connection error: " + response.error,
                    response.error);
      default:
        return fail(TranscriptionFailure::Other, "Transcription error: " + response.error, response.error);
    }

    if (response.status == 200) {
      // The transcript itself stays out of the log at the usual level.
      log()->info("API Response: status {}, {} bytes", response.status, response.body.size());
    }
    TranscriptionResult answer = read_transcription_answer(response.status, response.body, language_);
    // The answer is a fresh result that knows nothing of this request, so duration and provider
    // are carried over by hand.
    answer.duration_ms = result.duration_ms;
    answer.provider = result.provider;
    if (!answer.success) {
      log()->error("{}", answer.error);
      return answer;
    }
    log()->debug("API Response text: {}", answer.text);
    log()->info("Transcription successful: {} chars in {}ms", count_code_points(answer.text), answer.duration_ms);
    return answer;
  } catch (const std::exception& e) {
    // Measured again because the exception may have come before the duration was first set.
    result.duration_ms = elapsed_ms(started);
    return fail(TranscriptionFailure::Other, std::string("Transcription error: ") + e.what(), e.what());
  }
}

// Depends only on its arguments, not on the service's state. Both branches end in cleaned(), so
// the provider's text does not leave here raw.
TranscriptionResult read_transcription_answer(long status, std::string_view body_text,
                                              const std::string& configured_language) {
  TranscriptionResult result;
  if (status == 200) {
    try {
      const Json body = parse_outside_json(body_text);
      // Thrown to reach the handler below, which reports any body of the wrong shape as
      // UnreadableAnswer.
      if (!body.is_object()) throw std::runtime_error("response is not a JSON object");
      std::string text;
      // A missing "text" member counts as success with an empty transcript, so "{}" is a valid
      // answer, while a member of another type, such as null, is an error.
      if (body.contains("text")) {
        if (!body["text"].is_string()) throw std::runtime_error("response member \"text\" is not a string");
        text = body["text"].get<std::string>();
      }
      // Without a usable language in the answer the configured one is reported, which may be
      // "auto" or empty. A value that is not a string is kept as its JSON text.
      if (body.contains("language") && !body["language"].is_null()) {
        result.language = body["language"].is_string() ? body["language"].get<std::string>() : body["language"].dump();
      } else {
        result.language = configured_language;
      }
      result.text = text;
      // Set last, after everything in this block that can throw while the body is read.
      result.success = true;
    } catch (const std::exception& e) {
      result.error = std::string("Transcription error: ") + e.what();
      result.failure = TranscriptionFailure::UnreadableAnswer;
      result.status = status;
      result.reason = e.what();
    }
    return cleaned(std::move(result));
  }

  // Any other status, 2xx and 3xx included, is an error; its text comes from the body.
  std::string error_text(body_text);
  try {
    const Json body = parse_outside_json(body_text);
    if (body.is_object() && body.contains("error") && body["error"].is_object()) {
      const Json& err = body["error"];
      if (err.contains("message")) {
        error_text = err["message"].is_string() ? err["message"].get<std::string>() : err["message"].dump();
      } else {
        error_text = err.dump(-1, ' ', false, Json::error_handler_t::replace);
      }
    }
  } catch (const std::exception&) {
    // Not JSON (or too deep to read): the raw body is the error text.
  }
  result.error = "API Error (" + std::to_string(status) + "): " + error_text;
  // 401 and 403 are set apart so that a caller can tell a key problem from other provider errors.
  result.failure =
      status == 401 || status == 403 ? TranscriptionFailure::KeyRejected : TranscriptionFailure::ProviderError;
  result.status = status;
  result.reason = error_text;
  return cleaned(std::move(result));
}

// The provider's table entry decides what kind of test runs. A case returns as soon as it has a
// verdict and breaks only when its request got no HTTP answer, which leaves the explanation to the
// second switch. That is why the response is declared outside the cases.
std::pair<bool, std::string> TranscriptionService::test_connection() {
  try {
    const ProviderInfo& info = provider_info(provider_);
    HttpResponse response;
    switch (info.connection_test) {
      case ConnectionTest::OfflineFiles:
        return _test_offline();
      case ConnectionTest::AzureNames:
        if (azure_resource_.empty() || azure_deployment_.empty()) {
          return {false, "Azure resource and deployment names are required"};
        }
        if (!is_valid_azure_resource(azure_resource_)) {
          return {false, clean_error_text(invalid_azure_resource_error(azure_resource_))};
        }
        return {true, "Azure configuration looks valid"};
      case ConnectionTest::SettingsOnly:
        return {true, "Configuration saved"};
      case ConnectionTest::TestRecording: {
        if (endpoint_.empty()) return {false, "Enter the endpoint URL first"};
        // The endpoint only takes recordings: it gets a short silent one, as a dictation would.
        QTemporaryDir folder;
        if (!folder.isValid()) return {false, "Error: no temporary folder for the test recording"};
        const std::filesystem::path clip =
            std::filesystem::path(folder.path().toStdU16String()) / "connection_test.wav";
        // Two zero bytes make one silent 16-bit sample, hence the factor 2; at 16000 Hz, 1600
        // samples would be 3200 bytes and last 0.1 s.
        wav::write_file(clip, std::string(CUSTOM_PROBE_SAMPLES * 2, '\0'), 16000, 1);
        response =
            http_.post_multipart(endpoint_, _get_headers(), {{"model", _get_model()}, {"response_format", "json"}},
                                 {"file", "connection_test.wav", "audio/wav", clip}, MODELS_PROBE_TIMEOUT_S);
        if (response.ok()) {
          if (response.status == 200) return {true, "Custom endpoint accepted a test recording"};
          if (response.status == 401) return {false, "Invalid API key"};
          return {false, "API error: " + std::to_string(response.status)};
        }
        break;
      }
      case ConnectionTest::LocalServer: {
        const std::string base = "http://" + local_host_ + ":" + std::to_string(local_port_);
        const HttpResponse health = http_.get(base + "/health", {}, LOCAL_PROBE_TIMEOUT_S);
        if (health.ok() && health.status == 200) return {true, "Local server is running"};
        // Not every server offers /health, so the root is tried next. There any HTTP answer will
        // do, even 404, since it shows that something is listening on the port.
        response = http_.get(base + "/", {}, LOCAL_PROBE_TIMEOUT_S);
        if (response.ok()) return {true, "Local server is reachable"};
        break;
      }
      case ConnectionTest::ModelsListing:
        response = http_.get(hosts_.base_url(provider_) + info.models_path, _get_headers(), MODELS_PROBE_TIMEOUT_S);
        if (response.ok()) {
          // "OpenAI API key is valid", "Groq API key is valid".
          if (response.status == 200) return {true, info.name + " API key is valid"};
          if (response.status == 401) return {false, "Invalid API key"};
          return {false, "API error: " + std::to_string(response.status)};
        }
        break;
    }
    // Reached only after a request without an HTTP answer. Kinds other than a timeout or a
    // connection failure show the client's own error text.
    switch (response.error_kind) {
      case HttpErrorKind::Timeout:
        return {false, "Connection timed out"};
      case HttpErrorKind::Connection:
        return {false, "Could not connect to the server"};
      default:
        return {false, "Error: " + response.error};
    }
  } catch (const std::exception& e) {
    return {false, std::string("Error: ") + e.what()};
  }
}

// Fixed lists, with no request to the provider. The Groq and OpenRouter names are ones that
// _get_model() passes through unchanged.
std::vector<std::string> TranscriptionService::get_available_models() const {
  switch (provider_) {
    case APIProvider::OPENAI:
      return {"whisper-1"};
    case APIProvider::AZURE:
      return {"whisper"};
    case APIProvider::GROQ:
      return {"whisper-large-v3", "whisper-large-v3-turbo", "distil-whisper-large-v3-en"};
    case APIProvider::OPENROUTER:
      return {"openai/whisper-1"};
    case APIProvider::LOCAL:
      return {"default", "base", "small", "medium", "large", "large-v2", "large-v3"};
    case APIProvider::OFFLINE:
      return {"tiny", "base", "small", "medium", "large"};
    default:
      return {"whisper-1"};
  }
}

}  // namespace voxlark
