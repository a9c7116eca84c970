// Folders: the OS facts (where roaming application data, private temporary files and the
// running program live; each OS's half under linux/ or win32/), and on top of them Voxlark's
// own folders, its resources and path conversions.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>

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

// Voxlark's folders and resources, and path conversions, on top of the facts above.
namespace voxlark {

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

// Path conversions that keep non-ASCII names intact on every platform.
std::string path_to_utf8(const std::filesystem::path& path);
std::filesystem::path utf8_to_path(std::string_view utf8);

}  // namespace voxlark
