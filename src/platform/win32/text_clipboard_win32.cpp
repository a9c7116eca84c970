// The clipboard on Windows. The clipboard holds the data itself once it is set, so the waits
// of a paste sequence are plain sleeps and no read by the pasting program can be seen.
#include "platform/text_clipboard.h"

#include <thread>

#include "platform/win32/clipboard_win32.h"
#include "base/win32/win32_text.h"

namespace voxlark::platform {
namespace {

// A Windows clipboard format in a snapshot: "application/x-windows-clipboard-format;id=<id>"
// followed by ";name=<registered name>" for registered formats (ids of those differ between
// sessions, so the name decides on the way back).
constexpr const char* FORMAT_PREFIX = "application/x-windows-clipboard-format;id=";

std::string encode_format(const win32::ClipboardFormat& f) {
  std::string key = FORMAT_PREFIX + std::to_string(f.id);
  if (!f.name.empty()) key += ";name=" + f.name;
  return key;
}

std::optional<win32::ClipboardFormat> decode_format(const std::string& key, const std::string& bytes) {
  const std::string prefix = FORMAT_PREFIX;
  if (key.rfind(prefix, 0) != 0) return std::nullopt;
  win32::ClipboardFormat f;
  const std::size_t name_at = key.find(";name=", prefix.size());
  try {
    f.id = static_cast<UINT>(std::stoul(key.substr(prefix.size(), name_at - prefix.size())));
  } catch (const std::exception&) {
    return std::nullopt;
  }
  if (name_at != std::string::npos) {
    f.name = key.substr(name_at + 6);
    f.id = win32::format_id(win32::widen(f.name).c_str());
    if (f.id == 0) return std::nullopt;
  }
  f.bytes.assign(bytes.begin(), bytes.end());
  return f;
}

void require_clipboard(Selection selection) {
  if (selection != Selection::Clipboard) throw ClipboardError("Windows has no primary selection");
}

class Win32TextClipboard final : public TextClipboard {
 public:
  using TextClipboard::set_text;
  using TextClipboard::watch_fetch;

  std::optional<std::string> text() override { return clipboard_.text(); }

  ClipboardSnapshot snapshot(Selection selection, std::size_t limit) override {
    require_clipboard(selection);
    const win32::ClipboardSnapshot copy = clipboard_.snapshot(limit);
    ClipboardSnapshot snap;
    snap.complete = !copy.text_only;
    for (const win32::ClipboardFormat& f : copy.formats) {
      snap.formats.emplace_back(encode_format(f), std::string(f.bytes.begin(), f.bytes.end()));
    }
    return snap;
  }

  void restore(Selection selection, const ClipboardSnapshot& snap) override {
    require_clipboard(selection);
    win32::ClipboardSnapshot copy;
    copy.text_only = !snap.complete;
    for (const auto& [key, bytes] : snap.formats) {
      if (std::optional<win32::ClipboardFormat> f = decode_format(key, bytes)) copy.formats.push_back(std::move(*f));
    }
    clipboard_.restore(copy);
  }

  void set_text(const std::string& utf8, bool transient, Selection selection) override {
    require_clipboard(selection);
    clipboard_.set_text(utf8, transient);
  }

  void wait(std::chrono::milliseconds duration) override { std::this_thread::sleep_for(duration); }

  void watch_fetch(Selection selection) override { require_clipboard(selection); }

  FetchResult wait_for_fetch(std::chrono::milliseconds) override { return FetchResult::Unobservable; }

 private:
  win32::Clipboard clipboard_;
};

}  // namespace

std::unique_ptr<TextClipboard> create_text_clipboard() { return std::make_unique<Win32TextClipboard>(); }

}  // namespace voxlark::platform
