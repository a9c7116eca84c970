// Shared Xlib plumbing of the X11 backends. Include only from src/platform/x11/*.cpp:
// Xlib's macros (None, Bool, KeyPress, ...) clash with Qt.
#pragma once

#include <mutex>

#include <X11/Xlib.h>

namespace voxlark::platform::x11 {

// A process-wide Xlib connection for requests that need no event handling (key injection,
// keycode lookups). Null when no X server can be reached. Hold display_mutex() while using it.
Display* shared_display();
std::mutex& display_mutex();

// Records the first X error raised on `display` while it lives (Xlib reports errors
// asynchronously; sync() forces pending requests through before the code is read).
class ErrorTrap {
 public:
  explicit ErrorTrap(Display* display);
  ~ErrorTrap();
  ErrorTrap(const ErrorTrap&) = delete;
  ErrorTrap& operator=(const ErrorTrap&) = delete;

  // Flushes the requests and returns the first error code seen (0 when none).
  int sync();

 private:
  Display* display_;
  int (*previous_)(Display*, XErrorEvent*);
};

}  // namespace voxlark::platform::x11
