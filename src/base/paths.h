// Platform facts about folders: where roaming application data, private temporary files and
// the running program live.
#pragma once

#include <filesystem>
#include <string>

namespace voxlark::platform {

// The base folder for per-user roaming application data when APPDATA is not set
// (Linux: $XDG_CONFIG_HOME or ~/.config; Windows: the user's home folder).
std::filesystem::path default_app_data_base();

// A temporary folder that only the current user can read, created on first use. When the
// usual one is refused (not a folder, a link, another user's), a folder of our own with a
// unique name is used instead (Linux: $TMPDIR/voxlark-<uid>-XXXXXX, 0700, the same one for
// every later call). Throws std::runtime_error when no folder can be had.
std::filesystem::path private_temp_folder();

// Absolute path of the running executable (empty when it cannot be found).
std::filesystem::path executable_path();

// The user's home folder.
std::filesystem::path home_folder();

}  // namespace voxlark::platform
