// Captures the log records of every logger while it lives (test helper).
#pragma once

#include <memory>
#include <string>
#include <vector>

#include <spdlog/sinks/ringbuffer_sink.h>

#include "utils/helpers.h"

namespace voxlark::test {

class LogRecords {
 public:
  LogRecords() : sink_(std::make_shared<spdlog::sinks::ringbuffer_sink_mt>(1000)) { add_log_sink(sink_); }
  ~LogRecords() { remove_log_sink(sink_); }
  LogRecords(const LogRecords&) = delete;
  LogRecords& operator=(const LogRecords&) = delete;

  // Records as "<logger> - <LEVEL> - <message>", oldest first.
  std::vector<std::string> lines() const {
    std::vector<std::string> out;
    for (const std::string& record : sink_->last_formatted()) {
      std::string line = record;
      while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
      // Drop the time stamp ("YYYY-MM-DD HH:MM:SS,mmm - ").
      auto pos = line.find(" - ");
      out.push_back(pos == std::string::npos ? line : line.substr(pos + 3));
    }
    return out;
  }

  bool contains(const std::string& line) const {
    for (const std::string& l : lines()) {
      if (l == line) return true;
    }
    return false;
  }

  // True when some record starts with `prefix`.
  bool contains_prefix(const std::string& prefix) const {
    for (const std::string& l : lines()) {
      if (l.rfind(prefix, 0) == 0) return true;
    }
    return false;
  }

 private:
  std::shared_ptr<spdlog::sinks::ringbuffer_sink_mt> sink_;
};

}  // namespace voxlark::test
