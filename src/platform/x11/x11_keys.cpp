/*
 * Turns characters and virtual-key codes into keysyms, then finds the keycode that types a keysym
 * on the current layout. A KeyboardMap copies the server's table once when built, and its lookups
 * read only that copy, so a later mapping change needs a new object. The group passed to find()
 * can come from current_group().
 */
#include "platform/x11/x11_keys.h"

#include <X11/XKBlib.h>
#include <X11/Xutil.h>
#include <X11/keysym.h>

#include <map>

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
  // Rejects C0 controls, DEL and C1 controls, values above Unicode's range, and surrogates, which
  // are no characters on their own.
  if (cp < 0x20 || (cp >= 0x7f && cp < 0xa0) || cp > 0x10ffff || (cp >= 0xd800 && cp <= 0xdfff)) {
    return std::nullopt;
  }
  if (cp <= 0xff) return static_cast<KeySym>(cp);
  // U+20AC, for example, becomes 0x010020AC.
  return static_cast<KeySym>(0x01000000UL | cp);
}

KeySym keysym_for_vk(unsigned vk) {
  // Letters give the lowercase keysym, so that a lookup on a usual layout finds it without Shift.
  if (vk >= 'A' && vk <= 'Z') return XK_a + (vk - 'A');
  if (vk >= '0' && vk <= '9') return XK_0 + (vk - '0');
  if (vk >= 0x70 && vk <= 0x7B) return XK_F1 + (vk - 0x70);
  if (vk >= 0x60 && vk <= 0x69) return XK_KP_0 + (vk - 0x60);
  static const std::map<unsigned, KeySym> table = {
      {0x20, XK_space},    {0x09, XK_Tab},         {0x0D, XK_Return},     {0x08, XK_BackSpace},
      {0x1B, XK_Escape},   {0x2E, XK_Delete},      {0x2D, XK_Insert},     {0x24, XK_Home},
      {0x23, XK_End},      {0x21, XK_Prior},       {0x22, XK_Next},       {0x26, XK_Up},
      {0x28, XK_Down},     {0x25, XK_Left},        {0x27, XK_Right},      {0x6A, XK_KP_Multiply},
      {0x6B, XK_KP_Add},   {0x6D, XK_KP_Subtract}, {0x6E, XK_KP_Decimal}, {0x6F, XK_KP_Divide},
      {0x2C, XK_Print},    {0x91, XK_Scroll_Lock}, {0x13, XK_Pause},      {0x14, XK_Caps_Lock},
      {0x90, XK_Num_Lock},
  };
  auto it = table.find(vk);
  return it == table.end() ? NoSymbol : it->second;
}

int current_group(Display* display) {
  XkbStateRec state{};
  if (XkbGetState(display, XkbUseCoreKbd, &state) != Success) return 0;
  return state.group;
}

KeyboardMap::KeyboardMap(Display* display) {
  // Fetched fresh: Xlib's cached map would only be refreshed by reading events, which the
  // shared connection never does.
  XDisplayKeycodes(display, &min_code_, &max_code_);
  KeySym* map = XGetKeyboardMapping(display, static_cast<KeyCode>(min_code_), max_code_ - min_code_ + 1, &per_code_);
  if (!map) {
    // Leaves an empty range, so the loops of find() and spare_keycodes() never run over the empty
    // syms_.
    max_code_ = min_code_ - 1;
    return;
  }
  syms_.assign(map, map + static_cast<long>(max_code_ - min_code_ + 1) * per_code_);
  XFree(map);
}

std::optional<KeyPosition> KeyboardMap::find(KeySym keysym, int group) const {
  auto search = [&](int g) -> std::optional<KeyPosition> {
    for (int code = min_code_; code <= max_code_; ++code) {
      const KeySym* syms = syms_.data() + static_cast<long>(code - min_code_) * per_code_;
      for (int level = 0; level < 2; ++level) {
        // Each group takes two slots, plain and shifted: group 1 with Shift is 2 * 1 + 1 = 3. On a
        // map with per_code_ 2 that index would run into the next key's symbols, hence the break.
        int index = 2 * g + level;
        if (index >= per_code_) break;
        // A key with one symbol means it for both levels, as the core protocol says.
        if (level == 1 && syms[index] == NoSymbol) continue;
        if (syms[index] == keysym) return KeyPosition{static_cast<KeyCode>(code), level == 1};
      }
    }
    return std::nullopt;
  };
  std::optional<KeyPosition> found = search(group);
  if (!found && group != 0) found = search(0);  // keys with fewer groups fall back to the first one
  return found;
}

std::vector<KeyCode> KeyboardMap::spare_keycodes() const {
  std::vector<KeyCode> spare;
  for (int code = min_code_; code <= max_code_; ++code) {
    const KeySym* syms = syms_.data() + static_cast<long>(code - min_code_) * per_code_;
    bool empty = true;
    // One symbol in any slot, even of a group or level find() skips, keeps the key from counting
    // as spare.
    for (int j = 0; j < per_code_; ++j) empty = empty && syms[j] == NoSymbol;
    if (empty) spare.push_back(static_cast<KeyCode>(code));
  }
  return spare;
}

}  // namespace voxlark::platform::x11
