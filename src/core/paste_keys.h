// Which keys paste into a window, by the window's class: Ctrl+V in ordinary applications,
// the terminal's own paste keys in terminals.
#pragma once

#include <string>
#include <vector>

#include "platform/key_injector.h"

namespace voxlark {

enum class PasteKeys {
  CtrlV,               // ordinary applications
  CtrlShiftV,          // terminals that paste the clipboard with Ctrl+Shift+V (VTE, Konsole, ...)
  ShiftInsertPrimary,  // xterm-like terminals: Shift+Insert pastes the primary selection
};

// The paste keys for a window of class `window` (either WM_CLASS string matches, without
// regard to case). `extra_terminals` are further class names that get Ctrl+Shift+V (the
// setting behavior.terminal_classes).
PasteKeys paste_keys_for(const platform::WindowClass& window, const std::vector<std::string>& extra_terminals = {});

// The chord that `keys` stands for.
std::vector<platform::InjectedKey> paste_chord(PasteKeys keys);

const char* paste_keys_name(PasteKeys keys);

}  // namespace voxlark
