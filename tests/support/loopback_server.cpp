/*
 * Runs an httplib server on a background thread and turns each request into a stored record and a
 * scripted reply. A handler copies the request's metadata, reads the body, stores the record and
 * only then picks and sends the reply, so a client that has its answer can already find its
 * request in the records. One mutex guards the records, the replies and the stop flag, because
 * handlers run on server threads while the test reads and changes them. Shutdown has to wake
 * waiting replies before it joins the thread.
 */
#include "support/loopback_server.h"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <set>
#include <stdexcept>
#include <thread>

#include <httplib.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace voxlark::test {

namespace {

// The size check keeps std::equal inside b, and the casts are needed because tolower is undefined
// for negative char values.
bool iequals(const std::string& a, const std::string& b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}

}  // namespace

std::optional<std::string> RecordedRequest::header(const std::string& name) const {
  for (const auto& [key, value] : headers) {
    if (iequals(key, name)) return value;
  }
  return std::nullopt;
}

std::vector<std::pair<std::string, std::string>> RecordedRequest::fields() const {
  std::vector<std::pair<std::string, std::string>> out;
  for (const auto& p : parts) {
    if (!p.is_file()) out.emplace_back(p.name, p.data);
  }
  return out;
}

// Returns the first match, or null. The pointer aims into this request's own parts, so it dies
// with the request: keep a copy from requests() in a variable before calling this.
const RecordedPart* RecordedRequest::part(const std::string& name) const {
  for (const auto& p : parts) {
    if (p.name == name) return &p;
  }
  return nullptr;
}

struct LoopbackServer::Impl {
  explicit Impl(Scheme s) : scheme(s), owned(make_server(s)) {}

  static std::unique_ptr<httplib::Server> make_server(Scheme s) {
    if (s == Scheme::Http) return std::make_unique<httplib::Server>();
    const std::string dir = std::string(VOXLARK_TEST_FIXTURES) + "/tls/";
    auto tls = std::make_unique<httplib::SSLServer>((dir + "server.pem").c_str(), (dir + "server.key").c_str());
    if (!tls->is_valid()) throw std::runtime_error("LoopbackServer: cannot load the test certificate");
    return tls;
  }

  Scheme scheme;
  std::unique_ptr<httplib::Server> owned;
  // Bound from owned, which must stay declared above it because members are initialized in
  // declaration order.
  httplib::Server& server = *owned;
  std::thread thread;
  int port = -1;
  bool keep_file_data = true;

  mutable std::mutex mutex;
  std::condition_variable released;
  bool stopping = false;
  std::vector<RecordedRequest> requests;
  // A set, so three requests over one kept-alive connection add a single entry.
  std::set<int> client_ports;
  std::map<std::string, Reply> replies;
  std::deque<Reply> queued;

  RecordedRequest record_start(const httplib::Request& req) {
    RecordedRequest rec;
    rec.method = req.method;
    rec.path = req.path;
    rec.target = req.target;
    rec.remote_port = req.remote_port;
    for (const auto& [k, v] : req.headers) {
      // httplib adds these itself; they were not sent by the client.
      if (k == "REMOTE_ADDR" || k == "REMOTE_PORT" || k == "LOCAL_ADDR" || k == "LOCAL_PORT") continue;
      rec.headers.emplace_back(k, v);
    }
    return rec;
  }

  // Queued replies win over the exact path, then the "" entry, then 200 "{}". With one 500 queued
  // and a 200 set for "/a", the first request to any path gets the 500 and a later one to "/a"
  // gets the 200. Returns a copy, so answer() runs without the mutex that its wait has to lock.
  Reply take_reply(const std::string& path) {
    std::lock_guard lock(mutex);
    if (!queued.empty()) {
      Reply r = std::move(queued.front());
      queued.pop_front();
      return r;
    }
    if (auto it = replies.find(path); it != replies.end()) return it->second;
    if (auto it = replies.find(""); it != replies.end()) return it->second;
    return Reply::json(200, "{}");
  }

  void store(RecordedRequest rec) {
    std::lock_guard lock(mutex);
    client_ports.insert(rec.remote_port);
    requests.push_back(std::move(rec));
  }

  // Waits up to `ms`, returning early (false) when the server stops.
  bool wait(int ms) {
    std::unique_lock lock(mutex);
    // wait_for returns the predicate's value, true when stopping, hence the negation. The
    // predicate also covers a stop that came before the wait began.
    return !released.wait_for(lock, std::chrono::milliseconds(ms), [this] { return stopping; });
  }

  void answer(const Reply& reply, httplib::Response& res) {
    if (reply.delay_ms > 0 && !wait(reply.delay_ms)) {
      res.status = 503;
      return;
    }
    res.status = reply.status;
    for (const auto& [k, v] : reply.headers) res.set_header(k, v);
    switch (reply.mode) {
      case Reply::Mode::Normal:
        if (reply.chunked) {
          // httplib calls the provider after the handler has returned, when reply is gone, so the
          // lambda shares ownership of its own copy of the body.
          auto body = std::make_shared<std::string>(reply.body);
          res.set_chunked_content_provider(reply.content_type, [body](size_t, httplib::DataSink& sink) {
            if (!body->empty()) sink.write(body->data(), body->size());
            sink.done();
            return true;
          });
        } else {
          res.set_content(reply.body, reply.content_type.c_str());
        }
        break;
      case Reply::Mode::CutMidBody: {
        // An empty body is replaced by 64 bytes so there is something to cut: 64 are announced and
        // 32 sent.
        auto body = std::make_shared<std::string>(reply.body.empty() ? std::string(64, 'x') : reply.body);
        res.set_content_provider(body->size(), reply.content_type, [body](size_t, size_t, httplib::DataSink& sink) {
          sink.write(body->data(), body->size() / 2);
          return false;  // closes the connection mid-body
        });
        break;
      }
      case Reply::Mode::Stall: {
        auto body = std::make_shared<std::string>(reply.body);
        res.set_chunked_content_provider(reply.content_type, [this, body](size_t offset, httplib::DataSink& sink) {
          // offset is the number of bytes already sent. The first call sends the body and the next
          // one, with offset above zero, blocks below; an empty body blocks at once.
          if (offset == 0 && !body->empty()) {
            sink.write(body->data(), body->size());
            return true;
          }
          std::unique_lock lock(mutex);
          // The wait gives up the mutex while it sleeps, so other requests are still recorded and
          // answered.
          released.wait(lock, [this] { return stopping; });
          return false;
        });
        break;
      }
      case Reply::Mode::Huge: {
        const std::uint64_t total = reply.huge_bytes;
        res.set_chunked_content_provider(reply.content_type, [total](size_t offset, httplib::DataSink& sink) {
          static const std::string block(64 * 1024, 'a');
          if (offset >= total) {
            sink.done();
            return true;
          }
          // For 150000 bytes the calls send 65536, 65536 and 18928. The minimum is taken in 64
          // bits, and the result never exceeds one block, so the cast loses nothing.
          const auto n = static_cast<size_t>(std::min<std::uint64_t>(block.size(), total - offset));
          return sink.write(block.data(), n);
        });
        break;
      }
    }
  }
};

LoopbackServer::LoopbackServer(Scheme scheme) : impl_(std::make_unique<Impl>(scheme)) {
  // The handlers capture the Impl, which outlives them because the destructor joins the server
  // thread before impl_ is released.
  Impl* impl = impl_.get();
  auto plain = [impl](const httplib::Request& req, httplib::Response& res) {
    RecordedRequest rec = impl->record_start(req);
    rec.body = req.body;
    impl->store(rec);
    impl->answer(impl->take_reply(req.path), res);
  };
  auto with_reader = [impl](const httplib::Request& req, httplib::Response& res, const httplib::ContentReader& reader) {
    RecordedRequest rec = impl->record_start(req);
    bool keep_files = true;
    {
      // Read once per request, so a change made during an upload applies from the next request on.
      std::lock_guard lock(impl->mutex);
      keep_files = impl->keep_file_data;
    }
    if (req.is_multipart_form_data()) {
      // The first callback opens a part and the second appends to the newest one, since a part's
      // data may arrive in several pieces. With file data off, a 1000-byte file ends with size
      // 1000 and empty data, while text fields keep their value.
      reader(
          [&rec](const httplib::MultipartFormData& part) {
            rec.parts.push_back({part.name, part.filename, part.content_type, {}, 0});
            return true;
          },
          [&rec, keep_files](const char* data, size_t len) {
            if (rec.parts.empty()) return true;
            RecordedPart& part = rec.parts.back();
            part.size += len;
            if (!part.is_file() || keep_files) part.data.append(data, len);
            return true;
          });
    } else {
      reader([&rec](const char* data, size_t len) {
        rec.body.append(data, len);
        return true;
      });
    }
    impl->store(rec);
    impl->answer(impl->take_reply(req.path), res);
  };
  impl->server.Get(".*", plain);
  impl->server.Delete(".*", plain);
  impl->server.Options(".*", plain);
  impl->server.Post(".*", with_reader);
  impl->server.Put(".*", with_reader);
  impl->server.Patch(".*", with_reader);

  // httplib closes a connection after 5 requests by default; tests count connections.
  impl->server.set_keep_alive_max_count(1000);
  // Binding happens before the thread starts, so the port is known, and a failure throws, in the
  // constructor itself.
  impl->port = impl->server.bind_to_any_port("127.0.0.1");
  if (impl->port <= 0) throw std::runtime_error("LoopbackServer: cannot bind to 127.0.0.1");
  impl->thread = std::thread([impl] { impl->server.listen_after_bind(); });
  // stop() only works once the accept loop runs; wait for it (start-up, not a timed check).
  while (!impl->server.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

LoopbackServer::~LoopbackServer() { stop(); }

// The flag is set under the mutex so that no waiter can miss it between its check and its sleep.
// Waking the waiters comes before the join, which would otherwise hang on a stalled reply. A
// second call finds no joinable thread.
void LoopbackServer::stop() {
  if (!impl_) return;
  {
    std::lock_guard lock(impl_->mutex);
    impl_->stopping = true;
  }
  impl_->released.notify_all();
  impl_->server.stop();
  if (impl_->thread.joinable()) impl_->thread.join();
}

int LoopbackServer::port() const { return impl_->port; }

void LoopbackServer::set_keep_file_data(bool keep) {
  std::lock_guard lock(impl_->mutex);
  impl_->keep_file_data = keep;
}

std::string LoopbackServer::url(const std::string& path) const {
  return std::string(impl_->scheme == Scheme::Https ? "https" : "http") +
         "://127.0.0.1:" + std::to_string(impl_->port) + path;
}

void LoopbackServer::set_reply(const std::string& path, Reply reply) {
  std::lock_guard lock(impl_->mutex);
  impl_->replies[path] = std::move(reply);
}

void LoopbackServer::queue_reply(Reply reply) {
  std::lock_guard lock(impl_->mutex);
  impl_->queued.push_back(std::move(reply));
}

// Returns a copy, since server threads may append while the caller reads.
std::vector<RecordedRequest> LoopbackServer::requests() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->requests;
}

std::size_t LoopbackServer::request_count() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->requests.size();
}

std::size_t LoopbackServer::connection_count() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->client_ports.size();
}

int unused_loopback_port() {
  // Bind without listening, read the port, close: a connection there is refused.
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  if (fd < 0) throw std::runtime_error("cannot create a probe socket");
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Port 0 lets the system choose a free port, which getsockname then writes back into addr.
  addr.sin_port = 0;
  socklen_t len = sizeof(addr);
  if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    ::close(fd);
    throw std::runtime_error("cannot bind a probe socket on 127.0.0.1");
  }
  ::close(fd);
  return ntohs(addr.sin_port);
}

}  // namespace voxlark::test
