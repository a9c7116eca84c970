// HttpClient against real loopback servers.
#include "core/http_client.h"

#include <atomic>
#include <chrono>
#include <filesystem>
#include <thread>

#include <gtest/gtest.h>

#include <sys/resource.h>

#include "support/loopback_server.h"
#include "support/test_paths.h"

namespace voxlark {
namespace {

using test::LoopbackServer;
using test::Reply;

// The largest resident size this process has had, in KiB.
long peak_rss_kb() {
  // ru_maxrss is a high-water mark that never falls, so the difference between two calls shows how
  // far the peak rose in between. Memory that stays below an earlier peak does not show up in it.
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss;
}

TEST(HttpClient, GetSendsHeadersAndReturnsStatusBodyAndHeaders) {
  LoopbackServer server;
  Reply reply = Reply::json(200, R"({"ok":true})");
  reply.headers.emplace_back("X-Answer", "42");
  // The reply is registered without a query while the request below adds "?x=1". The server
  // therefore matches on the path alone and records both forms, path and target.
  server.set_reply("/v1/models", reply);

  HttpClient client;
  const HttpResponse r = client.get(server.url("/v1/models?x=1"), {{"Authorization", "Bearer k"}}, 10);
  ASSERT_TRUE(r.ok()) << r.error;
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.body, R"({"ok":true})");
  // The server sends "X-Answer" and the lookup asks for "x-answer", so header names must be
  // matched without regard to case.
  EXPECT_EQ(r.header("x-answer"), "42");

  const auto reqs = server.requests();
  // A fatal check, because the lines below index reqs[0], which would be out of range if nothing
  // had arrived.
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
  // ok() tells whether a complete answer arrived, not whether its status means success. A caller
  // has to look at status separately, or a 502 passes for a good result.
  ASSERT_TRUE(r.ok()) << r.error;
  EXPECT_EQ(r.status, 502);
  EXPECT_EQ(r.body, "bad gateway");
}

TEST(HttpClient, PostJsonSendsBodyAndContentType) {
  LoopbackServer server;
  HttpClient client;
  // The non-ASCII text makes the comparison below sensitive to re-encoding: the body must arrive
  // byte for byte as it was passed in.
  const std::string body = R"({"model":"m","text":"こんにちは"})";
  const HttpResponse r = client.post_json(server.url("/chat"), {{"Authorization", "Bearer x"}}, body, 10);
  ASSERT_TRUE(r.ok()) << r.error;
  const auto reqs = server.requests();
  ASSERT_EQ(reqs.size(), 1u);
  EXPECT_EQ(reqs[0].method, "POST");
  EXPECT_EQ(reqs[0].body, body);
  // The caller passed only Authorization, so this header is added by post_json itself.
  EXPECT_EQ(reqs[0].header("Content-Type"), "application/json");
}

TEST(HttpClient, MultipartSendsFieldsInOrderThenTheFile) {
  LoopbackServer server;
  test::TempDir dir;
  // The explicit length is needed because the bytes contain a NUL: 4 for RIFF, 4 binary ones and 4
  // for WAVE make 12. Without it the string would end after RIFF. The 0xff byte is not valid
  // UTF-8, so handling the file as text would also be noticed.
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
  // rfind with start position 0 can match only at the beginning, so a result of 0 means "starts
  // with". The boundary after the prefix is left open, and a missing header becomes an empty
  // string that fails the check.
  EXPECT_EQ(req.header("Content-Type").value_or("").rfind("multipart/form-data; boundary=", 0), 0u);
  // Four fields plus the file make five parts. The check is fatal because parts[4] is read below.
  ASSERT_EQ(req.parts.size(), 5u);
  const std::vector<std::pair<std::string, std::string>> expected = {
      {"model", "whisper-1"}, {"response_format", "json"}, {"language", "ja"}, {"prompt", "日本語 words"}};
  // Vector equality also compares the order. The file part is not among fields(), which is why
  // four pairs are expected here against five parts above.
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
  // x.wav was never written to the temporary directory. The server is up and reachable, so the
  // failure has to come from the file, and it is reported as Other rather than as a connection
  // problem.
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
  // The three kinds of call are mixed and repeated, so the connection must survive a change from
  // GET to JSON to multipart and back again. Two rounds of three calls give the six requests
  // counted below.
  for (int i = 0; i < 2; ++i) {
    ASSERT_TRUE(client.get(server.url("/a"), {}, 10).ok());
    ASSERT_TRUE(client.post_json(server.url("/b"), {}, "{}", 10).ok());
    ASSERT_TRUE(
        client.post_multipart(server.url("/c"), {}, {{"model", "m"}}, {"file", "a.wav", "audio/wav", dir / "a.wav"}, 10)
            .ok());
  }
  EXPECT_EQ(server.request_count(), 6u);
  EXPECT_EQ(server.connection_count(), 1u);
}

TEST(HttpClient, FailuresAreClassified) {
  // Cases may leave out trailing members, which then take the defaults given here: "body over the
  // cap" sets neither a connection failure nor a time limit.
  struct Case {
    const char* name;
    Reply reply;
    HttpErrorKind kind;
    // Refines HttpErrorKind::Connection. In the cases below it stays None for time-outs and for
    // the size limit.
    HttpConnectionFailure connection = HttpConnectionFailure::None;
    // Short where the time limit is what is tested; long enough for the others on a loaded
    // machine (a 3 MB body under load took more than half a second once).
    double timeout_s = 30;
  };
  // The JSON is cut short on purpose: the client gets the start of a body and then silence, so the
  // time limit has to cover reading the body as well as waiting for the first byte.
  Reply stall = Reply::json(200, R"({"text":)");
  stall.mode = Reply::Mode::Stall;
  Reply cut = Reply::json(200, R"({"text":"a long answer that never arrives whole"})");
  cut.mode = Reply::Mode::CutMidBody;
  Reply late = Reply::json(200, "{}");
  // Far beyond the 0.5 s limit of its case, so the answer cannot win the race even on a slow
  // machine.
  late.delay_ms = 30000;
  Reply huge;
  huge.mode = Reply::Mode::Huge;
  // 3 MiB against the 1 MiB cap set in the loop, so the body is certain to cross the limit.
  huge.huge_bytes = 3 * 1024 * 1024;
  const std::vector<Case> cases = {
      {"stalled body", stall, HttpErrorKind::Timeout, HttpConnectionFailure::None, 0.5},
      {"no answer in time", late, HttpErrorKind::Timeout, HttpConnectionFailure::None, 0.5},
      {"cut mid-body", cut, HttpErrorKind::Connection, HttpConnectionFailure::Lost},
      {"body over the cap", huge, HttpErrorKind::Other},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A new server and client for each case keep a stalled or broken connection from affecting the
    // next one. The client is declared second and so is destroyed first.
    LoopbackServer server;
    server.set_reply("", c.reply);
    HttpClient client;
    client.set_max_body_bytes(1024 * 1024);
    const HttpResponse r = client.get(server.url("/"), {}, c.timeout_s);
    EXPECT_EQ(r.error_kind, c.kind) << r.error;
    EXPECT_EQ(r.connection_failure, c.connection) << r.error;
    EXPECT_FALSE(r.error.empty());
    // Holds for the stalled and cut cases too, where part of the body may have arrived: a failed
    // call hands out no partial text that could be taken for an answer.
    EXPECT_TRUE(r.body.empty());
  }
}

// The abort flag, set from another thread, ends a call that waits for its answer; a call begun
// with it set never leaves; cleared, the client works again on a new connection (the aborted
// one was closed, not kept for reuse).
TEST(HttpClient, AbortFlagEndsACallUnderWayFromAnotherThread) {
  LoopbackServer server;
  Reply late = Reply::json(200, R"({"text":"late"})");
  late.delay_ms = 30000;
  server.set_reply("/slow", late);
  server.set_reply("/fast", Reply::json(200, "{}"));
  HttpClient client;
  std::atomic<bool> abort{false};
  // The client keeps the pointer and looks at the flag again in later calls, as the steps below
  // show, so the flag must stay alive for as long as it is installed.
  client.set_abort_flag(&abort);
  // Waiting until the server has counted the request makes sure the abort hits a call that is
  // already waiting for its answer. Setting the flag earlier would test the "never sent" case
  // instead.
  std::thread aborter([&] {
    while (server.request_count() == 0) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    abort = true;
  });
  // The answer is due after 30 s and the time limit is 60 s, so a Cancelled result can come from
  // the flag but not from a time-out.
  const HttpResponse aborted = client.post_json(server.url("/slow"), {}, "{}", 60);
  aborter.join();
  EXPECT_EQ(aborted.error_kind, HttpErrorKind::Cancelled) << aborted.error;
  EXPECT_EQ(aborted.status, 0);
  EXPECT_TRUE(aborted.body.empty());

  // The flag is still set here. The request count stays at 1, the aborted call, which shows that
  // this one never reached the server.
  const HttpResponse not_sent = client.get(server.url("/fast"), {}, 10);
  EXPECT_EQ(not_sent.error_kind, HttpErrorKind::Cancelled);
  EXPECT_EQ(server.request_count(), 1u);

  abort = false;
  const HttpResponse again = client.get(server.url("/fast"), {}, 10);
  ASSERT_TRUE(again.ok()) << again.error;
  EXPECT_EQ(again.status, 200);
  // One connection for the aborted call and one for this call; the call refused in between opened
  // none.
  EXPECT_EQ(server.connection_count(), 2u);

  // Without the flag installed the client is not abortable at all.
  client.set_abort_flag(nullptr);
  abort = true;
  EXPECT_TRUE(client.get(server.url("/fast"), {}, 10).ok());
}

TEST(HttpClient, BodyOverTheCapNamesTheLimit) {
  LoopbackServer server;
  Reply huge;
  huge.mode = Reply::Mode::Huge;
  // 20 MiB is 20971520 bytes, above the default cap of 16 MiB, which is the 16777216 in the
  // message. This client keeps the default, so a change to DEFAULT_MAX_BODY_BYTES also changes the
  // expected text.
  huge.huge_bytes = 20 * 1024 * 1024;
  server.set_reply("", huge);
  HttpClient client;
  EXPECT_EQ(client.max_body_bytes(), HttpClient::DEFAULT_MAX_BODY_BYTES);
  const HttpResponse r = client.get(server.url("/"), {}, 30);
  EXPECT_EQ(r.error_kind, HttpErrorKind::Other);
  EXPECT_EQ(r.error, "Response body is larger than the limit of 16777216 bytes");
}

TEST(HttpClient, ConnectionFailuresSayWhereTheConnectionFailed) {
  HttpClient client;
  // Nothing listens on this port, so the connection itself is refused. The error has to name the
  // host, and the status stays 0 because no answer came.
  const HttpResponse r = client.get("http://127.0.0.1:" + std::to_string(test::unused_loopback_port()) + "/", {}, 5);
  EXPECT_EQ(r.error_kind, HttpErrorKind::Connection);
  EXPECT_EQ(r.connection_failure, HttpConnectionFailure::Unreachable);
  EXPECT_NE(r.error.find("127.0.0.1"), std::string::npos) << r.error;
  EXPECT_EQ(r.status, 0);

  // A TLS peer whose certificate nobody trusted: connected, but not securely.
  LoopbackServer tls(LoopbackServer::Scheme::Https);
  // No CA file is set on this client, unlike in the download test, so the server's certificate
  // cannot be verified.
  const HttpResponse untrusted = client.get(tls.url("/"), {}, 5);
  EXPECT_EQ(untrusted.error_kind, HttpErrorKind::Connection) << untrusted.error;
  EXPECT_EQ(untrusted.connection_failure, HttpConnectionFailure::Secure) << untrusted.error;
  // The handshake fails before any HTTP is sent, so the headers of a request never reach a peer
  // that could not be verified.
  EXPECT_EQ(tls.request_count(), 0u);
}

TEST(HttpClient, UnusableRequestsAreOtherFailures) {
  LoopbackServer server;
  HttpClient client;
  // The last two are well-formed URLs with schemes the client does not accept. They must fail as
  // Other, without a local file being read.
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

TEST(HttpClient, ApiCallsReturnRedirectsWithoutFollowingThem) {
  LoopbackServer elsewhere;
  elsewhere.set_reply("", Reply::json(200, R"({"text":"taken"})"));
  test::TempDir dir;
  test::spit(dir / "rec.wav", "RIFF....WAVE recording");
  // By the HTTP rules 307 and 308 keep the method while 303 switches to GET, so a client that
  // follows redirects treats these codes differently. Here all five must simply be handed back.
  for (const int code : {301, 302, 303, 307, 308}) {
    SCOPED_TRACE(code);
    LoopbackServer server;
    HttpClient client;  // closes its connection before the server stops
    Reply moved = Reply::text(code, "moved");
    moved.headers.emplace_back("Location", elsewhere.url("/stolen"));
    // This one reply answers all three paths requested below.
    server.set_reply("", moved);
    const HttpHeaders key = {{"api-key", "k"}, {"Authorization", "Bearer k"}};
    // The elements of a braced list are evaluated from left to right, so the three calls run one
    // after another on the same client.
    const std::vector<HttpResponse> answers = {
        client.get(server.url("/v1/models"), key, 10),
        client.post_json(server.url("/chat"), key, R"({"a":1})", 10),
        client.post_multipart(server.url("/stt"), key, {{"model", "m"}},
                              {"file", "rec.wav", "audio/wav", dir / "rec.wav"}, 10),
    };
    for (const auto& r : answers) {
      ASSERT_TRUE(r.ok()) << r.error;
      EXPECT_EQ(r.status, code);
      EXPECT_EQ(r.body, "moved");
    }
    EXPECT_EQ(server.request_count(), 3u);
  }
  EXPECT_EQ(elsewhere.request_count(), 0u) << "nothing may reach the address a redirect names";
}

TEST(HttpClient, DownloadsFollowRedirectsOnlyToHttpsAndWithoutTheCallersHeaders) {
  LoopbackServer tls(LoopbackServer::Scheme::Https);
  tls.set_reply("/model.bin", Reply::text(200, "model bytes"));
  // /loop redirects to itself over https, so each hop is allowed by the scheme rule and only the
  // limit on the number of hops can end it.
  Reply again = Reply::text(302, "");
  again.headers.emplace_back("Location", tls.url("/loop"));
  tls.set_reply("/loop", again);
  LoopbackServer plain;
  plain.set_reply("/model.bin", Reply::text(200, "plain bytes"));
  const HttpHeaders key = {{"api-key", "k"}, {"Authorization", "Bearer k"}, {"X-Token", "t"}};
  // Sends the caller's headers with each download and collects the chunks in got. Returning true
  // asks for more data.
  auto stream = [&](HttpClient& client, const std::string& url, std::string& got) {
    return client.get_stream(url, key, [&](std::string_view chunk, auto, auto) {
      got.append(chunk);
      return true;
    });
  };

  for (const int code : {301, 302, 303, 307, 308}) {
    SCOPED_TRACE(code);
    LoopbackServer start;
    Reply to_tls = Reply::text(code, "moved");
    to_tls.headers.emplace_back("Location", tls.url("/model.bin"));
    start.set_reply("/to-https", to_tls);
    Reply to_plain = Reply::text(code, "moved");
    to_plain.headers.emplace_back("Location", plain.url("/model.bin"));
    start.set_reply("/to-http", to_plain);
    Reply to_loop = Reply::text(code, "moved");
    to_loop.headers.emplace_back("Location", tls.url("/loop"));
    start.set_reply("/to-loop", to_loop);

    HttpClient client;
    // Makes the test server's certificate verifiable; without it the hop to https would end as a
    // Secure connection failure.
    client.set_ca_file(test::fixture_path("tls/ca.pem"));
    // The TLS server is shared by all five rounds and the loop adds requests to its log, so the
    // check below compares with the count taken here instead of a fixed number.
    const std::size_t tls_before = tls.request_count();
    std::string got;
    const HttpResponse followed = stream(client, start.url("/to-https"), got);
    ASSERT_TRUE(followed.ok()) << followed.error;
    EXPECT_EQ(followed.status, 200);
    // got holds the final body alone: the "moved" text of the redirect answer must not be passed
    // to the callback, or it would end up in the downloaded file.
    EXPECT_EQ(got, "model bytes");
    const auto reqs = tls.requests();
    ASSERT_EQ(reqs.size(), tls_before + 1);
    EXPECT_EQ(reqs.back().method, "GET");
    // X-Token is an arbitrary name, so all the caller's headers must be dropped on the redirect,
    // not just the well-known credential ones. The first server did receive them, which rules out
    // that they were never sent.
    for (const char* name : {"api-key", "Authorization", "X-Token"}) {
      EXPECT_EQ(reqs.back().header(name), std::nullopt) << name;
      EXPECT_TRUE(start.requests().front().header(name).has_value()) << name;
    }

    // Emptied because got is reused; the check below then proves that a refused redirect delivers
    // no bytes at all.
    got.clear();
    const HttpResponse refused = stream(client, start.url("/to-http"), got);
    EXPECT_EQ(refused.error_kind, HttpErrorKind::Other);
    EXPECT_EQ(refused.error, "Refused a redirect to an address that is not https");
    EXPECT_TRUE(got.empty());

    const HttpResponse looped = stream(client, start.url("/to-loop"), got);
    EXPECT_EQ(looped.error_kind, HttpErrorKind::Other);
    EXPECT_EQ(looped.error, "Too many redirects (more than 10)");
  }
  EXPECT_EQ(plain.request_count(), 0u);
}

TEST(HttpClient, MultipartStreamsTheFileInsteadOfHoldingIt) {
  // A 200 MB recording (sparse, so the disk holds almost nothing) must not be copied into
  // memory: the peak resident size of this process may grow by far less than the file.
  constexpr std::uint64_t size = 200ull * 1024 * 1024;
  test::TempDir dir;
  const auto wav = dir / "long.wav";
  // resize_file needs an existing file, so a short one is written first and then extended.
  test::spit(wav, "RIFF");
  std::filesystem::resize_file(wav, size);
  LoopbackServer server;
  // The server runs in this same process. If it kept the upload, its copy would count towards the
  // peak measured here and hide what the client does.
  server.set_keep_file_data(false);
  HttpClient client;
  const long before_kb = peak_rss_kb();
  const HttpResponse r =
      client.post_multipart(server.url("/stt"), {}, {{"model", "m"}}, {"file", "long.wav", "audio/wav", wav}, 120);
  // Read directly after the call, before anything else can raise the peak. KiB divided by 1024
  // gives MiB.
  const long grown_mb = (peak_rss_kb() - before_kb) / 1024;
  ASSERT_TRUE(r.ok()) << r.error;
  const auto reqs = server.requests();
  ASSERT_EQ(reqs.size(), 1u);
  ASSERT_NE(reqs[0].part("file"), nullptr);
  EXPECT_EQ(reqs[0].part("file")->size, size);
  EXPECT_EQ(reqs[0].fields(), (std::vector<std::pair<std::string, std::string>>{{"model", "m"}}));
  EXPECT_LT(grown_mb, 64) << "peak memory grew by " << grown_mb << " MB for a " << size / (1024 * 1024) << " MB upload";
}

TEST(HttpClient, StreamDeliversChunksWithTheAnnouncedTotal) {
  for (const bool chunked : {false, true}) {
    SCOPED_TRACE(chunked ? "chunked" : "with Content-Length");
    LoopbackServer server;
    std::string payload;
    // The letters repeat with a period of 26, so a lost, repeated or swapped chunk is very likely
    // to change the text.
    for (int i = 0; i < 200000; ++i) payload.push_back(static_cast<char>('a' + i % 26));
    Reply reply = Reply::text(200, payload);
    reply.content_type = "application/octet-stream";
    reply.chunked = chunked;
    server.set_reply("/model.bin", reply);

    HttpClient client;
    std::string got;
    std::uint64_t last_received = 0;
    std::optional<std::uint64_t> total;
    const HttpResponse r =
        client.get_stream(server.url("/model.bin"), {},
                          [&](std::string_view chunk, std::uint64_t received, std::optional<std::uint64_t> t) {
                            // received is the running total including the current chunk, so its
                            // last value must equal the payload size. The total is known only if
                            // the server announced a Content-Length, which a chunked answer does
                            // not have.
                            got.append(chunk);
                            last_received = received;
                            total = t;
                            return true;
                          });
    ASSERT_TRUE(r.ok()) << r.error;
    EXPECT_EQ(r.status, 200);
    // The bytes went to the callback and are not held a second time in the response.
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
  // The body of an error status goes into the response and not to the callback, so an error page
  // is never written out as if it were the file.
  EXPECT_EQ(calls, 0);

  const HttpResponse stopped =
      client.get_stream(server.url("/big"), {}, [&](auto, std::uint64_t received, auto) { return received < 100000; });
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
  // Bytes that came before the stall have already been handed over, so a caller must be ready to
  // discard a partial download when the call fails.
  EXPECT_EQ(got, "first bytes");
}

}  // namespace
}  // namespace voxlark
