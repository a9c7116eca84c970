// Ctrl+C and Ctrl+Break in the console, without Qt. Include only from src/platform/win32/.
#pragma once

#include <functional>

namespace voxlark::platform::win32 {

// From now on Ctrl+C and Ctrl+Break call `on_interrupt` (on the console's handler thread,
// so it should only hand the call on) instead of ending the process; closing the console,
// logging off and shutting down keep their default handling. A later call replaces the
// callback; an empty one lets the events end the process again.
void watch_console_interrupt(std::function<void()> on_interrupt);

}  // namespace voxlark::platform::win32
