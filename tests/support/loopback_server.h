// LoopbackServer: a real HTTP server on 127.0.0.1 (cpp-httplib) that plays a remote service in
// tests. It records every request (method, path, query, headers, body, multipart parts in
// order with file bytes, the client's port) and answers as the test tells it: a status and
// body, after a delay, cut off mid-body, stalled, or huge.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace voxlark::test {

struct RecordedPart {
  std::string name;
  std::string filename;  // empty for a text field
  std::string content_type;
  std::string data;        // empty for a file part when the server keeps no file bytes
  std::uint64_t size = 0;  // bytes received for this part
  bool is_file() const { return !filename.empty(); }
};

struct RecordedRequest {
  std::string method;
  std::string path;    // without the query
  std::string target;  // path plus "?" and the query as sent, when there is one
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;                 // raw body (empty for multipart requests: see parts)
  std::vector<RecordedPart> parts;  // multipart parts in the order sent
  int remote_port = -1;             // client port: one value per connection

  // The first header with this name (case-insensitive), if any.
  std::optional<std::string> header(const std::string& name) const;
  // The text fields of a multipart form as (name, value) pairs, in order.
  std::vector<std::pair<std::string, std::string>> fields() const;
  // The multipart part with this name, if any.
  const RecordedPart* part(const std::string& name) const;
};

struct Reply {
  enum class Mode {
    Normal,      // status + body
    CutMidBody,  // announces the whole body's length, sends half of it, closes the connection
    Stall,       // sends the headers and `body`, then nothing until the server stops
    Huge,        // a chunked body of `huge_bytes` bytes
  };
  int status = 200;
  std::string body;
  std::string content_type = "application/json";
  std::vector<std::pair<std::string, std::string>> headers;
  Mode mode = Mode::Normal;
  int delay_ms = 0;  // wait before answering
  std::uint64_t huge_bytes = 0;
  bool chunked = false;  // Normal mode: send the body chunked (no Content-Length)

  static Reply json(int status, std::string body) {
    Reply r;
    r.status = status;
    r.body = std::move(body);
    return r;
  }
  static Reply text(int status, std::string body) {
    Reply r;
    r.status = status;
    r.body = std::move(body);
    r.content_type = "text/plain";
    return r;
  }
};

class LoopbackServer {
 public:
  enum class Scheme { Http, Https };

  // Starts listening on 127.0.0.1 on a free port; every path answers 200 "{}" until told
  // otherwise. Https serves the test certificate of tests/fixtures/tls (trust its ca.pem).
  explicit LoopbackServer(Scheme scheme = Scheme::Http);
  ~LoopbackServer();
  LoopbackServer(const LoopbackServer&) = delete;
  LoopbackServer& operator=(const LoopbackServer&) = delete;

  int port() const;
  // "http://127.0.0.1:<port>" (or https) followed by `path`.
  std::string url(const std::string& path = "") const;

  // The answer for requests whose path is `path` (exact), or for every other path with "".
  void set_reply(const std::string& path, Reply reply);
  // Answers queued for one request each (any path) before the per-path replies apply.
  void queue_reply(Reply reply);

  // Off: file parts are counted (RecordedPart::size) but their bytes are not kept, for
  // uploads too large to hold.
  void set_keep_file_data(bool keep);

  std::vector<RecordedRequest> requests() const;
  std::size_t request_count() const;
  // The number of distinct client connections seen so far.
  std::size_t connection_count() const;

  // Stops serving (also done by the destructor); stalled answers are released.
  void stop();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// A port on 127.0.0.1 where nothing listens (a server was bound to it and closed).
int unused_loopback_port();

}  // namespace voxlark::test
