/*
 * Keeps the log records written during a test in memory and answers questions about them. The sink
 * receives each record under its mutex and stores the bare message, the formatted line, and that
 * line without its time stamp. Every query works on a fresh copy of the list, so records may
 * arrive while a test is looking. The constructor connects the sink and the destructor disconnects
 * it.
 */
#include "support/log_capture.h"
#include "base/logging.h"

#include <mutex>

#include <spdlog/sinks/base_sink.h>

namespace voxlark::test {

class LogCapture::Sink : public spdlog::sinks::base_sink<std::mutex> {
 public:
  std::vector<Record> records() {
    // The logging path holds this mutex while it appends; the returned copy is read without it.
    std::lock_guard lock(mutex_);
    return records_;
  }

 protected:
  void sink_it_(const spdlog::details::log_msg& msg) override {
    // Called with mutex_ held (base_sink::log).
    spdlog::memory_buf_t buf;
    formatter_->format(msg, buf);
    std::string line(buf.data(), buf.size());
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
    // The time stamp ("YYYY-MM-DD HH:MM:SS,mmm") holds no " - ", so the first one ends it.
    const auto pos = line.find(" - ");
    // "TIME - INFO - ready" becomes "INFO - ready"; a line without " - " is kept whole.
    std::string short_line = pos == std::string::npos ? line : line.substr(pos + 3);
    // The message only points at text that is valid during this call, hence the std::string
    // copies.
    records_.push_back({msg.level, std::string(msg.logger_name.data(), msg.logger_name.size()),
                        std::string(msg.payload.data(), msg.payload.size()), std::move(line), std::move(short_line)});
  }
  void flush_() override {}

 private:
  std::vector<Record> records_;
};

LogCapture::LogCapture(AppLevel app_level) : sink_(std::make_shared<Sink>()) {
  // Lowers the application logger's level, as it would otherwise drop debug records before a sink
  // sees them.
  if (app_level == AppLevel::debug) {
    auto app = get_logger(APP_LOGGER_NAME);
    old_app_level_ = app->level();
    restore_app_level_ = true;
    app->set_level(spdlog::level::debug);
  }
  add_log_sink(sink_);
}

LogCapture::~LogCapture() {
  remove_log_sink(sink_);
  // Restores the level only if the constructor changed it.
  if (restore_app_level_) get_logger(APP_LOGGER_NAME)->set_level(old_app_level_);
}

std::vector<LogCapture::Record> LogCapture::records() const { return sink_->records(); }

std::vector<std::string> LogCapture::messages() const {
  std::vector<std::string> out;
  // Moving is fine because records() returned a copy; the sink keeps its own.
  for (auto& r : records()) out.push_back(std::move(r.message));
  return out;
}

std::vector<std::string> LogCapture::lines() const {
  std::vector<std::string> out;
  for (auto& r : records()) out.push_back(std::move(r.line));
  return out;
}

std::vector<std::string> LogCapture::short_lines() const {
  std::vector<std::string> out;
  for (auto& r : records()) out.push_back(std::move(r.short_line));
  return out;
}

bool LogCapture::contains(const std::string& text) const {
  for (const auto& m : messages()) {
    if (m.find(text) != std::string::npos) return true;
  }
  return false;
}

bool LogCapture::has(spdlog::level::level_enum level, const std::string& message) const {
  for (const auto& r : records()) {
    if (r.level == level && r.message == message) return true;
  }
  return false;
}

bool LogCapture::line_contains(const std::string& text) const { return count(text) > 0; }

std::size_t LogCapture::count(const std::string& text) const {
  std::size_t n = 0;
  // Counts lines, not occurrences: two matches in one line add 1.
  for (const auto& l : lines()) n += l.find(text) != std::string::npos ? 1 : 0;
  return n;
}

bool LogCapture::has_line(const std::string& line) const {
  for (const auto& l : short_lines()) {
    if (l == line) return true;
  }
  return false;
}

bool LogCapture::has_line_prefix(const std::string& prefix) const {
  for (const auto& l : short_lines()) {
    if (l.starts_with(prefix)) return true;
  }
  return false;
}

std::string LogCapture::text() const {
  std::string out;
  for (const auto& m : messages()) out += m + "\n";
  return out;
}

std::string LogCapture::dump() const {
  std::string out;
  for (const auto& l : lines()) out += l + "\n";
  return out;
}

// Searches the joined lines, so unlike line_contains it can match text that runs across a line end
// into the next record.
bool LogCapture::dump_contains(const std::string& text) const { return dump().find(text) != std::string::npos; }

}  // namespace voxlark::test
