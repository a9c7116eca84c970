/*
 * Translates hotkey text in one pass: the whole is lower-cased and trimmed, split at each plus
 * sign, and every part is looked up first among the modifier words, then among the main keys. A
 * part found in neither table ends the parse with an exception, so a result means that every part
 * was understood.
 */
#include "hotkey/hotkey_parser.h"

#include <vector>

namespace voxlark {
namespace {

std::map<std::string, unsigned, std::less<>> build_vk_codes() {
  std::map<std::string, unsigned, std::less<>> codes = {
      {"space", 0x20},       {"tab", 0x09},         {"enter", 0x0D},      {"return", 0x0D},   {"backspace", 0x08},
      {"escape", 0x1B},      {"esc", 0x1B},         {"delete", 0x2E},     {"insert", 0x2D},   {"home", 0x24},
      {"end", 0x23},         {"pageup", 0x21},      {"page up", 0x21},    {"pagedown", 0x22}, {"page down", 0x22},
      {"up", 0x26},          {"down", 0x28},        {"left", 0x25},       {"right", 0x27},    {"multiply", 0x6A},
      {"add", 0x6B},         {"subtract", 0x6D},    {"decimal", 0x6E},    {"divide", 0x6F},   {"print screen", 0x2C},
      {"printscreen", 0x2C}, {"scroll lock", 0x91}, {"scrolllock", 0x91}, {"pause", 0x13},    {"caps lock", 0x14},
      {"capslock", 0x14},    {"num lock", 0x90},    {"numlock", 0x90},
  };
  // The function keys have consecutive codes: f1 gives 0x70 and f12 gives 0x70 + 12 - 1 = 0x7B.
  for (unsigned i = 1; i <= 12; ++i) codes.emplace("f" + std::to_string(i), 0x70 + i - 1);
  for (unsigned i = 0; i <= 9; ++i) codes.emplace("numpad" + std::to_string(i), 0x60 + i);
  for (char c = 'a'; c <= 'z'; ++c) codes.emplace(std::string(1, c), static_cast<unsigned>(c - 'a' + 1 + 64));
  for (char c = '0'; c <= '9'; ++c) codes.emplace(std::string(1, c), static_cast<unsigned>(c - '0' + 48));
  return codes;
}

std::string_view trim(std::string_view text) {
  constexpr std::string_view space = " \t\r\n\f\v";
  const auto first = text.find_first_not_of(space);
  if (first == std::string_view::npos) return {};
  const auto last = text.find_last_not_of(space);
  return text.substr(first, last - first + 1);
}

}  // namespace

const std::map<std::string, unsigned, std::less<>> VK_CODES = build_vk_codes();

const std::map<std::string, unsigned, std::less<>> MODIFIER_FLAGS = {
    {"ctrl", MOD_CONTROL}, {"control", MOD_CONTROL}, {"alt", MOD_ALT},     {"menu", MOD_ALT},
    {"shift", MOD_SHIFT},  {"win", MOD_WIN},         {"windows", MOD_WIN}, {"super", MOD_WIN},
};

std::string lower_ascii(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

std::pair<unsigned, unsigned> parse_hotkey(std::string_view hotkey_str) {
  // trim returns a view into the temporary lower-cased string, so it is copied within this
  // statement. The parts below point into text, which must stay unchanged while they are in use.
  const std::string text(trim(lower_ascii(hotkey_str)));

  std::vector<std::string_view> parts;
  std::string_view rest(text);
  while (true) {
    const auto plus = rest.find('+');
    // Without a further plus sign, substr takes the whole remainder. Empty parts are kept: "ctrl+"
    // yields "ctrl" and "", and the empty one is rejected below as an unknown key.
    parts.push_back(trim(rest.substr(0, plus)));
    if (plus == std::string_view::npos) break;
    rest.remove_prefix(plus + 1);
  }

  unsigned modifiers = 0;
  unsigned vk = 0;
  for (const auto part : parts) {
    if (auto mod = MODIFIER_FLAGS.find(part); mod != MODIFIER_FLAGS.end()) {
      modifiers |= mod->second;
    } else if (auto key = VK_CODES.find(part); key != VK_CODES.end()) {
      vk = key->second;  // with several main keys the last one counts
    } else {
      throw HotkeyParseError("Unknown key: " + std::string(part));
    }
  }
  // Zero can mark a missing main key because no table entry has that code; "ctrl+shift" ends here.
  if (vk == 0) throw HotkeyParseError("No main key found in hotkey: " + text);
  return {modifiers, vk};
}

}  // namespace voxlark
