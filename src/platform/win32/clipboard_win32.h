// The Windows clipboard without Qt: text in and out as UTF-8, and a copy of everything it
// holds that can be put back later. Include only from src/platform/win32/.
#pragma once

#include <windows.h>

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace voxlark::platform::win32 {

// One format of a clipboard copy: its id, its registered name (empty for the standard
// formats) and its bytes (for CF_ENHMETAFILE the metafile's bits).
struct ClipboardFormat {
  UINT id = 0;
  std::string name;
  std::vector<unsigned char> bytes;
};

// Everything a clipboard held that can be copied, in the order it was offered.
struct ClipboardSnapshot {
  std::vector<ClipboardFormat> formats;
  bool text_only = false;   // the content was over the size bound: only its text was kept
  std::size_t skipped = 0;  // formats that cannot be copied (GDI and private handles)
  bool empty() const { return formats.empty(); }
};

// The names of the formats that keep a text out of clipboard monitors and out of the
// clipboard history (both hold a DWORD 0 here).
inline constexpr const wchar_t* EXCLUDE_FROM_MONITORS_FORMAT = L"ExcludeClipboardContentFromMonitorProcessing";
inline constexpr const wchar_t* CAN_INCLUDE_IN_HISTORY_FORMAT = L"CanIncludeInClipboardHistory";

// The clipboard, owned through a hidden message-only window that a thread of its own serves,
// so other programs emptying the clipboard never wait on a busy caller. Every operation
// opens the clipboard, retrying for `open_limit` while another program holds it open, and
// throws ClipboardError (platform/text_clipboard.h) when it cannot.
class Clipboard {
 public:
  explicit Clipboard(std::chrono::milliseconds open_limit = std::chrono::milliseconds(500));
  ~Clipboard();
  Clipboard(const Clipboard&) = delete;
  Clipboard& operator=(const Clipboard&) = delete;

  // The clipboard's text (CF_UNICODETEXT) as UTF-8; nullopt when it holds no text.
  std::optional<std::string> text();
  // Replaces the content with `utf8`; `transient` adds the two exclusion formats.
  void set_text(const std::string& utf8, bool transient);
  // A copy of every format that can be copied; above `max_bytes` in all, only the text.
  ClipboardSnapshot snapshot(std::size_t max_bytes);
  // Puts a copy back; an empty copy leaves the clipboard empty.
  void restore(const ClipboardSnapshot& copy);
  // The ids of the formats the clipboard offers now.
  std::vector<UINT> formats();

 private:
  class Session;
  void serve();

  std::chrono::milliseconds open_limit_;
  std::thread thread_;
  HWND window_ = nullptr;
  DWORD thread_id_ = 0;
};

// A registered format's id by name (0 when it cannot be registered).
UINT format_id(const wchar_t* name);

}  // namespace voxlark::platform::win32
