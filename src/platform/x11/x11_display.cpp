/*
 * Opens one Xlib connection on first use and, while a trap lives, swaps in a process-wide handler
 * that keeps the first X error for sync().
 */
#include "platform/x11/x11_display.h"

#include <atomic>

namespace voxlark::platform::x11 {
namespace {

std::atomic<int> g_first_error{0};
std::mutex g_trap_mutex;

int record_error(Display*, XErrorEvent* event) {
  int expected = 0;
  g_first_error.compare_exchange_strong(expected, event->error_code);
  return 0;
}

}  // namespace

std::mutex& display_mutex() {
  static std::mutex m;
  return m;
}

Display* shared_display() {
  static Display* display = [] {
    XInitThreads();
    return XOpenDisplay(nullptr);
  }();
  return display;
}

ErrorTrap::ErrorTrap(Display* display) : display_(display) {
  g_trap_mutex.lock();
  // Errors of earlier requests must arrive while the old handler is still installed, or the trap
  // would record them.
  if (display_) XSync(display_, False);
  g_first_error = 0;
  previous_ = XSetErrorHandler(record_error);
}

ErrorTrap::~ErrorTrap() {
  if (display_) XSync(display_, False);
  XSetErrorHandler(previous_);
  g_trap_mutex.unlock();
}

int ErrorTrap::sync() {
  if (display_) XSync(display_, False);
  return g_first_error.load();
}

}  // namespace voxlark::platform::x11
