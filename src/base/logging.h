// The application log: one logger per module, all sharing the outputs (standard error, the
// rotated log file, extra outputs such as a test's capture).
#pragma once

#include <cstddef>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include <spdlog/spdlog.h>

namespace voxlark {

inline constexpr const char* APP_LOGGER_NAME = "voxlark_app";
inline constexpr const char* LOG_FILE_NAME = "voxlark_app.log";

// The log file is rotated: once it would pass LOG_FILE_MAX_BYTES it becomes
// "voxlark_app.1.log" (older ones moving up to ".2" and ".3"), and LOG_FILE_BACKUPS old files
// are kept, so the log never takes more than a few megabytes.
inline constexpr std::size_t LOG_FILE_MAX_BYTES = 4 * 1024 * 1024;
inline constexpr std::size_t LOG_FILE_BACKUPS = 3;

// Sets up the application logger "voxlark_app": standard error plus "voxlark_app.log"
// (appended, owner only, rotated) in `log_dir`, or in the private temporary folder when none
// is given. Idempotent: a second call only sets the level again.
std::shared_ptr<spdlog::logger> setup_logging(spdlog::level::level_enum level = spdlog::level::info,
                                              std::optional<std::filesystem::path> log_dir = std::nullopt);

// The log file output: appends to `path`, which (like every rotated file) is readable by its
// owner only (0600, also when an older file was more open), and rotates it at `max_bytes`,
// keeping `backups` older files. Throws when the file cannot be opened.
std::shared_ptr<spdlog::sinks::sink> make_log_file_sink(const std::filesystem::path& path,
                                                        std::size_t max_bytes = LOG_FILE_MAX_BYTES,
                                                        std::size_t backups = LOG_FILE_BACKUPS);

// The logger of a module. Every logger shares the outputs set up by setup_logging and uses
// the same record format ("2026-12-20 18:42:19,837 - name - INFO - message").
std::shared_ptr<spdlog::logger> get_logger(const std::string& name);

// Adds (or removes) an extra output for every logger, e.g. a test capturing log records.
void add_log_sink(std::shared_ptr<spdlog::sinks::sink> sink);
void remove_log_sink(const std::shared_ptr<spdlog::sinks::sink>& sink);

}  // namespace voxlark
