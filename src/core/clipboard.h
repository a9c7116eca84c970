// Text delivery: puts the final text of a dictation on the clipboard and into the window
// that has the keyboard focus (paste through Ctrl+V, or typing as keystrokes).
#pragma once

#include <chrono>
#include <string>

#include "platform/key_injector.h"
#include "platform/text_clipboard.h"

namespace voxlark {

// The waits of the delivery sequence.
inline constexpr std::chrono::milliseconds PASTE_DELAY{400};           // copy -> key-ups
inline constexpr std::chrono::milliseconds KEY_UP_SETTLE{50};          // key-ups -> chord
inline constexpr std::chrono::milliseconds AFTER_CHORD{150};           // chord -> done / restore
inline constexpr std::chrono::milliseconds BEFORE_RESTORE{50};         // extra wait before the restore
inline constexpr std::chrono::milliseconds TYPE_DELAY{300};            // start of typing
inline constexpr std::chrono::milliseconds FALLBACK_DELAY{200};        // before a fallback
// Longest wait, after the chord's own wait, for the focused program to fetch the pasted
// text before the previous text is put back (only where this process serves the clipboard).
inline constexpr std::chrono::milliseconds FETCH_TIMEOUT{2000};

// The delivery sequence over a clipboard and a key injector; the free functions below use
// the platform's own.
class TextDelivery {
 public:
  TextDelivery(platform::TextClipboard& clipboard, platform::KeyInjector& injector);

  // Replaces the clipboard's content with `text`; true when it is on the clipboard.
  bool copy_to_clipboard(const std::string& text);

  // Sends `text` to the focused window: method "paste" through the clipboard and Ctrl+V,
  // any other method as keystrokes. `already_copied`: the caller has put the text on the
  // clipboard. `restore_clipboard`: put the clipboard's previous text back after the paste.
  // True when the text was sent by one of the ways (paste, typing or a fallback).
  bool auto_insert_text(const std::string& text, const std::string& method = "paste", bool already_copied = false,
                        bool restore_clipboard = false);

 private:
  bool _copy(const std::string& text, bool transient);
  void _paste(const std::string& text, bool already_copied, bool restore_clipboard);
  void _type(const std::string& text);
  bool _fallback(const std::string& text, const std::string& method);

  platform::TextClipboard& clipboard_;
  platform::KeyInjector& injector_;
};

// The process-wide delivery over the platform's clipboard and key injector (created on
// first use; needs a QGuiApplication). Main thread only.
bool copy_to_clipboard(const std::string& text);
bool auto_insert_text(const std::string& text, const std::string& method = "paste", bool already_copied = false,
                      bool restore_clipboard = false);

}  // namespace voxlark
