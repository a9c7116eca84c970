/*
 * Recognises the two registered hotkeys among native events and defers their callbacks to the
 * event loop. The backend decodes each message; events with other ids pass on untouched, while a
 * matching one is consumed even when its callback is empty. The owner has to set the ids, since an
 * unset id matches nothing.
 */
#include "hotkey/native_event_filter.h"

#include <exception>

#include <QCoreApplication>
#include <QTimer>

#include "base/logging.h"

namespace voxlark {

NativeEventFilter::NativeEventFilter(platform::HotkeyBackend* backend, std::function<void()> callback_,
                                     std::function<void()> escape_callback_, QObject* context)
    : callback(std::move(callback_)),
      escape_callback(std::move(escape_callback_)),
      backend_(backend),
      context_(context),
      has_context_(context != nullptr),
      log_(get_logger("hotkey_manager")) {}

bool NativeEventFilter::nativeEventFilter(const QByteArray& eventType, void* message, qintptr* result) {
  try {
    if (!backend_) return false;
    const platform::HotkeyEvent event = backend_->read_native_event(eventType, message);
    using Kind = platform::HotkeyEvent::Kind;
    if (event.kind == Kind::NotHotkey) return false;
    const bool ours = (hotkey_id && *hotkey_id == event.id) || (escape_hotkey_id && *escape_hotkey_id == event.id);
    if (!ours) return false;
    if (result) *result = 0;
    if (event.kind == Kind::Swallowed) return true;  // auto-repeat or release of our key

    if (hotkey_id && *hotkey_id == event.id) {
      log_->debug("WM_HOTKEY received: id={}", event.id);
      schedule(callback);
      return true;
    }
    log_->debug("WM_HOTKEY received (ESC): id={}", event.id);
    if (escape_callback) schedule(escape_callback);
    return true;
  } catch (const std::exception& e) {
    // An exception must not escape into Qt's event dispatch, so it is logged and the event passes
    // on as unhandled.
    log_->error("Error in nativeEventFilter: {}", e.what());
  } catch (...) {
    log_->error("Error in nativeEventFilter: unknown error");
  }
  return false;
}

void NativeEventFilter::schedule(const std::function<void()>& fn) {
  if (!fn) return;
  // A QPointer turns null when its object is destroyed, so has_context_ tells a lost owner, whose
  // callback is dropped, from a filter built without one.
  QObject* context = has_context_ ? context_.data() : QCoreApplication::instance();
  if (!context) return;  // the owner is gone
  // Never run inside the native dispatch: the callback may open dialogs or block.
  QTimer::singleShot(0, context, fn);
}

}  // namespace voxlark
