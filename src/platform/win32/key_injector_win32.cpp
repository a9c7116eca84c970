// Key injection through SendInput (Qt-free, so the Wine tests can build it on its own).
#include "platform/key_injector.h"

#include <vector>

#include "base/win32/win32_text.h"

namespace voxlark::platform {
namespace {

// The value 0 is reached only by a key outside the enumerators listed.
WORD vk_of(InjectedKey key) {
  switch (key) {
    case InjectedKey::Ctrl:
      return VK_CONTROL;
    case InjectedKey::Shift:
      return VK_SHIFT;
    case InjectedKey::Alt:
      return VK_MENU;
    case InjectedKey::V:
      return 'V';
    case InjectedKey::Insert:
      return VK_INSERT;
  }
  return 0;
}

INPUT vk_event(WORD vk, bool up) {
  INPUT in{};
  in.type = INPUT_KEYBOARD;
  in.ki.wVk = vk;
  in.ki.dwFlags = up ? KEYEVENTF_KEYUP : 0;
  return in;
}

// With KEYEVENTF_UNICODE the character travels in wScan and wVk must stay 0, so the text does not
// depend on the keyboard layout.
INPUT unicode_event(wchar_t unit, bool up) {
  INPUT in{};
  in.type = INPUT_KEYBOARD;
  in.ki.wScan = static_cast<WORD>(unit);
  in.ki.dwFlags = KEYEVENTF_UNICODE | (up ? KEYEVENTF_KEYUP : 0);
  return in;
}

// All events go in one SendInput call, which keeps the user's own input from falling between them.
// A smaller count than requested throws, though the events already counted have been inserted.
void send(std::vector<INPUT>& events, const char* what) {
  if (events.empty()) return;
  UINT sent = SendInput(static_cast<UINT>(events.size()), events.data(), sizeof(INPUT));
  if (sent != events.size()) {
    throw KeyInjectionError(std::string(what) + " was blocked: " + win32::error_text(GetLastError()));
  }
}

class SendInputKeyInjector final : public KeyInjector {
 public:
  void key_up(InjectedKey key) override {
    std::vector<INPUT> events{vk_event(vk_of(key), true)};
    send(events, "key-up");
  }

  // Keys go down in the given order and up in reverse, so modifiers enclose the key: Ctrl, V
  // becomes Ctrl down, V down, V up, Ctrl up.
  void press_chord(const std::vector<InjectedKey>& keys) override {
    std::vector<INPUT> events;
    for (InjectedKey key : keys) events.push_back(vk_event(vk_of(key), false));
    for (auto it = keys.rbegin(); it != keys.rend(); ++it) events.push_back(vk_event(vk_of(*it), true));
    send(events, "key chord");
  }

  void type_text(const std::string& utf8) override {
    const std::wstring text = win32::widen(utf8);
    // An empty result from non-empty input marks a failed conversion; empty input passes and sends
    // nothing.
    if (text.empty() && !utf8.empty()) throw KeyInjectionError("text is not valid UTF-8");
    std::vector<INPUT> events;
    for (size_t i = 0; i < text.size(); ++i) {
      wchar_t unit = text[i];
      // Only the \r is skipped and the \n after it makes the Enter, so "a\r\nb" gives three
      // down/up pairs, 6 events. A lone \r is an Enter of its own.
      if (unit == L'\r' && i + 1 < text.size() && text[i + 1] == L'\n') continue;  // CRLF is one Enter
      if (unit == L'\n' || unit == L'\r' || unit == L'\t') {
        WORD vk = unit == L'\t' ? VK_TAB : VK_RETURN;
        events.push_back(vk_event(vk, false));
        events.push_back(vk_event(vk, true));
        continue;
      }
      // Characters outside the BMP go as their two surrogate halves, one event pair each.
      events.push_back(unicode_event(unit, false));
      events.push_back(unicode_event(unit, true));
    }
    send(events, "typing");
  }

  bool focus_is_ours() override {
    HWND foreground = GetForegroundWindow();
    // There can be no foreground window, for instance while activation changes; that counts as not
    // ours.
    if (foreground == nullptr) return false;
    DWORD process = 0;
    GetWindowThreadProcessId(foreground, &process);
    return process == GetCurrentProcessId();
  }

  // The asynchronous key state, which synthetic input (SendInput) sets as real keys do.
  KeysHeld keys_held(unsigned vk) override {
    // The top bit means the key is down now; the low bits say something else and are masked off.
    auto down = [](int key) { return (static_cast<unsigned short>(GetAsyncKeyState(key)) & 0x8000u) != 0; };
    for (int key : {VK_SHIFT, VK_CONTROL, VK_MENU, VK_LWIN, VK_RWIN}) {
      if (down(key)) return KeysHeld::Yes;
    }
    // Virtual keys fit in one byte, so 0 or anything from 0x100 up leaves only the modifiers to
    // decide.
    if (vk != 0 && vk < 0x100 && down(static_cast<int>(vk))) return KeysHeld::Yes;
    return KeysHeld::No;
  }
};

}  // namespace

std::unique_ptr<KeyInjector> create_key_injector() { return std::make_unique<SendInputKeyInjector>(); }

}  // namespace voxlark::platform
