// Hostile answers of a provider, an LLM service and the update server, over loopback: very
// deep JSON, a 15 MB error page, terminal escapes and other control characters, invalid
// UTF-8, and redirects of every kind to another server. Nothing may crash, nothing may be
// sent twice or elsewhere, and every text that comes back is capped and free of control
// characters.
#include <gtest/gtest.h>

#include "base/json.h"
#include "base/paths.h"
#include "core/llm_service.h"
#include "core/outside_text.h"
#include "core/transcription.h"
#include "platform/fake/memory_credential_store.h"
#include "support/log_capture.h"
#include "support/loopback_server.h"
#include "support/test_paths.h"
#include "utils/config_manager.h"
#include "utils/dictionary.h"
#include "core/version_checker.h"

namespace voxlark {
namespace {

using test::LoopbackServer;
using test::Reply;

// The exact size is reserved up front, so the large strings built here grow without reallocation.
// A depth of 3 with "[" and "]" gives "[[[]]]", and a depth of 0 gives `inner` alone.
std::string nested(std::size_t depth, const std::string& open, const std::string& inner, const std::string& close) {
  std::string s;
  s.reserve(depth * (open.size() + close.size()) + inner.size());
  for (std::size_t i = 0; i < depth; ++i) s += open;
  s += inner;
  for (std::size_t i = 0; i < depth; ++i) s += close;
  return s;
}

// True when `text` holds a control character other than line feed and tab, a bidirectional
// embedding, override or isolate, or a byte that is not valid UTF-8 (the QString round trip
// would change it).
bool has_control_or_bad_utf8(const std::string& text) {
  // Bytes are read as unsigned, because a signed char of 0x80 or above would be negative and count
  // as below 0x20. The bytes of multi-byte characters therefore pass this loop and are judged by
  // the later steps.
  for (unsigned char c : text) {
    if ((c < 0x20 && c != '\n' && c != '\t') || c == 0x7F) return true;
  }
  // The check runs on whole code points, since the bidirectional characters take three bytes each
  // in UTF-8 and no single byte identifies them.
  for (const char32_t cp : QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())).toUcs4()) {
    if ((cp >= 0x202A && cp <= 0x202E) || (cp >= 0x2066 && cp <= 0x2069)) return true;
  }
  // The C1 controls U+0080 to U+009F are encoded as 0xC2 followed by 0x80 to 0x9F, so U+009B
  // appears as C2 9B. Writing the bound as `i + 1 < text.size()` keeps the second read inside the
  // string and also holds for an empty one.
  for (std::size_t i = 0; i + 1 < text.size(); ++i) {
    if (static_cast<unsigned char>(text[i]) == 0xC2 && static_cast<unsigned char>(text[i + 1]) >= 0x80 &&
        static_cast<unsigned char>(text[i + 1]) <= 0x9F) {
      return true;
    }
  }
  return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())).toStdString() != text;
}

// The longest text Voxlark may show for an error: the cap plus the ellipsis.
constexpr std::size_t MAX_SHOWN = MAX_ERROR_TEXT_CHARS + 1;

// Cleaning drops ESC, BEL, carriage return and backspace but keeps the printable rest of each
// sequence. The lone byte 0x9B is not UTF-8 and turns into U+FFFD, so the whole string becomes
// "]0;owned[2J[31m" plus one U+FFFD.
const std::string ESCAPES = "\x1b]0;owned\x07\x1b[2J\x1b[31m\r\x9b\x08";

struct Hostile {
  const char* name;
  Reply reply;
  // The outcome expected from the transcription service. The LLM test overwrites it with false for
  // the shared cases, and the update test does not read it.
  bool success;
  std::string text_or_error_prefix;  // the text on success, else how the error starts
};

// Builds the cases shared by the three service tests. `elsewhere` is used only for its URL, which
// becomes the target of the redirects, so that server must stay alive while the cases are played.
std::vector<Hostile> hostile_answers(const LoopbackServer& elsewhere) {
  const std::string deep_array = nested(200000, "[", "", "]");
  // The readable "text" comes before the deep part, yet the case expects a failure: an answer
  // nested too deeply is refused as a whole instead of being used up to that point.
  const std::string deep_object = R"({"text":"hi","x":)" + nested(200000, R"({"a":)", "1", "}") + "}";
  // About 15 MiB of one letter. The case compares only the start of the error, and expect_clean()
  // checks that the rest was cut off.
  const std::string page = "<html><body>" + std::string(15u * 1024 * 1024, 'E') + "</body></html>";
  std::vector<Hostile> cases = {
      {"200 nested 200,000 deep (array)", Reply::json(200, deep_array), false, "Transcription error: "},
      {"200 nested 200,000 deep (object with text)", Reply::json(200, deep_object), false, "Transcription error: "},
      {"400 error message nested 200,000 deep", Reply::json(400, R"({"error":{"message":)" + deep_array + "}}"), false,
       "API Error (400): "},
      {"400 error object nested 200,000 deep",
       Reply::json(400, R"({"error":{"code":)" + nested(200000, R"({"a":)", "1", "}") + "}}"), false,
       "API Error (400): "},
      {"500 with a 15 MB error page", Reply::text(500, page), false, "API Error (500): <html><body>EEE"},
      {"502 page with terminal escapes", Reply::text(502, ESCAPES + "Bad Gateway" + ESCAPES), false,
       "API Error (502): ]0;owned[2J[31m\xEF\xBF\xBD"
       "Bad Gateway"},
      {"400 message of 10,000 characters with escapes",
       Reply::json(400, R"({"error":{"message":")" + std::string(10000, 'm') + R"(\u001b[2J"}})"), false,
       "API Error (400): mmm"},
      {"200 transcript with escapes and carriage returns",
       Reply::json(200, R"({"text":"\u001b]0;title\u0007\u001b[2Jhello\r\nworld\u009b\t!"})"), true,
       "]0;title[2Jhello\nworld\t!"},
      // Stray bytes that are not UTF-8 cost one U+FFFD each, not the transcript.
      {"200 body that is not UTF-8", Reply::json(200, "{\"text\":\"\x9b\xff\xfe\"}"), true,
       "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
      {"200 transcript in Latin-1", Reply::json(200, "{\"text\":\"caf\xe9 cr\xe8me\", \"language\":\"fr\xe9\"}"), true,
       "caf\xEF\xBF\xBD cr\xEF\xBF\xBDme"},
      {"200 transcript cut inside a character", Reply::json(200, "{\"text\":\"\xE3\x81\x82\xE3\x81\"}"), true,
       "\xE3\x81\x82\xEF\xBF\xBD\xEF\xBF\xBD"},
      {"200 transcript with bidirectional overrides",
       Reply::json(200,
                   "{\"text\":\"pay \xE2\x80\xAEtxt.exe\xE2\x80\xAC to \\u2066Bob\\u2069 \\u202a\\u202b\\u202d\"}"),
       true, "pay txt.exe to Bob"},
      {"401 body that is not UTF-8", Reply::text(401, "denied \x9b\xff\x1b[2J"), false,
       "API Error (401): denied \xEF\xBF\xBD\xEF\xBF\xBD[2J"},
  };
  // Each redirect status must surface as an ordinary API error with the cleaned body text. For 302
  // the error starts with "API Error (302): moved[2J", the ESC having been removed.
  for (const int code : {301, 302, 303, 307, 308}) {
    Reply moved = Reply::text(code, "moved\x1b[2J");
    // The target path is the one a transcription request uses, so a client that followed the
    // redirect would find a server ready to answer it.
    moved.headers.emplace_back("Location", elsewhere.url("/v1/audio/transcriptions"));
    cases.push_back({"redirect", moved, false, "API Error (" + std::to_string(code) + "): moved[2J"});
  }
  return cases;
}

class HostileAnswers : public ::testing::Test {
 protected:
  void SetUp() override {
    // The in-memory store is installed before init_config(), so whatever asks for the default
    // credential store from then on gets this one.
    platform::set_default_credential_store(std::make_shared<platform::MemoryCredentialStore>());
    init_config(dir_ / "data");
    init_dictionary(dir_ / "data")->clear();
    wav_ = dir_ / "voxlark_recording_temp.wav";
    // Only the first four bytes look like a WAV file. That is enough here because the tests are
    // about the answer, but the file has to exist and be sent for the request count to reach 1.
    test::spit(wav_, "RIFF" + std::string(4096, '\x01'));
    // The other server answers with a success that carries both "text" and "choices". A followed
    // redirect would thus show up twice: as an unexpected success and in this server's request
    // count.
    elsewhere_.set_reply("", Reply::json(200, R"({"text":"taken elsewhere","choices":[]})"));
  }

  // `extra`: room for a log line's own words before the capped text.
  void expect_clean(const std::string& text, std::size_t extra = 0) {
    EXPECT_FALSE(has_control_or_bad_utf8(text)) << text.substr(0, 200);
    // The length is counted in code points, not bytes, so a text full of three-byte characters is
    // held to the same cap as an ASCII one. The cap covers the whole text, including a prefix such
    // as "API Error (500): ".
    EXPECT_LE(count_code_points(text), static_cast<long long>(MAX_SHOWN + extra)) << text.substr(0, 200);
  }

  test::TempDir dir_;
  std::filesystem::path wav_;
  LoopbackServer elsewhere_;  // where the redirects point
};

TEST_F(HostileAnswers, TranscriptionProviders) {
  int tried = 0;
  for (const auto& c : hostile_answers(elsewhere_)) {
    SCOPED_TRACE(std::string(c.name) + " " + std::to_string(c.reply.status));
    test::LogCapture logs;
    // A fresh server for each case starts its request count at zero, so the check for exactly one
    // request also catches a retry after an error status.
    LoopbackServer server;
    server.set_reply("", c.reply);
    TranscriptionService s(nullptr);
    s.configure({.provider = "custom", .api_key = "sk-hostile", .endpoint = server.url("/v1/audio/transcriptions")});
    const TranscriptionResult r = s.transcribe(path_to_utf8(wav_));
    ++tried;
    EXPECT_EQ(r.success, c.success) << r.error.substr(0, 300);
    const std::string& got = c.success ? r.text : r.error;
    // Searching backwards from position 0 can match only at the start, so this is a "starts with"
    // test. Errors are compared this way because their tails may be capped.
    EXPECT_EQ(got.rfind(c.text_or_error_prefix, 0), 0u) << got.substr(0, 300);
    // A transcript must match in full, since a prefix match alone would let trailing characters
    // slip through.
    if (c.success) {
      EXPECT_EQ(got, c.text_or_error_prefix);
    }
    // All three texts are checked whatever the outcome. The language matters too: the Latin-1 case
    // sends "fr" followed by a byte that is not UTF-8.
    expect_clean(r.text);
    expect_clean(r.error);
    expect_clean(r.language);
    EXPECT_EQ(server.request_count(), 1u) << "the recording is sent exactly once";
    // Log lines may exceed the cap by 40 code points, which leaves room for their own wording
    // around the quoted text.
    for (const auto& message : logs.messages()) expect_clean(message, 40);
  }
  EXPECT_EQ(elsewhere_.request_count(), 0u) << "a redirect must not carry the recording or the key elsewhere";
  // Guards against a case list that shrinks unnoticed: 13 fixed cases and 5 redirects make 18 at
  // present.
  EXPECT_GE(tried, 15);
}

TEST_F(HostileAnswers, LlmService) {
  // None of the provider answers is a chat reply: each is a failure with a clean error.
  std::vector<Hostile> cases = hostile_answers(elsewhere_);
  // Even the well-formed transcripts lack "choices", so to the LLM service they are failures like
  // the rest.
  for (auto& c : cases) c.success = false;
  // The LLM's own reply with escapes, and a reply nested too deep to read.
  cases.push_back(
      {"reply with escapes",
       Reply::json(200, R"({"choices":[{"message":{"content":"\u001b[2JDear \u009bSir,\r\n\u0000hello"}}]})"), true,
       "[2JDear Sir,\nhello"});
  cases.push_back(
      {"reply with bytes that are not UTF-8 and bidirectional overrides",
       Reply::json(200, "{\"choices\":[{\"message\":{\"content\":\"Dear \xff\\u202eSir\xE2\x81\xA6,\xE3\x81\"}}]}"),
       true, "Dear \xEF\xBF\xBDSir,\xEF\xBF\xBD\xEF\xBF\xBD"});
  cases.push_back(
      {"reply nested 200,000 deep",
       Reply::json(200, R"({"choices":[{"message":{"content":"x","extra":)" + nested(200000, "[", "", "]") + "}}]}"),
       false, ""});
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.name) + " " + std::to_string(c.reply.status));
    test::LogCapture logs;
    LoopbackServer server;
    server.set_reply("", c.reply);
    LLMService s;
    s.provider = LLMProvider::CUSTOM;
    s.api_key = "llm-key";
    s.custom_endpoint = server.url("/v1/chat/completions");
    const LLMResult r = s.format_text("some text", "prompt");
    if (c.success) {
      EXPECT_TRUE(r.success) << r.error;
      EXPECT_EQ(r.text, c.text_or_error_prefix);
    } else {
      EXPECT_FALSE(r.success);
      EXPECT_FALSE(r.error.empty());
    }
    expect_clean(r.error);
    // The reply text is checked for control characters but not for length, because the cap applies
    // to error texts and a formatted reply may be long.
    EXPECT_FALSE(has_control_or_bad_utf8(r.text));
    EXPECT_EQ(server.request_count(), 1u);
    for (const auto& message : logs.messages()) expect_clean(message, 40);
  }
  EXPECT_EQ(elsewhere_.request_count(), 0u);
}

TEST_F(HostileAnswers, UpdateServer) {
  for (const auto& c : hostile_answers(elsewhere_)) {
    SCOPED_TRACE(std::string(c.name) + " " + std::to_string(c.reply.status));
    LoopbackServer server;
    server.set_reply("", c.reply);
    // No answer in the list offers a usable version, so each must end as "no update" without an
    // exception, including the valid JSON that only holds a transcript.
    EXPECT_FALSE(check_for_updates("3.0.0", server.url("/voxlark/version.json")).has_value());
    EXPECT_EQ(server.request_count(), 1u);
  }
  EXPECT_EQ(elsewhere_.request_count(), 0u);
}

TEST(OutsideText, CleaningAndCapping) {
  struct Case {
    std::string in, cleaned;
  };
  // The NUL case passes its length of 8 explicitly, since a plain literal would end at the NUL.
  // The "neighbours" case uses U+2029, U+202F, U+2065 and U+206A, which lie just outside the two
  // removed ranges and must survive.
  const std::vector<Case> cases = {
      {"plain text", "plain text"},
      {"tab\tand\nline", "tab\tand\nline"},
      {"\x1b[31mred\x1b[0m", "[31mred[0m"},
      {"cr\r\nlf", "cr\nlf"},
      {std::string("nul\0byte", 8), "nulbyte"},
      {"del\x7f", "del"},
      {"c1 \xC2\x9B csi and \xC2\x85 nel", "c1  csi and  nel"},
      {"raw \x9b byte", "raw \xEF\xBF\xBD byte"},
      {"cut \xE3\x81", "cut \xEF\xBF\xBD\xEF\xBF\xBD"},
      {"overlong \xC0\xAF", "overlong \xEF\xBF\xBD\xEF\xBF\xBD"},
      {"日本語と絵文字😀", "日本語と絵文字😀"},
      {"bidi \xE2\x80\xAA\xE2\x80\xAB\xE2\x80\xAC\xE2\x80\xAD\xE2\x80\xAE gone", "bidi  gone"},
      {"isolates \xE2\x81\xA6\xE2\x81\xA7\xE2\x81\xA8\xE2\x81\xA9 gone", "isolates  gone"},
      {"neighbours \xE2\x80\xA9\xE2\x80\xAF\xE2\x81\xA5\xE2\x81\xAA kept",
       "neighbours \xE2\x80\xA9\xE2\x80\xAF\xE2\x81\xA5\xE2\x81\xAA kept"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(clean_outside_text(c.in), c.cleaned);
    // Below the cap both functions must agree, so each short input is run through both.
    EXPECT_EQ(clean_error_text(c.in), c.cleaned);
  }
  // The boundary: 500 characters stay as they are, while 501 become the first 500 plus an
  // ellipsis, 501 in all.
  EXPECT_EQ(clean_error_text(std::string(500, 'a')), std::string(500, 'a'));
  EXPECT_EQ(clean_error_text(std::string(501, 'a')), std::string(500, 'a') + "…");
  // Cleaning has to come before counting. Counting first would see 502 characters here and add an
  // ellipsis to a text that fits.
  EXPECT_EQ(clean_error_text(std::string(500, 'a') + "\x1b\x1b"), std::string(500, 'a'))
      << "removed characters do not count";
  std::string kana;
  // Each kana takes three bytes, so 600 of them are 1800 bytes. A cap counted in bytes would keep
  // far fewer characters than 500 and could cut one in half.
  for (int i = 0; i < 600; ++i) kana += "あ";
  const std::string capped = clean_error_text(kana);
  EXPECT_EQ(count_code_points(capped), 501);
  // The ellipsis is itself three bytes long in UTF-8, hence the 3.
  EXPECT_EQ(capped.substr(capped.size() - 3), "…");
}

// Bytes that are not UTF-8 are replaced before the JSON is read: the strings keep their
// other characters, escapes still work, and the structure is read as it stands.
TEST(OutsideText, InvalidUtf8IsReplacedBeforeParsing) {
  struct Case {
    std::string json, text;
  };
  const std::vector<Case> cases = {
      {"{\"t\":\"a\xffz\"}", "a\xEF\xBF\xBDz"},
      {"{\"t\":\"\xC0\xAF\"}", "\xEF\xBF\xBD\xEF\xBF\xBD"},
      {"{\"t\":\"\xED\xA0\x80\"}", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},  // an encoded surrogate
      {"{\"t\":\"\\u00e9\x80\"}", "\xC3\xA9\xEF\xBF\xBD"},
      {"{\"t\":\"\xF0\x9F\x98\x80\"}", "\xF0\x9F\x98\x80"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.json);
    Json parsed;
    ASSERT_NO_THROW(parsed = parse_outside_json(c.json));
    EXPECT_EQ(parsed["t"], c.text);
  }
  // This function repairs encoding only: the ESC stays, because removing control characters is the
  // job of the cleaning functions.
  EXPECT_EQ(replace_invalid_utf8("ok \xE3\x81\x82 \x1b"), "ok \xE3\x81\x82 \x1b") << "only bad bytes change";
  EXPECT_THROW(parse_outside_json("{\"t\":\xff}"), std::runtime_error) << "outside a string it is still no JSON";
}

TEST(OutsideText, DeepJsonIsRefusedBeforeParsing) {
  // 256 levels is the deepest nesting accepted, and 257 below is the first that is refused.
  EXPECT_NO_THROW(parse_outside_json(nested(256, "[", "", "]")));
  EXPECT_NO_THROW(parse_outside_json(R"({"s":")" + std::string(1000, '[') + R"("})")) << "brackets in strings";
  EXPECT_NO_THROW(parse_outside_json(R"({"s":"\"[[[[[[[[[[["})"));
  // A plain try block is used so that the message can be compared as well as the type.
  try {
    parse_outside_json(nested(257, "[", "", "]"));
    ADD_FAILURE() << "257 levels were accepted";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "JSON nested deeper than 256 levels");
  }
  // Objects count towards the depth just as arrays do, and a million levels must end in an
  // exception, not in an exhausted stack.
  EXPECT_THROW(parse_outside_json(nested(1000000, R"({"a":)", "1", "}")), std::runtime_error);
}

}  // namespace
}  // namespace voxlark
