// System-wide hotkeys on X11: passive key grabs on every root window of Qt's own xcb
// connection, so the presses arrive through Qt's native event filters as
// "xcb_generic_event_t".
#include "platform/hotkey_backend.h"

#include <cstdlib>
#include <map>
#include <set>
#include <vector>

#include <QGuiApplication>

#include <X11/keysym.h>
#include <xcb/xcb.h>
#include <xcb/xcb_keysyms.h>

#include "platform/x11/x11_keys.h"

namespace voxlark::platform {
namespace {

// The modifier bits a grab is made for and a press is compared on.
constexpr uint16_t RELEVANT_MASK = XCB_MOD_MASK_SHIFT | XCB_MOD_MASK_CONTROL | XCB_MOD_MASK_1 | XCB_MOD_MASK_4;

uint16_t x_modifiers(unsigned mods) {
  uint16_t mask = 0;
  if (mods & MOD_SHIFT) mask |= XCB_MOD_MASK_SHIFT;
  if (mods & MOD_CONTROL) mask |= XCB_MOD_MASK_CONTROL;
  if (mods & MOD_ALT) mask |= XCB_MOD_MASK_1;
  if (mods & MOD_WIN) mask |= XCB_MOD_MASK_4;
  return mask;
}

class X11HotkeyBackend final : public HotkeyBackend {
 public:
  X11HotkeyBackend() = default;

  ~X11HotkeyBackend() override {
    std::vector<int> ids;
    for (const auto& [id, grab] : grabs_) ids.push_back(id);
    for (int id : ids) unregister_hotkey(id);
  }

  int register_hotkey(int id, unsigned modifiers, unsigned vk) override {
    xcb_connection_t* conn = connection();
    if (!conn) return ERROR_REQUIRES_INTERACTIVE_WINDOWSTATION;
    if (grabs_.count(id)) return ERROR_HOTKEY_ALREADY_REGISTERED;

    const auto keysym = static_cast<xcb_keysym_t>(x11::keysym_for_vk(vk));
    if (keysym == XCB_NO_SYMBOL) return ERROR_INVALID_PARAMETER;
    const xcb_keycode_t keycode = keycode_for(conn, keysym);
    if (keycode == 0) return ERROR_INVALID_PARAMETER;  // no key of this keyboard makes it
    const Grab grab{keycode, x_modifiers(modifiers & ~MOD_NOREPEAT)};
    for (const auto& [other_id, other] : grabs_) {
      if (other.keycode == grab.keycode && other.modifiers == grab.modifiers) return ERROR_HOTKEY_ALREADY_REGISTERED;
    }

    // Grab the combination with every state of the lock keys, so it fires whether NumLock and
    // CapsLock are on or off. The first refusal undoes what was grabbed.
    std::vector<std::pair<xcb_window_t, uint16_t>> done;
    int error = ERROR_SUCCESS;
    for (xcb_window_t root : roots(conn)) {
      for (uint16_t locks : lock_variants(conn)) {
        const auto cookie = xcb_grab_key_checked(conn, 1, root, grab.modifiers | locks, grab.keycode,
                                                 XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC);
        if (xcb_generic_error_t* e = xcb_request_check(conn, cookie)) {
          error = e->error_code == XCB_ACCESS ? ERROR_HOTKEY_ALREADY_REGISTERED : 0x10000 + e->error_code;
          std::free(e);
          break;
        }
        done.emplace_back(root, grab.modifiers | locks);
      }
      if (error != ERROR_SUCCESS) break;
    }
    if (error != ERROR_SUCCESS) {
      for (const auto& [root, mods] : done) xcb_ungrab_key(conn, grab.keycode, root, mods);
      xcb_flush(conn);
      return error;
    }
    grabs_[id] = grab;
    return ERROR_SUCCESS;
  }

  int unregister_hotkey(int id) override {
    auto it = grabs_.find(id);
    if (it == grabs_.end()) return ERROR_HOTKEY_NOT_REGISTERED;
    const Grab grab = it->second;
    grabs_.erase(it);
    forget(grab.keycode);
    xcb_connection_t* conn = connection();
    if (!conn) return ERROR_SUCCESS;  // the connection, and with it the grab, is gone
    for (xcb_window_t root : roots(conn)) {
      for (uint16_t locks : lock_variants(conn)) xcb_ungrab_key(conn, grab.keycode, root, grab.modifiers | locks);
    }
    // Checked round trip, so the grab is gone from the server when this returns.
    std::free(xcb_get_input_focus_reply(conn, xcb_get_input_focus(conn), nullptr));
    return ERROR_SUCCESS;
  }

  HotkeyEvent read_native_event(const QByteArray& event_type, void* message) override {
    if (event_type != "xcb_generic_event_t" || !message) return {};
    const auto* event = static_cast<const xcb_generic_event_t*>(message);
    const uint8_t type = event->response_type & ~0x80;
    if (type != XCB_KEY_PRESS && type != XCB_KEY_RELEASE) return {};
    const auto* key = reinterpret_cast<const xcb_key_press_event_t*>(event);

    // WORKAROUND: X auto-repeat sends Release+Press pairs, both stamped with the same server
    // time, while a key is held. Whether a release was real shows with what comes next: a press
    // of the key at the release's time is a repeat (the rule Qt itself uses). Asking the server
    // whether the key is down at the release would count the repeats still queued behind a
    // busy event loop as new presses once the person has let go.
    if (type == XCB_KEY_RELEASE) {
      if (!held_.contains(key->detail)) return {};
      if (released_.contains(key->detail)) {
        // A second release without a press of ours between: the first was real, and this one
        // ends a press passed on to the focused window.
        forget(key->detail);
        return {};
      }
      released_[key->detail] = key->time;
      return {HotkeyEvent::Kind::Swallowed, id_for_keycode(key->detail)};
    }

    const bool repeat = settle_release(key->detail, key->time);
    const uint16_t state = key->state & RELEVANT_MASK;
    for (const auto& [id, grab] : grabs_) {
      if (grab.keycode != key->detail || grab.modifiers != state) continue;
      if (repeat) return {HotkeyEvent::Kind::Swallowed, id};
      held_.insert(key->detail);
      return {HotkeyEvent::Kind::Pressed, id};
    }
    return {};
  }

 private:
  struct Grab {
    xcb_keycode_t keycode = 0;
    uint16_t modifiers = 0;
  };

  static xcb_connection_t* connection() {
    auto* app = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    return app ? app->connection() : nullptr;
  }

  static std::vector<xcb_window_t> roots(xcb_connection_t* conn) {
    std::vector<xcb_window_t> out;
    for (auto it = xcb_setup_roots_iterator(xcb_get_setup(conn)); it.rem; xcb_screen_next(&it)) {
      out.push_back(it.data->root);
    }
    return out;
  }

  static xcb_keycode_t keycode_for(xcb_connection_t* conn, xcb_keysym_t keysym) {
    xcb_key_symbols_t* symbols = xcb_key_symbols_alloc(conn);
    if (!symbols) return 0;
    xcb_keycode_t result = 0;
    if (xcb_keycode_t* codes = xcb_key_symbols_get_keycode(symbols, keysym)) {
      result = codes[0] == XCB_NO_SYMBOL ? 0 : codes[0];
      std::free(codes);
    }
    xcb_key_symbols_free(symbols);
    return result;
  }

  // The modifier bit NumLock sets on this server (Mod2 on nearly every layout).
  static uint16_t num_lock_mask(xcb_connection_t* conn) {
    uint16_t mask = 0;
    xcb_key_symbols_t* symbols = xcb_key_symbols_alloc(conn);
    xcb_keycode_t* numlock = symbols ? xcb_key_symbols_get_keycode(symbols, XK_Num_Lock) : nullptr;
    auto* reply = xcb_get_modifier_mapping_reply(conn, xcb_get_modifier_mapping(conn), nullptr);
    if (reply && numlock) {
      const xcb_keycode_t* map = xcb_get_modifier_mapping_keycodes(reply);
      const int per = reply->keycodes_per_modifier;
      for (int mod = 0; mod < 8 && !mask; ++mod) {
        for (int i = 0; i < per && !mask; ++i) {
          for (const xcb_keycode_t* k = numlock; *k != XCB_NO_SYMBOL; ++k) {
            if (map[mod * per + i] == *k) mask = static_cast<uint16_t>(1u << mod);
          }
        }
      }
    }
    std::free(reply);
    std::free(numlock);
    if (symbols) xcb_key_symbols_free(symbols);
    return mask ? mask : static_cast<uint16_t>(XCB_MOD_MASK_2);
  }

  std::vector<uint16_t> lock_variants(xcb_connection_t* conn) {
    if (!num_lock_) num_lock_ = num_lock_mask(conn);
    const uint16_t caps = XCB_MOD_MASK_LOCK;
    return {0, caps, num_lock_, static_cast<uint16_t>(caps | num_lock_)};
  }

  // At a press of `keycode`: true when it repeats a press still held (its release, if any,
  // was an auto-repeat's); otherwise the key counts as up again.
  bool settle_release(xcb_keycode_t keycode, xcb_timestamp_t time) {
    if (!held_.contains(keycode)) return false;
    const auto released = released_.find(keycode);
    if (released == released_.end()) return true;  // held, and no release came between
    const bool repeat = released->second == time;
    if (!repeat) held_.erase(keycode);
    released_.erase(released);
    return repeat;
  }

  void forget(xcb_keycode_t keycode) {
    held_.erase(keycode);
    released_.erase(keycode);
  }

  int id_for_keycode(xcb_keycode_t keycode) const {
    for (const auto& [id, grab] : grabs_) {
      if (grab.keycode == keycode) return id;
    }
    return 0;
  }

  std::map<int, Grab> grabs_;
  // Keys of a grab pressed and not yet seen released for real, and the time of the last
  // release of each that may still turn out to be an auto-repeat's.
  std::set<xcb_keycode_t> held_;
  std::map<xcb_keycode_t, xcb_timestamp_t> released_;
  uint16_t num_lock_ = 0;
};

}  // namespace

std::unique_ptr<HotkeyBackend> create_hotkey_backend() { return std::make_unique<X11HotkeyBackend>(); }

}  // namespace voxlark::platform
