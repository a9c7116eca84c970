/*
 * Keeps registrations in a map and refuses clashes as a system service would, logging each
 * register and unregister call with its result. A simulated press looks up the id holding the
 * combination and sends a message through Qt's native filters, where read_native_event can decode
 * it.
 */
#include "platform/fake/fake_hotkey_backend.h"

#include <QAbstractEventDispatcher>

namespace voxlark::platform {

int FakeHotkeyBackend::register_hotkey(int id, unsigned modifiers, unsigned vk) {
  int result = ERROR_SUCCESS;
  // An id in use is refused even for a different combination.
  if (registrations_.count(id) || held_elsewhere_.count(key(modifiers, vk))) {
    result = ERROR_HOTKEY_ALREADY_REGISTERED;
  } else {
    for (const auto& [other, combo] : registrations_) {
      // Compared without MOD_NOREPEAT, so 0x4002 and 0x0002 with the same key clash.
      if (key(combo.first, combo.second) == key(modifiers, vk)) result = ERROR_HOTKEY_ALREADY_REGISTERED;
    }
  }
  if (result == ERROR_SUCCESS) registrations_[id] = {modifiers, vk};
  calls_.push_back({"register", id, modifiers, vk, result});
  return result;
}

int FakeHotkeyBackend::unregister_hotkey(int id) {
  int result = ERROR_SUCCESS;
  // The registration stays in place, and the error repeats until it is set back to 0.
  if (forced_unregister_error_) {
    result = forced_unregister_error_;
  } else if (!registrations_.erase(id)) {
    result = ERROR_HOTKEY_NOT_REGISTERED;
  }
  calls_.push_back({"unregister", id, 0, 0, result});
  return result;
}

HotkeyEvent FakeHotkeyBackend::read_native_event(const QByteArray& event_type, void* message) {
  if (event_type != EVENT_TYPE || !message) return {};
  const auto* msg = static_cast<const Message*>(message);
  // Auto-repeat is swallowed whether or not MOD_NOREPEAT was registered.
  if (msg->repeat) return {HotkeyEvent::Kind::Swallowed, msg->id};
  return {HotkeyEvent::Kind::Pressed, msg->id};
}

void FakeHotkeyBackend::hold_elsewhere(unsigned modifiers, unsigned vk) { held_elsewhere_.insert(key(modifiers, vk)); }

void FakeHotkeyBackend::release_elsewhere(unsigned modifiers, unsigned vk) {
  held_elsewhere_.erase(key(modifiers, vk));
}

bool FakeHotkeyBackend::press(unsigned modifiers, unsigned vk, bool repeat) {
  for (const auto& [id, combo] : registrations_) {
    if (key(combo.first, combo.second) == key(modifiers, vk)) return deliver(id, repeat);
  }
  return false;
}

bool FakeHotkeyBackend::deliver(int id, bool repeat) {
  auto* dispatcher = QAbstractEventDispatcher::instance();
  if (!dispatcher) return false;
  // May live on the stack because the filters run before filterNativeEvent returns.
  Message msg{id, repeat};
  qintptr result = 0;
  return dispatcher->filterNativeEvent(EVENT_TYPE, &msg, &result);
}

}  // namespace voxlark::platform
