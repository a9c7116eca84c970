// LogCapture: collects the records of every Voxlark logger while it lives.
//
// Each record is kept three ways, and every check says which one it looks at:
//   message       the text as logged                         contains(), has(), text()
//   line          "<time stamp> - <logger> - <LEVEL> - <message>", the record as the log
//                 file shows it, without the line end         line_contains(), count(),
//                                                             dump(), dump_contains()
//   short line    "<logger> - <LEVEL> - <message>"            has_line(), has_line_prefix()
//
// Levels are left as they are unless AppLevel::debug is asked for: then the application
// logger ("voxlark_app") is lowered to debug while the capture lives, so its debug records
// are seen too. Module loggers ("voxlark.audio", ...) are never touched; a test that needs
// their debug records sets their level itself.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include <spdlog/spdlog.h>

#include "base/logging.h"

namespace voxlark::test {

class LogCapture {
 public:
  struct Record {
    spdlog::level::level_enum level;
    std::string logger;
    std::string message;
    std::string line;        // with the time stamp, without the line end
    std::string short_line;  // without the time stamp
  };

  enum class AppLevel {
    unchanged,  // the application logger keeps its level
    debug,      // the application logger logs debug records while the capture lives
  };

  explicit LogCapture(AppLevel app_level = AppLevel::unchanged);
  ~LogCapture();
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  // Every record so far, oldest first.
  std::vector<Record> records() const;
  std::vector<std::string> messages() const;
  std::vector<std::string> lines() const;
  std::vector<std::string> short_lines() const;

  // True when some record's message contains `text`.
  bool contains(const std::string& text) const;
  // True when some record of `level` has exactly this message.
  bool has(spdlog::level::level_enum level, const std::string& message) const;

  // True when some record's line (time stamp included) contains `text`.
  bool line_contains(const std::string& text) const;
  // The number of records whose line (time stamp included) contains `text`.
  std::size_t count(const std::string& text) const;

  // True when some record's short line is exactly `line` ("<logger> - <LEVEL> - <message>").
  bool has_line(const std::string& line) const;
  // True when some record's short line starts with `prefix`.
  bool has_line_prefix(const std::string& prefix) const;

  // All messages, each followed by a newline.
  std::string text() const;
  // All lines (time stamp included), each followed by a newline.
  std::string dump() const;
  // True when dump() contains `text`; a `text` ending in "\n" must end a line.
  bool dump_contains(const std::string& text) const;

 private:
  class Sink;
  std::shared_ptr<Sink> sink_;
  bool restore_app_level_ = false;
  spdlog::level::level_enum old_app_level_ = spdlog::level::info;
};

}  // namespace voxlark::test
