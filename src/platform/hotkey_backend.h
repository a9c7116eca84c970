// System-wide hotkey registration: a combination of modifier flags and a virtual-key code is
// registered under an id, and its presses come back as native events of the GUI thread.
#pragma once

#include <memory>

#include <QByteArray>

namespace voxlark::platform {

// Modifier flags of a registration (the values of the Windows hotkey service).
inline constexpr unsigned MOD_ALT = 0x0001;
inline constexpr unsigned MOD_CONTROL = 0x0002;
inline constexpr unsigned MOD_SHIFT = 0x0004;
inline constexpr unsigned MOD_WIN = 0x0008;
// One delivery per press, however long the keys are held.
inline constexpr unsigned MOD_NOREPEAT = 0x4000;

// System error codes every backend reports with these meanings.
inline constexpr int ERROR_SUCCESS = 0;
inline constexpr int ERROR_INVALID_PARAMETER = 87;                     // key has no mapping here
inline constexpr int ERROR_HOTKEY_ALREADY_REGISTERED = 1409;           // held by another program
inline constexpr int ERROR_HOTKEY_NOT_REGISTERED = 1419;               // unknown id
inline constexpr int ERROR_REQUIRES_INTERACTIVE_WINDOWSTATION = 1459;  // no desktop session

// What a native event means to the hotkey service.
struct HotkeyEvent {
  enum class Kind {
    NotHotkey,  // not ours: let Qt dispatch it
    Pressed,    // a fresh press of the registration `id`
    Swallowed,  // belongs to a registration (auto-repeat, release): consume, deliver nothing
  };
  Kind kind = Kind::NotHotkey;
  int id = 0;
};

// One backend per process; every call on the GUI thread.
class HotkeyBackend {
 public:
  virtual ~HotkeyBackend() = default;

  // Registers the combination under `id`; MOD_NOREPEAT may be included. Returns
  // ERROR_SUCCESS or the system error code (ERROR_HOTKEY_ALREADY_REGISTERED when another
  // program, or another id of ours, holds the combination).
  virtual int register_hotkey(int id, unsigned modifiers, unsigned vk) = 0;

  // Releases the registration `id`; ERROR_HOTKEY_NOT_REGISTERED when there is none.
  virtual int unregister_hotkey(int id) = 0;

  // Reads a native event handed to a QAbstractNativeEventFilter. Throws on a malformed event.
  virtual HotkeyEvent read_native_event(const QByteArray& event_type, void* message) = 0;
};

// The backend of this platform (X11 on Linux).
std::unique_ptr<HotkeyBackend> create_hotkey_backend();

}  // namespace voxlark::platform
