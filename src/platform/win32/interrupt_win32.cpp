// Ctrl+C and Ctrl+Break in the console Voxlark was started from. Windows runs the console
// handler on a thread of its own, which only posts the call to the context's event loop.
#include "platform/interrupt.h"

#include <windows.h>

#include <csignal>
#include <mutex>

#include <QMetaObject>
#include <QObject>
#include <QPointer>

namespace voxlark::platform {
namespace {

std::mutex g_mutex;
QPointer<QObject> g_context;
std::function<void(int)> g_callback;

void run_callback() {
  std::function<void(int)> callback;
  {
    std::lock_guard lock(g_mutex);
    callback = g_callback;
  }
  if (callback) callback(SIGINT);
}

BOOL WINAPI on_console_event(DWORD type) {
  // Closing the console, logging off and shutting down keep their default handling.
  if (type != CTRL_C_EVENT && type != CTRL_BREAK_EVENT) return FALSE;
  std::lock_guard lock(g_mutex);
  if (!g_context) return FALSE;
  QMetaObject::invokeMethod(g_context.data(), &run_callback, Qt::QueuedConnection);
  return TRUE;
}

}  // namespace

void watch_interrupt(QObject* context, std::function<void(int)> on_interrupt) {
  {
    std::lock_guard lock(g_mutex);
    g_context = context;
    g_callback = std::move(on_interrupt);
  }
  static std::once_flag once;
  std::call_once(once, [] { SetConsoleCtrlHandler(&on_console_event, TRUE); });
}

}  // namespace voxlark::platform
