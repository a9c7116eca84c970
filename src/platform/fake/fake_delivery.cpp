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
  }
  return "?";
}

std::optional<std::string> FakeTextClipboard::text() {
  journal_.push_back("read");
  if (fail_read) throw ClipboardError("clipboard is locked");
  return content;
}

void FakeTextClipboard::set_text(const std::string& utf8, bool transient) {
  journal_.push_back(std::string("write ") + (transient ? "transient " : "") + utf8);
  if (fail_writes > 0) {
    --fail_writes;
    throw ClipboardError("clipboard is locked");
  }
  content = utf8;
  content_transient = transient;
}

void FakeTextClipboard::wait(std::chrono::milliseconds duration) {
  journal_.push_back("wait " + std::to_string(duration.count()));
}

void FakeTextClipboard::watch_fetch() { journal_.push_back("watch-fetch"); }

bool FakeTextClipboard::wait_for_fetch(std::chrono::milliseconds timeout) {
  journal_.push_back("wait-fetch " + std::to_string(timeout.count()));
  if (fail_writes_after_fetch > 0) fail_writes = fail_writes_after_fetch;
  return fetched;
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
  journal_.push_back(entry);
  if (fail_chords > 0) {
    --fail_chords;
    throw KeyInjectionError("chord refused");
  }
}

void FakeKeyInjector::type_text(const std::string& utf8) {
  journal_.push_back("type " + utf8);
  if (fail_typing > 0) {
    --fail_typing;
    throw KeyInjectionError("typing refused");
  }
  typed += utf8;
}

}  // namespace voxlark::platform::fake
