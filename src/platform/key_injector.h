// Synthetic keyboard input for the window that has the keyboard focus: key-ups, key chords
// and typing text as keystrokes.
#pragma once

#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace voxlark::platform {

// The keys text delivery needs by name; typing handles every other character.
enum class InjectedKey { Ctrl, Shift, Alt, V, Insert };

// The class of a top-level window (X11: the two WM_CLASS strings; Windows: the window class
// name in `class_name`). Both empty when it cannot be found.
struct WindowClass {
  std::string instance;
  std::string class_name;
};

// Whether keys are held down on the keyboard at one moment.
enum class KeysHeld {
  No,       // no modifier and not the asked-for key
  Yes,      // a modifier (Ctrl, Shift, Alt, the Windows or Super key, ...) or the asked-for key
  Unknown,  // this platform or session cannot tell
};

// Raised when the events cannot be sent (no display, no key for a keysym, refused request).
class KeyInjectionError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class KeyInjector {
 public:
  virtual ~KeyInjector() = default;

  // Sends a key-up event for `key`, whether or not it is held.
  virtual void key_up(InjectedKey key) = 0;

  // Presses the keys in order and releases them in reverse order (e.g. Ctrl, V).
  virtual void press_chord(const std::vector<InjectedKey>& keys) = 0;

  // Types UTF-8 text as keystrokes; any Unicode character, "\n" as Enter, "\t" as Tab.
  virtual void type_text(const std::string& utf8) = 0;

  // The class of the top-level window that has the keyboard focus, which decides the paste
  // keys. The default knows none (ordinary applications' Ctrl+V is used).
  virtual WindowClass focused_window_class() { return {}; }

  // Whether the window with the keyboard focus is one of this program's own (a dialog, the
  // overlay): keys sent there would paste into Voxlark itself. Never throws; false when the
  // platform cannot tell.
  virtual bool focus_is_ours() { return false; }

  // Whether any modifier key or the key of the virtual-key code `vk` (0: none; the codes of
  // hotkey texts) is held down now, on the keyboard the events go to. Never throws; the
  // default cannot tell.
  virtual KeysHeld keys_held(unsigned vk) {
    (void)vk;
    return KeysHeld::Unknown;
  }
};

// The injector of this platform (X11: XTest; Windows: SendInput). Never null; its calls
// throw KeyInjectionError when the platform cannot take synthetic input.
std::unique_ptr<KeyInjector> create_key_injector();

}  // namespace voxlark::platform
