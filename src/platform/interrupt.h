// The interrupt signals (Ctrl+C in a terminal, SIGINT; on Linux also SIGTERM, as sent at
// logout or by `kill`) turned into a call on the GUI thread.
#pragma once

#include <functional>

class QObject;

namespace voxlark::platform {

// From now on an interrupt calls `on_interrupt(signal number)` from the event loop of
// `context`'s thread, instead of ending the process. The signal handler itself does nothing
// but wake the event loop. A later call replaces the callback.
void watch_interrupt(QObject* context, std::function<void(int)> on_interrupt);

}  // namespace voxlark::platform
