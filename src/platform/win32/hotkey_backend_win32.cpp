// The hotkey backend on Windows: registrations of the GUI thread, WM_HOTKEY seen by Qt's
// native event filters as "windows_generic_MSG".
#include "platform/hotkey_backend.h"

#include <QTimer>

#include "platform/win32/hotkey_service_win32.h"

namespace voxlark::platform {
namespace {

// Ties the registrations to the repeat filter: the filter learns an id only once Windows has
// accepted it, and forgets it only once Windows has released it. After a press, a timer polls the
// filter until no key is held.
class Win32HotkeyBackend final : public HotkeyBackend {
 public:
  Win32HotkeyBackend() {
    release_poll_.setInterval(30);
    QObject::connect(&release_poll_, &QTimer::timeout, [this] {
      repeats_.poll();
      if (!repeats_.any_held()) release_poll_.stop();
    });
  }

  int register_hotkey(int id, unsigned modifiers, unsigned vk) override {
    const int error = win32::register_thread_hotkey(id, modifiers | MOD_NOREPEAT, vk);
    if (error == ERROR_SUCCESS) repeats_.registered(id, vk);
    return error;
  }

  int unregister_hotkey(int id) override {
    const int error = win32::unregister_thread_hotkey(id);
    if (error == ERROR_SUCCESS) repeats_.unregistered(id);
    return error;
  }

  HotkeyEvent read_native_event(const QByteArray& event_type, void* message) override {
    if (event_type != "windows_generic_MSG" || !message) return {};
    const win32::HotkeyMessage read = win32::read_hotkey_message(message, repeats_);
    using Kind = win32::HotkeyMessage::Kind;
    if (read.kind == Kind::NotHotkey) return {};
    if (read.kind == Kind::Swallowed) return {HotkeyEvent::Kind::Swallowed, read.id};
    // Without polling, a release between two presses would go unnoticed and the second press would
    // pass for a repeat. An active timer is left alone, since start() would restart its interval.
    if (repeats_.any_held() && !release_poll_.isActive()) release_poll_.start();
    return {HotkeyEvent::Kind::Pressed, read.id};
  }

 private:
  // Declared before the timer, whose handler uses it, so it is destroyed after the timer.
  win32::RepeatFilter repeats_;
  QTimer release_poll_;
};

}  // namespace

std::unique_ptr<HotkeyBackend> create_hotkey_backend() { return std::make_unique<Win32HotkeyBackend>(); }

}  // namespace voxlark::platform
