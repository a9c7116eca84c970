// LogCapture: collects the records of every Voxlark logger while it lives (messages only),
// with the application logger lowered to debug so that debug lines are seen too.
#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <spdlog/sinks/base_sink.h>
#include <spdlog/spdlog.h>

#include "utils/helpers.h"

namespace voxlark::test {

class LogCapture {
 public:
  struct Record {
    spdlog::level::level_enum level;
    std::string logger;
    std::string message;
  };

  LogCapture();
  ~LogCapture();
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  std::vector<Record> records() const;
  // True when some record's message contains `text`.
  bool contains(const std::string& text) const;
  // True when some record of `level` has exactly this message.
  bool has(spdlog::level::level_enum level, const std::string& message) const;
  // All messages joined by newlines.
  std::string text() const;

 private:
  class Sink;
  std::shared_ptr<Sink> sink_;
  spdlog::level::level_enum old_level_;
};

}  // namespace voxlark::test
