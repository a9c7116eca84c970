// Key injection through the XTest extension on the shared Xlib connection.
#include "platform/key_injector.h"

#include <algorithm>
#include <chrono>
#include <map>
#include <thread>

#include <QString>

#include "platform/x11/x11_display.h"
#include "platform/x11/x11_focus.h"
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
    case InjectedKey::Insert:
      return XK_Insert;
  }
  return NoSymbol;
}

// Characters the keyboard map lacks are typed by lending them the spare keycodes (those
// with no symbol), as many at a time as there are spare keycodes. Clients translate a key
// event with the keyboard map they fetch when they handle the map-change notice, so a map
// must be in place for a while before its first keystroke and stay for a while after its
// last one before it is changed again.
constexpr auto REMAP_SETTLE = std::chrono::milliseconds(200);

class XTestKeyInjector final : public KeyInjector {
 public:
  ~XTestKeyInjector() override {
    std::lock_guard lock(display_mutex());
    lender_.reset();
  }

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
    std::vector<KeySym> syms;
    for (std::size_t i = 0; i < text.size(); ++i) {
      if (text[i] == U'\r' && i + 1 < text.size() && text[i + 1] == U'\n') continue;  // CRLF is one Enter
      if (std::optional<KeySym> sym = x11::keysym_for_code_point(text[i])) syms.push_back(*sym);
      // other control characters have no key
    }
    const KeyCode shift = keycode_of(dpy, XK_Shift_L);
    const x11::KeyboardMap map(dpy);
    const int group = x11::current_group(dpy);
    if (!lender_) lender_ = std::make_unique<Lender>(dpy, map.spare_keycodes());
    Lender& lender = *lender_;
    std::vector<std::optional<x11::KeyPosition>> positions;
    for (KeySym sym : syms) {
      std::optional<x11::KeyPosition> pos = map.find(sym, group);
      if (pos && lender.owns(pos->keycode)) pos.reset();  // lent earlier; may be lent anew below
      positions.push_back(pos);
    }

    x11::ErrorTrap trap(dpy);
    std::size_t i = 0;
    while (i < syms.size()) {
      // The next stretch: every character up to the first missing one that no longer fits
      // on the spare keycodes.
      std::map<KeySym, KeyCode> lent;
      std::size_t end = i;
      for (; end < syms.size(); ++end) {
        if (positions[end] || lent.count(syms[end])) continue;
        if (lent.size() == lender.capacity()) break;
        lent[syms[end]] = 0;
      }
      if (end == i) throw KeyInjectionError("no spare keycode to type a character the keyboard lacks");
      if (!lent.empty()) lender.lend(lent);
      for (; i < end; ++i) {
        x11::KeyPosition pos = positions[i] ? *positions[i] : x11::KeyPosition{lent.at(syms[i]), false};
        if (pos.shift) send(dpy, shift, true);
        send(dpy, pos.keycode, true);
        send(dpy, pos.keycode, false);
        if (pos.shift) send(dpy, shift, false);
      }
    }
    check(trap, "typing");
  }

  WindowClass focused_window_class() override {
    const x11::FocusedClient focus = x11::focused_client(x11::qt_connection());
    return {focus.instance, focus.class_name};
  }

 private:
  // Lends spare keycodes to symbols. The last symbols lent stay on their keycodes after the
  // typing: clearing them at once made clients lose the last keystrokes (they handle the
  // map change before the queued key events). The keycodes get their empty mapping back
  // when the injector goes away.
  class Lender {
   public:
    Lender(Display* dpy, std::vector<KeyCode> spare) : dpy_(dpy), spare_(std::move(spare)) {}
    ~Lender() {
      if (!used_) return;
      settle();
      for (KeyCode code : spare_) {
        KeySym none[2] = {NoSymbol, NoSymbol};
        XChangeKeyboardMapping(dpy_, code, 2, none, 1);
      }
      XSync(dpy_, False);
    }
    Lender(const Lender&) = delete;
    Lender& operator=(const Lender&) = delete;

    std::size_t capacity() const { return spare_.size(); }
    bool owns(KeyCode code) const { return std::find(spare_.begin(), spare_.end(), code) != spare_.end(); }

    // Maps each symbol of `lent` on a spare keycode and fills in the keycodes.
    void lend(std::map<KeySym, KeyCode>& lent) {
      if (spare_.empty()) throw KeyInjectionError("no spare keycode to type the character");
      if (used_) settle();
      std::vector<KeySym> table(spare_.size() * 2, NoSymbol);
      std::size_t slot = 0;
      for (auto& [sym, code] : lent) {
        code = spare_[slot];
        table[slot * 2] = table[slot * 2 + 1] = sym;
        ++slot;
      }
      // One request per run of consecutive spare keycodes, so clients reload the map rarely.
      std::size_t run = 0;
      while (run < spare_.size()) {
        std::size_t last = run;
        while (last + 1 < spare_.size() && spare_[last + 1] == spare_[last] + 1) ++last;
        XChangeKeyboardMapping(dpy_, spare_[run], 2, table.data() + run * 2, static_cast<int>(last - run + 1));
        run = last + 1;
      }
      // And before the first keystroke on the new map: a client that gets the map-change
      // notice together with the key events (a busy or slow one) translates them with the
      // map it had, and the characters come out as nothing or as the previous stretch's.
      settle();
      used_ = true;
    }

   private:
    void settle() {
      XSync(dpy_, False);
      std::this_thread::sleep_for(REMAP_SETTLE);
    }

    Display* dpy_;
    std::vector<KeyCode> spare_;
    bool used_ = false;
  };

  std::unique_ptr<Lender> lender_;  // created on the first typing, under display_mutex()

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
