// In-memory doubles of the clipboard and key injector for unit tests of text delivery. Both
// write what they are asked to do into one shared journal, so a test sees the full order of
// clipboard reads, writes, waits and key events.
#pragma once

#include <chrono>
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

  std::optional<std::string> text() override;
  void set_text(const std::string& utf8, bool transient) override;
  void wait(std::chrono::milliseconds duration) override;
  void watch_fetch() override;
  bool wait_for_fetch(std::chrono::milliseconds timeout) override;

  std::optional<std::string> content;  // what the clipboard holds
  bool content_transient = false;      // whether the last write was marked transient
  bool fail_read = false;              // text() throws
  int fail_writes = 0;                 // this many next set_text calls throw
  bool fetched = true;                 // whether wait_for_fetch reports a fetch
  int fail_writes_after_fetch = 0;     // wait_for_fetch arms fail_writes with this

 private:
  Journal& journal_;
};

class FakeKeyInjector final : public KeyInjector {
 public:
  explicit FakeKeyInjector(Journal& journal) : journal_(journal) {}

  void key_up(InjectedKey key) override;
  void press_chord(const std::vector<InjectedKey>& keys) override;
  void type_text(const std::string& utf8) override;

  std::vector<InjectedKey> fail_key_up;  // key-ups of these keys throw
  int fail_chords = 0;                   // this many next chords throw
  int fail_typing = 0;                   // this many next type_text calls throw
  std::string typed;                     // everything typed so far

 private:
  Journal& journal_;
};

const char* key_name(InjectedKey key);

}  // namespace voxlark::platform::fake
