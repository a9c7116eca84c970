#include "core/clipboard.h"

#include <algorithm>
#include <cstdint>
#include <exception>
#include <memory>
#include <optional>

#include <QString>

#include "base/logging.h"
#include "core/paste_keys.h"

namespace voxlark {
namespace {

using platform::ClipboardSnapshot;
using platform::FetchResult;
using platform::InjectedKey;
using platform::Selection;

std::shared_ptr<spdlog::logger> logger() { return get_logger("clipboard"); }

// Characters as the user counts them (code points, not UTF-8 bytes).
std::size_t char_count(const std::string& text) {
  return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())).toStdU32String().size();
}

// The class as the log names it.
std::string class_shown(const platform::WindowClass& window) {
  return window.class_name.empty() ? window.instance : window.class_name;
}

}  // namespace

std::string with_trailing_space(const std::string& text) {
  if (text.empty()) return text;
  // The last character, whatever its UTF-8 length: QChar::isSpace knows the Unicode blanks.
  const QString decoded = QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
  if (!decoded.isEmpty() && decoded.back().isSpace()) return text;
  return text + ' ';
}

TextDelivery::TextDelivery(platform::TextClipboard& clipboard, platform::KeyInjector& injector)
    : clipboard_(clipboard), injector_(injector) {}

TextDelivery::~TextDelivery() {
  if (pending_) clipboard_.stop_watching();
}

bool TextDelivery::copy_to_clipboard(const std::string& text) {
  // The text copied now is to stay: an earlier paste's late read must not put anything back over it.
  ++deliveries_;
  _end_pending();
  return _copy(text, false);
}

std::optional<ClipboardSnapshot> TextDelivery::_end_pending() {
  if (!pending_) return std::nullopt;
  clipboard_.stop_watching();
  std::optional<ClipboardSnapshot> previous = std::move(pending_->previous);
  pending_.reset();
  logger()->info("A new delivery begins: the earlier pasted text is no longer watched for a late read");
  return previous;
}

bool TextDelivery::_copy(const std::string& text, bool transient) {
  try {
    clipboard_.set_text(text, transient);
    logger()->info("Copied {} characters to clipboard", char_count(text));
    return true;
  } catch (const std::exception& e) {
    logger()->error("Failed to copy to clipboard: {}", e.what());
    return false;
  }
}

bool TextDelivery::auto_insert_text(const std::string& text, const std::string& method, bool already_copied,
                                    bool restore_clipboard) {
  return insert_text(text, method, already_copied, restore_clipboard).delivered();
}

InsertResult TextDelivery::insert_text(const std::string& text, const std::string& method, bool already_copied,
                                       bool restore_clipboard) {
  ++deliveries_;
  PasteState state;
  state.on_clipboard = already_copied;
  // The clipboard still holds an earlier pasted text waiting for a late read: what it replaced
  // is what this paste puts back.
  state.carried = _end_pending();
  if (_focus_is_ours()) {
    // Pasted or typed there, the text would land in a Voxlark field (or be lost in the
    // overlay) instead of the program the person dictated for.
    logger()->warn("A Voxlark window has the keyboard focus: the text is left on the clipboard instead of pasted");
    if (!state.on_clipboard) state.on_clipboard = _copy(text, false);
    return {InsertOutcome::OwnWindow, state.on_clipboard};
  }
  try {
    if (method == "paste") return _paste(text, already_copied, restore_clipboard, state);
    clipboard_.wait(TYPE_DELAY);
    injector_.type_text(text);
    logger()->info("Auto-inserted {} characters using type", char_count(text));
    return {InsertOutcome::Typed, state.on_clipboard};
  } catch (const std::exception& e) {
    logger()->error("Failed to auto-insert text: {}", e.what());
    InsertResult result = _fallback(text, method);
    if (result.outcome == InsertOutcome::Typed && (state.previous || state.previous_primary)) {
      // Typing needs no clipboard: what the user had there goes back.
      if (state.previous) state.on_clipboard = false;
      _restore_all(state);
    }
    result.on_clipboard = result.on_clipboard || state.on_clipboard;
    return result;
  }
}

platform::WindowClass TextDelivery::_focused_class() {
  try {
    return injector_.focused_window_class();
  } catch (const std::exception& e) {
    logger()->debug("Could not find the focused window's class: {}", e.what());
    return {};
  }
}

bool TextDelivery::_prepare(PasteKeys keys, const std::string& text, bool already_copied, bool restore_clipboard,
                            PasteState& state) {
  if (keys == PasteKeys::ShiftInsertPrimary) {
    state.selection = Selection::Primary;
    if (!state.primary_ready) {
      // The terminal pastes the primary selection; the user's own selection goes back after.
      state.previous_primary = _snapshot(Selection::Primary);
      clipboard_.set_text(text, true, Selection::Primary);
      state.primary_ready = true;
    }
    // Without a copy of the caller's, the clipboard keeps the text as a Ctrl+V paste would.
    if (!state.clipboard_ready && !already_copied && !restore_clipboard && _copy(text, false)) {
      state.on_clipboard = true;
      state.clipboard_ready = true;
    }
    return true;
  }
  state.selection = Selection::Clipboard;
  if (state.clipboard_ready) return true;
  if (restore_clipboard && !already_copied) {
    state.previous = state.carried ? std::move(state.carried) : _snapshot(Selection::Clipboard);
    state.carried.reset();
  }
  if (!already_copied) {
    // Text that is put back out soon is kept out of clipboard managers' history.
    if (!_copy(text, state.previous.has_value())) return false;
    state.on_clipboard = !state.previous;
  }
  state.clipboard_ready = true;
  return true;
}

bool TextDelivery::_focus_is_ours() {
  try {
    return injector_.focus_is_ours();
  } catch (const std::exception&) {
    return false;  // it cannot tell: the text goes out as usual
  }
}

void TextDelivery::_restore_all(PasteState& state) {
  // A selection another program has taken meanwhile keeps that program's content.
  for (const Selection selection : {Selection::Clipboard, Selection::Primary}) {
    std::optional<ClipboardSnapshot>& previous =
        selection == Selection::Clipboard ? state.previous : state.previous_primary;
    if (!previous) continue;
    if (clipboard_.still_ours(selection)) {
      _restore(selection, *previous);
    } else {
      logger()->warn("Another program took the {} meanwhile; its content is kept instead of the previous one",
                     selection == Selection::Clipboard ? "clipboard" : "primary selection");
    }
  }
  state.previous.reset();
  state.previous_primary.reset();
}

InsertResult TextDelivery::_paste(const std::string& text, bool already_copied, bool restore_clipboard,
                                  PasteState& state) {
  const platform::WindowClass window = _focused_class();
  PasteKeys keys = paste_keys_for(window, paste_keys_);
  logger()->info("Pasting into window class '{}' with {}", class_shown(window), paste_keys_name(keys));
  state.clipboard_ready = already_copied;
  if (!_prepare(keys, text, already_copied, restore_clipboard, state)) return {InsertOutcome::Failed, false};

  const bool keys_free = _wait_for_released_keys();
  for (InjectedKey key : {InjectedKey::Ctrl, InjectedKey::Shift, InjectedKey::Alt}) {
    try {
      injector_.key_up(key);
    } catch (const std::exception&) {
      // A modifier that cannot be released is no reason not to paste.
    }
  }
  // Key-ups that may have let go of held keys reach the focused program ahead of the chord;
  // with nothing held they released nothing.
  if (!keys_free) clipboard_.wait(KEY_UP_SETTLE);

  // The focus may have moved while the keys were waited for: the chord goes with the keys of
  // the window that has the focus now.
  const platform::WindowClass now = _focused_class();
  if (now.instance != window.instance || now.class_name != window.class_name) {
    const PasteKeys keys_now = paste_keys_for(now, paste_keys_);
    logger()->info("The focus moved to window class '{}' before the paste; pasting with {}", class_shown(now),
                   paste_keys_name(keys_now));
    if (keys_now != keys && !_prepare(keys_now, text, already_copied, restore_clipboard, state)) {
      _restore_all(state);
      return {InsertOutcome::Failed, false};
    }
    keys = keys_now;
  }
  if (_focus_is_ours()) {
    // The focus went to a Voxlark window while the keys were waited for: no chord goes there.
    _restore_all(state);
    logger()->warn("A Voxlark window has the keyboard focus: the text is left on the clipboard instead of pasted");
    return {InsertOutcome::OwnWindow, _copy(text, false)};
  }

  // Another program may have taken the selection while the keys were waited for: the chord
  // would paste its content.
  if (!clipboard_.still_ours(state.selection)) return _taken_before_paste(text, state);

  clipboard_.watch_fetch(state.selection);
  injector_.press_chord(paste_chord(keys));
  clipboard_.wait(AFTER_CHORD);
  // The focused program asks for the text some time after the chord; putting the old
  // content back before that would paste the old content.
  const FetchResult fetch = clipboard_.wait_for_fetch(FETCH_TIMEOUT);
  if (fetch == FetchResult::Taken) {
    // The chord went out, but the selection is somebody else's now: what the focused window
    // pasted (if anything) is that content, which is neither overwritten nor put back over.
    logger()->warn(
        "Another program took the clipboard before the focused window read the pasted text; its "
        "content is kept");
    if (state.selection == Selection::Clipboard) {
      state.previous.reset();
    } else {
      state.previous_primary.reset();
    }
    _restore_all(state);
    InsertResult result{InsertOutcome::NotSeen, false};
    result.clipboard_taken = true;
    return result;
  }
  if (fetch == FetchResult::NotFetched && state.selection == Selection::Clipboard && state.previous &&
      _watch_late_read(text, state)) {
    // A busy program reads later: the text waits on the clipboard (served to it alone while
    // it keeps the focus) and the previous content comes back once the program has read it.
    logger()->warn(
        "The focused window has not read the pasted text yet; it stays on the clipboard until the "
        "window reads it");
    _restore_all(state);
    return {InsertOutcome::NotSeen, true};
  }
  if (fetch == FetchResult::NotFetched) {
    // Nothing is put back where the chord pasted from: the text must not be lost. A
    // selection filled for keys that were not sent after all gets its content back.
    if (state.selection == Selection::Clipboard) {
      state.previous.reset();
    } else {
      state.previous_primary.reset();
    }
    logger()->warn("The focused window did not read the pasted text; it is left on the clipboard");
    if (!state.on_clipboard) {
      state.previous.reset();
      state.on_clipboard = _copy(text, false);
    }
    _restore_all(state);
    return {InsertOutcome::NotSeen, state.on_clipboard};
  }
  if (state.previous || state.previous_primary) {
    clipboard_.wait(BEFORE_RESTORE);
    _restore_all(state);
  }
  logger()->info("Auto-inserted {} characters using paste", char_count(text));
  return {InsertOutcome::Pasted, state.on_clipboard};
}

platform::KeysHeld TextDelivery::_keys_held() {
  try {
    return injector_.keys_held(hotkey_vk_);
  } catch (const std::exception& e) {
    logger()->debug("Could not tell which keys are held: {}", e.what());
    return platform::KeysHeld::Unknown;
  }
}

bool TextDelivery::_wait_for_released_keys() {
  using std::chrono::milliseconds;
  // The person's hotkey is usually up by the time the text is ready; a chord sent while a
  // modifier is still down would become another shortcut (Ctrl+Shift+V, Alt+Ctrl+V).
  const platform::KeysHeld first = _keys_held();
  if (first == platform::KeysHeld::Unknown) {
    clipboard_.wait(PASTE_DELAY);
    return false;
  }
  if (first == platform::KeysHeld::No) {
    logger()->debug("No key is held: pasting at once");
    return true;
  }
  logger()->info("Waiting for the held keys to be released before the paste");
  const auto start = std::chrono::steady_clock::now();
  // Both the waits asked for and the clock count, so the limit holds however long a wait takes.
  milliseconds waited{0};
  milliseconds elapsed{0};
  while (waited < key_release_limit_ && elapsed < key_release_limit_) {
    const milliseconds step = std::min(KEY_POLL, key_release_limit_ - std::max(waited, elapsed));
    clipboard_.wait(step);
    waited += step;
    elapsed = std::chrono::duration_cast<milliseconds>(std::chrono::steady_clock::now() - start);
    if (_keys_held() == platform::KeysHeld::No) {
      logger()->info("The keys were released after {} ms", elapsed.count());
      return true;
    }
  }
  logger()->info("Keys still held after {} ms; pasting anyway", elapsed.count());
  return false;
}

std::optional<ClipboardSnapshot> TextDelivery::_snapshot(Selection selection) {
  try {
    ClipboardSnapshot snap = clipboard_.snapshot(selection, platform::SNAPSHOT_LIMIT_BYTES);
    if (!snap.complete) {
      logger()->warn("The clipboard held more than {} MiB; only its text will be put back",
                     platform::SNAPSHOT_LIMIT_BYTES / (1024 * 1024));
    }
    return snap;
  } catch (const std::exception& e) {
    logger()->debug("Could not read the clipboard before the paste: {}", e.what());
    return std::nullopt;
  }
}

void TextDelivery::_restore(Selection selection, const ClipboardSnapshot& previous) {
  try {
    clipboard_.restore(selection, previous);
    if (selection == Selection::Clipboard) logger()->info("Restored original clipboard content");
  } catch (const std::exception& e) {
    logger()->warn("Failed to restore clipboard: {}", e.what());
  }
}

InsertResult TextDelivery::_taken_before_paste(const std::string& text, PasteState& state) {
  // What the other program put there stays; the chord would paste it, so the text is typed.
  logger()->warn(
      "Another program took the clipboard before the paste; the text is typed instead and that "
      "program's content is kept");
  if (state.selection == Selection::Clipboard) {
    state.previous.reset();
  } else {
    state.previous_primary.reset();
  }
  _restore_all(state);
  InsertResult result{InsertOutcome::Failed, false};
  result.clipboard_taken = true;
  try {
    injector_.type_text(text);
    logger()->info("Auto-inserted {} characters using type", char_count(text));
    result.outcome = InsertOutcome::Typed;
  } catch (const std::exception& e) {
    logger()->error("Failed to auto-insert text: {}", e.what());
  }
  // A copy on the clipboard went with it; one beside a taken primary selection is still there.
  result.on_clipboard =
      state.selection == Selection::Primary && state.on_clipboard && clipboard_.still_ours(Selection::Clipboard);
  return result;
}

bool TextDelivery::_watch_late_read(const std::string& text, PasteState& state) {
  auto pending = std::make_shared<Pending>();
  pending->previous = std::move(*state.previous);
  pending->text = text;
  const auto start = std::chrono::steady_clock::now();
  const bool watching = clipboard_.watch_on(late_fetch_limit_, [this, pending, start](FetchResult result) {
    if (pending_ != pending) return;  // a newer delivery has taken over
    pending_.reset();
    const auto waited =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
    if (result == FetchResult::Fetched) {
      logger()->info("The focused window read the pasted text {} ms late", waited);
      const std::uint64_t delivery = deliveries_;
      clipboard_.wait(BEFORE_RESTORE);
      // (A delivery begun during the wait has put its own text there.)
      if (delivery == deliveries_ && clipboard_.still_ours(Selection::Clipboard)) {
        _restore(Selection::Clipboard, pending->previous);
      }
    } else if (result == FetchResult::Taken) {
      logger()->warn("Another program took the clipboard while the pasted text waited there; its content is kept");
    } else {
      // The window went, lost the focus or the wait ended: the text is the person's to paste by
      // hand, an ordinary clipboard content from now on.
      logger()->warn("The focused window did not read the pasted text; it is left on the clipboard");
      if (clipboard_.still_ours(Selection::Clipboard)) _copy(pending->text, false);
    }
  });
  if (!watching) {
    state.previous = std::move(pending->previous);
    return false;
  }
  pending_ = std::move(pending);
  state.previous.reset();  // held by the watch now
  return true;
}

InsertResult TextDelivery::_fallback(const std::string& text, const std::string& method) {
  try {
    if (method == "paste") {
      clipboard_.wait(FALLBACK_DELAY);
      injector_.type_text(text);
      logger()->info("Auto-inserted using fallback type method");
      return {InsertOutcome::Typed, false};
    }
    if (!copy_to_clipboard(text)) return {InsertOutcome::Failed, false};
    clipboard_.wait(FALLBACK_DELAY);
    injector_.press_chord({InjectedKey::Ctrl, InjectedKey::V});
    logger()->info("Auto-inserted using fallback paste method");
    return {InsertOutcome::Pasted, true};
  } catch (const std::exception& e2) {
    logger()->error("Fallback auto-insert also failed: {}", e2.what());
    return {InsertOutcome::Failed, false};
  }
}

TextDelivery& system_text_delivery() {
  static std::unique_ptr<platform::TextClipboard> clipboard = platform::create_text_clipboard();
  static std::unique_ptr<platform::KeyInjector> injector = platform::create_key_injector();
  static TextDelivery delivery(*clipboard, *injector);
  return delivery;
}

bool copy_to_clipboard(const std::string& text) { return system_text_delivery().copy_to_clipboard(text); }

bool auto_insert_text(const std::string& text, const std::string& method, bool already_copied, bool restore_clipboard) {
  return system_text_delivery().auto_insert_text(text, method, already_copied, restore_clipboard);
}

InsertResult insert_text(const std::string& text, const std::string& method, bool already_copied,
                         bool restore_clipboard) {
  return system_text_delivery().insert_text(text, method, already_copied, restore_clipboard);
}

void set_extra_terminal_classes(std::vector<std::string> classes) {
  system_text_delivery().set_extra_terminal_classes(std::move(classes));
}

}  // namespace voxlark
