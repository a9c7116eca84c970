// The words for starting Voxlark with the user's session: Windows users know it as starting
// with Windows, Linux desktops as starting at login.
#include "platform/autostart.h"

namespace voxlark::platform {

const char* autostart_label_key() {
#ifdef _WIN32
  return "settings.start_with_windows";
#else
  return "settings.start_at_login";
#endif
}

}  // namespace voxlark::platform
