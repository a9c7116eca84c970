// The person's files: atomic writes, bounded reads, unreadable files kept aside.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace voxlark {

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

}  // namespace voxlark
