// Key injection through the XTest extension on the shared Xlib connection.
#include "platform/key_injector.h"

#include <chrono>
#include <map>
#include <thread>

#include <QString>

#include "platform/x11/x11_display.h"
#include "platform/x11/x11_keys.h"

#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

namespace voxlark::platform {
namespace {

using x11::display_mutex;
using x11::shared_display;

KeySym keysym_of(InjectedKey key) {
  switch (key) {
    case InjectedKey::Ctrl:
      return XK_Control_L;
    case InjectedKey::Shift:
      return XK_Shift_L;
    case InjectedKey::Alt:
      return XK_Alt_L;
    case InjectedKey::V:
      return XK_v;
  }
  return NoSymbol;
}

// How long a temporarily remapped keycode keeps its symbol after the last keystroke.
// Clients translate a key event with the keyboard map they fetch when they see the map
// change, so the old map must not come back before they have done so.
constexpr auto REMAP_SETTLE = std::chrono::milliseconds(150);

class XTestKeyInjector final : public KeyInjector {
 public:
  void key_up(InjectedKey key) override {
    std::lock_guard lock(display_mutex());
    Display* dpy = connection();
    x11::ErrorTrap trap(dpy);
    send(dpy, keycode_of(dpy, keysym_of(key)), false);
    check(trap, "key-up");
  }

  void press_chord(const std::vector<InjectedKey>& keys) override {
    std::lock_guard lock(display_mutex());
    Display* dpy = connection();
    std::vector<KeyCode> codes;
    for (InjectedKey key : keys) codes.push_back(keycode_of(dpy, keysym_of(key)));
    x11::ErrorTrap trap(dpy);
    for (KeyCode code : codes) send(dpy, code, true);
    for (auto it = codes.rbegin(); it != codes.rend(); ++it) send(dpy, *it, false);
    check(trap, "key chord");
  }

  void type_text(const std::string& utf8) override {
    std::lock_guard lock(display_mutex());
    Display* dpy = connection();
    const std::u32string text = QString::fromUtf8(utf8.data(), static_cast<qsizetype>(utf8.size())).toStdU32String();
    const KeyCode shift = keycode_of(dpy, XK_Shift_L);
    Remapper remapper(dpy);
    x11::ErrorTrap trap(dpy);
    const int group = x11::current_group(dpy);
    for (std::size_t i = 0; i < text.size(); ++i) {
      char32_t cp = text[i];
      if (cp == U'\r' && i + 1 < text.size() && text[i + 1] == U'\n') continue;  // CRLF is one Enter
      std::optional<KeySym> sym = x11::keysym_for_code_point(cp);
      if (!sym) continue;  // other control characters have no key
      std::optional<x11::KeyPosition> pos = x11::find_key(dpy, *sym, group);
      if (!pos) pos = x11::KeyPosition{remapper.code_for(*sym), false};
      if (pos->shift) send(dpy, shift, true);
      send(dpy, pos->keycode, true);
      send(dpy, pos->keycode, false);
      if (pos->shift) send(dpy, shift, false);
    }
    check(trap, "typing");
  }

 private:
  // Spare keycodes (no symbol on them) lent to characters the keyboard map lacks; every
  // borrowed keycode gets its empty mapping back when typing ends.
  class Remapper {
   public:
    explicit Remapper(Display* dpy) : dpy_(dpy) {
      int min_code = 0;
      int max_code = 0;
      XDisplayKeycodes(dpy_, &min_code, &max_code);
      int per_code = 0;
      KeySym* map = XGetKeyboardMapping(dpy_, static_cast<KeyCode>(min_code), max_code - min_code + 1, &per_code);
      if (!map) return;
      for (int code = max_code; code >= min_code; --code) {
        const KeySym* syms = map + static_cast<long>(code - min_code) * per_code;
        bool empty = true;
        for (int j = 0; j < per_code; ++j) empty = empty && syms[j] == NoSymbol;
        if (empty) spare_.push_back(static_cast<KeyCode>(code));
      }
      XFree(map);
    }
    ~Remapper() {
      if (assigned_.empty()) return;
      XSync(dpy_, False);
      std::this_thread::sleep_for(REMAP_SETTLE);
      for (const auto& [code, sym] : assigned_) {
        KeySym none[2] = {NoSymbol, NoSymbol};
        XChangeKeyboardMapping(dpy_, code, 2, none, 1);
      }
      XSync(dpy_, False);
    }
    Remapper(const Remapper&) = delete;
    Remapper& operator=(const Remapper&) = delete;

    KeyCode code_for(KeySym sym) {
      for (const auto& [code, assigned] : assigned_) {
        if (assigned == sym) return code;
      }
      if (spare_.empty()) throw KeyInjectionError("no spare keycode to type the character");
      KeyCode code;
      if (next_ < spare_.size()) {
        code = spare_[next_++];
      } else {
        // Every spare keycode is in use: reuse the oldest once its keystroke has settled.
        code = spare_[next_++ % spare_.size()];
        XSync(dpy_, False);
        std::this_thread::sleep_for(REMAP_SETTLE);
      }
      KeySym syms[2] = {sym, sym};
      XChangeKeyboardMapping(dpy_, code, 2, syms, 1);
      XSync(dpy_, False);
      assigned_[code] = sym;
      return code;
    }

   private:
    Display* dpy_;
    std::vector<KeyCode> spare_;
    std::size_t next_ = 0;
    std::map<KeyCode, KeySym> assigned_;
  };

  static Display* connection() {
    Display* dpy = shared_display();
    if (!dpy) throw KeyInjectionError("cannot connect to the X display");
    int event_base = 0;
    int error_base = 0;
    int major = 0;
    int minor = 0;
    if (!XTestQueryExtension(dpy, &event_base, &error_base, &major, &minor)) {
      throw KeyInjectionError("the X server has no XTEST extension");
    }
    return dpy;
  }

  static KeyCode keycode_of(Display* dpy, KeySym sym) {
    KeyCode code = XKeysymToKeycode(dpy, sym);
    if (code == 0) throw KeyInjectionError("no key for keysym " + std::to_string(sym));
    return code;
  }

  static void send(Display* dpy, KeyCode code, bool press) {
    if (!XTestFakeKeyEvent(dpy, code, press ? True : False, CurrentTime)) {
      throw KeyInjectionError("XTest refused a key event");
    }
  }

  static void check(x11::ErrorTrap& trap, const char* what) {
    if (int code = trap.sync(); code != 0) {
      throw KeyInjectionError(std::string("X error ") + std::to_string(code) + " during " + what);
    }
  }
};

}  // namespace

std::unique_ptr<KeyInjector> create_key_injector() { return std::make_unique<XTestKeyInjector>(); }

}  // namespace voxlark::platform
