// Desktop integration used at start-up and when settings are applied: the single-instance
// check, starting with the session, and the desktop's light/dark preference.
#pragma once

#include <filesystem>
#include <string>

namespace voxlark {

// True when this is the only running instance named `app_name`. The claim lasts for the
// rest of the process. When the check cannot be made, logs a warning and returns true.
bool ensure_single_instance(const std::string& app_name = "Voxlark");

// Registers (enable) or removes (disable) the start of this program at login. True on
// success; removing a registration that does not exist succeeds silently.
// The registered program is the installed one (found on the search path) whenever this
// one runs from a build folder; the build folder's program only when there is no other.
bool add_to_startup(bool enable = true);

// The program to register: `running` unless it lies in a build folder (one holding
// CMakeCache.txt) and `installed` (empty: none) is a program outside any build folder.
std::filesystem::path startup_program(const std::filesystem::path& running, const std::filesystem::path& installed);

// "light" or "dark" as the desktop prefers for applications; "light" when it cannot tell.
std::string get_system_theme();

}  // namespace voxlark
