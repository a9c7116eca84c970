// Keysym and keycode helpers shared by the X11 backends (key injection, hotkeys).
// Include only from src/platform/x11/*.cpp.
#pragma once

#include <optional>
#include <vector>

#include <X11/Xlib.h>

namespace voxlark::platform::x11 {

// The keysym that produces the Unicode code point `cp` (Latin-1 keysyms for U+0020..U+00FF,
// the Unicode keysym range 0x01000000 + cp otherwise; Enter, Tab and Backspace for their
// control characters). Nullopt for other control characters and invalid code points.
std::optional<KeySym> keysym_for_code_point(char32_t cp);

// The keysym of a virtual-key code of a hotkey text (the codes of the Windows hotkey service);
// NoSymbol for a code no hotkey text names.
KeySym keysym_for_vk(unsigned vk);

// Where a keysym sits on the current keyboard map: its keycode and whether Shift is needed
// (level 1). Only levels 0 and 1 of `group` count, because those are reachable with at
// most Shift. Nullopt when the keysym is not reachable that way.
struct KeyPosition {
  KeyCode keycode = 0;
  bool shift = false;
};

// A snapshot of the core keyboard map, for many lookups with one round trip.
class KeyboardMap {
 public:
  explicit KeyboardMap(Display* display);
  std::optional<KeyPosition> find(KeySym keysym, int group) const;
  // Keycodes that carry no symbol at all (free to lend to other symbols), ascending.
  std::vector<KeyCode> spare_keycodes() const;

 private:
  int min_code_ = 0;
  int max_code_ = -1;
  int per_code_ = 0;
  std::vector<KeySym> syms_;
};

// The keyboard group (layout) in effect now; 0 when XKB cannot tell.
int current_group(Display* display);

}  // namespace voxlark::platform::x11
