// Key injection through the XTest extension on the shared Xlib connection.
#include "platform/key_injector.h"

#include <algorithm>
#include <chrono>
#include <map>
#include <thread>

#include <poll.h>

#include <QString>

#include "platform/x11/x11_display.h"
#include "platform/x11/x11_focus.h"
#include "platform/x11/x11_keys.h"

#include <X11/Xutil.h>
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
// event with the keyboard map they have when they handle it, so the client must have handled
// the map-change notice before the first keystroke on a new map, and every keystroke before
// the map is changed again. A client that answers pings says when it has; for any other
// one the map is left in place for a while.
constexpr auto REMAP_SETTLE = std::chrono::milliseconds(200);
// How long a client that answers pings may take to answer one (a client rebuilds its keyboard
// tables on every map change, and a slow one falls behind) before the fixed wait is used for
// the rest of the typing.
constexpr auto PING_TIMEOUT = std::chrono::seconds(5);

// Waits until `client` has handled every event the server queued for it before this call:
// it answers a _NET_WM_PING (sent back to the root window) only after them. False when the
// client does not take part in the ping protocol or does not answer in time. The answer is
// sent to whoever listens for structure or substructure changes on the root window (Qt uses
// the first, the EWMH window-manager hints the second): both are listened for.
bool client_caught_up(Display* dpy, Window client, std::chrono::milliseconds timeout) {
  if (client == None) return false;
  const Atom protocols = XInternAtom(dpy, "WM_PROTOCOLS", False);
  const Atom ping = XInternAtom(dpy, "_NET_WM_PING", False);
  {
    Atom* list = nullptr;
    int count = 0;
    x11::ErrorTrap trap(dpy);
    const bool got = XGetWMProtocols(dpy, client, &list, &count) != 0;
    const bool gone = trap.sync() != 0;
    const bool pings = got && !gone && std::find(list, list + count, ping) != list + count;
    if (list) XFree(list);
    if (!pings) return false;
  }
  static long serial = 0x766c0000;  // told apart from the window manager's pings
  const long token = ++serial;
  const Window root = DefaultRootWindow(dpy);
  XWindowAttributes attrs{};
  XGetWindowAttributes(dpy, root, &attrs);
  constexpr long ANSWER_MASKS = StructureNotifyMask | SubstructureNotifyMask;
  XSelectInput(dpy, root, attrs.your_event_mask | ANSWER_MASKS);

  XEvent ev{};
  ev.xclient.type = ClientMessage;
  ev.xclient.window = client;
  ev.xclient.message_type = protocols;
  ev.xclient.format = 32;
  ev.xclient.data.l[0] = static_cast<long>(ping);
  ev.xclient.data.l[1] = token;
  ev.xclient.data.l[2] = static_cast<long>(client);
  bool answered = false;
  {
    x11::ErrorTrap trap(dpy);
    XSendEvent(dpy, client, False, NoEventMask, &ev);
    if (trap.sync() == 0) {
      const auto deadline = std::chrono::steady_clock::now() + timeout;
      while (!answered) {
        XEvent got{};
        while (!answered && XCheckTypedWindowEvent(dpy, root, ClientMessage, &got)) {
          answered = got.xclient.message_type == protocols && got.xclient.data.l[0] == static_cast<long>(ping) &&
                     got.xclient.data.l[1] == token;
        }
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (answered || left.count() <= 0) break;
        pollfd fd{ConnectionNumber(dpy), POLLIN, 0};
        ::poll(&fd, 1, static_cast<int>(std::min<long long>(left.count(), 50)));
      }
    }
  }
  XSelectInput(dpy, root, attrs.your_event_mask);
  XEvent drop{};
  while (XCheckWindowEvent(dpy, root, ANSWER_MASKS, &drop)) {
  }
  while (XCheckTypedWindowEvent(dpy, root, ClientMessage, &drop)) {
  }
  return answered;
}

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
    lender.set_client(typing_target());
    std::vector<std::optional<x11::KeyPosition>> positions;
    for (KeySym sym : syms) {
      std::optional<x11::KeyPosition> pos = map.find(sym, group);
      if (pos && lender.owns(pos->keycode)) pos.reset();  // lent earlier; may be lent anew below
      positions.push_back(pos);
    }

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
      x11::ErrorTrap trap(dpy);
      for (; i < end; ++i) {
        x11::KeyPosition pos = positions[i] ? *positions[i] : x11::KeyPosition{lent.at(syms[i]), false};
        if (pos.shift) send(dpy, shift, true);
        send(dpy, pos.keycode, true);
        send(dpy, pos.keycode, false);
        if (pos.shift) send(dpy, shift, false);
      }
      check(trap, "typing");
    }
  }

  // The server's key state of the core keyboard, which every keyboard (and XTest) feeds: any
  // key that carries a modifier (Shift, Control, Mod1..Mod5: Alt, Super, AltGr, ...) or the
  // key that produces `vk`'s keysym.
  KeysHeld keys_held(unsigned vk) override {
    std::lock_guard lock(display_mutex());
    Display* dpy = shared_display();
    if (!dpy) return KeysHeld::Unknown;
    char keys[32] = {};
    XModifierKeymap* modifiers = nullptr;
    KeyCode main_key = 0;
    {
      x11::ErrorTrap trap(dpy);
      XQueryKeymap(dpy, keys);
      modifiers = XGetModifierMapping(dpy);
      if (vk != 0) {
        if (const KeySym sym = x11::keysym_for_vk(vk); sym != NoSymbol) main_key = XKeysymToKeycode(dpy, sym);
      }
      if (trap.sync() != 0) {
        if (modifiers) XFreeModifiermap(modifiers);
        return KeysHeld::Unknown;
      }
    }
    if (!modifiers) return KeysHeld::Unknown;
    auto down = [&](KeyCode code) {
      return code != 0 && ((static_cast<unsigned char>(keys[code / 8]) >> (code % 8)) & 1) != 0;
    };
    bool held = down(main_key);
    for (int i = 0; !held && i < 8 * modifiers->max_keypermod; ++i) held = down(modifiers->modifiermap[i]);
    XFreeModifiermap(modifiers);
    return held ? KeysHeld::Yes : KeysHeld::No;
  }

  WindowClass focused_window_class() override {
    const x11::FocusedClient focus = x11::focused_client(x11::qt_connection());
    return {focus.instance, focus.class_name};
  }

  // Every window a client creates carries that client's id bits: Qt's connection is ours.
  bool focus_is_ours() override {
    xcb_connection_t* conn = x11::qt_connection();
    if (!conn) return false;
    const x11::FocusedClient focus = x11::focused_client(conn);
    return focus.window != xcb_window_t{XCB_NONE} && focus.resource_base == xcb_get_setup(conn)->resource_id_base;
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
      x11::ErrorTrap trap(dpy_);
      for (KeyCode code : spare_) {
        KeySym none[2] = {NoSymbol, NoSymbol};
        XChangeKeyboardMapping(dpy_, code, 2, none, 1);
      }
    }
    Lender(const Lender&) = delete;
    Lender& operator=(const Lender&) = delete;

    // The client the keystrokes go to: the one whose catching up the map changes wait for.
    void set_client(Window client) { client_ = client; }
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
      {
        x11::ErrorTrap trap(dpy_);
        std::size_t run = 0;
        while (run < spare_.size()) {
          std::size_t last = run;
          while (last + 1 < spare_.size() && spare_[last + 1] == spare_[last] + 1) ++last;
          XChangeKeyboardMapping(dpy_, spare_[run], 2, table.data() + run * 2, static_cast<int>(last - run + 1));
          run = last + 1;
        }
        if (const int code = trap.sync(); code != 0) {
          throw KeyInjectionError("X error " + std::to_string(code) + " while lending keycodes");
        }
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
      if (client_ != None) {
        if (client_caught_up(dpy_, client_, PING_TIMEOUT)) return;
        client_ = None;  // it does not answer: not asked again during this typing
      }
      std::this_thread::sleep_for(REMAP_SETTLE);
    }

    Display* dpy_;
    std::vector<KeyCode> spare_;
    Window client_ = None;
    bool used_ = false;
  };

  // The focused top-level client window; None when it cannot be told.
  static Window typing_target() {
    xcb_connection_t* conn = x11::qt_connection();
    if (!conn) return None;
    return static_cast<Window>(x11::focused_client(conn).window);
  }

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
