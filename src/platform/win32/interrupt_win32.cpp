// Ctrl+C and Ctrl+Break in the console Voxlark was started from. Windows runs the console
// handler on a thread of its own, which only posts the call to the context's event loop.
#include "platform/interrupt.h"

#include <csignal>

#include <QMetaObject>
#include <QObject>
#include <QPointer>

#include "platform/win32/console_interrupt_win32.h"

namespace voxlark::platform {

void watch_interrupt(QObject* context, std::function<void(int)> on_interrupt) {
  QPointer<QObject> target(context);
  win32::watch_console_interrupt([target, on_interrupt = std::move(on_interrupt)] {
    // QPointer is read on the handler thread: the context is the long-lived application
    // controller, gone only at exit, when a late event is simply dropped.
    if (!target) return;
    QMetaObject::invokeMethod(
        target.data(), [on_interrupt] { on_interrupt(SIGINT); }, Qt::QueuedConnection);
  });
}

}  // namespace voxlark::platform
