#include "core/paste_keys.h"

#include <algorithm>
#include <cctype>

namespace voxlark {
namespace {

struct WindowClassEntry {
  const char* window_class;  // lower case
  PasteKeys keys;
};

// Terminals by their WM_CLASS (instance or class). A terminal reads Ctrl+V as the byte 0x16,
// so it needs its own paste keys. Everything else gets Ctrl+V.
constexpr WindowClassEntry TERMINALS[] = {
    // VTE-based and other terminals with Ctrl+Shift+V for the clipboard.
    {"gnome-terminal", PasteKeys::CtrlShiftV},
    {"gnome-terminal-server", PasteKeys::CtrlShiftV},
    {"xfce4-terminal", PasteKeys::CtrlShiftV},
    {"mate-terminal", PasteKeys::CtrlShiftV},
    {"lxterminal", PasteKeys::CtrlShiftV},
    {"terminator", PasteKeys::CtrlShiftV},
    {"tilix", PasteKeys::CtrlShiftV},
    {"com.gexperts.tilix", PasteKeys::CtrlShiftV},
    {"guake", PasteKeys::CtrlShiftV},
    {"tilda", PasteKeys::CtrlShiftV},
    {"sakura", PasteKeys::CtrlShiftV},
    {"roxterm", PasteKeys::CtrlShiftV},
    {"terminology", PasteKeys::CtrlShiftV},
    {"kgx", PasteKeys::CtrlShiftV},
    {"org.gnome.console", PasteKeys::CtrlShiftV},
    {"org.gnome.ptyxis", PasteKeys::CtrlShiftV},
    {"io.elementary.terminal", PasteKeys::CtrlShiftV},
    {"deepin-terminal", PasteKeys::CtrlShiftV},
    {"qterminal", PasteKeys::CtrlShiftV},
    {"konsole", PasteKeys::CtrlShiftV},
    {"yakuake", PasteKeys::CtrlShiftV},
    {"alacritty", PasteKeys::CtrlShiftV},
    {"kitty", PasteKeys::CtrlShiftV},
    {"org.wezfurlong.wezterm", PasteKeys::CtrlShiftV},
    {"wezterm", PasteKeys::CtrlShiftV},
    {"foot", PasteKeys::CtrlShiftV},
    {"footclient", PasteKeys::CtrlShiftV},
    {"cool-retro-term", PasteKeys::CtrlShiftV},
    {"contour", PasteKeys::CtrlShiftV},
    {"tabby", PasteKeys::CtrlShiftV},
    {"hyper", PasteKeys::CtrlShiftV},
    // xterm-like terminals: their paste key reads the primary selection.
    {"xterm", PasteKeys::ShiftInsertPrimary},
    {"uxterm", PasteKeys::ShiftInsertPrimary},
    {"urxvt", PasteKeys::ShiftInsertPrimary},
    {"rxvt", PasteKeys::ShiftInsertPrimary},
    {"urxvt-unicode", PasteKeys::ShiftInsertPrimary},
    {"rxvt-unicode", PasteKeys::ShiftInsertPrimary},
    {"st", PasteKeys::ShiftInsertPrimary},
    {"st-256color", PasteKeys::ShiftInsertPrimary},
    {"aterm", PasteKeys::ShiftInsertPrimary},
    {"eterm", PasteKeys::ShiftInsertPrimary},
};

std::string lower(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
  return text;
}

}  // namespace

PasteKeys paste_keys_for(const platform::WindowClass& window, const std::vector<std::string>& extra_terminals) {
  const std::string names[] = {lower(window.instance), lower(window.class_name)};
  for (const std::string& name : names) {
    if (name.empty()) continue;
    for (const WindowClassEntry& entry : TERMINALS) {
      if (name == entry.window_class) return entry.keys;
    }
  }
  for (const std::string& name : names) {
    if (name.empty()) continue;
    for (const std::string& extra : extra_terminals) {
      if (name == lower(extra)) return PasteKeys::CtrlShiftV;
    }
  }
  return PasteKeys::CtrlV;
}

std::vector<platform::InjectedKey> paste_chord(PasteKeys keys) {
  using platform::InjectedKey;
  switch (keys) {
    case PasteKeys::CtrlShiftV:
      return {InjectedKey::Ctrl, InjectedKey::Shift, InjectedKey::V};
    case PasteKeys::ShiftInsertPrimary:
      return {InjectedKey::Shift, InjectedKey::Insert};
    case PasteKeys::CtrlV:
      break;
  }
  return {InjectedKey::Ctrl, InjectedKey::V};
}

const char* paste_keys_name(PasteKeys keys) {
  switch (keys) {
    case PasteKeys::CtrlShiftV:
      return "ctrl+shift+v";
    case PasteKeys::ShiftInsertPrimary:
      return "shift+insert (primary selection)";
    case PasteKeys::CtrlV:
      break;
  }
  return "ctrl+v";
}

}  // namespace voxlark
