#include "platform/fake/fake_delivery.h"

#include <algorithm>

namespace voxlark::platform::fake {

const char* key_name(InjectedKey key) {
  switch (key) {
    case InjectedKey::Ctrl:
      return "ctrl";
    case InjectedKey::Shift:
      return "shift";
    case InjectedKey::Alt:
      return "alt";
    case InjectedKey::V:
      return "v";
    case InjectedKey::Insert:
      return "insert";
  }
  // Reached only by a value outside the named keys.
  return "?";
}

const char* held_name(KeysHeld held) {
  switch (held) {
    case KeysHeld::No:
      return "none";
    case KeysHeld::Yes:
      return "held";
    case KeysHeld::Unknown:
      return "unknown";
  }
  return "?";
}

namespace {

// The trailing space belongs to the prefix, so entries read "primary restore" or plain "restore".
const char* selection_prefix(Selection selection) { return selection == Selection::Primary ? "primary " : ""; }

// Only the exact format name counts: a snapshot holding just "text/html" has no text here.
std::optional<std::string> text_of(const ClipboardSnapshot& snap) {
  for (const auto& [format, bytes] : snap.formats) {
    if (format == "text/plain") return bytes;
  }
  return std::nullopt;
}

}  // namespace

std::optional<std::string> FakeTextClipboard::clipboard_text() const { return text_of(content); }

// Replaces the formats alone; the transient mark stays as it was and nothing is journaled.
void FakeTextClipboard::hold_text(const std::string& text) { content.formats = {{"text/plain", text}}; }

std::optional<std::string> FakeTextClipboard::text() {
  journal_.push_back("read");
  if (fail_read) throw ClipboardError("clipboard is locked");
  return clipboard_text();
}

// The limit applies to the sum of all formats. With a limit of 10, a 4-byte "text/plain" and a
// 20-byte "image/png" make 24, so the image is dropped and the snapshot marked incomplete. A total
// equal to the limit stays whole, and text formats are kept even when they alone exceed it.
ClipboardSnapshot FakeTextClipboard::snapshot(Selection selection, std::size_t limit) {
  journal_.push_back(std::string(selection_prefix(selection)) + "snapshot");
  if (fail_read) throw ClipboardError("clipboard is locked");
  // Works on a copy, so trimming below leaves the held content untouched.
  ClipboardSnapshot snap = selection == Selection::Primary ? primary : content;
  std::size_t total = 0;
  for (const auto& f : snap.formats) total += f.second.size();
  if (total > limit) {
    snap.complete = false;
    // rfind at position 0 tests only the start of the name, so this drops whatever does not begin
    // with "text/".
    std::erase_if(snap.formats, [](const auto& f) { return f.first.rfind("text/", 0) != 0; });
  }
  return snap;
}

void FakeTextClipboard::restore(Selection selection, const ClipboardSnapshot& snap) {
  std::string entry = std::string(selection_prefix(selection)) + "restore";
  if (snap.empty()) entry += " (empty)";
  for (const auto& f : snap.formats) entry += " " + f.first;
  journal_.push_back(entry);
  // The counter is shared with set_text: at 2, one failed write and one failed restore use it up
  // and the next call succeeds.
  if (fail_writes > 0) {
    --fail_writes;
    throw ClipboardError("clipboard is locked");
  }
  (selection == Selection::Primary ? primary : content) = snap;
  // Only the ordinary clipboard has a transient mark, so restoring the primary selection must not
  // clear it.
  if (selection == Selection::Clipboard) content_transient = false;
}

void FakeTextClipboard::set_text(const std::string& utf8, bool transient, Selection selection) {
  // Gives entries such as "write transient hello"; for the primary selection the journal is the
  // only place that keeps the flag.
  journal_.push_back(std::string(selection_prefix(selection)) + "write " + (transient ? "transient " : "") + utf8);
  if (fail_writes > 0) {
    --fail_writes;
    throw ClipboardError("clipboard is locked");
  }
  ClipboardSnapshot snap;
  snap.formats = {{"text/plain", utf8}};
  if (selection == Selection::Primary) {
    primary = snap;
  } else {
    content = snap;
    content_transient = transient;
  }
}

void FakeTextClipboard::wait(std::chrono::milliseconds duration) {
  // Returns at once, so tests check the requested delays without spending them.
  journal_.push_back("wait " + std::to_string(duration.count()));
}

void FakeTextClipboard::watch_fetch(Selection selection) {
  journal_.push_back(std::string(selection_prefix(selection)) + "watch-fetch");
}

FetchResult FakeTextClipboard::wait_for_fetch(std::chrono::milliseconds timeout) {
  journal_.push_back("wait-fetch " + std::to_string(timeout.count()));
  // Lets the writes before the fetch succeed and those after it fail. The setting is not used up,
  // so each further wait arms it again; at 0 the current counter is left alone.
  if (fail_writes_after_fetch > 0) fail_writes = fail_writes_after_fetch;
  return fetch;
}

// One answer list serves both selections.
bool FakeTextClipboard::still_ours(Selection) {
  if (!ours_answers.empty()) {
    const bool answer = ours_answers.front();
    ours_answers.erase(ours_answers.begin());
    return answer;
  }
  return ours;
}

bool FakeTextClipboard::watch_on(std::chrono::milliseconds limit, std::function<void(FetchResult)> done) {
  // A declined watch drops the callback and leaves no journal entry.
  if (!can_watch_on) return false;
  journal_.push_back("watch-on " + std::to_string(limit.count()));
  // Kept, not called: the test ends the watch by calling it. A second watch replaces the first.
  late_done = std::move(done);
  return true;
}

void FakeTextClipboard::stop_watching() {
  // Without a watch there is no entry, so a repeated stop stays out of the journal.
  if (!late_done) return;
  journal_.push_back("stop-watching");
  late_done = nullptr;
}

void FakeKeyInjector::key_up(InjectedKey key) {
  journal_.push_back(std::string("up ") + key_name(key));
  if (std::find(fail_key_up.begin(), fail_key_up.end(), key) != fail_key_up.end()) {
    throw KeyInjectionError("key-up refused");
  }
}

void FakeKeyInjector::press_chord(const std::vector<InjectedKey>& keys) {
  std::string entry = "chord";
  for (InjectedKey key : keys) entry += std::string(" ") + key_name(key);
  // One entry for the whole chord, such as "chord ctrl v".
  journal_.push_back(entry);
  if (fail_chords > 0) {
    --fail_chords;
    throw KeyInjectionError("chord refused");
  }
}

WindowClass FakeKeyInjector::focused_window_class() {
  if (focused_answers.empty()) return focused;
  WindowClass answer = focused_answers.front();
  focused_answers.erase(focused_answers.begin());
  return answer;
}

bool FakeKeyInjector::focus_is_ours() {
  if (ours_answers.empty()) return ours;
  const bool answer = ours_answers.front();
  ours_answers.erase(ours_answers.begin());
  return answer;
}

KeysHeld FakeKeyInjector::keys_held(unsigned vk) {
  KeysHeld answer = held;
  if (!held_answers.empty()) {
    answer = held_answers.front();
    held_answers.erase(held_answers.begin());
  }
  // The code is only written down and does not affect the answer.
  journal_.push_back("keys-held " + std::to_string(vk) + " " + held_name(answer));
  return answer;
}

void FakeKeyInjector::type_text(const std::string& utf8) {
  journal_.push_back("type " + utf8);
  if (fail_typing > 0) {
    --fail_typing;
    throw KeyInjectionError("typing refused");
  }
  // Reached only when typing succeeds, so refused text appears in the journal but not here.
  typed += utf8;
}

}  // namespace voxlark::platform::fake
