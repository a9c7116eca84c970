// TranscriptionService against loopback provider servers.
#include "base/json.h"
#include "base/logging.h"
#include "base/paths.h"
#include "core/transcription.h"

#include <gtest/gtest.h>

#include "build_settings.h"
#include "core/offline_whisper.h"
#include "core/outside_text.h"
#include "platform/fake/memory_credential_store.h"
#include "support/log_capture.h"
#include "support/loopback_server.h"
#include "support/test_paths.h"
#include "utils/config_manager.h"
#include "utils/dictionary.h"

namespace voxlark {
namespace {

using test::LoopbackServer;
using test::Reply;
using Fields = std::vector<std::pair<std::string, std::string>>;

// Drives TranscriptionService against in-process HTTP servers and checks both sides: the request
// that arrives and the result, error or log line that comes back. Each test gets an in-memory
// credential store, a temporary directory, new config and dictionary managers and a 2048-byte
// recording. Tests reach the service in two ways: service_with writes settings and a key into the
// config manager and builds the service from it, while the others pass a null manager and set
// values with configure. Expected prompts, field lists and log lines are compared exactly, so
// leftover dictionary words or settings would fail unrelated cases.
class Transcription : public ::testing::Test {
 protected:
  void SetUp() override {
    // Installed before init_config, so the in-memory store is already the default when the config
    // manager is created.
    platform::set_default_credential_store(store_);
    config_ = init_config(dir_ / "data");
    dictionary_ = init_dictionary(dir_ / "data");
    // Several tests compare the prompt exactly and one expects an empty prompt, so no word may be
    // left when a test starts.
    dictionary_->clear();
    wav_ = dir_ / "voxlark_recording_temp.wav";
    // These bytes are not a real WAV file. That is enough here because the service uploads the
    // file unchanged and the servers only hand it back for comparison.
    test::spit(wav_, std::string(2048, '\x01'));
  }

  // Hosted providers all point at the loopback server.
  ProviderHosts loopback_hosts() const {
    // The base address has a scheme and port but no path, since the service appends paths such as
    // /openai/v1/audio/transcriptions to it. The last entry differs: it is a domain suffix that
    // goes behind the Azure resource name, so a valid Azure name does not lead to the loopback
    // server.
    const std::string base = server_.url("");
    return {base, base, base, base, ".azure.example"};
  }

  // A service loaded from the store after applying `settings` (dot path -> value).
  std::unique_ptr<TranscriptionService> service_with(const Json& settings, const std::string& key = "sk-test") {
    // Settings a case does not name keep the value config_ already holds. Two calls on the same
    // manager therefore add up, and a caller that wants defaults again has to replace config_
    // first.
    for (const auto& [path, value] : settings.items()) config_->set(path, value, false);
    if (!key.empty()) config_->set_api_key(key);
    return std::make_unique<TranscriptionService>(config_, loopback_hosts());
  }

  std::shared_ptr<platform::MemoryCredentialStore> store_ = std::make_shared<platform::MemoryCredentialStore>();
  // Members are destroyed in reverse order, so the fixture gives up its managers and stops its
  // server before the directory that holds their files goes away.
  test::TempDir dir_;
  std::shared_ptr<ConfigManager> config_;
  std::shared_ptr<DictionaryManager> dictionary_;
  std::filesystem::path wav_;
  LoopbackServer server_;
};

// Each case makes one transcribe call, and its request is compared with the row. The field
// comparison covers order as well as content, so an extra, missing or moved form field fails the
// case.
TEST_F(Transcription, EachProviderSendsItsUrlHeadersAndFields) {
  dictionary_->add("Voxlark");
  const std::string words = dictionary_->get_prompt_text();
  // With an empty dictionary text the prompt expectations below would no longer show that the
  // words are appended.
  ASSERT_FALSE(words.empty());
  const std::string port = std::to_string(server_.port());

  struct Case {
    const char* name;
    Json settings;
    std::string target;
    std::vector<std::pair<std::string, std::optional<std::string>>> headers;  // nullopt: absent
    Fields fields;
  };
  // The rows cover the per-provider rules. Model names are mapped: groq turns whisper-1 into
  // whisper-large-v3 but keeps whisper-large-v3-turbo, openrouter turns whisper into
  // openai/whisper-1, and sakura turns whisper-1 into whisper-large-v3-turbo. A language of "auto"
  // or "" drops the language field, while an unset one gives "ja". A prompt is the configured
  // text, one space, then the dictionary words. The local provider gets no key header although
  // service_with stores a key. Custom endpoints keep their own path and query.
  const std::vector<Case> cases = {
      {"openai",
       {{"api.provider", "openai"}, {"transcription.prompt", "Meeting notes."}},
       "/v1/audio/transcriptions",
       {{"Authorization", "Bearer sk-test"}, {"api-key", std::nullopt}},
       {{"model", "whisper-1"},
        {"response_format", "json"},
        {"language", "ja"},
        {"prompt", "Meeting notes. " + words}}},
      {"groq maps whisper-1",
       {{"api.provider", "groq"}, {"api.models.groq", "whisper-1"}, {"transcription.language", "en"}},
       "/openai/v1/audio/transcriptions",
       {{"Authorization", "Bearer sk-test"}},
       {{"model", "whisper-large-v3"}, {"response_format", "json"}, {"language", "en"}, {"prompt", words}}},
      {"groq keeps other models",
       {{"api.provider", "groq"}, {"api.models.groq", "whisper-large-v3-turbo"}, {"transcription.language", "auto"}},
       "/openai/v1/audio/transcriptions",
       {{"Authorization", "Bearer sk-test"}},
       {{"model", "whisper-large-v3-turbo"}, {"response_format", "json"}, {"prompt", words}}},
      {"openrouter",
       {{"api.provider", "openrouter"}, {"api.models.openrouter", "whisper"}, {"transcription.language", ""}},
       "/api/v1/audio/transcriptions",
       {{"Authorization", "Bearer sk-test"}, {"HTTP-Referer", build::WEBSITE_URL}, {"X-Title", "Voxlark"}},
       {{"model", "openai/whisper-1"}, {"response_format", "json"}, {"prompt", words}}},
      {"sakura never sends response_format or prompt",
       {{"api.provider", "sakura"}, {"api.models.sakura", "whisper-1"}, {"transcription.prompt", "Prompt"}},
       "/v1/audio/transcriptions",
       {{"Authorization", "Bearer sk-test"}},
       {{"model", "whisper-large-v3-turbo"}, {"language", "ja"}}},
      {"local",
       {{"api.provider", "local"},
        {"api.local_host", "127.0.0.1"},
        {"api.local_port", server_.port()},
        {"api.models.local", "small"}},
       "/v1/audio/transcriptions",
       {{"Authorization", std::nullopt}, {"api-key", std::nullopt}},
       {{"model", "small"}, {"response_format", "json"}, {"language", "ja"}, {"prompt", words}}},
      {"custom with the prompt flag off",
       {{"api.provider", "custom"},
        {"api.custom_endpoint", server_.url("/stt/run?mode=fast")},
        {"api.custom_supports_prompt", false},
        {"transcription.prompt", "Prompt"}},
       "/stt/run?mode=fast",
       {{"Authorization", "Bearer sk-test"}},
       {{"model", "whisper-1"}, {"response_format", "json"}, {"language", "ja"}}},
      {"custom with the prompt flag on",
       {{"api.provider", "custom"}, {"api.custom_endpoint", server_.url("/stt")}, {"transcription.prompt", "Prompt"}},
       "/stt",
       {{"Authorization", "Bearer sk-test"}},
       {{"model", "whisper-1"}, {"response_format", "json"}, {"language", "ja"}, {"prompt", "Prompt " + words}}},
  };
  // The empty path makes this the answer for every target in the table. The blanks around hello
  // have to be trimmed from the result.
  server_.set_reply("", Reply::json(200, R"({"text":"  hello  "})"));
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The server is shared by all cases and keeps its requests, so the count taken here is what
    // shows that a case sent exactly one more.
    const size_t before = server_.request_count();
    auto service = service_with(c.settings);
    const TranscriptionResult r = service->transcribe(path_to_utf8(wav_));
    ASSERT_TRUE(r.success) << r.error;
    EXPECT_EQ(r.text, "hello");
    const auto reqs = server_.requests();
    ASSERT_EQ(reqs.size(), before + 1);
    const auto& req = reqs.back();
    EXPECT_EQ(req.method, "POST");
    EXPECT_EQ(req.target, c.target);
    for (const auto& [name, value] : c.headers) EXPECT_EQ(req.header(name), value) << name;
    EXPECT_EQ(req.fields(), c.fields);
    ASSERT_FALSE(req.parts.empty());
    // The recording has to be the last part, after the text fields, and its data must equal the
    // file byte for byte.
    const auto& file = req.parts.back();
    EXPECT_EQ(file.name, "file");
    EXPECT_EQ(file.filename, "voxlark_recording_temp.wav");
    EXPECT_EQ(file.content_type, "audio/wav");
    EXPECT_EQ(file.data, test::slurp(wav_));
    // Starts the next case from default settings in a directory of its own, named after the
    // request count: fresh-0, fresh-1 and so on. Otherwise the "Meeting notes." prompt of the
    // first case would still be set in the groq case, which expects the dictionary words alone.
    // The dictionary stays as it is, so `words` remains valid.
    config_ = init_config(dir_ / ("fresh-" + std::to_string(before)));
  }
}

// Looks only at the addresses that _get_endpoint builds; no request is made. One service is
// reconfigured throughout, so values from earlier configure calls stay in force until they are
// replaced.
TEST_F(Transcription, UrlRulesForHostedProviders) {
  TranscriptionService s(nullptr);  // build-setting hosts
  EXPECT_EQ(s._get_endpoint(), std::string("https://") + build::OPENAI_HOST + "/v1/audio/transcriptions");
  s.configure({.endpoint = "https://proxy.example/v1/audio/transcriptions"});
  EXPECT_EQ(s._get_endpoint(), std::string("https://") + build::OPENAI_HOST + "/v1/audio/transcriptions")
      << "an OpenAI endpoint setting without OpenAI's host is not used";
  // An endpoint setting that does contain OpenAI's host is used as it stands, including its query.
  const std::string own = std::string("https://") + build::OPENAI_HOST + "/v1/audio/transcriptions?x=1";
  s.configure({.endpoint = own});
  EXPECT_EQ(s._get_endpoint(), own);

  s.configure(
      {.provider = "azure", .azure_resource = "my-res", .azure_deployment = "dep", .azure_api_version = "2025-01-01"});
  EXPECT_EQ(s._get_endpoint(), std::string("https://my-res") + build::AZURE_DOMAIN +
                                   "/openai/deployments/dep/audio/transcriptions?api-version=2025-01-01");
  // The resource name becomes part of the host: only a DNS label makes an address.
  for (const std::string& good : std::vector<std::string>{"a", "R2D2", "my-resource-01", std::string(63, 'r')}) {
    // Only the resource changes; the deployment and API version given in the first Azure configure
    // call still apply. The list ends with 63 characters, the longest label allowed, and the
    // 64-character name in the next list must fail.
    s.configure({.azure_resource = good});
    EXPECT_EQ(s._get_endpoint(), "https://" + good + build::AZURE_DOMAIN +
                                     "/openai/deployments/dep/audio/transcriptions?api-version=2025-01-01");
  }
  for (const std::string& bad : std::vector<std::string>{"my res", "evil.example", "127.0.0.1:18443/x?", "-res", "res-",
                                                         "u@host", std::string(64, 'r'), "r\xC3\xA9sum\xC3\xA9"}) {
    SCOPED_TRACE(bad);
    EXPECT_FALSE(is_valid_azure_resource(bad));
    // configure takes the name without complaint, and the refusal comes when the address is built.
    // The validity function and _get_endpoint must therefore agree on every name.
    s.configure({.azure_resource = bad});
    EXPECT_EQ(s._get_endpoint(), "");
  }
  s.configure({.azure_resource = "my-res"});
  s.configure({.provider = "groq"});
  EXPECT_EQ(s._get_endpoint(), std::string("https://") + build::GROQ_HOST + "/openai/v1/audio/transcriptions");
  s.configure({.provider = "openrouter"});
  EXPECT_EQ(s._get_endpoint(), std::string("https://") + build::OPENROUTER_HOST + "/api/v1/audio/transcriptions");
  s.configure({.provider = "sakura"});
  EXPECT_EQ(s._get_endpoint(), std::string("https://") + build::SAKURA_HOST + "/v1/audio/transcriptions");
  // The local provider is addressed over plain http, built from host and port alone.
  s.configure({.provider = "local", .local_host = "box", .local_port = 9001});
  EXPECT_EQ(s._get_endpoint(), "http://box:9001/v1/audio/transcriptions");
}

TEST_F(Transcription, AzureWithoutResourceOrDeploymentSendsNothing) {
  // No Azure address without both names: the key and the recording go nowhere (not to the
  // endpoint setting, not to OpenAI), and the error names what is missing.
  struct Case {
    std::string resource, deployment, error;
  };
  std::vector<Case> cases = {
      {"", "", "Azure resource and deployment names are required"},
      {"", "dep", "Azure resource name is required"},
      {"res", "", "Azure deployment name is required"},
  };
  // A resource name that is no DNS label could name any host (here the loopback server).
  const std::string port = std::to_string(server_.port());
  // Several of these names carry the port of the running loopback server, so an address built from
  // them without the check could reach it and be counted at the end of the test.
  for (const std::string& bad :
       std::vector<std::string>{"127.0.0.1:" + port + "/x?", "127.0.0.1:" + port + "#", "127.0.0.1", "a b",
                                "user:pw@127.0.0.1:" + port, "-res", "res\x1b[2J"}) {
    // The expected text passes through clean_error_text, as the name can hold control characters:
    // the last one contains an escape sequence, and the reported error must equal the cleaned
    // form.
    cases.push_back({bad, "dep", clean_error_text(invalid_azure_resource_error(bad))});
  }
  for (const auto& c : cases) {
    SCOPED_TRACE(c.error);
    // A capture for each case, so the error line of an earlier case cannot satisfy the check of a
    // later one.
    test::LogCapture logs;
    TranscriptionService s(nullptr, loopback_hosts());
    // The endpoint setting is a working loopback address on purpose: if Azure fell back to it, the
    // request count after the loop would no longer be zero.
    s.configure({.provider = "azure",
                 .api_key = "azure-key",
                 .endpoint = server_.url("/v1/audio/transcriptions"),
                 .azure_resource = c.resource,
                 .azure_deployment = c.deployment});
    // The key header is still produced for an incomplete Azure setup. What holds the key back is
    // that transcribe stops before sending.
    EXPECT_EQ(s._get_headers(), (HttpHeaders{{"api-key", "azure-key"}}));
    const TranscriptionResult r = s.transcribe(path_to_utf8(wav_));
    EXPECT_FALSE(r.success);
    EXPECT_EQ(r.error, c.error);
    EXPECT_EQ(r.provider, "azure");
    EXPECT_TRUE(logs.has(spdlog::level::err, c.error));
  }
  EXPECT_EQ(server_.request_count(), 0u);
}

TEST_F(Transcription, TranscriptStaysOutOfTheLogAtInfoLevel) {
  TranscriptionService s(nullptr);
  s.configure({.provider = "custom", .endpoint = server_.url("/t")});
  // This text has 19 characters, the number expected in the success line below.
  const std::string said = "my bank PIN is 4711";
  server_.set_reply("", Reply::json(200, R"({"text":")" + said + R"("})"));
  {
    // The block ends this capture before the debug capture further down begins, so the first
    // transcription is judged by the default level alone.
    test::LogCapture logs;
    ASSERT_TRUE(s.transcribe(path_to_utf8(wav_)).success);
    EXPECT_FALSE(logs.contains("4711")) << logs.text();
    // The logged size is that of the raw response body, not of the transcript: 9 bytes of JSON
    // before the text, 19 of text and 2 after it give 30.
    const std::string size = std::to_string(std::string(R"({"text":")" + said + R"("})").size());
    EXPECT_TRUE(logs.has(spdlog::level::info, "API Response: status 200, " + size + " bytes")) << logs.text();
    EXPECT_TRUE(logs.contains("Transcription successful: 19 chars in "));
  }
  // The same call at debug level does log the transcript, which shows that the level is what keeps
  // it out above.
  test::LogCapture debug{test::LogCapture::AppLevel::debug};
  ASSERT_TRUE(s.transcribe(path_to_utf8(wav_)).success);
  EXPECT_TRUE(debug.has(spdlog::level::debug, "API Response text: " + said)) << debug.text();
}

// A custom endpoint may carry a token in its query or a password before the host: the log
// names the address without them, at every level; the request still goes to the full address.
TEST_F(Transcription, EndpointIsLoggedWithoutQueryOrCredentials) {
  const std::string base = server_.url("");
  const std::string authority = base.substr(base.find("://") + 3);
  const struct {
    const char* name;
    std::string endpoint;
    std::string logged;
    std::string target;  // what the server sees
  } cases[] = {
      {"query", base + "/stt/run?token=s3cret&mode=fast", base + "/stt/run", "/stt/run?token=s3cret&mode=fast"},
      {"fragment", base + "/stt#s3cret", base + "/stt", "/stt"},
      {"credentials", "http://user:s3cret@" + authority + "/stt?key=s3cret", base + "/stt", "/stt?key=s3cret"},
      {"plain", base + "/stt", base + "/stt", "/stt"},
  };
  server_.set_reply("", Reply::json(200, R"({"text":"fine"})"));
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TranscriptionService s(nullptr);
    s.configure({.provider = "custom", .endpoint = c.endpoint});
    // Captured at debug level, since the "Request endpoint" line is written there and the secret
    // must be missing from that level too.
    test::LogCapture logs{test::LogCapture::AppLevel::debug};
    ASSERT_TRUE(s.transcribe(path_to_utf8(wav_)).success);
    EXPECT_TRUE(logs.contains("Using endpoint: " + c.logged + ", model: ")) << logs.text();
    EXPECT_TRUE(logs.has(spdlog::level::debug, "Request endpoint: " + c.logged)) << logs.text();
    EXPECT_FALSE(logs.contains("s3cret")) << logs.text();
    EXPECT_EQ(server_.requests().back().target, c.target);
  }
}

// A field left out of the configure call keeps its value, and an empty string counts as a value
// for model and language. The provider is the exception: an empty or unknown name leaves the
// current one in place, and the unknown one also logs a warning.
TEST_F(Transcription, ConfigureChangesOnlyWhatIsGiven) {
  test::LogCapture logs{test::LogCapture::AppLevel::debug};
  TranscriptionService s(nullptr);
  EXPECT_EQ(s.provider(), APIProvider::OPENAI);
  EXPECT_EQ(s.model(), "whisper-1");
  EXPECT_EQ(s.language(), "ja");
  s.configure({.provider = "groq", .model = "", .language = ""});
  EXPECT_EQ(s.provider(), APIProvider::GROQ);
  EXPECT_EQ(s.model(), "");
  EXPECT_EQ(s.language(), "");
  s.configure({.provider = "nonsense"});
  EXPECT_EQ(s.provider(), APIProvider::GROQ);
  EXPECT_TRUE(logs.has(spdlog::level::warn, "Unknown provider: nonsense"));
  s.configure({.provider = ""});
  EXPECT_EQ(s.provider(), APIProvider::GROQ);
  EXPECT_EQ(s._get_model(), "");  // groq maps only whisper-1/whisper

  // Model fallbacks of an empty setting.
  s.configure({.provider = "azure"});
  // The model is still the empty string set above. Azure and OpenAI replace it with a default of
  // their own, while groq returned it unchanged.
  EXPECT_EQ(s._get_model(), "whisper");
  s.configure({.provider = "openai"});
  EXPECT_EQ(s._get_model(), "whisper-1");
}

// A bad provider name in the store ends at OpenAI, whereas configure would keep the provider
// already chosen.
TEST_F(Transcription, UnknownProviderInTheStoreFallsBackToOpenai) {
  config_->set("api.provider", "no-such", false);
  TranscriptionService s(config_);
  EXPECT_EQ(s.provider(), APIProvider::OPENAI);
}

// The separating space appears only when both the base prompt and the dictionary words are
// present. The service has no config manager here, yet it still finds words added through the
// fixture's dictionary.
TEST_F(Transcription, PromptComposition) {
  TranscriptionService s(nullptr);
  EXPECT_EQ(s._compose_prompt(""), "");
  EXPECT_EQ(s._compose_prompt("Base."), "Base.");
  dictionary_->add("Kubernetes");
  const std::string words = dictionary_->get_prompt_text();
  EXPECT_EQ(s._compose_prompt(""), words);
  EXPECT_EQ(s._compose_prompt("Base."), "Base. " + words);
}

TEST_F(Transcription, CustomPromptReplacesTheConfiguredOne) {
  // No reply is set, so the success check below relies on the default answer of LoopbackServer
  // being accepted as a transcription.
  auto service = service_with({{"api.provider", "openai"}, {"transcription.prompt", "Configured"}});
  ASSERT_TRUE(service->transcribe(path_to_utf8(wav_), "Custom one").success);
  // The configured prompt must vanish completely, not be joined with the custom one. The
  // dictionary is empty, so no words are expected behind it.
  const Fields expected = {
      {"model", "whisper-1"}, {"response_format", "json"}, {"language", "ja"}, {"prompt", "Custom one"}};
  EXPECT_EQ(server_.requests().back().fields(), expected);
}

TEST_F(Transcription, AnswersGiveTheirResults) {
  struct Case {
    const char* name;
    Reply reply;
    bool success;
    // For a failure, a trailing space marks the text as a prefix: the error must start with it and
    // continue with some detail. Without the space the whole error is compared.
    std::string text_or_error;
    TranscriptionFailure failure = TranscriptionFailure::None;
    std::string reason = {};  // the failure's own words, when the case names them
  };
  // The JSON stops after the key and the connection stays open, so only the request time limit can
  // end the call.
  Reply stall = Reply::json(200, R"({"text":)");
  stall.mode = Reply::Mode::Stall;
  stall.content_type = "application/octet-stream";
  Reply cut = Reply::json(200, R"({"text":"this answer is cut off half way through"})");
  cut.mode = Reply::Mode::CutMidBody;
  Reply huge;
  huge.mode = Reply::Mode::Huge;
  // 17 MiB is 17825792 bytes, just above the limit of 16777216 that the expected error names.
  huge.huge_bytes = 17 * 1024 * 1024;
  huge.content_type = "application/octet-stream";
  using F = TranscriptionFailure;
  // Only status 200 counts as success: a 201 with a valid text is still a ProviderError. A 200
  // without a text member succeeds with empty text, while a text that is no string is unreadable.
  // Trimming includes the ideographic space U+3000. For other statuses the message comes from
  // error.message, else from the error object written out, else from the whole body. 401 and 403
  // are both KeyRejected.
  const std::vector<Case> cases = {
      {"200 with text", Reply::json(200, "{\"text\":\"\\n  こんにちは世界\\u3000 \"}"), true, "こんにちは世界"},
      {"200 without text", Reply::json(200, R"({"duration":1.5})"), true, ""},
      {"200 not JSON", Reply::text(200, "hello"), false, "Transcription error: ", F::UnreadableAnswer},
      {"200 JSON but not an object", Reply::json(200, "[1,2]"), false, "Transcription error: ", F::UnreadableAnswer,
       "response is not a JSON object"},
      {"200 text not a string", Reply::json(200, R"({"text":5})"), false, "Transcription error: ", F::UnreadableAnswer},
      {"201", Reply::json(201, R"({"text":"x"})"), false, R"(API Error (201): {"text":"x"})", F::ProviderError},
      {"400 error object", Reply::json(400, R"({"error":{"message":"Invalid file format.","type":"x"}})"), false,
       "API Error (400): Invalid file format.", F::ProviderError, "Invalid file format."},
      {"400 error object without message", Reply::json(400, R"({"error":{"code":7}})"), false,
       R"(API Error (400): {"code":7})", F::ProviderError, R"({"code":7})"},
      {"400 error string", Reply::json(400, R"({"error":"bad"})"), false, R"(API Error (400): {"error":"bad"})",
       F::ProviderError},
      {"401", Reply::json(401, R"({"error":{"message":"Incorrect API key"}})"), false,
       "API Error (401): Incorrect API key", F::KeyRejected, "Incorrect API key"},
      {"403", Reply::text(403, "Forbidden"), false, "API Error (403): Forbidden", F::KeyRejected, "Forbidden"},
      {"502 plain text", Reply::text(502, "Bad Gateway"), false, "API Error (502): Bad Gateway", F::ProviderError,
       "Bad Gateway"},
      {"body that never ends", stall, false, "Request timed out. Please try again.", F::TimedOut},
      {"reset mid-body", cut, false, "Connection error: ", F::ConnectionLost},
      {"huge body", huge, false, "Transcription error: Response body is larger than the limit of 16777216 bytes",
       F::Other, "Response body is larger than the limit of 16777216 bytes"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Every case has its own server, so a stalled or cut connection cannot affect the next one.
    LoopbackServer server;
    server.set_reply("", c.reply);
    TranscriptionService s(nullptr);
    s.configure({.provider = "custom", .endpoint = server.url("/v1/audio/transcriptions")});
    // Short limit for the stalled answer; the huge body needs time to arrive.
    s.set_request_timeout(c.reply.mode == Reply::Mode::Huge ? 60 : 1);
    const TranscriptionResult r = s.transcribe(path_to_utf8(wav_));
    EXPECT_EQ(r.success, c.success) << r.error;
    EXPECT_EQ(r.provider, "custom");
    if (c.success) {
      EXPECT_EQ(r.text, c.text_or_error);
      // None of the successful answers names a language, so the result carries the default
      // setting.
      EXPECT_EQ(r.language, "ja");
    } else if (c.text_or_error.back() == ' ') {
      // rfind with start position 0 can match only at the beginning, which makes this a
      // starts-with test.
      EXPECT_EQ(r.error.rfind(c.text_or_error, 0), 0u) << r.error;
      EXPECT_GT(r.error.size(), c.text_or_error.size());
    } else {
      EXPECT_EQ(r.error, c.text_or_error);
    }
    EXPECT_EQ(r.failure, c.failure);
    // Cases that leave the reason empty do not check it, so an empty entry does not claim that the
    // service gives no reason.
    if (!c.reason.empty()) {
      EXPECT_EQ(r.reason, c.reason);
    }
    // The status is compared only for failures decided by the HTTP status, such as 201 or 403.
    // Timeouts and lost connections are left out.
    if (c.failure == F::KeyRejected || c.failure == F::ProviderError) {
      EXPECT_EQ(r.status, c.reply.status);
    }
  }
}

TEST_F(Transcription, RefusedConnectionIsAConnectionError) {
  TranscriptionService s(nullptr);
  // Nothing listens on the chosen port. The error text begins like that of a reset in mid-body,
  // but the failure kind differs: Unreachable here, ConnectionLost there.
  s.configure({.provider = "local", .local_host = "127.0.0.1", .local_port = test::unused_loopback_port()});
  const TranscriptionResult r = s.transcribe(path_to_utf8(wav_));
  EXPECT_FALSE(r.success);
  EXPECT_EQ(r.error.rfind("Connection error: ", 0), 0u) << r.error;
  EXPECT_EQ(r.failure, TranscriptionFailure::Unreachable);
  EXPECT_EQ(r.provider, "local");
}

TEST_F(Transcription, LanguageComesFromTheProviderOrTheSetting) {
  TranscriptionService s(nullptr);
  s.configure({.provider = "custom", .endpoint = server_.url("/t"), .language = "auto"});
  // The queued replies are used up in order: the first names a language, which wins over the
  // setting, and the second does not, so "auto" comes back.
  server_.queue_reply(Reply::json(200, R"({"text":"hi","language":"english"})"));
  server_.queue_reply(Reply::json(200, R"({"text":"hi"})"));
  EXPECT_EQ(s.transcribe(path_to_utf8(wav_)).language, "english");
  EXPECT_EQ(s.transcribe(path_to_utf8(wav_)).language, "auto");
  // "auto" is never sent as a language, so the field has to be missing from both requests.
  for (const auto& req : server_.requests()) EXPECT_EQ(req.part("language"), nullptr);
}

TEST_F(Transcription, MissingFileFailsWithoutARequest) {
  TranscriptionService s(nullptr);
  s.configure({.provider = "custom", .endpoint = server_.url("/t")});
  const std::string missing = path_to_utf8(dir_ / "nope.wav");
  const TranscriptionResult r = s.transcribe(missing);
  EXPECT_FALSE(r.success);
  EXPECT_EQ(r.error, "Audio file not found: " + missing);
  // No time is reported because the call ends before any request is made.
  EXPECT_EQ(r.duration_ms, 0);
  EXPECT_EQ(r.provider, "custom");
  EXPECT_EQ(server_.request_count(), 0u);
}

TEST_F(Transcription, SmallFileIsSentAfterAWarning) {
  test::LogCapture logs{test::LogCapture::AppLevel::debug};
  const auto small = dir_ / "small.wav";
  // 500 bytes is small enough for the warning, which must not stop the upload.
  test::spit(small, std::string(500, 'x'));
  TranscriptionService s(nullptr);
  s.configure({.provider = "custom", .endpoint = server_.url("/t")});
  server_.set_reply("", Reply::json(200, R"({"text":"ok"})"));
  const TranscriptionResult r = s.transcribe(path_to_utf8(small));
  EXPECT_TRUE(r.success) << r.error;
  EXPECT_TRUE(logs.has(spdlog::level::warn, "Audio file is very small: 500 bytes"));
  EXPECT_TRUE(logs.has(spdlog::level::info, "Transcribing: " + path_to_utf8(small) + " (0.5 KB)"));
  // Stops the test when no request arrived, because the next line reads the first one.
  ASSERT_EQ(server_.request_count(), 1u);
  EXPECT_EQ(server_.requests()[0].part("file")->data, std::string(500, 'x'));
}

TEST_F(Transcription, LogsNeverHoldTheKey) {
  test::LogCapture logs{test::LogCapture::AppLevel::debug};
  auto service = service_with({{"api.provider", "openai"}, {"transcription.prompt", "P"}}, "sk-very-secret-42");
  // The failing answer comes first so that the error path writes its log lines too; the key must
  // be missing from those as well as from the successful call's.
  server_.set_reply("", Reply::json(400, R"({"error":{"message":"nope"}})"));
  service->transcribe(path_to_utf8(wav_));
  server_.set_reply("", Reply::json(200, R"({"text":"fine"})"));
  service->transcribe(path_to_utf8(wav_));
  // Shows that the key really was in use. Without this the missing log entry would also hold for a
  // service that had no key.
  EXPECT_EQ(server_.requests().back().header("Authorization"), "Bearer sk-very-secret-42");
  EXPECT_FALSE(logs.contains("sk-very-secret-42")) << logs.text();
  EXPECT_TRUE(logs.has(spdlog::level::debug,
                       R"(Request data: {"model":"whisper-1","response_format":"json","language":"ja","prompt":"P"})"));
  EXPECT_TRUE(logs.has(spdlog::level::info, "Provider: openai, Model: whisper-1"));
  EXPECT_TRUE(logs.has(spdlog::level::err, "API Error (400): nope"));
  EXPECT_TRUE(logs.contains("Transcription successful: 4 chars in "));
}

// The service has to keep its HTTP connection between calls: two requests arrive over one
// connection. Creating a new client for each call would make the second count 2.
TEST_F(Transcription, TwoTranscriptionsShareOneConnection) {
  TranscriptionService s(nullptr);
  s.configure({.provider = "local", .local_host = "127.0.0.1", .local_port = server_.port()});
  server_.set_reply("", Reply::json(200, R"({"text":"a"})"));
  ASSERT_TRUE(s.transcribe(path_to_utf8(wav_)).success);
  ASSERT_TRUE(s.transcribe(path_to_utf8(wav_)).success);
  EXPECT_EQ(server_.request_count(), 2u);
  EXPECT_EQ(server_.connection_count(), 1u);
}

TEST_F(Transcription, ConnectionTests) {
  struct Case {
    const char* name;
    TranscriptionConfig settings;
    std::optional<Reply> models_reply;  // answer of the models listing, when one is asked
    bool ok;
    std::string message;
  };
  // OpenAI and groq are checked by listing their models; the other rows must be answered without
  // any request. Some wording differs from transcribe: an empty Azure resource gives the combined
  // message even when the deployment is set, and a groq 403 is reported by its number, while
  // transcribe files a 403 under KeyRejected.
  const std::vector<Case> cases = {
      {"openai 200", {.provider = "openai"}, Reply::json(200, "{}"), true, "OpenAI API key is valid"},
      {"openai 401", {.provider = "openai"}, Reply::json(401, "{}"), false, "Invalid API key"},
      {"openai 500", {.provider = "openai"}, Reply::text(500, "x"), false, "API error: 500"},
      {"groq 200", {.provider = "groq"}, Reply::json(200, "{}"), true, "Groq API key is valid"},
      {"groq 403", {.provider = "groq"}, Reply::json(403, "{}"), false, "API error: 403"},
      {"azure complete",
       {.provider = "azure", .azure_resource = "r", .azure_deployment = "d"},
       std::nullopt,
       true,
       "Azure configuration looks valid"},
      {"azure without resource",
       {.provider = "azure", .azure_resource = "", .azure_deployment = "d"},
       std::nullopt,
       false,
       "Azure resource and deployment names are required"},
      {"azure resource that is no DNS label",
       {.provider = "azure", .azure_resource = "127.0.0.1:18443/x?", .azure_deployment = "d"},
       std::nullopt,
       false,
       "Invalid Azure resource name '127.0.0.1:18443/x?': use only letters, digits and hyphens (not first or last), "
       "at most 63 characters"},
      {"openrouter", {.provider = "openrouter"}, std::nullopt, true, "Configuration saved"},
      {"sakura", {.provider = "sakura"}, std::nullopt, true, "Configuration saved"},
      // Without an endpoint nothing is sent; with one the endpoint gets a test recording (wizard tests).
      {"custom without endpoint",
       {.provider = "custom", .endpoint = ""},
       std::nullopt,
       false,
       "Enter the endpoint URL first"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    LoopbackServer server;
    if (c.models_reply) server.set_reply("", *c.models_reply);
    const std::string base = server.url("");
    TranscriptionService s(nullptr, {base, base, base, base, ".azure.example"});
    // The table is const, so the key is added to a copy of the settings.
    TranscriptionConfig settings = c.settings;
    settings.api_key = "k1";
    s.configure(settings);
    EXPECT_EQ(s.test_connection(), std::make_pair(c.ok, c.message));
    const auto reqs = server.requests();
    if (c.models_reply) {
      ASSERT_EQ(reqs.size(), 1u);
      EXPECT_EQ(reqs[0].method, "GET");
      // Each row names a provider, which is what allows the optional to be dereferenced here.
      EXPECT_EQ(reqs[0].path, *c.settings.provider == "groq" ? "/openai/v1/models" : "/v1/models");
      EXPECT_EQ(reqs[0].header("Authorization"), "Bearer k1");
    } else {
      EXPECT_TRUE(reqs.empty());
    }
  }
}

TEST_F(Transcription, LocalServerProbes) {
  TranscriptionService s(nullptr);
  s.configure({.provider = "local", .local_host = "127.0.0.1", .local_port = server_.port()});

  server_.set_reply("/health", Reply::json(200, R"({"status":"ok"})"));
  EXPECT_EQ(s.test_connection(), std::make_pair(true, std::string("Local server is running")));

  // With /health failing, the probe goes on to the root path. Any answer there proves the server
  // is up, so even a 404 counts as reachable.
  server_.set_reply("/health", Reply::text(404, "Not Found"));
  server_.set_reply("/", Reply::text(404, "Not Found"));
  EXPECT_EQ(s.test_connection(), std::make_pair(true, std::string("Local server is reachable")));
  const auto reqs = server_.requests();
  // The first test_connection made one request and the second made two, so indexes 1 and 2 belong
  // to the fallback.
  ASSERT_EQ(reqs.size(), 3u);
  EXPECT_EQ(reqs[1].path, "/health");
  EXPECT_EQ(reqs[2].path, "/");
  EXPECT_FALSE(reqs[2].header("Authorization").has_value());

  s.configure({.local_port = test::unused_loopback_port()});
  EXPECT_EQ(s.test_connection(), std::make_pair(false, std::string("Could not connect to the server")));
}

TEST_F(Transcription, AvailableModelsPerProvider) {
  TranscriptionService s(nullptr);
  // Order matters in these lists. They hold the names offered for selection, which can differ from
  // what is sent: sakura offers whisper-1, but the request carries whisper-large-v3-turbo.
  const std::vector<std::pair<std::string, std::vector<std::string>>> table = {
      {"openai", {"whisper-1"}},
      {"azure", {"whisper"}},
      {"groq", {"whisper-large-v3", "whisper-large-v3-turbo", "distil-whisper-large-v3-en"}},
      {"openrouter", {"openai/whisper-1"}},
      {"local", {"default", "base", "small", "medium", "large", "large-v2", "large-v3"}},
      {"offline", {"tiny", "base", "small", "medium", "large"}},
      {"sakura", {"whisper-1"}},
      {"custom", {"whisper-1"}},
  };
  for (const auto& [provider, models] : table) {
    s.configure({.provider = provider});
    EXPECT_EQ(s.get_available_models(), models) << provider;
  }
}

TEST_F(Transcription, OfflineBranchUsesTheEngine) {
  // Both variables point into the temporary directory, so a whisper program or model already
  // installed on the machine cannot change the outcome. They are set before the service and the
  // engine are created.
  test::ScopedEnv appdata("APPDATA", path_to_utf8(dir_ / "appdata"));
  test::ScopedEnv path("PATH", path_to_utf8(dir_ / "no-programs"));
  TranscriptionService s(nullptr);
  s.configure({.provider = "offline", .model = "tiny"});
  auto engine = get_offline_whisper("tiny", "ja");
  // The expected message depends on the platform: where a program can be downloaded the setup
  // counts as usable, otherwise the engine's own text is reported.
  if (engine->can_download_binary()) {
    EXPECT_EQ(s.test_connection(),
              std::make_pair(true, std::string("Binary and model will be downloaded on first use")));
  } else {
    EXPECT_EQ(s.test_connection(), std::make_pair(false, std::string(engine->missing_engine_text())));
  }

  // Without a program (and, on Linux, nowhere to download one) the engine's error comes back.
  const TranscriptionResult r = s.transcribe(path_to_utf8(wav_), "ignored custom prompt");
  EXPECT_FALSE(r.success);
  EXPECT_EQ(r.provider, "offline");
  EXPECT_FALSE(r.error.empty());
  EXPECT_EQ(server_.request_count(), 0u);

  // A file at the binary's path is enough for test_connection, which does not run it. Only the
  // model is then reported as outstanding.
  test::spit(engine->get_binary_path(), "#!/bin/sh\n");
  EXPECT_EQ(s.test_connection(), std::make_pair(true, std::string("Model 'tiny' will be downloaded on first use")));
  // An empty model falls back to 'base' for the offline provider.
  s.configure({.model = ""});
  EXPECT_EQ(s.test_connection(), std::make_pair(true, std::string("Model 'base' will be downloaded on first use")));
}

}  // namespace
}  // namespace voxlark
