// Text delivery: puts the final text of a dictation on the clipboard and into the window
// that has the keyboard focus (paste through Ctrl+V, or typing as keystrokes).
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/paste_keys.h"
#include "platform/key_injector.h"
#include "platform/text_clipboard.h"

namespace voxlark {

// The waits of the delivery sequence.
// The paste goes out as soon as no modifier and no key of the hotkey is held, and at the
// latest PASTE_DELAY after the copy; where the platform cannot tell, after PASTE_DELAY.
inline constexpr std::chrono::milliseconds PASTE_DELAY{400};     // copy -> key-ups (longest)
inline constexpr std::chrono::milliseconds KEY_POLL{10};         // held keys are looked at this often
inline constexpr std::chrono::milliseconds KEY_UP_SETTLE{50};    // key-ups that released keys -> chord
inline constexpr std::chrono::milliseconds AFTER_CHORD{150};     // chord -> done / restore
inline constexpr std::chrono::milliseconds BEFORE_RESTORE{50};   // extra wait before the restore
inline constexpr std::chrono::milliseconds TYPE_DELAY{300};      // start of typing
inline constexpr std::chrono::milliseconds FALLBACK_DELAY{200};  // before a fallback
// Longest wait, after the chord's own wait, for the focused program to fetch the pasted
// text (only where this process serves the clipboard and sees who reads it).
inline constexpr std::chrono::milliseconds FETCH_TIMEOUT{2000};
// A program busy for longer than that may still read it: while it keeps the focus (and
// exists), the read is watched for this much longer, and the previous clipboard is put back
// when it comes.
inline constexpr std::chrono::milliseconds LATE_FETCH_LIMIT{20000};

// What became of an insertion.
enum class InsertOutcome {
  Pasted,   // the focused program read the pasted text (or the platform cannot tell)
  Typed,    // typed as keystrokes (method "type", or the fallback of a paste)
  NotSeen,  // the paste keys went out but the focused program never read the text
  OwnWindow,  // one of Voxlark's own windows had the focus: no keys were sent
  Failed,   // nothing reached the focused window
};

struct InsertResult {
  InsertOutcome outcome = InsertOutcome::Failed;
  // The dictated text is on the clipboard afterwards (and stays there, or, when the focused
  // program reads it late, until then).
  bool on_clipboard = false;
  // Another program took the clipboard (or the primary selection the keys paste from) during
  // the delivery: its content was neither pasted by our keys nor overwritten afterwards.
  bool clipboard_taken = false;
  bool delivered() const { return outcome == InsertOutcome::Pasted || outcome == InsertOutcome::Typed; }
};

// The text as it is delivered when behavior.add_trailing_space is on: one ASCII space
// appended, so that the next dictation into the same field does not run into this one.
// An empty text, or one that already ends in white space (a blank, a line break, an
// ideographic space), is returned unchanged.
std::string with_trailing_space(const std::string& text);

// The delivery sequence over a clipboard and a key injector; the free functions below use
// the platform's own.
class TextDelivery {
 public:
  TextDelivery(platform::TextClipboard& clipboard, platform::KeyInjector& injector);
  ~TextDelivery();
  TextDelivery(const TextDelivery&) = delete;
  TextDelivery& operator=(const TextDelivery&) = delete;

  // Replaces the clipboard's content with `text`; true when it is on the clipboard.
  bool copy_to_clipboard(const std::string& text);

  // Sends `text` to the focused window: method "paste" through the clipboard and Ctrl+V,
  // any other method as keystrokes. `already_copied`: the caller has put the text on the
  // clipboard. `restore_clipboard`: put the clipboard's previous text back after the paste.
  // True when the text reached the window (pasted and read by it, or typed).
  bool auto_insert_text(const std::string& text, const std::string& method = "paste", bool already_copied = false,
                        bool restore_clipboard = false);

  // The same insertion, with what became of it. When the focused window has not read a
  // pasted text within the wait, the text stays on the clipboard; the previous content comes
  // back should the window read it later (while it keeps the focus, up to LATE_FETCH_LIMIT).
  InsertResult insert_text(const std::string& text, const std::string& method = "paste", bool already_copied = false,
                           bool restore_clipboard = false);

  // Further window classes that paste with Ctrl+Shift+V (behavior.terminal_classes).
  void set_extra_terminal_classes(std::vector<std::string> classes) { paste_keys_.terminals = std::move(classes); }

  // The person's paste keys by window class (behavior.paste_keys and behavior.terminal_classes).
  void set_paste_key_settings(PasteKeySettings settings) { paste_keys_ = std::move(settings); }

  // The main key of the person's hotkey (its virtual-key code; 0: none): a paste also waits
  // for it to be released, as it does for the modifiers.
  void set_hotkey_key(unsigned vk) { hotkey_vk_ = vk; }

  // The longest wait for held keys before a paste (PASTE_DELAY unless changed).
  void set_key_release_limit(std::chrono::milliseconds limit) { key_release_limit_ = limit; }

  // The longest watch for a late read (LATE_FETCH_LIMIT unless changed).
  void set_late_fetch_limit(std::chrono::milliseconds limit) { late_fetch_limit_ = limit; }

  // Whether a pasted text is still on the clipboard waiting for the focused program's late read.
  bool waiting_for_late_read() const { return pending_ != nullptr; }

 private:
  // How far a paste got, for the fallback when a step fails.
  struct PasteState {
    platform::Selection selection = platform::Selection::Clipboard;  // the chord pastes from it
    std::optional<platform::ClipboardSnapshot> previous;          // to be put back into the clipboard
    std::optional<platform::ClipboardSnapshot> previous_primary;  // to be put back into the primary selection
    bool clipboard_ready = false;  // the clipboard carries the text (the caller's copy or ours)
    bool primary_ready = false;    // the primary selection carries the text
    bool on_clipboard = false;     // the text is on the clipboard, unmarked
    // The previous clipboard of an earlier paste that was still waiting for its late read.
    std::optional<platform::ClipboardSnapshot> carried;
  };

  // A pasted text left on the clipboard while the focused program's late read is watched for.
  struct Pending {
    platform::ClipboardSnapshot previous;
    std::string text;
  };

  bool _copy(const std::string& text, bool transient);
  InsertResult _paste(const std::string& text, bool already_copied, bool restore_clipboard, PasteState& state);
  platform::WindowClass _focused_class();
  // Whether one of Voxlark's own windows has the focus (false when that cannot be told).
  bool _focus_is_ours();
  // Puts the text where `keys` paste it from, once per selection; false when the copy failed.
  bool _prepare(PasteKeys keys, const std::string& text, bool already_copied, bool restore_clipboard,
                PasteState& state);
  // Puts back every selection's previous content that is still held.
  void _restore_all(PasteState& state);
  std::optional<platform::ClipboardSnapshot> _snapshot(platform::Selection selection);
  void _restore(platform::Selection selection, const platform::ClipboardSnapshot& previous);
  InsertResult _fallback(const std::string& text, const std::string& method);
  // Another program has taken `selection` before the chord: the text is typed instead.
  InsertResult _taken_before_paste(const std::string& text, PasteState& state);
  // Watches on for the late read of a text left on the clipboard; false when that cannot be done.
  bool _watch_late_read(const std::string& text, PasteState& state);
  // Ends the watch for a late read (a new delivery begins); the previous clipboard it held.
  std::optional<platform::ClipboardSnapshot> _end_pending();
  // Waits until no modifier and no hotkey key is held, at most the release limit; true when
  // the keyboard was seen free (false: keys still held, or the platform cannot tell).
  bool _wait_for_released_keys();
  platform::KeysHeld _keys_held();

  platform::TextClipboard& clipboard_;
  platform::KeyInjector& injector_;
  PasteKeySettings paste_keys_;
  unsigned hotkey_vk_ = 0;
  std::chrono::milliseconds key_release_limit_ = PASTE_DELAY;
  std::chrono::milliseconds late_fetch_limit_ = LATE_FETCH_LIMIT;
  std::shared_ptr<Pending> pending_;
  std::uint64_t deliveries_ = 0;  // copies and insertions begun so far
};

// The process-wide delivery over the platform's clipboard and key injector (created on
// first use; needs a QGuiApplication). Main thread only.
TextDelivery& system_text_delivery();
bool copy_to_clipboard(const std::string& text);
bool auto_insert_text(const std::string& text, const std::string& method = "paste", bool already_copied = false,
                      bool restore_clipboard = false);
InsertResult insert_text(const std::string& text, const std::string& method = "paste", bool already_copied = false,
                         bool restore_clipboard = false);
void set_extra_terminal_classes(std::vector<std::string> classes);

}  // namespace voxlark
