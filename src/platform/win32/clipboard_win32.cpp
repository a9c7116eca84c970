/*
 * Reads, replaces, copies and restores the clipboard through a message-only window that a separate
 * thread creates and serves until the destructor ends it. Each operation opens a Session on that
 * window, does its work and closes the clipboard when the Session goes out of scope. Writers call
 * empty() before put(), because emptying is what makes the window the clipboard's owner. Data
 * crosses as global memory blocks: global_bytes copies them out, global_copy builds new ones that
 * put() hands over. Enhanced metafiles take their own path, since their handles are not global
 * memory.
 */
#include "platform/win32/clipboard_win32.h"

#include <cstring>
#include <future>

#include "platform/text_clipboard.h"
#include "base/win32/win32_text.h"

namespace voxlark::platform::win32 {
namespace {

constexpr auto OPEN_RETRY = std::chrono::milliseconds(10);

// Formats whose data is a GDI object or a handle of the owner's, not global memory: they
// cannot be copied as bytes. The system synthesises CF_BITMAP from CF_DIB and
// CF_METAFILEPICT from CF_ENHMETAFILE, so an image or a drawing survives through those.
bool is_handle_format(UINT id) {
  switch (id) {
    case CF_BITMAP:
    case CF_METAFILEPICT:
    case CF_PALETTE:
    case CF_OWNERDISPLAY:
    case CF_DSPBITMAP:
    case CF_DSPMETAFILEPICT:
    case CF_DSPENHMETAFILE:
      return true;
    default:
      return (id >= CF_PRIVATEFIRST && id <= CF_PRIVATELAST) || (id >= CF_GDIOBJFIRST && id <= CF_GDIOBJLAST);
  }
}

std::string format_name(UINT id) {
  // Registered formats have ids from 0xC000 up; below that the id itself is fixed and an empty
  // name says so.
  if (id < 0xC000) return {};
  wchar_t buffer[256];
  const int n = GetClipboardFormatNameW(id, buffer, 256);
  return n > 0 ? narrow(std::wstring(buffer, static_cast<std::size_t>(n))) : std::string();
}

// The caller owns the returned block until the clipboard accepts it; null means the allocation or
// the lock failed. An empty input still gets one byte, because a movable block of size 0 cannot be
// locked.
HGLOBAL global_copy(const void* data, std::size_t size) {
  HGLOBAL memory = GlobalAlloc(GMEM_MOVEABLE, size ? size : 1);
  if (!memory) return nullptr;
  if (void* p = GlobalLock(memory)) {
    if (size) std::memcpy(p, data, size);
    GlobalUnlock(memory);
    return memory;
  }
  GlobalFree(memory);
  return nullptr;
}

// GlobalSize may report more than the owner asked for, so trailing bytes can follow the real data.
// A handle that cannot be locked gives an empty vector.
std::vector<unsigned char> global_bytes(HANDLE handle) {
  std::vector<unsigned char> bytes;
  const SIZE_T size = GlobalSize(handle);
  if (const void* p = GlobalLock(handle)) {
    bytes.assign(static_cast<const unsigned char*>(p), static_cast<const unsigned char*>(p) + size);
    GlobalUnlock(handle);
  }
  return bytes;
}

LRESULT CALLBACK owner_proc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
  return DefWindowProcW(hwnd, message, wparam, lparam);
}

}  // namespace

UINT format_id(const wchar_t* name) { return RegisterClipboardFormatW(name); }

// The clipboard opened for one operation; closed again whatever happens.
class Clipboard::Session {
 public:
  // The deadline is tested only after a failed attempt, so even a limit of 0 tries once; 500 ms
  // with 10 ms pauses allows about 50 tries. A throw here skips the destructor, which is right
  // because nothing was opened.
  Session(HWND owner, std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!OpenClipboard(owner)) {
      if (std::chrono::steady_clock::now() >= deadline) {
        throw ClipboardError("the clipboard is held open by another program (" + error_text(GetLastError()) + ")");
      }
      std::this_thread::sleep_for(OPEN_RETRY);
    }
  }
  ~Session() { CloseClipboard(); }
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  static void empty() {
    if (!EmptyClipboard())
      throw ClipboardError("the clipboard could not be emptied (" + error_text(GetLastError()) + ")");
  }

  // Hands `memory` to the clipboard, which owns it from then on.
  static void put(UINT id, HGLOBAL memory) {
    if (!memory) throw ClipboardError("out of memory for the clipboard");
    // On success the system owns the block and it must not be freed here. On refusal it is still
    // ours, and the error is read first because GlobalFree could overwrite it.
    if (!SetClipboardData(id, memory)) {
      const DWORD error = GetLastError();
      GlobalFree(memory);
      throw ClipboardError("the clipboard did not take the data (" + error_text(error) + ")");
    }
  }
};

// Window and message loop must share one thread, as messages go to the thread that created the
// window. Capturing `ready` by reference works because the constructor waits on the future before
// leaving.
Clipboard::Clipboard(std::chrono::milliseconds open_limit) : open_limit_(open_limit) {
  std::promise<HWND> ready;
  auto window = ready.get_future();
  thread_ = std::thread([this, &ready] {
    WNDCLASSW wc{};
    wc.lpfnWndProc = owner_proc;
    wc.hInstance = GetModuleHandleW(nullptr);
    wc.lpszClassName = L"VoxlarkClipboardOwner";
    RegisterClassW(&wc);  // fails harmlessly when an earlier instance registered it
    HWND hwnd = CreateWindowExW(0, wc.lpszClassName, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, wc.hInstance, nullptr);
    // Stored before set_value, so the id is visible to the constructing thread once the future is
    // ready; the destructor needs it to post WM_QUIT.
    thread_id_ = GetCurrentThreadId();
    ready.set_value(hwnd);
    if (!hwnd) return;
    MSG msg;
    while (GetMessageW(&msg, nullptr, 0, 0) > 0) DispatchMessageW(&msg);
    // A window can be destroyed only by the thread that created it, so this happens here and not
    // in the destructor.
    DestroyWindow(hwnd);
  });
  window_ = window.get();
  if (!window_) {
    thread_.join();
    throw ClipboardError("no window to own the clipboard (" + error_text(GetLastError()) + ")");
  }
}

Clipboard::~Clipboard() {
  // WM_QUIT makes GetMessageW return 0, which ends the loop and lets join() return.
  PostThreadMessageW(thread_id_, WM_QUIT, 0, 0);
  thread_.join();
}

std::optional<std::string> Clipboard::text() {
  Session session(window_, open_limit_);
  HANDLE data = GetClipboardData(CF_UNICODETEXT);
  if (!data) return std::nullopt;
  const auto bytes = global_bytes(data);
  std::wstring wide(reinterpret_cast<const wchar_t*>(bytes.data()), bytes.size() / sizeof(wchar_t));
  // The block carries a terminator and perhaps padding: "hi" arrives as at least 6 bytes, 3 units,
  // and is cut at index 2.
  if (auto nul = wide.find(L'\0'); nul != std::wstring::npos) wide.resize(nul);
  return narrow(wide);
}

void Clipboard::set_text(const std::string& utf8, bool transient) {
  // Converted before the clipboard is opened, so invalid text throws with the old content still in
  // place.
  const std::wstring wide = widen(utf8);
  if (wide.empty() && !utf8.empty()) throw ClipboardError("the text is not valid UTF-8");
  Session session(window_, open_limit_);
  Session::empty();
  // The format requires a terminating NUL, hence the extra unit: "hi" takes (2 + 1) * 2 = 6 bytes.
  Session::put(CF_UNICODETEXT, global_copy(wide.c_str(), (wide.size() + 1) * sizeof(wchar_t)));
  if (transient) {
    const DWORD zero = 0;
    for (const wchar_t* name : {EXCLUDE_FROM_MONITORS_FORMAT, CAN_INCLUDE_IN_HISTORY_FORMAT}) {
      if (UINT id = format_id(name)) Session::put(id, global_copy(&zero, sizeof zero));
    }
  }
}

ClipboardSnapshot Clipboard::snapshot(std::size_t max_bytes) {
  Session session(window_, open_limit_);
  ClipboardSnapshot copy;
  std::size_t total = 0;
  for (UINT id = EnumClipboardFormats(0); id != 0; id = EnumClipboardFormats(id)) {
    if (is_handle_format(id)) {
      ++copy.skipped;
      continue;
    }
    HANDLE data = GetClipboardData(id);
    if (!data) continue;  // offered but not rendered by its owner
    ClipboardFormat format{id, format_name(id), {}};
    if (id == CF_ENHMETAFILE) {
      auto* metafile = static_cast<HENHMETAFILE>(data);
      // The first call, without a buffer, only returns the size needed; the second fills the
      // buffer.
      format.bytes.resize(GetEnhMetaFileBits(metafile, 0, nullptr));
      GetEnhMetaFileBits(metafile, static_cast<UINT>(format.bytes.size()), format.bytes.data());
    } else {
      format.bytes = global_bytes(data);
    }
    total += format.bytes.size();
    copy.formats.push_back(std::move(format));
  }
  // The bound is applied after every format has been read, so it limits what is kept, not what is
  // copied on the way. A total equal to `max_bytes` still keeps everything.
  if (total > max_bytes) {
    std::erase_if(copy.formats, [](const ClipboardFormat& f) { return f.id != CF_UNICODETEXT; });
    copy.text_only = true;
  }
  return copy;
}

void Clipboard::restore(const ClipboardSnapshot& copy) {
  Session session(window_, open_limit_);
  Session::empty();
  for (const auto& format : copy.formats) {
    UINT id = format.id;
    // A registered id holds only for the current Windows session, so the name is registered again
    // to get the id valid now.
    if (!format.name.empty()) id = format_id(widen(format.name).c_str());
    if (id == 0) continue;
    if (id == CF_ENHMETAFILE) {
      HENHMETAFILE metafile = SetEnhMetaFileBits(static_cast<UINT>(format.bytes.size()), format.bytes.data());
      // The clipboard owns the metafile once it accepts it. A metafile that fails is dropped and
      // the rest still restored, whereas a failing put() throws.
      if (metafile && !SetClipboardData(id, metafile)) DeleteEnhMetaFile(metafile);
      continue;
    }
    Session::put(id, global_copy(format.bytes.data(), format.bytes.size()));
  }
}

std::vector<UINT> Clipboard::formats() {
  Session session(window_, open_limit_);
  std::vector<UINT> ids;
  for (UINT id = EnumClipboardFormats(0); id != 0; id = EnumClipboardFormats(id)) ids.push_back(id);
  return ids;
}

}  // namespace voxlark::platform::win32
