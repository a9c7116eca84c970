#include "support/log_capture.h"

namespace voxlark::test {

class LogCapture::Sink : public spdlog::sinks::base_sink<std::mutex> {
 public:
  std::vector<Record> records() {
    std::lock_guard lock(mutex_);
    return records_;
  }

 protected:
  void sink_it_(const spdlog::details::log_msg& msg) override {
    records_.push_back({msg.level, std::string(msg.logger_name.data(), msg.logger_name.size()),
                        std::string(msg.payload.data(), msg.payload.size())});
  }
  void flush_() override {}

 private:
  std::vector<Record> records_;
};

LogCapture::LogCapture() : sink_(std::make_shared<Sink>()) {
  auto app = get_logger(APP_LOGGER_NAME);
  old_level_ = app->level();
  app->set_level(spdlog::level::debug);
  add_log_sink(sink_);
}

LogCapture::~LogCapture() {
  remove_log_sink(sink_);
  get_logger(APP_LOGGER_NAME)->set_level(old_level_);
}

std::vector<LogCapture::Record> LogCapture::records() const { return sink_->records(); }

bool LogCapture::contains(const std::string& text) const {
  for (const auto& r : records()) {
    if (r.message.find(text) != std::string::npos) return true;
  }
  return false;
}

bool LogCapture::has(spdlog::level::level_enum level, const std::string& message) const {
  for (const auto& r : records()) {
    if (r.level == level && r.message == message) return true;
  }
  return false;
}

std::string LogCapture::text() const {
  std::string out;
  for (const auto& r : records()) out += r.message + "\n";
  return out;
}

}  // namespace voxlark::test
