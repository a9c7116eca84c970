#include "core/http_client.h"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cmath>
#include <fstream>
#include <mutex>
#include <stdexcept>
#include <system_error>

#include <curl/curl.h>

#include "base/paths.h"

namespace voxlark {

namespace {

void global_init_once() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

bool iequals(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}

long to_ms(double seconds) {
  if (!(seconds > 0)) return 1;  // a zero or negative limit still ends the call
  return static_cast<long>(std::ceil(seconds * 1000.0));
}

// Where a connection failed; None for every other outcome.
HttpConnectionFailure connection_failure_of(CURLcode code) {
  switch (code) {
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY:
    case CURLE_COULDNT_CONNECT:
      return HttpConnectionFailure::Unreachable;
    case CURLE_SEND_ERROR:
    case CURLE_RECV_ERROR:
    case CURLE_GOT_NOTHING:
    case CURLE_PARTIAL_FILE:
    case CURLE_HTTP2:
    case CURLE_HTTP2_STREAM:
      return HttpConnectionFailure::Lost;
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_ENGINE_NOTFOUND:
    case CURLE_SSL_ENGINE_SETFAILED:
    case CURLE_SSL_ENGINE_INITFAILED:
    case CURLE_SSL_SHUTDOWN_FAILED:
    case CURLE_SSL_CRL_BADFILE:
    case CURLE_SSL_ISSUER_ERROR:
    case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
    case CURLE_SSL_INVALIDCERTSTATUS:
    case CURLE_SSL_CLIENTCERT:
    case CURLE_USE_SSL_FAILED:
      return HttpConnectionFailure::Secure;
    default:
      return HttpConnectionFailure::None;
  }
}

HttpErrorKind classify(CURLcode code) {
  if (code == CURLE_OK) return HttpErrorKind::None;
  if (code == CURLE_OPERATION_TIMEDOUT) return HttpErrorKind::Timeout;
  return connection_failure_of(code) != HttpConnectionFailure::None ? HttpErrorKind::Connection : HttpErrorKind::Other;
}

bool has_line_break(std::string_view s) { return s.find_first_of("\r\n") != std::string_view::npos; }

}  // namespace

std::optional<std::string> HttpResponse::header(std::string_view name) const {
  for (const auto& [key, value] : headers) {
    if (iequals(key, name)) return value;
  }
  return std::nullopt;
}

// Everything one call needs; lives on the caller's stack for the duration of perform().
struct HttpClient::Transfer {
  std::string url;
  HttpHeaders headers;
  double timeout_s = 0;  // whole call; 0 = none (streamed downloads)
  std::optional<StreamLimits> stream;
  const ChunkCallback* on_chunk = nullptr;
  // Request body, set by the caller before perform().
  std::function<std::string(CURL*)> setup;  // returns an error text, or empty when fine

  // Response state.
  HttpResponse response;
  std::size_t cap = 0;
  bool over_cap = false;
  bool cancelled = false;
  std::uint64_t received = 0;
  std::optional<std::uint64_t> total;
  bool total_known = false;
  std::string redirect_url;  // where a 3xx answer points (absolute), when it does
  CURL* curl = nullptr;
  const std::atomic<bool>* abort = nullptr;  // the client's abort flag, when it has one
};

namespace {

size_t on_header(char* data, size_t size, size_t count, void* user) {
  auto* t = static_cast<HttpClient::Transfer*>(user);
  const size_t n = size * count;
  std::string_view line(data, n);
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
  if (line.rfind("HTTP/", 0) == 0) {
    // A new answer (after a redirect or a 100 Continue): forget the previous one's headers.
    t->response.headers.clear();
    return n;
  }
  const auto colon = line.find(':');
  if (colon != std::string_view::npos) {
    std::string_view value = line.substr(colon + 1);
    while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
    t->response.headers.emplace_back(std::string(line.substr(0, colon)), std::string(value));
  }
  return n;
}

size_t on_body(char* data, size_t size, size_t count, void* user) {
  auto* t = static_cast<HttpClient::Transfer*>(user);
  const size_t n = size * count;
  long status = 0;
  curl_easy_getinfo(t->curl, CURLINFO_RESPONSE_CODE, &status);
  const bool stream_body = t->on_chunk != nullptr && status >= 200 && status < 300;
  if (stream_body) {
    if (!t->total_known) {
      t->total_known = true;
      curl_off_t length = -1;
      if (curl_easy_getinfo(t->curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length) == CURLE_OK && length >= 0) {
        t->total = static_cast<std::uint64_t>(length);
      }
    }
    t->received += n;
    if (!(*t->on_chunk)(std::string_view(data, n), t->received, t->total)) {
      t->cancelled = true;
      return 0;  // makes curl stop with CURLE_WRITE_ERROR
    }
    return n;
  }
  if (t->response.body.size() + n > t->cap) {
    t->over_cap = true;
    return 0;
  }
  t->response.body.append(data, n);
  return n;
}

// Called by curl while a transfer runs (about once a second when nothing moves): a set abort
// flag ends the transfer.
int on_progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  auto* t = static_cast<HttpClient::Transfer*>(user);
  if (t->abort && t->abort->load()) {
    t->cancelled = true;
    return 1;  // makes curl stop with CURLE_ABORTED_BY_CALLBACK
  }
  return 0;
}

}  // namespace

HttpClient::HttpClient() {
  global_init_once();
  curl_ = curl_easy_init();
}

HttpClient::~HttpClient() {
  if (curl_) curl_easy_cleanup(static_cast<CURL*>(curl_));
}

HttpResponse HttpClient::perform(Transfer& t) {
  auto* curl = static_cast<CURL*>(curl_);
  if (!curl) {
    t.response.error_kind = HttpErrorKind::Other;
    t.response.error = "Could not initialise the HTTP library";
    return std::move(t.response);
  }
  // Reset clears the options of the previous call but keeps the live connections.
  curl_easy_reset(curl);
  t.curl = curl;
  t.cap = max_body_bytes_;
  t.abort = abort_flag_;
  if (t.abort && t.abort->load()) {
    t.response.error_kind = HttpErrorKind::Cancelled;
    t.response.error = "Transfer cancelled";
    return std::move(t.response);
  }

  char errbuf[CURL_ERROR_SIZE] = {0};
  curl_slist* header_list = nullptr;
  std::string setup_error;

  for (const auto& [name, value] : t.headers) {
    if (name.empty() || has_line_break(name) || has_line_break(value) || name.find(':') != std::string::npos) {
      setup_error = "Invalid request header '" + name + "'";
      break;
    }
    // "Name;" is curl's way to send a header with an empty value ("Name:" would remove it).
    const std::string line = value.empty() ? name + ";" : name + ": " + value;
    header_list = curl_slist_append(header_list, line.c_str());
  }
  // We never wait for "100 Continue": some servers do not send it and it costs a round trip.
  header_list = curl_slist_append(header_list, "Expect:");

  if (setup_error.empty()) {
    curl_easy_setopt(curl, CURLOPT_URL, t.url.c_str());
    curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, errbuf);
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
    // curl itself never follows a redirect: get_stream does so by hand, to https only and
    // without the caller's headers; every other call returns the 3xx as its answer.
    curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, "https");
    curl_easy_setopt(curl, CURLOPT_UNRESTRICTED_AUTH, 0L);
    // TLS peers are always verified; there is no switch to turn this off.
    curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 2L);
    if (!ca_file_.empty()) curl_easy_setopt(curl, CURLOPT_CAINFO, ca_file_.string().c_str());
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, header_list);
    curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, on_header);
    curl_easy_setopt(curl, CURLOPT_HEADERDATA, &t);
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, on_body);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &t);
    // Compressed answers for API calls; downloads come as they are, so that the byte counts
    // match the announced Content-Length.
    if (!t.stream) curl_easy_setopt(curl, CURLOPT_ACCEPT_ENCODING, "");
    curl_easy_setopt(curl, CURLOPT_USERAGENT, "Voxlark");
    if (t.abort) {
      curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
      curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, on_progress);
      curl_easy_setopt(curl, CURLOPT_XFERINFODATA, &t);
    }
    if (t.stream) {
      curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS, to_ms(t.stream->connect_timeout_s));
      curl_easy_setopt(curl, CURLOPT_LOW_SPEED_LIMIT, 1L);
      curl_easy_setopt(curl, CURLOPT_LOW_SPEED_TIME,
                       std::max(1L, static_cast<long>(std::ceil(t.stream->stall_timeout_s))));
      curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, t.stream->total_timeout_s > 0 ? to_ms(t.stream->total_timeout_s) : 0L);
    } else {
      curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, to_ms(t.timeout_s));
    }
    if (t.setup) setup_error = t.setup(curl);
  }

  if (!setup_error.empty()) {
    curl_slist_free_all(header_list);
    t.response.error_kind = HttpErrorKind::Other;
    t.response.error = setup_error;
    return std::move(t.response);
  }

  const CURLcode code = curl_easy_perform(curl);
  curl_slist_free_all(header_list);
  curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, nullptr);

  long status = 0;
  curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
  t.response.status = status;

  if (code == CURLE_OK) {
    char* location = nullptr;
    if (status >= 300 && status < 400 && curl_easy_getinfo(curl, CURLINFO_REDIRECT_URL, &location) == CURLE_OK &&
        location != nullptr) {
      t.redirect_url = location;
    }
    return std::move(t.response);
  }

  if (t.over_cap) {
    t.response.error_kind = HttpErrorKind::Other;
    t.response.error = "Response body is larger than the limit of " + std::to_string(t.cap) + " bytes";
  } else if (t.cancelled) {
    t.response.error_kind = HttpErrorKind::Cancelled;
    t.response.error = "Transfer cancelled";
  } else {
    t.response.error_kind = classify(code);
    t.response.connection_failure = connection_failure_of(code);
    t.response.error = errbuf[0] != '\0' ? std::string(errbuf) : std::string(curl_easy_strerror(code));
  }
  t.response.body.clear();
  return std::move(t.response);
}

HttpResponse HttpClient::get(const std::string& url, const HttpHeaders& headers, double timeout_s) {
  Transfer t;
  t.url = url;
  t.headers = headers;
  t.timeout_s = timeout_s;
  t.setup = [](CURL* curl) {
    curl_easy_setopt(curl, CURLOPT_HTTPGET, 1L);
    return std::string();
  };
  return perform(t);
}

HttpResponse HttpClient::post_json(const std::string& url, const HttpHeaders& headers, const std::string& json_body,
                                   double timeout_s) {
  Transfer t;
  t.url = url;
  t.headers = headers;
  const bool has_type =
      std::any_of(headers.begin(), headers.end(), [](const auto& h) { return iequals(h.first, "Content-Type"); });
  if (!has_type) t.headers.emplace_back("Content-Type", "application/json");
  t.timeout_s = timeout_s;
  t.setup = [&json_body](CURL* curl) {
    curl_easy_setopt(curl, CURLOPT_POST, 1L);
    curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(json_body.size()));
    curl_easy_setopt(curl, CURLOPT_COPYPOSTFIELDS, json_body.c_str());
    return std::string();
  };
  return perform(t);
}

namespace {

// The file part's bytes, read from the file while curl sends them.
struct UploadSource {
  std::ifstream in;
  std::uint64_t size = 0;
  std::uint64_t sent = 0;
  bool failed = false;  // the file ended early or could not be read
};

size_t read_upload(char* buffer, size_t size, size_t count, void* user) {
  auto* src = static_cast<UploadSource*>(user);
  const std::uint64_t left = src->size - src->sent;
  const auto want = static_cast<std::streamsize>(std::min<std::uint64_t>(left, size * count));
  if (want == 0) return 0;
  src->in.read(buffer, want);
  const auto got = src->in.gcount();
  if (got <= 0) {
    // Shorter than when the request started: stop rather than send a truncated recording.
    src->failed = true;
    return CURL_READFUNC_ABORT;
  }
  src->sent += static_cast<std::uint64_t>(got);
  return static_cast<size_t>(got);
}

// curl rewinds the body when it must send it again on a fresh connection.
int seek_upload(void* user, curl_off_t offset, int origin) {
  auto* src = static_cast<UploadSource*>(user);
  if (origin != SEEK_SET || offset < 0 || static_cast<std::uint64_t>(offset) > src->size) return CURL_SEEKFUNC_FAIL;
  src->in.clear();
  src->in.seekg(static_cast<std::streamoff>(offset));
  if (!src->in) return CURL_SEEKFUNC_FAIL;
  src->sent = static_cast<std::uint64_t>(offset);
  return CURL_SEEKFUNC_OK;
}

}  // namespace

HttpResponse HttpClient::post_multipart(const std::string& url, const HttpHeaders& headers,
                                        const std::vector<MultipartField>& fields, const MultipartFile& file,
                                        double timeout_s) {
  // The file is opened up front so that an unreadable file is reported as such, before any
  // request; its bytes are read only while they are sent.
  UploadSource source;
  {
    const std::string shown = path_to_utf8(file.path);
    std::error_code ec;
    const bool regular = std::filesystem::is_regular_file(file.path, ec);
    const auto size = regular ? std::filesystem::file_size(file.path, ec) : 0;
    if (regular && !ec) source.in.open(file.path, std::ios::binary);
    if (!regular || ec || !source.in.is_open()) {
      HttpResponse failed;
      failed.error_kind = HttpErrorKind::Other;
      failed.error = "cannot read " + shown + (ec ? ": " + ec.message() : std::string());
      return failed;
    }
    source.size = size;
  }

  curl_mime* mime = nullptr;
  Transfer t;
  t.url = url;
  t.headers = headers;
  t.timeout_s = timeout_s;
  t.setup = [&](CURL* curl) {
    mime = curl_mime_init(curl);
    for (const auto& field : fields) {
      curl_mimepart* part = curl_mime_addpart(mime);
      curl_mime_name(part, field.name.c_str());
      curl_mime_data(part, field.value.data(), field.value.size());
    }
    curl_mimepart* part = curl_mime_addpart(mime);
    curl_mime_name(part, file.name.c_str());
    curl_mime_filename(part, file.filename.c_str());
    if (!file.content_type.empty()) curl_mime_type(part, file.content_type.c_str());
    curl_mime_data_cb(part, static_cast<curl_off_t>(source.size), read_upload, seek_upload, nullptr, &source);
    curl_easy_setopt(curl, CURLOPT_MIMEPOST, mime);
    return std::string();
  };
  HttpResponse response = perform(t);
  curl_easy_setopt(static_cast<CURL*>(curl_), CURLOPT_MIMEPOST, nullptr);
  curl_mime_free(mime);
  if (source.failed) {
    response.error_kind = HttpErrorKind::Other;
    response.error = "cannot read " + path_to_utf8(file.path) + ": the file changed while it was sent";
    response.status = 0;
    response.body.clear();
  }
  return response;
}

HttpResponse HttpClient::get_stream(const std::string& url, const HttpHeaders& headers, const ChunkCallback& on_chunk,
                                    StreamLimits limits) {
  std::string current = url;
  // The overall limit covers every hop together.
  const auto started = std::chrono::steady_clock::now();
  for (int hop = 0;; ++hop) {
    Transfer t;
    t.url = current;
    // The caller's headers go to the address it gave, never to one a server pointed at.
    if (hop == 0) t.headers = headers;
    t.stream = limits;
    if (limits.total_timeout_s > 0) {
      const double spent = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
      if (spent >= limits.total_timeout_s) {
        HttpResponse expired;
        expired.error_kind = HttpErrorKind::Timeout;
        expired.error = "the time limit of the whole download expired";
        return expired;
      }
      t.stream->total_timeout_s = limits.total_timeout_s - spent;
    }
    t.on_chunk = &on_chunk;
    t.setup = [](CURL* curl) {
      curl_easy_setopt(curl, CURLOPT_HTTPGET, 1L);
      return std::string();
    };
    HttpResponse response = perform(t);
    if (!response.ok() || t.redirect_url.empty()) return response;
    if (hop == MAX_REDIRECTS) {
      response.error_kind = HttpErrorKind::Other;
      response.error = "Too many redirects (more than " + std::to_string(MAX_REDIRECTS) + ")";
      response.body.clear();
      return response;
    }
    const std::string next = t.redirect_url;
    const bool https = next.size() > 8 && iequals(std::string_view(next).substr(0, 8), "https://");
    if (!https) {
      response.error_kind = HttpErrorKind::Other;
      response.error = "Refused a redirect to an address that is not https";
      response.body.clear();
      return response;
    }
    current = next;
  }
}

}  // namespace voxlark
