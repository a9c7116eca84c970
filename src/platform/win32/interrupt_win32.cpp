// Ctrl+C / Ctrl+Break in the console the program was started from: the console's handler
// thread hands the event to the GUI thread's event loop and tells Windows it was handled.
#include "platform/interrupt.h"

#include <csignal>
#include <utility>

#include <windows.h>

#include <QMetaObject>
#include <QObject>
#include <QPointer>

namespace voxlark::platform {
namespace {

std::function<void(int)> g_callback;
QPointer<QObject> g_context;

BOOL WINAPI on_console_event(DWORD type) {
  if (type != CTRL_C_EVENT && type != CTRL_BREAK_EVENT) return FALSE;
  QObject* context = g_context.data();
  if (!context) return FALSE;
  QMetaObject::invokeMethod(context, [] { if (g_callback) g_callback(SIGINT); }, Qt::QueuedConnection);
  return TRUE;
}

}  // namespace

void watch_interrupt(QObject* context, std::function<void(int)> on_interrupt) {
  g_callback = std::move(on_interrupt);
  g_context = context;
  static bool installed = false;
  if (!installed) installed = SetConsoleCtrlHandler(&on_console_event, TRUE) != 0;
}

}  // namespace voxlark::platform
