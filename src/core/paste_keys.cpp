/*
 * Chooses the key chord that pastes into a window, from its window class, the person's settings
 * and a built-in table. paste_key_settings turns the two JSON settings into lists once and
 * collects warnings for what it rejects; paste_keys_for then looks a window up in them, and
 * paste_chord turns the answer into keys to inject. Nothing here fails on bad input: a rejected
 * entry is skipped and an unmatched window gets Ctrl+V. No state is kept between calls.
 */
#include "core/paste_keys.h"
#include "base/json.h"

#include <algorithm>
#include <cctype>

namespace voxlark {
namespace {

struct WindowClassEntry {
  const char* window_class;  // lower case
  PasteKeys keys;
};

// Windows by their WM_CLASS (instance or class) that do not paste with Ctrl+V. A terminal
// reads Ctrl+V as the byte 0x16, so it needs its own paste keys; Emacs scrolls on Ctrl+V.
// Everything else gets Ctrl+V.
constexpr WindowClassEntry TABLE[] = {
    // GUI Emacs: Shift+Insert yanks the clipboard (select-enable-clipboard is on by default).
    {"emacs", PasteKeys::ShiftInsert},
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

// Works byte by byte. The lambda takes unsigned char because std::tolower is undefined for
// negative values, which bytes from 0x80 up would be where char is signed.
std::string lower(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
  return text;
}

// Returns a copy, so the result does not depend on the viewed text staying alive. Text of blanks
// alone gives an empty string, which callers treat as no name.
std::string trimmed(std::string_view text) {
  const auto blank = [](unsigned char c) { return std::isspace(c) != 0; };
  while (!text.empty() && blank(static_cast<unsigned char>(text.front()))) text.remove_prefix(1);
  while (!text.empty() && blank(static_cast<unsigned char>(text.back()))) text.remove_suffix(1);
  return std::string(text);
}

}  // namespace

// Case and outer blanks do not matter, inner ones do: " Ctrl+V " parses, "ctrl + v" gives nullopt.
std::optional<PasteKeys> parse_paste_keys(std::string_view value) {
  const std::string name = lower(trimmed(value));
  if (name == "ctrl+v") return PasteKeys::CtrlV;
  if (name == "ctrl+shift+v") return PasteKeys::CtrlShiftV;
  if (name == "shift+insert") return PasteKeys::ShiftInsert;
  if (name == "shift+insert primary") return PasteKeys::ShiftInsertPrimary;
  return std::nullopt;
}

PasteKeySettings paste_key_settings(const nlohmann::json& paste_keys, const nlohmann::json& terminal_classes,
                                    std::vector<std::string>& warnings) {
  PasteKeySettings settings;
  if (paste_keys.is_object()) {
    for (const auto& [name, value] : paste_keys.items()) {
      const std::string window_class = trimmed(name);
      // The type is tested first because get<std::string> throws on a value that is not a string;
      // such a value ends up as nullopt and is reported like an unknown chord.
      const std::optional<PasteKeys> keys =
          value.is_string() ? parse_paste_keys(value.get<std::string>()) : std::nullopt;
      if (window_class.empty() || !keys) {
        warnings.push_back("Ignoring behavior.paste_keys entry '" + name + "': " +
                           (window_class.empty() ? "no window class" : value.dump() + " names no paste keys") +
                           " (use \"ctrl+v\", \"ctrl+shift+v\", \"shift+insert\" or \"shift+insert primary\")");
        continue;
      }
      // The class keeps its case here and is lowered at lookup. The lookup takes the first match,
      // and the JSON object iterates in byte order of its keys, so of "Kitty" and "kitty" the
      // entry "Kitty" wins.
      settings.classes.emplace_back(window_class, *keys);
    }
  } else if (!paste_keys.is_null()) {
    warnings.push_back("Ignoring behavior.paste_keys: it must be an object of window class -> paste keys");
  }
  if (terminal_classes.is_array()) {
    for (const auto& name : terminal_classes) {
      if (name.is_string() && !trimmed(name.get<std::string>()).empty()) {
        settings.terminals.push_back(trimmed(name.get<std::string>()));
      } else {
        warnings.push_back("Ignoring behavior.terminal_classes entry " + name.dump() + ": not a window class name");
      }
    }
  } else if (!terminal_classes.is_null()) {
    warnings.push_back("Ignoring behavior.terminal_classes: it must be a list of window class names");
  }
  return settings;
}

// Three passes in falling priority: the person's classes, the table, the extra terminals. Each
// pass tries the instance before the class name, but a class name found in an earlier pass beats
// an instance found in a later one. With "foo" as an extra terminal, a window of instance "foo"
// and class "XTerm" gets ShiftInsertPrimary from the table, not CtrlShiftV.
PasteKeys paste_keys_for(const platform::WindowClass& window, const PasteKeySettings& settings) {
  const std::string names[] = {lower(window.instance), lower(window.class_name)};
  for (const std::string& name : names) {
    // A window may lack either name. Without this test an empty name would match an empty entry,
    // which the overload taking a plain list does not filter out.
    if (name.empty()) continue;
    for (const auto& [window_class, keys] : settings.classes) {
      if (name == lower(window_class)) return keys;
    }
  }
  for (const std::string& name : names) {
    if (name.empty()) continue;
    for (const WindowClassEntry& entry : TABLE) {
      // Table names are compared as written, so a new entry with a capital letter would never
      // match.
      if (name == entry.window_class) return entry.keys;
    }
  }
  for (const std::string& name : names) {
    if (name.empty()) continue;
    for (const std::string& extra : settings.terminals) {
      if (name == lower(extra)) return PasteKeys::CtrlShiftV;
    }
  }
  return PasteKeys::CtrlV;
}

// With no classes given, the table decides first and the extra terminals after it.
PasteKeys paste_keys_for(const platform::WindowClass& window, const std::vector<std::string>& extra_terminals) {
  return paste_keys_for(window, PasteKeySettings{{}, extra_terminals});
}

// Modifiers come before the key they modify. Both Shift+Insert variants give the same chord, so a
// caller that needs to know which selection is pasted must look at the PasteKeys value.
std::vector<platform::InjectedKey> paste_chord(PasteKeys keys) {
  using platform::InjectedKey;
  switch (keys) {
    case PasteKeys::CtrlShiftV:
      return {InjectedKey::Ctrl, InjectedKey::Shift, InjectedKey::V};
    case PasteKeys::ShiftInsert:
    case PasteKeys::ShiftInsertPrimary:
      return {InjectedKey::Shift, InjectedKey::Insert};
    case PasteKeys::CtrlV:
      break;
  }
  return {InjectedKey::Ctrl, InjectedKey::V};
}

// The text for ShiftInsertPrimary differs from the spelling parse_paste_keys accepts, so it cannot
// be read back as a setting.
const char* paste_keys_name(PasteKeys keys) {
  switch (keys) {
    case PasteKeys::CtrlShiftV:
      return "ctrl+shift+v";
    case PasteKeys::ShiftInsert:
      return "shift+insert";
    case PasteKeys::ShiftInsertPrimary:
      return "shift+insert (primary selection)";
    case PasteKeys::CtrlV:
      break;
  }
  return "ctrl+v";
}

}  // namespace voxlark
