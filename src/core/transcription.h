// TranscriptionService: turns a recorded WAV file into text through the configured
// speech-to-text provider (one multipart request to an OpenAI-form endpoint, or the offline
// engine). Every outcome comes back as a TranscriptionResult; nothing is thrown to callers.
#pragma once

#include <atomic>
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/http_client.h"
#include "utils/providers.h"

namespace voxlark {

class ConfigManager;

// What kind of failure a TranscriptionResult reports, so that the caller can tell the person
// what to do about it (the error text says the same for the log).
enum class TranscriptionFailure {
  None,              // success
  KeyRejected,       // the provider answered 401 or 403
  Unreachable,       // no connection: name not resolved, refused, no route
  SecureConnection,  // the TLS handshake failed or the server could not be verified
  ConnectionLost,    // the connection broke off during the exchange
  TimedOut,          // no complete answer within the time limit
  ProviderError,     // any other error status; `reason` holds the provider's own message
  UnreadableAnswer,  // status 200, but no transcription in the answer
  Cancelled,         // the caller aborted the request (or ended the offline engine)
  Other,             // settings, the recording file, the offline engine, anything else
};

struct TranscriptionResult {
  bool success = false;
  std::string text;   // recognised text, surrounding white space removed
  std::string error;  // error text when success is false
  TranscriptionFailure failure = TranscriptionFailure::None;
  long status = 0;     // the provider's HTTP status, for KeyRejected and ProviderError
  std::string reason;  // what went wrong, without the context `error` puts around it: the
                       // provider's message, or the underlying description (cleaned, capped)
  long long duration_ms = 0;
  std::string language;  // reported by the provider, else the configured language
  std::string provider;  // provider key
};

// Base URLs (scheme and host, no path) of the hosted providers. The defaults come from the
// build settings; tests hand in loopback addresses.
struct ProviderHosts {
  std::string openai;
  std::string groq;
  std::string openrouter;
  std::string sakura;
  std::string azure_domain;  // appended to the resource name, e.g. ".openai.azure.com"
  static ProviderHosts defaults();
  // The base URL of a hosted provider with a fixed host; empty for the others.
  const std::string& base_url(APIProvider provider) const;
};

// Arguments of TranscriptionService::configure; a field left empty (nullopt) is not changed.
struct TranscriptionConfig {
  std::optional<std::string> provider = std::nullopt;
  std::optional<std::string> api_key = std::nullopt;
  std::optional<std::string> endpoint = std::nullopt;
  std::optional<std::string> model = std::nullopt;
  std::optional<std::string> language = std::nullopt;
  std::optional<std::string> prompt = std::nullopt;
  std::optional<std::string> azure_resource = std::nullopt;
  std::optional<std::string> azure_deployment = std::nullopt;
  std::optional<std::string> azure_api_version = std::nullopt;
  std::optional<std::string> local_host = std::nullopt;
  std::optional<int> local_port = std::nullopt;
};

// What a caller on a thread of its own hands to one transcription.
struct TranscribeControl {
  // The dictionary's prompt text, read beforehand on the thread that owns the dictionary
  // (nullopt: the service reads the process-wide dictionary itself).
  std::optional<std::string> dictionary_text = std::nullopt;
  // Aborts the request (or ends the offline engine) once true; may be set from any thread and
  // must outlive the call. Null: the call runs to its end or its time limit.
  const std::atomic<bool>* abort = nullptr;
};

class TranscriptionService {
 public:
  static constexpr double REQUEST_TIMEOUT_S = 60;
  static constexpr double LOCAL_PROBE_TIMEOUT_S = 5;
  static constexpr double MODELS_PROBE_TIMEOUT_S = 10;
  // Length of the silent recording a Custom endpoint's connection test sends (0.5 s at 16 kHz).
  static constexpr std::size_t CUSTOM_PROBE_SAMPLES = 8000;

  // Without a store the service keeps its defaults (for the dialogs' connection tests).
  explicit TranscriptionService(std::shared_ptr<ConfigManager> config = nullptr,
                                ProviderHosts hosts = ProviderHosts::defaults());

  // Replaces each setting that is given; an unknown provider key is logged and ignored.
  void configure(const TranscriptionConfig& settings);

  // Transcribes the file; a non-empty custom prompt replaces the configured one (HTTP providers).
  TranscriptionResult transcribe(const std::string& audio_file_path, const std::string& custom_prompt = {},
                                 const TranscribeControl& control = {});

  // Checks the current settings; (success, message for display). A Custom endpoint is sent a
  // short silent recording, so the answer shows whether it takes the key and the format.
  std::pair<bool, std::string> test_connection();

  // The model list of the current provider.
  std::vector<std::string> get_available_models() const;

  APIProvider provider() const { return provider_; }
  const std::string& model() const { return model_; }
  const std::string& language() const { return language_; }
  const std::string& prompt() const { return prompt_; }
  const std::string& endpoint() const { return endpoint_; }
  bool custom_supports_prompt() const { return custom_supports_prompt_; }

  // Test seam: the time limit of transcription requests (60 s normally).
  void set_request_timeout(double seconds) { request_timeout_s_ = seconds; }

  // Request pieces, exposed for tests of the per-provider rules.
  std::string _get_endpoint() const;
  HttpHeaders _get_headers() const;
  std::string _get_model() const;
  // The recognition prompt: `base` (custom or configured prompt) plus the dictionary text.
  std::string _compose_prompt(const std::string& base) const;
  // The same with the dictionary's text given (nullopt: read from the dictionary).
  std::string _compose_prompt(const std::string& base, const std::optional<std::string>& dictionary_text) const;

 private:
  TranscriptionResult _transcribe_offline(const std::string& audio_file_path,
                                          std::chrono::steady_clock::time_point started,
                                          const TranscribeControl& control);
  std::pair<bool, std::string> _test_offline();

  ProviderHosts hosts_;
  APIProvider provider_ = APIProvider::OPENAI;
  std::string api_key_;
  std::string endpoint_;
  std::string model_ = "whisper-1";
  std::string language_ = "ja";
  std::string prompt_;
  std::string azure_resource_;
  std::string azure_deployment_;
  std::string azure_api_version_ = "2024-02-01";
  std::string local_host_ = "localhost";
  int local_port_ = 8000;
  bool custom_supports_prompt_ = true;
  double request_timeout_s_ = REQUEST_TIMEOUT_S;
  HttpClient http_;
};

// Reads a provider's answer to a transcription request: status 200 with a JSON object gives
// the text (and the provider's language, else `configured_language`); anything else gives the
// error text of a failure. Texts come back cleaned of control characters, errors capped.
// Never throws; duration and provider are left to the caller.
TranscriptionResult read_transcription_answer(long status, std::string_view body,
                                              const std::string& configured_language);

// True when `name` can stand as the Azure resource name in front of the service domain: one
// DNS label of 1 to 63 ASCII letters, digits and hyphens, neither starting nor ending with a
// hyphen. Anything else (dots, colons, slashes, "?", "@", blanks) could name another host.
bool is_valid_azure_resource(std::string_view name);
// The error for a resource name that is not such a label.
std::string invalid_azure_resource_error(const std::string& name);

// Trims white space (Unicode white space included) from both ends of UTF-8 text.
std::string trim_text(const std::string& text);
// The number of Unicode code points of UTF-8 text.
long long count_code_points(const std::string& text);

}  // namespace voxlark
