// In-memory doubles of the clipboard and key injector for unit tests of text delivery. Both
// write what they are asked to do into one shared journal, so a test sees the full order of
// clipboard reads, writes, waits and key events.
#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/key_injector.h"
#include "platform/text_clipboard.h"

namespace voxlark::platform::fake {

using Journal = std::vector<std::string>;

class FakeTextClipboard final : public TextClipboard {
 public:
  explicit FakeTextClipboard(Journal& journal) : journal_(journal) {}

  using TextClipboard::set_text;
  using TextClipboard::watch_fetch;

  std::optional<std::string> text() override;
  ClipboardSnapshot snapshot(Selection selection, std::size_t limit) override;
  void restore(Selection selection, const ClipboardSnapshot& snapshot) override;
  void set_text(const std::string& utf8, bool transient, Selection selection) override;
  void wait(std::chrono::milliseconds duration) override;
  void watch_fetch(Selection selection) override;
  FetchResult wait_for_fetch(std::chrono::milliseconds timeout) override;
  bool still_ours(Selection selection) override;
  bool watch_on(std::chrono::milliseconds limit, std::function<void(FetchResult)> done) override;
  void stop_watching() override;

  // What the clipboard holds: its formats (a text is "text/plain"); empty when nothing.
  ClipboardSnapshot content;
  ClipboardSnapshot primary;                 // the primary selection
  bool content_transient = false;            // whether the last clipboard write was marked transient
  bool fail_read = false;                    // text() and snapshot() throw
  int fail_writes = 0;                       // this many next set_text / restore calls throw
  FetchResult fetch = FetchResult::Fetched;  // what wait_for_fetch reports
  int fail_writes_after_fetch = 0;           // wait_for_fetch arms fail_writes with this
  // What still_ours answers: the next entry of `ours_answers` while there is one, then `ours`.
  std::vector<bool> ours_answers;
  bool ours = true;
  bool can_watch_on = false;                   // watch_on takes the watch (else it cannot watch on)
  std::function<void(FetchResult)> late_done;  // the watch_on taken, until the test ends it

  // The clipboard's text ("text/plain"), nullopt when it holds none.
  std::optional<std::string> clipboard_text() const;
  // Puts `text` on the clipboard as its only format.
  void hold_text(const std::string& text);

 private:
  Journal& journal_;
};

class FakeKeyInjector final : public KeyInjector {
 public:
  explicit FakeKeyInjector(Journal& journal) : journal_(journal) {}

  void key_up(InjectedKey key) override;
  void press_chord(const std::vector<InjectedKey>& keys) override;
  void type_text(const std::string& utf8) override;
  WindowClass focused_window_class() override;
  KeysHeld keys_held(unsigned vk) override;
  bool focus_is_ours() override;

  WindowClass focused;  // the focused window's class
  // What focused_window_class answers: the next entry of `focused_answers` while there is
  // one, then `focused` (a focus that moves between two looks).
  std::vector<WindowClass> focused_answers;
  // What keys_held answers: the next entry of `held_answers` while there is one, then `held`.
  std::vector<KeysHeld> held_answers;
  KeysHeld held = KeysHeld::Unknown;
  // What focus_is_ours answers: the next entry of `ours_answers` while there is one, then `ours`.
  std::vector<bool> ours_answers;
  bool ours = false;
  std::vector<InjectedKey> fail_key_up;  // key-ups of these keys throw
  int fail_chords = 0;                   // this many next chords throw
  int fail_typing = 0;                   // this many next type_text calls throw
  std::string typed;                     // everything typed so far

 private:
  Journal& journal_;
};

const char* key_name(InjectedKey key);
const char* held_name(KeysHeld held);

}  // namespace voxlark::platform::fake
