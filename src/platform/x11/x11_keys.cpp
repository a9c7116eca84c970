#include "platform/x11/x11_keys.h"

#include <X11/XKBlib.h>
#include <X11/Xutil.h>
#include <X11/keysym.h>

namespace voxlark::platform::x11 {

std::optional<KeySym> keysym_for_code_point(char32_t cp) {
  switch (cp) {
    case U'\n':
    case U'\r':
      return XK_Return;
    case U'\t':
      return XK_Tab;
    case U'\b':
      return XK_BackSpace;
    default:
      break;
  }
  if (cp < 0x20 || (cp >= 0x7f && cp < 0xa0) || cp > 0x10ffff || (cp >= 0xd800 && cp <= 0xdfff)) {
    return std::nullopt;
  }
  if (cp <= 0xff) return static_cast<KeySym>(cp);
  return static_cast<KeySym>(0x01000000UL | cp);
}

int current_group(Display* display) {
  XkbStateRec state{};
  if (XkbGetState(display, XkbUseCoreKbd, &state) != Success) return 0;
  return state.group;
}

std::optional<KeyPosition> find_key(Display* display, KeySym keysym, int group) {
  // The core mapping is fetched fresh on every call: Xlib's cached XKB map would only be
  // refreshed by reading events, which the shared connection never does.
  int min_code = 0;
  int max_code = 0;
  XDisplayKeycodes(display, &min_code, &max_code);
  int per_code = 0;
  KeySym* map = XGetKeyboardMapping(display, static_cast<KeyCode>(min_code), max_code - min_code + 1, &per_code);
  if (!map) return std::nullopt;
  std::optional<KeyPosition> found;
  auto search = [&](int g) {
    for (int code = min_code; code <= max_code && !found; ++code) {
      const KeySym* syms = map + static_cast<long>(code - min_code) * per_code;
      for (int level = 0; level < 2 && !found; ++level) {
        int index = 2 * g + level;
        if (index >= per_code) break;
        KeySym sym = syms[index];
        // A key with one symbol means it for both levels, as the core protocol says.
        if (level == 1 && sym == NoSymbol) continue;
        if (sym == keysym) found = KeyPosition{static_cast<KeyCode>(code), level == 1};
      }
    }
  };
  search(group);
  if (!found && group != 0) search(0);  // keys with fewer groups fall back to the first one
  XFree(map);
  return found;
}

}  // namespace voxlark::platform::x11
