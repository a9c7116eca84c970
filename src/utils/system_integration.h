// Desktop integration used at start-up and when settings are applied: the single-instance
// check, starting with the session, and the desktop's light/dark preference.
#pragma once

#include <string>

namespace voxlark {

// True when this is the only running instance named `app_name`. The claim lasts for the
// rest of the process. When the check cannot be made, logs a warning and returns true.
bool ensure_single_instance(const std::string& app_name = "Voxlark");

// Registers (enable) or removes (disable) the start of this program at login. True on
// success; removing a registration that does not exist succeeds silently.
bool add_to_startup(bool enable = true);

// "light" or "dark" as the desktop prefers for applications; "light" when it cannot tell.
std::string get_system_theme();

}  // namespace voxlark
