/*
 * Checks how parse_hotkey turns text such as "ctrl+space" into a pair of modifier bits and a key
 * code, and what VK_CODES and MODIFIER_FLAGS hold. Two tables of cases cover accepted spellings
 * and exact error texts; the other tests feed key names and modifier words back through the
 * parser, so tables and parser can't drift apart. Key codes are written out here by hand, so a
 * changed code in the header fails a test.
 */
#include "hotkey/hotkey_parser.h"

#include <gtest/gtest.h>

namespace voxlark {
namespace {

struct ParseCase {
  const char* text;
  // The bits add up: alt 1, ctrl 2, shift 4, win 8, so the four together give 15, while a repeated
  // ctrl stays 2.
  unsigned modifiers;
  unsigned vk;
};

TEST(ParseHotkey, ReadsModifiersAndMainKey) {
  const ParseCase cases[] = {
      {"ctrl+space", 2, 32},
      {"Ctrl + Shift + A", 6, 65},
      {"win+page up", 8, 33},
      {"super+1", 8, 49},
      {"space", 0, 32},
      {"f9", 0, 120},
      {"ctrl+a+b", 2, 66},  // the last main key counts
      {"ctrl+ctrl+space", 2, 32},
      {"  CONTROL+Alt+windows+Delete  ", 2 | 1 | 8, 46},
      {"menu+shift+enter", 1 | 4, 13},
      {"alt + page down", 1, 34},
      {"ctrl+alt+shift+win+numpad5", 15, 101},
      {"\tshift\t+\tprint screen ", 4, 44},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const auto [mods, vk] = parse_hotkey(c.text);
    EXPECT_EQ(mods, c.modifiers);
    EXPECT_EQ(vk, c.vk);
  }
}

// Messages quote the text trimmed and in lower case, but blanks inside a name stay, as in "page
// up". An empty part, as after the plus in "ctrl+", is looked up like a key name.
TEST(ParseHotkey, FailsWithTheExactMessages) {
  const std::pair<const char*, const char*> cases[] = {
      {"ctrl", "No main key found in hotkey: ctrl"},
      {"  Ctrl+Shift ", "No main key found in hotkey: ctrl+shift"},
      {"", "Unknown key: "},
      {"   ", "Unknown key: "},
      {"ctrl+", "Unknown key: "},
      {"ctrl++", "Unknown key: "},
      {"+space", "Unknown key: "},
      {"ctrl+;", "Unknown key: ;"},
      {"ctrl+F13", "Unknown key: f13"},
      {"ctrl+ Page  Up", "Unknown key: page  up"},
      {"hyper+a", "Unknown key: hyper"},
      {"ctrl+plus", "Unknown key: plus"},
  };
  for (const auto& [text, message] : cases) {
    SCOPED_TRACE(text);
    try {
      parse_hotkey(text);
      // Reached when nothing was thrown; without it a text that parses would pass unnoticed.
      ADD_FAILURE() << "parsed";
    } catch (const HotkeyParseError& e) {
      EXPECT_EQ(std::string(e.what()), message);
    }
  }
}

TEST(ParseHotkey, KnowsEveryKeyName) {
  std::map<std::string, unsigned> expected = {
      {"space", 32},       {"tab", 9},           {"enter", 13},       {"return", 13},   {"backspace", 8},
      {"escape", 27},      {"esc", 27},          {"delete", 46},      {"insert", 45},   {"home", 36},
      {"end", 35},         {"pageup", 33},       {"page up", 33},     {"pagedown", 34}, {"page down", 34},
      {"up", 38},          {"down", 40},         {"left", 37},        {"right", 39},    {"multiply", 106},
      {"add", 107},        {"subtract", 109},    {"decimal", 110},    {"divide", 111},  {"print screen", 44},
      {"printscreen", 44}, {"scroll lock", 145}, {"scrolllock", 145}, {"pause", 19},    {"caps lock", 20},
      {"capslock", 20},    {"num lock", 144},    {"numlock", 144},
  };
  for (unsigned i = 1; i <= 12; ++i) expected["f" + std::to_string(i)] = 111 + i;
  for (unsigned i = 0; i <= 9; ++i) expected["numpad" + std::to_string(i)] = 96 + i;
  for (char c = 'a'; c <= 'z'; ++c) expected[std::string(1, c)] = static_cast<unsigned>(c - 'a' + 65);
  for (char c = '0'; c <= '9'; ++c) expected[std::string(1, c)] = static_cast<unsigned>(c - '0' + 48);

  // 33 names above, 12 F keys, 10 numpad keys, 26 letters and 10 digits make 91.
  ASSERT_EQ(expected.size(), 91u);
  // Equal sizes, with each expected name found below, leave no room for an extra entry.
  EXPECT_EQ(VK_CODES.size(), expected.size());
  for (const auto& [name, code] : expected) {
    SCOPED_TRACE(name);
    ASSERT_TRUE(VK_CODES.count(name));
    EXPECT_EQ(VK_CODES.at(name), code);
    // Every name works as the main key of a hotkey text, in any letter case.
    EXPECT_EQ(parse_hotkey("ctrl+" + name), std::make_pair(2u, code));
    std::string upper = name;
    for (char& ch : upper) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
    EXPECT_EQ(parse_hotkey("ALT+" + upper), std::make_pair(1u, code));
  }
}

TEST(ParseHotkey, ModifierWordsAloneAreNotMainKeys) {
  for (const auto& [word, flag] : MODIFIER_FLAGS) {
    SCOPED_TRACE(word);
    EXPECT_FALSE(VK_CODES.count(word));
    // The added x supplies a main key, since a modifier alone throws.
    EXPECT_EQ(parse_hotkey(word + "+x").first, flag);
  }
  EXPECT_EQ(MOD_NOREPEAT, 0x4000u);
  EXPECT_EQ(WM_HOTKEY, 786u);
}

}  // namespace
}  // namespace voxlark
