// HttpClient: Voxlark's HTTP(S) client over libcurl. One object per service; it keeps one
// curl handle for its whole life, so the connection to a provider is reused from one request
// to the next. Calls are synchronous and an object is used by one thread at a time.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace voxlark {

// Request or response headers, in the order they are sent or received.
using HttpHeaders = std::vector<std::pair<std::string, std::string>>;

// Why a call produced no usable answer.
enum class HttpErrorKind {
  None,        // an answer arrived (any status)
  Timeout,     // the time limit (or, for streamed downloads, the stall limit) expired
  Connection,  // name resolution, refused, reset, dropped mid-body, TLS
  Cancelled,   // the caller's stream callback or abort flag asked to stop
  Other,       // unusable URL, unreadable file, body over the cap, anything else
};

// For kind Connection: where the connection failed.
enum class HttpConnectionFailure {
  None,
  Unreachable,  // no connection was made: name not resolved, refused, no route
  Secure,       // the TLS handshake failed or the peer could not be verified
  Lost,         // connected, then the exchange broke off (reset, dropped, nothing answered)
};

struct HttpResponse {
  HttpErrorKind error_kind = HttpErrorKind::None;
  HttpConnectionFailure connection_failure = HttpConnectionFailure::None;  // for kind Connection
  std::string error;  // readable description when error_kind is not None
  long status = 0;    // HTTP status of the final answer; 0 when none arrived
  std::string body;
  HttpHeaders headers;  // headers of the final answer (names as the server wrote them)

  // True when an answer arrived, whatever its status.
  bool ok() const { return error_kind == HttpErrorKind::None; }
  // The first header with this name (case-insensitive), if any.
  std::optional<std::string> header(std::string_view name) const;
};

// One text field of a multipart form.
struct MultipartField {
  std::string name;
  std::string value;
};

// The file part of a multipart form, streamed from `path` while the request is sent (the file
// is never held in memory as a whole).
struct MultipartFile {
  std::string name;          // form field name, e.g. "file"
  std::string filename;      // file name announced to the server
  std::string content_type;  // e.g. "audio/wav"
  std::filesystem::path path;
};

class HttpClient {
 public:
  // A response body larger than this is a failure (kind Other), never an out-of-memory.
  static constexpr std::size_t DEFAULT_MAX_BODY_BYTES = 16u * 1024u * 1024u;

  HttpClient();
  ~HttpClient();
  HttpClient(const HttpClient&) = delete;
  HttpClient& operator=(const HttpClient&) = delete;

  // GET with a time limit in seconds for the whole call.
  HttpResponse get(const std::string& url, const HttpHeaders& headers, double timeout_s);

  // POST of a JSON text; "Content-Type: application/json" is added unless given.
  HttpResponse post_json(const std::string& url, const HttpHeaders& headers, const std::string& json_body,
                         double timeout_s);

  // GET, POST and multipart calls follow no redirect: a 3xx is returned as the answer, so a
  // recording or a key never goes anywhere but the configured address.

  // Multipart POST: the text fields in the given order, then the file part. The content type
  // with its boundary is set here.
  HttpResponse post_multipart(const std::string& url, const HttpHeaders& headers,
                              const std::vector<MultipartField>& fields, const MultipartFile& file, double timeout_s);

  // Receives each piece of a streamed body: the bytes, the count received so far, and the
  // total size when the server announced it (Content-Length). Return false to stop.
  using ChunkCallback =
      std::function<bool(std::string_view chunk, std::uint64_t received, std::optional<std::uint64_t> total)>;

  struct StreamLimits {
    double connect_timeout_s = 30;  // to establish the connection (TLS included)
    double stall_timeout_s = 60;    // longest time without a single byte arriving
    double total_timeout_s = 0;     // the whole call, redirects included; 0: no limit
  };

  // Streamed GET for downloads: a 2xx body goes piece by piece to `on_chunk` and is not kept
  // (response.body stays empty); the body of any other status is kept (up to the cap) and the
  // callback is not called. The connect and stall limits apply, and the overall limit when one
  // is given (an expired limit of either kind is a Timeout).
  // Redirects are followed (up to MAX_REDIRECTS) only to https addresses, on any host, and
  // without `headers`: nothing the caller attached travels to the new address.
  HttpResponse get_stream(const std::string& url, const HttpHeaders& headers, const ChunkCallback& on_chunk,
                          StreamLimits limits);
  HttpResponse get_stream(const std::string& url, const HttpHeaders& headers, const ChunkCallback& on_chunk) {
    return get_stream(url, headers, on_chunk, StreamLimits{});
  }

  static constexpr int MAX_REDIRECTS = 10;

  // The flag that aborts the calls of this client: while it is set (not null), a call that is
  // under way when *flag becomes true ends within about a second as Cancelled, its connection
  // closed, and a call begun with it true does not start. The flag may be set from any thread;
  // it must outlive the calls made while it is installed. Null: calls are not abortable.
  void set_abort_flag(const std::atomic<bool>* flag) { abort_flag_ = flag; }
  const std::atomic<bool>* abort_flag() const { return abort_flag_; }

  // Changes the response body cap (tests use a small one).
  void set_max_body_bytes(std::size_t bytes) { max_body_bytes_ = bytes; }
  std::size_t max_body_bytes() const { return max_body_bytes_; }

  // Test seam: certificate authorities trusted for TLS peers instead of the system's (tests
  // use their own loopback authority). Peers are verified either way.
  void set_ca_file(std::filesystem::path pem) { ca_file_ = std::move(pem); }

  // The state of one call; defined in http_client.cpp.
  struct Transfer;

 private:
  HttpResponse perform(Transfer& transfer);

  void* curl_ = nullptr;  // CURL*, kept across calls for connection reuse
  std::size_t max_body_bytes_ = DEFAULT_MAX_BODY_BYTES;
  std::filesystem::path ca_file_;
  const std::atomic<bool>* abort_flag_ = nullptr;
};

}  // namespace voxlark
