/*
 * Turns console interrupts into calls of one replaceable callback, shared under a mutex between
 * the thread that sets it and the console's handler thread.
 */
#include "platform/win32/console_interrupt_win32.h"

#include <windows.h>

#include <mutex>

namespace voxlark::platform::win32 {
namespace {

std::mutex g_mutex;
std::function<void()> g_callback;

BOOL WINAPI on_console_event(DWORD type) {
  if (type != CTRL_C_EVENT && type != CTRL_BREAK_EVENT) return FALSE;
  std::function<void()> callback;
  {
    std::lock_guard lock(g_mutex);
    // Copied so the call runs without the lock; a callback may then install another without
    // deadlocking.
    callback = g_callback;
  }
  if (!callback) return FALSE;
  callback();
  return TRUE;
}

}  // namespace

void watch_console_interrupt(std::function<void()> on_interrupt) {
  {
    std::lock_guard lock(g_mutex);
    g_callback = std::move(on_interrupt);
  }
  static std::once_flag once;
  std::call_once(once, [] { SetConsoleCtrlHandler(&on_console_event, TRUE); });
}

}  // namespace voxlark::platform::win32
