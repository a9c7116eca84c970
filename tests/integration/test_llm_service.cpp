// LLMService: loading from the store and answers of a loopback chat-completions server.
#include "base/json.h"
#include "core/llm_service.h"

#include <gtest/gtest.h>

#include "platform/fake/memory_credential_store.h"
#include "support/log_capture.h"
#include "support/loopback_server.h"
#include "support/test_paths.h"
#include "utils/config_manager.h"

namespace voxlark {
namespace {

using test::LoopbackServer;
using test::Reply;

// Builds a chat-completions answer with a single choice whose assistant message holds the content.
// dump() escapes the newlines and quotes in it, so padded replies such as "\n\n  Formatted text.
// \n\n" reach the service intact as JSON strings.
std::string reply_with(const std::string& content) {
  Json body = {{"id", "x"}, {"choices", Json::array({Json{{"index", 0}, {"message", {{"role", "assistant"}, {"content", content}}}}})}};
  return body.dump();
}

// googletest constructs a new fixture for each test, so the folder, the configuration and the
// server's recorded requests start afresh and no test sees another's traffic.
class Llm : public ::testing::Test {
 protected:
  void SetUp() override {
    // The in-memory store becomes the default before init_config runs, so the configuration made
    // next, and those the tests make later, find it in place of the platform's own store.
    platform::set_default_credential_store(std::make_shared<platform::MemoryCredentialStore>());
    config_ = init_config(dir_ / "data");
  }
  // An unconfigured service pointed at the loopback server as a custom provider.
  void point_at_server(LLMService& s) {
    // The provider must be CUSTOM for custom_endpoint to count: with another provider
    // _get_endpoint() returns the provider table's address and the request would miss the loopback
    // server.
    s.provider = LLMProvider::CUSTOM;
    // Without a key format_text() returns "LLM API key not configured" before it sends anything.
    s.api_key = "llm-key";
    s.model = "gpt-4o";
    s.custom_endpoint = server_.url("/v1/chat/completions");
  }
  // Members are destroyed in reverse order, so the folder outlives the configuration and the
  // server that are declared after it.
  test::TempDir dir_;
  std::shared_ptr<ConfigManager> config_;
  LoopbackServer server_;
};

// Walks the order in which the settings are consulted: first the member of llm.provider_settings
// stored under the provider's key, then the flat llm.* values, with gpt-4o-mini where the source
// that was used names no model.
TEST_F(Llm, LoadingTable) {
  struct Case {
    const char* name;
    // A braced list whose elements are pairs starting with a string becomes a JSON object, so even
    // a single member needs the double braces seen below.
    Json settings;  // dot path -> value
    LLMProvider provider;
    std::string key, model, endpoint, custom_name;
  };
  const std::vector<Case> cases = {
      {"provider_settings wins over flat keys",
       {{"llm.provider", "openai"},
        {"llm.provider_settings", {{"openai", {{"api_key", "ps-key"}, {"model", "gpt-5"}}}}},
        {"llm.api_key", "flat-key"},
        {"llm.model", "gpt-4o"}},
       LLMProvider::OPENAI, "ps-key", "gpt-5", "", ""},
      {"member without model falls back",
       {{"llm.provider", "openai"}, {"llm.provider_settings", {{"openai", {{"api_key", "ps-key"}}}}}},
       LLMProvider::OPENAI, "ps-key", "gpt-4o-mini", "", ""},
      {"groq missing from provider_settings uses flat keys",
       {{"llm.provider", "groq"},
        {"llm.provider_settings", {{"openai", {{"api_key", "ps-key"}}}}},
        {"llm.api_key", "flat-key"},
        {"llm.model", "llama-3.3-70b-versatile"},
        {"llm.custom_endpoint", "https://flat.example/v1"}},
       LLMProvider::GROQ, "flat-key", "llama-3.3-70b-versatile", "https://flat.example/v1", ""},
      {"custom member brings endpoint and name",
       {{"llm.provider", "custom"},
        {"llm.provider_settings",
         {{"custom", {{"api_key", "c-key"}, {"model", "m"}, {"endpoint", "https://c.example/v1"}, {"name", "Mine"}}}}}},
       LLMProvider::CUSTOM, "c-key", "m", "https://c.example/v1", "Mine"},
      {"non-custom member clears endpoint and name",
       {{"llm.provider", "groq"},
        {"llm.provider_settings", {{"groq", {{"api_key", "g"}, {"endpoint", "https://ignored.example"}}}}},
        {"llm.custom_endpoint", "https://flat.example"},
        {"llm.custom_name", "Flat"}},
       LLMProvider::GROQ, "g", "gpt-4o-mini", "", ""},
      {"unknown provider key: OPENAI, settings looked up under that key",
       {{"llm.provider", "mystery"},
        {"llm.provider_settings", {{"mystery", {{"api_key", "m-key"}, {"model", "mm"}}}, {"openai", {{"api_key", "o"}}}}}},
       LLMProvider::OPENAI, "m-key", "mm", "", ""},
      {"unknown provider key without member: flat keys",
       {{"llm.provider", "mystery"},
        {"llm.provider_settings", {{"openai", {{"api_key", "o"}}}}},
        {"llm.api_key", "flat"}},
       LLMProvider::OPENAI, "flat", "gpt-4o-mini", "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case gets its own data folder, named after the case, so a flat key set by one row
    // cannot turn up as the fallback of the next.
    auto config = init_config(dir_ / c.name);
    // The members' names are whole dot paths and go to set() unsplit. The service is built after
    // the loop because its constructor reads the settings.
    for (const auto& [path, value] : c.settings.items()) config->set(path, value, false);
    LLMService s(config);
    EXPECT_EQ(s.provider, c.provider);
    EXPECT_EQ(s.api_key, c.key);
    EXPECT_EQ(s.model, c.model);
    EXPECT_EQ(s.custom_endpoint, c.endpoint);
    EXPECT_EQ(s.custom_name, c.custom_name);
  }
}

TEST_F(Llm, ReloadConfigPicksUpChanges) {
  config_->set("llm.provider", "openai", false);
  config_->set("llm.api_key", "one", false);
  LLMService s(config_);
  EXPECT_EQ(s.api_key, "one");
  config_->set("llm.api_key", "two", false);
  s.reload_config();
  EXPECT_EQ(s.api_key, "two");

  // A service made without a configuration has nothing to reload from, so reload_config() must
  // leave the fields set by hand as they are.
  LLMService bare;
  bare.api_key = "set by hand";
  bare.reload_config();
  EXPECT_EQ(bare.api_key, "set by hand");
  EXPECT_FALSE(LLMService().is_configured());
  EXPECT_TRUE(bare.is_configured());
}

TEST_F(Llm, RequestBodyAndHeaders) {
  // The reply is padded on both sides to show that the result's text is trimmed, while the space
  // inside "Formatted text." stays.
  server_.set_reply("", Reply::json(200, reply_with("\n\n  Formatted text.  \n\n")));
  LLMService s;
    point_at_server(s);
  const LLMResult r = s.format_text("raw text", "Make it nice");
  ASSERT_TRUE(r.success) << r.error;
  EXPECT_EQ(r.text, "Formatted text.");
  EXPECT_EQ(r.model, "gpt-4o");
  EXPECT_EQ(r.provider, "custom");
  const auto reqs = server_.requests();
  ASSERT_EQ(reqs.size(), 1u);
  EXPECT_EQ(reqs[0].target, "/v1/chat/completions");
  EXPECT_EQ(reqs[0].header("Authorization"), "Bearer llm-key");
  EXPECT_EQ(reqs[0].header("Content-Type"), "application/json");
  // The body is compared as text, so the order of the members, the missing white space and the way
  // 0.3 is printed are all pinned. Building the request in another order fails here even though
  // the JSON would mean the same.
  EXPECT_EQ(reqs[0].body,
            R"({"model":"gpt-4o","messages":[{"role":"system","content":"Make it nice"},)"
            R"({"role":"user","content":"raw text"}],"temperature":0.3,"max_tokens":4096})");
}

// OpenAI's reasoning models take "max_completion_tokens" and only their default temperature;
// every other model gets the usual body.
TEST_F(Llm, ReasoningModelsGetTheParametersTheyAccept) {
  // Both tails start right after the closing bracket of the messages array; the expected body is
  // put together from the model name, the fixed messages and one of these.
  const std::string usual = R"(,"temperature":0.3,"max_tokens":4096})";
  const std::string reasoning = R"(,"max_completion_tokens":4096})";
  // The last rows are near misses. "o3-mini", "gpt-5.1" and "openai/o3" style names count as
  // reasoning models in either letter case, but "o10", "gpt-50" and "gpt-5o" go on with a
  // character that is neither '-' nor '.', and "my-o3" has the name in the wrong place.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"o1", reasoning},
      {"o1-mini", reasoning},
      {"o3", reasoning},
      {"o3-mini", reasoning},
      {"gpt-5", reasoning},
      {"gpt-5-mini", reasoning},
      {"gpt-5.1", reasoning},
      {"GPT-5-nano", reasoning},
      {"openai/o3-mini", reasoning},
      {"openai/gpt-5", reasoning},
      {"gpt-4o", usual},
      {"gpt-4o-mini", usual},
      {"gpt-4-turbo", usual},
      {"gpt-3.5-turbo", usual},
      {"openai/gpt-oss-20b", usual},
      {"llama-3.3-70b-versatile", usual},
      {"o10", usual},
      {"gpt-50", usual},
      {"gpt-5o", usual},
      {"my-o3", usual},
      {"", usual},
  };
  server_.set_reply("", Reply::json(200, reply_with("done")));
  for (const auto& [model, tail] : cases) {
    SCOPED_TRACE(model);
    LLMService s;
    point_at_server(s);
    s.model = model;
    // One server answers the whole table and its list of requests keeps growing, so the case
    // checks for exactly one more request and then looks at the last.
    const std::size_t before = server_.requests().size();
    const LLMResult r = s.format_text("raw text", "Make it nice");
    EXPECT_TRUE(r.success) << r.error;
    const auto reqs = server_.requests();
    ASSERT_EQ(reqs.size(), before + 1);
    EXPECT_EQ(reqs.back().body, R"({"model":")" + model +
                                    R"(","messages":[{"role":"system","content":"Make it nice"},)" +
                                    R"({"role":"user","content":"raw text"}])" + tail);
  }
}

TEST_F(Llm, AnswersGiveTheirResults) {
  struct Case {
    const char* name;
    Reply reply;
    bool success;
    // Holds the expected text when success is true and the expected error otherwise; the loop
    // picks the field to compare by the same flag.
    std::string text_or_error;
    // The model is filled in once a 200 answer has been parsed, even if it held no usable text.
    // HTTP errors and the time-out leave it empty.
    std::string model;
  };
  Reply stall = Reply::json(200, "{");
  stall.mode = Reply::Mode::Stall;
  stall.content_type = "application/octet-stream";
  // The server's own message is used when "error" is an object with a "message". The plain string
  // in {"error":"bad"} does not qualify and gives "API error: 400", just like a body that is not
  // JSON.
  const std::vector<Case> cases = {
      {"401 with message", Reply::json(401, R"({"error":{"message":"Incorrect API key provided"}})"), false,
       "Incorrect API key provided", ""},
      {"500 plain text", Reply::text(500, "Internal Server Error"), false, "API error: 500", ""},
      {"400 error string", Reply::json(400, R"({"error":"bad"})"), false, "API error: 400", ""},
      {"empty reply", Reply::json(200, reply_with("  \n ")), false, "Empty response from LLM", "gpt-4o"},
      {"no choices", Reply::json(200, R"({"choices":[]})"), false, "Empty response from LLM", "gpt-4o"},
      {"padded reply", Reply::json(200, reply_with("\n\nこんにちは\n\n")), true, "こんにちは", "gpt-4o"},
      {"time-out", stall, false, "Request timeout", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    server_.set_reply("", c.reply);
    LLMService s;
    point_at_server(s);
    // The last argument bounds the wait, and the small value keeps the stalled case short.
    const LLMResult r = s.format_text("text", "prompt", 1);
    EXPECT_EQ(r.success, c.success);
    EXPECT_EQ(c.success ? r.text : r.error, c.text_or_error);
    EXPECT_EQ(r.model, c.model);
    EXPECT_EQ(r.provider, "custom");
  }
}

TEST_F(Llm, NonJsonAnswerGivesTheDescription) {
  server_.set_reply("", Reply::text(200, "<html>oops</html>"));
  LLMService s;
    point_at_server(s);
  const LLMResult r = s.format_text("text", "prompt");
  EXPECT_FALSE(r.success);
  // The wording is left open and just has to exist. The model stays empty here, unlike for a 200
  // answer that parses but has no text.
  EXPECT_FALSE(r.error.empty());
  EXPECT_EQ(r.model, "");
}

TEST_F(Llm, ConnectionFailures) {
  // Capturing starts before the first request and at debug level, so the check at the end that the
  // key was not logged covers the detailed lines of both failures.
  test::LogCapture logs{test::LogCapture::AppLevel::debug};
  LLMService s;
    point_at_server(s);
  s.custom_endpoint = "http://127.0.0.1:" + std::to_string(test::unused_loopback_port()) + "/v1/chat/completions";
  const LLMResult refused = s.format_text("text", "prompt");
  EXPECT_EQ(refused.error, "Connection error");
  EXPECT_TRUE(logs.contains("LLM API connection error: "));

  // A custom provider without endpoint: the HTTP client's description of the unusable URL.
  s.custom_endpoint.clear();
  EXPECT_EQ(s._get_endpoint(), "");
  const LLMResult no_url = s.format_text("text", "prompt");
  EXPECT_FALSE(no_url.success);
  HttpClient client;
  // The expected text comes from the HTTP client itself, given the same empty URL, so the test
  // does not depend on its wording.
  EXPECT_EQ(no_url.error, client.post_json("", {}, "{}", 5).error);
  EXPECT_FALSE(no_url.error.empty());
  EXPECT_FALSE(logs.contains("llm-key")) << logs.text();
}

TEST_F(Llm, ChecksBeforeAnyRequest) {
  LLMService s;
    point_at_server(s);
  s.api_key.clear();
  // Key and text are both missing here, which fixes the order of the checks: the key is reported
  // first.
  EXPECT_EQ(s.format_text("", "p").error, "LLM API key not configured");
  s.api_key = "k";
  // Text made up of white space counts as no text. The duration stays 0 and the server has seen
  // neither call.
  const LLMResult blank = s.format_text(" \n\t\n ", "p");
  EXPECT_EQ(blank.error, "No text to format");
  EXPECT_EQ(blank.duration_ms, 0);
  EXPECT_EQ(server_.request_count(), 0u);
}

TEST_F(Llm, LogLineCountsCodePoints) {
  test::LogCapture logs{test::LogCapture::AppLevel::debug};
  server_.set_reply("", Reply::json(200, reply_with("日本語です")));
  LLMService s;
    point_at_server(s);
  ASSERT_TRUE(s.format_text("こんにちは😀", "p").success);
  // Five kana and one emoji make 6 code points, though they take 15 + 4 = 19 bytes in UTF-8 and 7
  // units in UTF-16. The reply's five characters are 15 bytes and are logged as 5.
  EXPECT_TRUE(logs.has(spdlog::level::info, "Sending to LLM [custom]: 6 chars"));
  EXPECT_TRUE(logs.contains("LLM formatting successful: 5 chars in "));
}

TEST_F(Llm, TestConnectionSendsTheFixedTexts) {
  server_.set_reply("", Reply::json(200, reply_with("Sure!")));
  LLMService s;
    point_at_server(s);
  // "Sure!" is not the sentence the prompt asks for, yet the test succeeds: a usable answer is
  // enough, whatever it says.
  EXPECT_TRUE(s.test_connection().success);
  const Json body = Json::parse(server_.requests().back().body);
  EXPECT_EQ(body["messages"][0]["content"], "Reply with 'Connection successful!' only.");
  EXPECT_EQ(body["messages"][1]["content"], "Hello, this is a test.");
}

TEST_F(Llm, NamesAndEndpoints) {
  LLMService s;
  EXPECT_EQ(s.get_provider_name(), "OpenAI");
  // Endpoints are compared with the provider table instead of literals, so a changed address needs
  // no change here.
  EXPECT_EQ(s._get_endpoint(), find_llm_provider("openai")->endpoint);
  s.provider = LLMProvider::GROQ;
  EXPECT_EQ(s.get_provider_name(), "Groq");
  EXPECT_EQ(s._get_endpoint(), find_llm_provider("groq")->endpoint);
  s.custom_endpoint = "https://ignored.example";
  EXPECT_EQ(s._get_endpoint(), find_llm_provider("groq")->endpoint);
  s.provider = LLMProvider::CUSTOM;
  // Without a custom_name the provider's generic label is shown; the name replaces it as soon as
  // it is set.
  EXPECT_EQ(s.get_provider_name(), "Custom (OpenAI Compatible)");
  s.custom_name = "My Server";
  EXPECT_EQ(s.get_provider_name(), "My Server");
  EXPECT_EQ(s.get_model_display_name(), "gpt-4o-mini");
}

}  // namespace
}  // namespace voxlark
