// HttpClient against real loopback servers.
#include "core/http_client.h"

#include <gtest/gtest.h>

#include "support/loopback_server.h"
#include "support/test_paths.h"

namespace voxlark {
namespace {

using test::LoopbackServer;
using test::Reply;

TEST(HttpClient, GetSendsHeadersAndReturnsStatusBodyAndHeaders) {
  LoopbackServer server;
  Reply reply = Reply::json(200, R"({"ok":true})");
  reply.headers.emplace_back("X-Answer", "42");
  server.set_reply("/v1/models", reply);

  HttpClient client;
  const HttpResponse r = client.get(server.url("/v1/models?x=1"), {{"Authorization", "Bearer k"}}, 10);
  ASSERT_TRUE(r.ok()) << r.error;
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.body, R"({"ok":true})");
  EXPECT_EQ(r.header("x-answer"), "42");

  const auto reqs = server.requests();
  ASSERT_EQ(reqs.size(), 1u);
  EXPECT_EQ(reqs[0].method, "GET");
  EXPECT_EQ(reqs[0].path, "/v1/models");
  EXPECT_EQ(reqs[0].target, "/v1/models?x=1");
  EXPECT_EQ(reqs[0].header("Authorization"), "Bearer k");
}

TEST(HttpClient, ErrorStatusIsAnAnswerNotAFailure) {
  LoopbackServer server;
  server.set_reply("", Reply::text(502, "bad gateway"));
  HttpClient client;
  const HttpResponse r = client.get(server.url("/"), {}, 10);
  ASSERT_TRUE(r.ok()) << r.error;
  EXPECT_EQ(r.status, 502);
  EXPECT_EQ(r.body, "bad gateway");
}

TEST(HttpClient, PostJsonSendsBodyAndContentType) {
  LoopbackServer server;
  HttpClient client;
  const std::string body = R"({"model":"m","text":"こんにちは"})";
  const HttpResponse r = client.post_json(server.url("/chat"), {{"Authorization", "Bearer x"}}, body, 10);
  ASSERT_TRUE(r.ok()) << r.error;
  const auto reqs = server.requests();
  ASSERT_EQ(reqs.size(), 1u);
  EXPECT_EQ(reqs[0].method, "POST");
  EXPECT_EQ(reqs[0].body, body);
  EXPECT_EQ(reqs[0].header("Content-Type"), "application/json");
}

TEST(HttpClient, MultipartSendsFieldsInOrderThenTheFile) {
  LoopbackServer server;
  test::TempDir dir;
  std::string bytes("RIFF\0\x01\x02\xffWAVE", 12);
  test::spit(dir / "rec.wav", bytes);

  HttpClient client;
  const std::vector<MultipartField> fields = {
      {"model", "whisper-1"}, {"response_format", "json"}, {"language", "ja"}, {"prompt", "日本語 words"}};
  const HttpResponse r = client.post_multipart(server.url("/v1/audio/transcriptions"), {{"api-key", "k"}}, fields,
                                               {"file", "rec.wav", "audio/wav", dir / "rec.wav"}, 10);
  ASSERT_TRUE(r.ok()) << r.error;
  const auto reqs = server.requests();
  ASSERT_EQ(reqs.size(), 1u);
  const auto& req = reqs[0];
  EXPECT_EQ(req.header("api-key"), "k");
  EXPECT_EQ(req.header("Content-Type").value_or("").rfind("multipart/form-data; boundary=", 0), 0u);
  ASSERT_EQ(req.parts.size(), 5u);
  const std::vector<std::pair<std::string, std::string>> expected = {
      {"model", "whisper-1"}, {"response_format", "json"}, {"language", "ja"}, {"prompt", "日本語 words"}};
  EXPECT_EQ(req.fields(), expected);
  EXPECT_EQ(req.parts[4].name, "file");
  EXPECT_EQ(req.parts[4].filename, "rec.wav");
  EXPECT_EQ(req.parts[4].content_type, "audio/wav");
  EXPECT_EQ(req.parts[4].data, bytes);
}

TEST(HttpClient, UnreadableFileFailsWithoutARequest) {
  LoopbackServer server;
  test::TempDir dir;
  HttpClient client;
  const HttpResponse r =
      client.post_multipart(server.url("/"), {}, {{"model", "m"}}, {"file", "x.wav", "audio/wav", dir / "x.wav"}, 10);
  EXPECT_EQ(r.error_kind, HttpErrorKind::Other);
  EXPECT_FALSE(r.error.empty());
  EXPECT_EQ(server.request_count(), 0u);
}

TEST(HttpClient, ReusesOneConnectionAcrossRequests) {
  LoopbackServer server;
  HttpClient client;
  test::TempDir dir;
  test::spit(dir / "a.wav", "RIFF....WAVE");
  for (int i = 0; i < 2; ++i) {
    ASSERT_TRUE(client.get(server.url("/a"), {}, 10).ok());
    ASSERT_TRUE(client.post_json(server.url("/b"), {}, "{}", 10).ok());
    ASSERT_TRUE(client.post_multipart(server.url("/c"), {}, {{"model", "m"}}, {"file", "a.wav", "audio/wav", dir / "a.wav"}, 10).ok());
  }
  EXPECT_EQ(server.request_count(), 6u);
  EXPECT_EQ(server.connection_count(), 1u);
}

TEST(HttpClient, FailuresAreClassified) {
  struct Case {
    const char* name;
    Reply reply;
    HttpErrorKind kind;
  };
  Reply stall = Reply::json(200, R"({"text":)");
  stall.mode = Reply::Mode::Stall;
  Reply cut = Reply::json(200, R"({"text":"a long answer that never arrives whole"})");
  cut.mode = Reply::Mode::CutMidBody;
  Reply late = Reply::json(200, "{}");
  late.delay_ms = 30000;
  Reply huge;
  huge.mode = Reply::Mode::Huge;
  huge.huge_bytes = 3 * 1024 * 1024;
  const std::vector<Case> cases = {
      {"stalled body", stall, HttpErrorKind::Timeout},
      {"no answer in time", late, HttpErrorKind::Timeout},
      {"cut mid-body", cut, HttpErrorKind::Connection},
      {"body over the cap", huge, HttpErrorKind::Other},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    LoopbackServer server;
    server.set_reply("", c.reply);
    HttpClient client;
    client.set_max_body_bytes(1024 * 1024);
    const HttpResponse r = client.get(server.url("/"), {}, 0.5);
    EXPECT_EQ(r.error_kind, c.kind) << r.error;
    EXPECT_FALSE(r.error.empty());
    EXPECT_TRUE(r.body.empty());
  }
}

TEST(HttpClient, BodyOverTheCapNamesTheLimit) {
  LoopbackServer server;
  Reply huge;
  huge.mode = Reply::Mode::Huge;
  huge.huge_bytes = 20 * 1024 * 1024;
  server.set_reply("", huge);
  HttpClient client;
  EXPECT_EQ(client.max_body_bytes(), HttpClient::DEFAULT_MAX_BODY_BYTES);
  const HttpResponse r = client.get(server.url("/"), {}, 30);
  EXPECT_EQ(r.error_kind, HttpErrorKind::Other);
  EXPECT_EQ(r.error, "Response body is larger than the limit of 16777216 bytes");
}

TEST(HttpClient, RefusedConnectionIsAConnectionFailure) {
  HttpClient client;
  const HttpResponse r = client.get("http://127.0.0.1:" + std::to_string(test::unused_loopback_port()) + "/", {}, 5);
  EXPECT_EQ(r.error_kind, HttpErrorKind::Connection);
  EXPECT_NE(r.error.find("127.0.0.1"), std::string::npos) << r.error;
  EXPECT_EQ(r.status, 0);
}

TEST(HttpClient, UnusableRequestsAreOtherFailures) {
  LoopbackServer server;
  HttpClient client;
  for (const std::string url : {"", "not a url", "ftp://127.0.0.1/x", "file:///etc/passwd"}) {
    SCOPED_TRACE(url);
    const HttpResponse r = client.get(url, {}, 5);
    EXPECT_EQ(r.error_kind, HttpErrorKind::Other) << r.error;
    EXPECT_FALSE(r.error.empty());
  }
  // A header value with a line break could smuggle another header: refused, nothing sent.
  const HttpResponse r = client.get(server.url("/"), {{"Authorization", "Bearer a\r\nX-Evil: 1"}}, 5);
  EXPECT_EQ(r.error_kind, HttpErrorKind::Other);
  EXPECT_EQ(server.request_count(), 0u);
}

TEST(HttpClient, FollowsRedirects) {
  LoopbackServer server;
  Reply moved = Reply::text(302, "moved elsewhere");
  moved.headers.emplace_back("Location", server.url("/final"));
  server.set_reply("/start", moved);
  server.set_reply("/final", Reply::text(200, "here"));
  HttpClient client;
  const HttpResponse r = client.get(server.url("/start"), {}, 10);
  ASSERT_TRUE(r.ok()) << r.error;
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.body, "here");
}

TEST(HttpClient, StreamDeliversChunksWithTheAnnouncedTotal) {
  for (const bool chunked : {false, true}) {
    SCOPED_TRACE(chunked ? "chunked" : "with Content-Length");
    LoopbackServer server;
    std::string payload;
    for (int i = 0; i < 200000; ++i) payload.push_back(static_cast<char>('a' + i % 26));
    Reply reply = Reply::text(200, payload);
    reply.content_type = "application/octet-stream";
    reply.chunked = chunked;
    server.set_reply("/model.bin", reply);

    HttpClient client;
    std::string got;
    std::uint64_t last_received = 0;
    std::optional<std::uint64_t> total;
    const HttpResponse r = client.get_stream(server.url("/model.bin"), {},
                                             [&](std::string_view chunk, std::uint64_t received,
                                                 std::optional<std::uint64_t> t) {
                                               got.append(chunk);
                                               last_received = received;
                                               total = t;
                                               return true;
                                             });
    ASSERT_TRUE(r.ok()) << r.error;
    EXPECT_EQ(r.status, 200);
    EXPECT_TRUE(r.body.empty());
    EXPECT_EQ(got, payload);
    EXPECT_EQ(last_received, payload.size());
    if (chunked) {
      EXPECT_FALSE(total.has_value());
    } else {
      EXPECT_EQ(total, payload.size());
    }
  }
}

TEST(HttpClient, StreamKeepsErrorBodiesAndStopsOnRequest) {
  LoopbackServer server;
  server.set_reply("/missing", Reply::text(404, "Not Found"));
  Reply big;
  big.mode = Reply::Mode::Huge;
  big.huge_bytes = 4 * 1024 * 1024;
  server.set_reply("/big", big);
  HttpClient client;

  int calls = 0;
  const HttpResponse missing = client.get_stream(server.url("/missing"), {}, [&](auto, auto, auto) {
    ++calls;
    return true;
  });
  ASSERT_TRUE(missing.ok()) << missing.error;
  EXPECT_EQ(missing.status, 404);
  EXPECT_EQ(missing.body, "Not Found");
  EXPECT_EQ(calls, 0);

  const HttpResponse stopped = client.get_stream(server.url("/big"), {}, [&](auto, std::uint64_t received, auto) {
    return received < 100000;
  });
  EXPECT_EQ(stopped.error_kind, HttpErrorKind::Cancelled);
}

TEST(HttpClient, StreamStallIsATimeout) {
  LoopbackServer server;
  Reply stall = Reply::text(200, "first bytes");
  stall.content_type = "application/octet-stream";
  stall.mode = Reply::Mode::Stall;
  server.set_reply("", stall);
  HttpClient client;
  std::string got;
  const HttpResponse r = client.get_stream(server.url("/"), {},
                                           [&](std::string_view chunk, auto, auto) {
                                             got.append(chunk);
                                             return true;
                                           },
                                           {5, 1});
  EXPECT_EQ(r.error_kind, HttpErrorKind::Timeout) << r.error;
  EXPECT_EQ(got, "first bytes");
}

}  // namespace
}  // namespace voxlark
