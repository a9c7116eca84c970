// Turns native hotkey events into calls of the hotkey manager, run from the event loop.
#pragma once

#include <functional>
#include <memory>
#include <optional>

#include <QAbstractNativeEventFilter>
#include <QPointer>

#include "base/logging.h"
#include "platform/hotkey_backend.h"

namespace spdlog {
class logger;
}

namespace voxlark {

class NativeEventFilter : public QAbstractNativeEventFilter {
 public:
  // `backend` reads the native events and must outlive the filter; callbacks are scheduled on
  // `context`'s thread and dropped once `context` is gone (no context: the application).
  NativeEventFilter(platform::HotkeyBackend* backend, std::function<void()> callback,
                    std::function<void()> escape_callback = {}, QObject* context = nullptr);

  std::function<void()> callback;
  std::function<void()> escape_callback;
  std::optional<int> hotkey_id;
  std::optional<int> escape_hotkey_id;

  // Consumes presses of the two ids and schedules their callback with a zero-delay timer.
  bool nativeEventFilter(const QByteArray& eventType, void* message, qintptr* result) override;

 private:
  void schedule(const std::function<void()>& fn);

  platform::HotkeyBackend* backend_;
  QPointer<QObject> context_;
  bool has_context_ = false;
  std::shared_ptr<spdlog::logger> log_;
};

}  // namespace voxlark
