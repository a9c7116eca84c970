// Small shared helpers: the application log, Voxlark's folders, resource lookup and
// atomic file writes.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>
#include <spdlog/spdlog.h>

namespace voxlark {

using Json = nlohmann::ordered_json;

inline constexpr const char* APP_LOGGER_NAME = "voxlark_app";
inline constexpr const char* LOG_FILE_NAME = "voxlark_app.log";

// Sets up the application logger "voxlark_app": standard error plus "voxlark_app.log"
// (appended) in `log_dir`, or in the private temporary folder when none is given.
// Idempotent: a second call only sets the level again.
std::shared_ptr<spdlog::logger> setup_logging(spdlog::level::level_enum level = spdlog::level::info,
                                              std::optional<std::filesystem::path> log_dir = std::nullopt);

// The logger of a module. Every logger shares the outputs set up by setup_logging and uses
// the same record format ("2026-12-20 18:42:19,837 - name - INFO - message").
std::shared_ptr<spdlog::logger> get_logger(const std::string& name);

// Adds (or removes) an extra output for every logger, e.g. a test capturing log records.
void add_log_sink(std::shared_ptr<spdlog::sinks::sink> sink);
void remove_log_sink(const std::shared_ptr<spdlog::sinks::sink>& sink);

// The data folder: APPDATA/Voxlark when APPDATA is set, else the platform's roaming
// application-data folder joined with "Voxlark". Not created here.
std::filesystem::path get_data_folder();

// The private per-user temporary folder (see platform::private_temp_folder); throws on failure.
std::filesystem::path get_temp_folder();

// The folder holding the installed resource files, or the working directory when the
// program runs from a development tree.
std::filesystem::path get_resource_base();

// Joins the resource base and a relative path written with forward slashes. Never fails;
// callers check whether the file exists.
std::filesystem::path get_resource_path(std::string_view relative_path);

// Writes `data` to `path` atomically (temporary file beside it, then rename). Throws
// std::runtime_error with a readable reason on failure.
void write_file_atomic(const std::filesystem::path& path, std::string_view data);

// Reads a whole file as bytes. Throws std::runtime_error with a readable reason on failure.
std::string read_file(const std::filesystem::path& path);

// Serialises JSON as Voxlark's files store it: 2-space indent, non-ASCII written as is,
// member order kept, no trailing newline.
std::string dump_json(const Json& value);

// Parses JSON text (UTF-8). Throws std::runtime_error with a readable reason on failure,
// including text that is not valid UTF-8.
Json parse_json(std::string_view text);

// Keeps an unreadable file beside its original as "<name>.corrupt-<timestamp>" (a copy, so
// the original stays in place). Returns the copy's path, or nullopt when it could not be made.
std::optional<std::filesystem::path> preserve_corrupt_file(const std::filesystem::path& path);

// Path conversions that keep non-ASCII names intact on every platform.
std::string path_to_utf8(const std::filesystem::path& path);
std::filesystem::path utf8_to_path(std::string_view utf8);

}  // namespace voxlark
