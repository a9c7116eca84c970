// The desktop's light/dark preference for applications.
#pragma once

#include <string>

namespace voxlark::platform {

// "light" or "dark". Any failure to read the preference gives "light".
std::string read_app_theme();

}  // namespace voxlark::platform
