// Small shared helpers: the application log, Voxlark's folders, resource lookup and
// atomic file writes.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <spdlog/spdlog.h>
#include <nlohmann/json.hpp>

namespace voxlark {

using Json = nlohmann::ordered_json;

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

// The data folder: APPDATA/Voxlark when APPDATA is set, else the platform's roaming
// application-data folder joined with "Voxlark". Not created here.
std::filesystem::path get_data_folder();

// Creates `path` (and missing parents) for the person's files: a new folder is made owner
// only (0700), and an existing folder named "Voxlark" (Voxlark's own data folder) is tightened
// to owner only. Any other existing folder is left as it is. Sets `ec` on failure.
void create_private_folder(const std::filesystem::path& path, std::error_code& ec);

// The private per-user temporary folder (see platform::private_temp_folder); throws on failure.
std::filesystem::path get_temp_folder();

// The folder holding the installed resource files, or the working directory when the
// program runs from a development tree.
std::filesystem::path get_resource_base();

// Joins the resource base and a relative path written with forward slashes. Never fails;
// callers check whether the file exists.
std::filesystem::path get_resource_path(std::string_view relative_path);

// Permissions of the person's own files (settings, dictionary, recordings): owner only.
inline constexpr std::filesystem::perms PRIVATE_FILE_PERMS =
    std::filesystem::perms::owner_read | std::filesystem::perms::owner_write;

// Writes `data` to `path` atomically: a temporary file beside it, every write checked and
// its size verified, then renamed over the target. On any failure (a full disk included)
// the old file stays as it was and std::runtime_error is thrown with a readable reason.
// With `perms` the new file gets exactly these permissions; otherwise an existing target's
// permissions are kept. A symbolic link at `path` is replaced by the new file, never
// written through (its target is left as it was).
void write_file_atomic(const std::filesystem::path& path, std::string_view data,
                       std::optional<std::filesystem::perms> perms = std::nullopt);
// The same for a file whose bytes are `pieces` one after another, each written as it is
// (no joined copy of them is made).
void write_file_atomic(const std::filesystem::path& path, const std::vector<std::string_view>& pieces,
                       std::optional<std::filesystem::perms> perms = std::nullopt);

// Reads a whole regular file (a symbolic link to one is fine) as bytes. Anything else
// (a device, a FIFO, a folder) and a file larger than `max_bytes` is refused. Throws
// std::runtime_error with a readable reason on failure.
std::string read_file(const std::filesystem::path& path, std::uintmax_t max_bytes = UINTMAX_MAX);

// Serialises JSON as Voxlark's files store it: 2-space indent, non-ASCII written as is,
// member order kept, no trailing newline.
std::string dump_json(const Json& value);

// Deepest nesting of arrays and objects accepted in JSON from outside: deeper text would
// exhaust the stack in the recursive walks (copy, merge, dump) that follow a parse.
inline constexpr int MAX_JSON_DEPTH = 256;

// Parses JSON text (UTF-8), building objects in linear time. Throws std::runtime_error with
// a readable reason on failure: invalid JSON, text that is not valid UTF-8, or nesting
// deeper than `max_depth` (outside JSON is always read through this function).
Json parse_json(std::string_view text, int max_depth = MAX_JSON_DEPTH);

// Keeps an unreadable file beside its original as "<name>.corrupt-<timestamp>" (a copy made
// owner only, so the original stays in place; a symbolic link is kept as a link, its target
// not copied). Returns the copy's path, or nullopt when it could not be made or there is
// nothing to keep (no file, or an empty one).
std::optional<std::filesystem::path> preserve_corrupt_file(const std::filesystem::path& path);

// Removes the temporary copies of `path` that interrupted atomic writes (a killed process)
// left beside it, "<name>.XXXXXX", when they are older than `min_age`. Returns the paths
// removed.
std::vector<std::filesystem::path> remove_stale_write_copies(const std::filesystem::path& path,
                                                             std::chrono::seconds min_age = std::chrono::seconds(60));

// True when `path` names a file that holds at least one byte (what preserve_corrupt_file keeps).
bool has_content(const std::filesystem::path& path);

// Path conversions that keep non-ASCII names intact on every platform.
std::string path_to_utf8(const std::filesystem::path& path);
std::filesystem::path utf8_to_path(std::string_view utf8);

}  // namespace voxlark
