// Waiting in tests that must keep this process's event loop running (it serves the clipboard).
#pragma once

#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>

namespace voxlark::test {

// Runs the event loop until `done` holds or `timeout_ms` passes (a guard against hangs only).
template <typename Pred>
bool serve_until(Pred done, int timeout_ms) {
  QElapsedTimer clock;
  clock.start();
  while (!done()) {
    if (clock.elapsed() > timeout_ms) return false;
    QEventLoop loop;
    QTimer::singleShot(10, &loop, &QEventLoop::quit);
    loop.exec();
  }
  return true;
}

}  // namespace voxlark::test
