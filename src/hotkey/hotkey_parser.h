// The hotkey text format ("ctrl+space", "ctrl+shift+a", "alt+page up") and its translation
// into modifier flags and a virtual-key code.
#pragma once

#include <map>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>

#include "platform/hotkey_backend.h"

namespace voxlark {

using platform::MOD_ALT;
using platform::MOD_CONTROL;
using platform::MOD_NOREPEAT;
using platform::MOD_SHIFT;
using platform::MOD_WIN;

// Message number of a delivered hotkey on Windows.
inline constexpr unsigned WM_HOTKEY = 0x0312;

// Lower-case main-key names and their virtual-key codes (91 names).
extern const std::map<std::string, unsigned, std::less<>> VK_CODES;

// Lower-case modifier words and the flag each sets.
extern const std::map<std::string, unsigned, std::less<>> MODIFIER_FLAGS;

// A hotkey text that cannot be read; what() is the user-facing message.
class HotkeyParseError : public std::invalid_argument {
 public:
  using std::invalid_argument::invalid_argument;
};

// Reads a hotkey text and returns (modifiers, virtual-key code). Modifiers never include
// MOD_NOREPEAT. Throws HotkeyParseError with "Unknown key: {part}" or
// "No main key found in hotkey: {hotkey_str}".
std::pair<unsigned, unsigned> parse_hotkey(std::string_view hotkey_str);

// Lower-cases ASCII letters (hotkey texts are ASCII; other bytes are kept as they are).
std::string lower_ascii(std::string_view text);

}  // namespace voxlark
