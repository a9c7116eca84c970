// Which keys paste into a window, by the window's class: Ctrl+V in ordinary applications,
// the terminal's own paste keys in terminals, Shift+Insert in Emacs; the person's own
// entries (behavior.paste_keys) win over the built-in ones.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/key_injector.h"

namespace voxlark {

enum class PasteKeys {
  CtrlV,               // ordinary applications
  CtrlShiftV,          // terminals that paste the clipboard with Ctrl+Shift+V (VTE, Konsole, ...)
  ShiftInsert,         // Shift+Insert pasting the clipboard (GUI Emacs)
  ShiftInsertPrimary,  // xterm-like terminals: Shift+Insert pastes the primary selection
};

// The person's own paste keys by window class, from config.json.
struct PasteKeySettings {
  // behavior.paste_keys: class name -> keys; these win over the built-in table.
  std::vector<std::pair<std::string, PasteKeys>> classes;
  // behavior.terminal_classes (the older setting): further terminals, which get Ctrl+Shift+V.
  std::vector<std::string> terminals;
};

// The keys a behavior.paste_keys value names: "ctrl+v", "ctrl+shift+v", "shift+insert" or
// "shift+insert primary" (without regard to case or surrounding blanks); none for any other.
std::optional<PasteKeys> parse_paste_keys(std::string_view value);

// The settings from the values of behavior.paste_keys (an object) and
// behavior.terminal_classes (a list of names); either may be absent (null). What cannot be
// used (a value that names no keys, an entry that is not a name) is left out with a line
// for the log in `warnings`.
PasteKeySettings paste_key_settings(const nlohmann::json& paste_keys, const nlohmann::json& terminal_classes,
                                    std::vector<std::string>& warnings);

// The paste keys for a window of class `window` (either WM_CLASS string matches, without
// regard to case): the settings' own entries, then the built-in table, then the settings'
// extra terminals; Ctrl+V for everything else.
PasteKeys paste_keys_for(const platform::WindowClass& window, const PasteKeySettings& settings);

// The same with only extra terminals (behavior.terminal_classes), which get Ctrl+Shift+V.
PasteKeys paste_keys_for(const platform::WindowClass& window, const std::vector<std::string>& extra_terminals = {});

// The chord that `keys` stands for.
std::vector<platform::InjectedKey> paste_chord(PasteKeys keys);

const char* paste_keys_name(PasteKeys keys);

}  // namespace voxlark
