/*
 * Registers hotkeys for the calling thread and sorts its messages into fresh presses, repeats and
 * everything else. read_hotkey_message takes the id from the message, ignores ids the RepeatFilter
 * does not know, and lets accept() decide the rest from the key's current state.
 */
#include "platform/win32/hotkey_service_win32.h"

#include <windows.h>

namespace voxlark::platform::win32 {
namespace {

bool key_down(unsigned vk) { return (GetAsyncKeyState(static_cast<int>(vk)) & 0x8000) != 0; }

}  // namespace

int register_thread_hotkey(int id, unsigned modifiers, unsigned vk) {
  if (RegisterHotKey(nullptr, id, modifiers, vk)) return 0;
  return static_cast<int>(GetLastError());
}

int unregister_thread_hotkey(int id) {
  if (UnregisterHotKey(nullptr, id)) return 0;
  return static_cast<int>(GetLastError());
}

int hotkey_id_of(const void* msg) {
  const auto* m = static_cast<const MSG*>(msg);
  if (!m || m->message != WM_HOTKEY) return -1;
  return static_cast<int>(m->wParam);  // lParam (modifiers, key) is not needed
}

HotkeyMessage read_hotkey_message(const void* msg, RepeatFilter& repeats) {
  const int id = hotkey_id_of(msg);
  if (id < 0 || !repeats.knows(id)) return {};
  if (!repeats.accept(id)) return {HotkeyMessage::Kind::Swallowed, id};
  return {HotkeyMessage::Kind::Pressed, id};
}

void RepeatFilter::registered(int id, unsigned vk) { keys_[id] = Key{vk, false}; }

void RepeatFilter::unregistered(int id) { keys_.erase(id); }

// With the key kept down, the first call sets `held` and returns true, and the next finds it still
// down and returns false. If the key is already up when the first message is read, `held` stays
// false and the next message counts as fresh.
bool RepeatFilter::accept(int id) {
  auto it = keys_.find(id);
  if (it == keys_.end()) return true;
  if (it->second.held) {
    if (key_down(it->second.vk)) return false;  // still held since the last press: a repeat
  }
  it->second.held = key_down(it->second.vk);
  return true;
}

void RepeatFilter::poll() {
  for (auto& [id, key] : keys_) {
    if (key.held && !key_down(key.vk)) key.held = false;
  }
}

bool RepeatFilter::any_held() const {
  for (const auto& [id, key] : keys_) {
    if (key.held) return true;
  }
  return false;
}

}  // namespace voxlark::platform::win32
