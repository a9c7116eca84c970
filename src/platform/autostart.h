// Starting Voxlark when the user logs in.
#pragma once

#include <filesystem>
#include <stdexcept>

namespace voxlark::platform {

class AutostartError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Registers `executable` to start at login, replacing any earlier registration.
// Throws AutostartError on failure.
void enable_autostart(const std::filesystem::path& executable);

// Removes the registration. Returns false when there was none. Throws AutostartError.
bool disable_autostart();

// Where the registration lives, for messages and tests (Linux: the autostart entry's path).
std::filesystem::path autostart_location();

// The translation key of the option's label on this system ("Start with Windows" on Windows,
// "Start at login" elsewhere).
const char* autostart_label_key();

}  // namespace voxlark::platform
