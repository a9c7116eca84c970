// The Windows hotkey service without Qt, so the Windows layer can be built and tested on its
// own (mingw + Wine). Include only from src/platform/win32/.
#pragma once

#include <map>

namespace voxlark::platform::win32 {

// RegisterHotKey / UnregisterHotKey with no window: WM_HOTKEY goes to the calling thread's
// queue. Both return 0 or the GetLastError code of the call (1409: held elsewhere).
int register_thread_hotkey(int id, unsigned modifiers, unsigned vk);
int unregister_thread_hotkey(int id);

// The registration id of a WM_HOTKEY message, or -1 for any other message. `msg` is a MSG*.
int hotkey_id_of(const void* msg);

class RepeatFilter;

// What one thread message means to the hotkey service.
struct HotkeyMessage {
  enum class Kind {
    NotHotkey,  // another message, or a WM_HOTKEY of an id that is not registered
    Pressed,    // a fresh press of the registration `id`
    Swallowed,  // an auto-repeat of the registration `id`
  };
  Kind kind = Kind::NotHotkey;
  int id = 0;
};

// Reads a message (a MSG*) of the registering thread against the registrations `repeats`
// knows; every WM_HOTKEY of a registration goes through its repeat filter.
HotkeyMessage read_hotkey_message(const void* msg, RepeatFilter& repeats);

// WORKAROUND: Wine ignores MOD_NOREPEAT and repeats WM_HOTKEY while the keys are held. A
// press counts only when its key was seen up since the previous one (GetAsyncKeyState).
class RepeatFilter {
 public:
  void registered(int id, unsigned vk);
  void unregistered(int id);
  // For each WM_HOTKEY of `id`: true for a fresh press, false for a repeat.
  bool accept(int id);
  // Notes keys that went up; call regularly while any_held() is true.
  void poll();
  bool any_held() const;
  // True while `id` is registered.
  bool knows(int id) const { return keys_.count(id) != 0; }

 private:
  struct Key {
    unsigned vk = 0;
    bool held = false;
  };
  std::map<int, Key> keys_;
};

}  // namespace voxlark::platform::win32
