// A loopback HTTP server that serves model files for the offline download tests. A gated
// model is sent in two halves: the second only after release() (or when the server stops).
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include <QByteArray>
#include <QCryptographicHash>

#include <httplib.h>

#include "core/offline_whisper.h"

namespace voxlark::test {

class ModelServer {
 public:
  ModelServer() {
    server_.Get(R"(/models/(.+))", [this](const httplib::Request&, httplib::Response& res) {
      ++model_requests_;
      auto body = std::make_shared<std::string>(model_);
      const bool gated = gated_;
      res.set_content_provider(body->size(), "application/octet-stream",
                               [this, body, gated](std::size_t offset, std::size_t, httplib::DataSink& sink) {
                                 const std::size_t half = body->size() / 2;
                                 if (offset < half) return sink.write(body->data() + offset, half - offset);
                                 if (gated) {
                                   std::unique_lock lock(mutex_);
                                   reached_gate_ = true;
                                   cv_.notify_all();
                                   cv_.wait(lock, [this] { return released_; });
                                 }
                                 return sink.write(body->data() + offset, body->size() - offset);
                               });
    });
    server_.Get("/missing", [this](const httplib::Request&, httplib::Response& res) {
      ++other_requests_;
      res.status = 404;
      res.set_content("Not Found", "text/plain");
    });
    port_ = server_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    while (!server_.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ~ModelServer() {
    release();
    server_.stop();
    thread_.join();
  }

  // Serves `data` for every model file; `gated` holds back its second half until release().
  void set_model(std::string data, bool gated = false) {
    model_ = std::move(data);
    gated_ = gated;
  }
  void release() {
    std::lock_guard lock(mutex_);
    released_ = true;
    cv_.notify_all();
  }
  // Waits until a gated download has sent its first half.
  void wait_for_gate() {
    std::unique_lock lock(mutex_);
    cv_.wait(lock, [this] { return reached_gate_; });
  }

  int model_requests() const { return model_requests_; }
  int other_requests() const { return other_requests_; }

  // Engine options that fetch models from here (with the served model's digest for `file`)
  // and find no program but the one in the bin folder.
  OfflineWhisperOptions options(const std::string& file) const {
    OfflineWhisperOptions o;
    o.os_family = platform::OsFamily::Linux;
    o.search_path = false;
    o.binary_url = url("/missing");
    o.binary_sha256 = std::string(64, '0');
    o.model_base_url = url("/models");
    o.model_sha256[file] = sha256_hex(model_);
    return o;
  }

  std::string url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(port_) + path; }

  static std::string sha256_hex(const std::string& data) {
    return QCryptographicHash::hash(QByteArray(data.data(), static_cast<qsizetype>(data.size())),
                                    QCryptographicHash::Sha256)
        .toHex()
        .toStdString();
  }

 private:
  httplib::Server server_;
  std::thread thread_;
  int port_ = 0;
  std::string model_;
  bool gated_ = false;
  std::mutex mutex_;
  std::condition_variable cv_;
  bool reached_gate_ = false;
  bool released_ = false;
  std::atomic<int> model_requests_{0};
  std::atomic<int> other_requests_{0};
};

// Bytes of a recognisable pattern.
inline std::string pattern_bytes(std::size_t n) {
  std::string s(n, '\0');
  for (std::size_t i = 0; i < n; ++i) s[i] = static_cast<char>((i * 131 + i / 7) & 0xff);
  return s;
}

}  // namespace voxlark::test
