// A Windows program the Win32 tests start as another process. The first argument picks what
// it does; results go to standard output as UTF-8 lines, flushed at once.
// A single "@file" argument stands for the arguments listed in that file.
//   echo-args ARGS...         prints "<arg>" per argument
//   exit CODE OUT ERR         writes OUT to stdout and ERR to stderr, exits with CODE
//   flood BYTES               writes BYTES bytes to stdout and to stderr, in turns
//   sleep MS                  sleeps, then prints "woke"
//   spawn-sleep MS            starts "sleep MS" as its own child, prints its id, sleeps MS
//   instance NAME             claims the single instance NAME, prints "only" or "another",
//                             then holds it until standard input ends
//   register-hotkey MOD VK    RegisterHotKey with no window; prints the error code (0 on
//                             success) and holds the registration until standard input ends
//   keys down|up VK...        SendInput key-downs or key-ups of the virtual-key codes
//   edit                      a window with a focused multi-line EDIT control; prints the
//                             window and control handles, then "text <hex of the UTF-8
//                             text>" after every change, runs until the window is closed
//   clipboard-get             prints "text <hex of the UTF-8 text>" or "no text"
//   clipboard-set TEXT        puts TEXT on the clipboard, prints "set"
//   clipboard-image           puts a 2x2 CF_DIB and a registered "Voxlark Test Format"
//                             on the clipboard, prints "set"
//   clipboard-hold            opens the clipboard, prints "holding", keeps it open until
//                             standard input ends
//   credential-get TARGET     CredReadW of the generic credential TARGET: prints
//                             "credential <hex of its secret>" or "none <error code>"
//   end-session EXE           sends the end of the session (WM_QUERYENDSESSION, then
//                             WM_ENDSESSION) to every top-level window of the processes
//                             whose program is EXE (a file name); prints "windows N"
//   interrupt                 watches Ctrl+C, prints "watching"; at Ctrl+C runs its clean-up
//                             (prints "clean-up") and exits 0; exits 4 when none comes
#include <fcntl.h>
#include <io.h>
#include <windows.h>
#include <wincred.h>

#include <cstdio>
#include <string>
#include <vector>

#include "platform/single_instance.h"
#include "platform/win32/clipboard_win32.h"
#include "platform/win32/console_interrupt_win32.h"
#include "base/win32/win32_text.h"
#include "../support/hex.h"

namespace {

using voxlark::platform::win32::narrow;

void out(const std::string& text) {
  std::fwrite(text.data(), 1, text.size(), stdout);
  std::fflush(stdout);
}

using voxlark::test::hex;

void err(const std::string& text) {
  std::fwrite(text.data(), 1, text.size(), stderr);
  std::fflush(stderr);
}

void wait_for_stdin_end() {
  char buffer[256];
  DWORD got = 0;
  while (ReadFile(GetStdHandle(STD_INPUT_HANDLE), buffer, sizeof buffer, &got, nullptr) && got > 0) {
  }
}

// Reads an argument file the way whisper-cli does: one argument per line, bytes passed through.
std::vector<std::wstring> read_argument_file(const std::wstring& path) {
  std::vector<std::wstring> result;
  FILE* f = _wfopen(path.c_str(), L"rb");
  if (!f) throw std::runtime_error("cannot open argument file " + narrow(path));
  std::string text;
  char buffer[4096];
  for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, f)) > 0;) text.append(buffer, n);
  std::fclose(f);
  std::size_t start = 0;
  for (std::size_t nl; (nl = text.find('\n', start)) != std::string::npos; start = nl + 1) {
    result.push_back(voxlark::platform::win32::widen(text.substr(start, nl - start)));
  }
  if (start < text.size()) result.push_back(voxlark::platform::win32::widen(text.substr(start)));
  return result;
}

LRESULT CALLBACK edit_window_proc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
  if (message == WM_DESTROY) {
    PostQuitMessage(0);
    return 0;
  }
  if (message == WM_SETFOCUS) {
    if (HWND edit = GetDlgItem(hwnd, 1)) SetFocus(edit);
    return 0;
  }
  if (message == WM_COMMAND && LOWORD(wparam) == 1 && HIWORD(wparam) == EN_CHANGE) {
    HWND edit = reinterpret_cast<HWND>(lparam);
    std::wstring text(static_cast<size_t>(GetWindowTextLengthW(edit)) + 1, L'\0');
    text.resize(static_cast<size_t>(GetWindowTextW(edit, text.data(), static_cast<int>(text.size()))));
    out("text " + hex(narrow(text)) + "\n");
    return 0;
  }
  return DefWindowProcW(hwnd, message, wparam, lparam);
}

int run_edit_window() {
  WNDCLASSW wc{};
  wc.lpfnWndProc = edit_window_proc;
  wc.hInstance = GetModuleHandleW(nullptr);
  wc.lpszClassName = L"VoxlarkTestEditWindow";
  RegisterClassW(&wc);
  HWND window = CreateWindowExW(WS_EX_TOPMOST, wc.lpszClassName, L"Voxlark test target", WS_OVERLAPPEDWINDOW, 50, 50,
                                500, 300, nullptr, nullptr, wc.hInstance, nullptr);
  HWND edit = CreateWindowExW(0, L"EDIT", L"", WS_CHILD | WS_VISIBLE | ES_MULTILINE | ES_WANTRETURN | ES_AUTOVSCROLL, 0,
                              0, 480, 260, window, reinterpret_cast<HMENU>(1), wc.hInstance, nullptr);
  if (!window || !edit) {
    out("error: " + std::to_string(GetLastError()) + "\n");
    return 1;
  }
  ShowWindow(window, SW_SHOW);
  UpdateWindow(window);
  SetForegroundWindow(window);
  SetFocus(edit);
  out(std::to_string(reinterpret_cast<std::uintptr_t>(window)) + " " +
      std::to_string(reinterpret_cast<std::uintptr_t>(edit)) + "\n");
  MSG msg;
  while (GetMessageW(&msg, nullptr, 0, 0) > 0) {
    TranslateMessage(&msg);
    DispatchMessageW(&msg);
  }
  return 0;
}

// The program file name of process `pid`, lower case ("" when it cannot be read).
std::wstring program_name(DWORD pid) {
  HANDLE process = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid);
  if (!process) return L"";
  wchar_t path[MAX_PATH] = {};
  DWORD size = MAX_PATH;
  const BOOL ok = QueryFullProcessImageNameW(process, 0, path, &size);
  CloseHandle(process);
  if (!ok) return L"";
  std::wstring name(path, size);
  name = name.substr(name.find_last_of(L"\\/") + 1);
  for (auto& c : name) c = static_cast<wchar_t>(towlower(c));
  return name;
}

int end_session(std::wstring exe) {
  for (auto& c : exe) c = static_cast<wchar_t>(towlower(c));
  struct Search {
    std::wstring exe;
    std::vector<HWND> windows;
  } search{exe, {}};
  EnumWindows(
      [](HWND hwnd, LPARAM data) -> BOOL {
        auto* s = reinterpret_cast<Search*>(data);
        DWORD pid = 0;
        GetWindowThreadProcessId(hwnd, &pid);
        if (program_name(pid) == s->exe) s->windows.push_back(hwnd);
        return TRUE;
      },
      reinterpret_cast<LPARAM>(&search));
  DWORD_PTR answer = 0;
  for (HWND w : search.windows) SendMessageTimeoutW(w, WM_QUERYENDSESSION, 0, 0, SMTO_ABORTIFHUNG, 5000, &answer);
  for (HWND w : search.windows) SendMessageTimeoutW(w, WM_ENDSESSION, TRUE, 0, SMTO_ABORTIFHUNG, 5000, &answer);
  out("windows " + std::to_string(search.windows.size()) + "\n");
  return 0;
}

int send_keys(bool up, const std::vector<std::wstring>& codes) {
  std::vector<INPUT> events;
  for (const auto& c : codes) {
    INPUT in{};
    in.type = INPUT_KEYBOARD;
    in.ki.wVk = static_cast<WORD>(std::stoul(c, nullptr, 0));
    in.ki.dwFlags = up ? KEYEVENTF_KEYUP : 0;
    events.push_back(in);
  }
  const UINT sent = SendInput(static_cast<UINT>(events.size()), events.data(), sizeof(INPUT));
  out("sent " + std::to_string(sent) + "\n");
  return sent == events.size() ? 0 : 1;
}

int spawn_sleep(const std::wstring& ms) {
  wchar_t self[MAX_PATH];
  GetModuleFileNameW(nullptr, self, MAX_PATH);
  std::wstring line = L"\"" + std::wstring(self) + L"\" sleep " + ms;
  STARTUPINFOW si{};
  si.cb = sizeof si;
  PROCESS_INFORMATION pi{};
  if (!CreateProcessW(self, line.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &si, &pi)) {
    out("error: " + std::to_string(GetLastError()) + "\n");
    return 1;
  }
  out(std::to_string(pi.dwProcessId) + "\n");
  CloseHandle(pi.hThread);
  CloseHandle(pi.hProcess);
  Sleep(static_cast<DWORD>(std::stoul(ms)));
  return 0;
}

// A 2x2 24-bit bitmap as CF_DIB, and a registered format beside it.
voxlark::platform::win32::ClipboardSnapshot test_image() {
  using voxlark::platform::win32::ClipboardFormat;
  BITMAPINFOHEADER header{};
  header.biSize = sizeof header;
  header.biWidth = 2;
  header.biHeight = 2;
  header.biPlanes = 1;
  header.biBitCount = 24;
  header.biCompression = BI_RGB;
  std::vector<unsigned char> dib(reinterpret_cast<unsigned char*>(&header),
                                 reinterpret_cast<unsigned char*>(&header) + sizeof header);
  const unsigned char pixels[16] = {0, 0, 255, 0, 255, 0, 0, 0, 255, 0, 0, 255, 255, 255, 0, 0};
  dib.insert(dib.end(), pixels, pixels + sizeof pixels);
  voxlark::platform::win32::ClipboardSnapshot image;
  image.formats.push_back(ClipboardFormat{CF_DIB, {}, dib});
  image.formats.push_back(ClipboardFormat{0, "Voxlark Test Format", {1, 2, 3, 4, 5}});
  return image;
}

int run_interrupt() {
  HANDLE interrupted = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  SetConsoleCtrlHandler(nullptr, FALSE);  // Ctrl+C on, whatever the parent left
  voxlark::platform::win32::watch_console_interrupt([interrupted] { SetEvent(interrupted); });
  out("watching\n");
  if (WaitForSingleObject(interrupted, 20000) != WAIT_OBJECT_0) return 4;
  out("clean-up\n");
  return 0;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  std::vector<std::wstring> args(argv + 1, argv + argc);
  if (args.empty()) {
    err("usage: voxlark_test_helper MODE ...\n");
    return 2;
  }
  // Bytes as written: no CR added before LF.
  _setmode(_fileno(stdout), _O_BINARY);
  _setmode(_fileno(stderr), _O_BINARY);
  bool from_file = false;
  try {
    if (args.size() == 1 && args[0].size() > 1 && args[0][0] == L'@') {
      args = read_argument_file(args[0].substr(1));
      from_file = true;
    }
  } catch (const std::exception& e) {
    err(std::string("error: ") + e.what() + "\n");
    return 3;
  }
  if (args.empty()) return 2;
  const std::wstring mode = args[0];
  args.erase(args.begin());
  try {
    if (mode == L"echo-args") {
      for (const auto& a : args) out("<" + narrow(a) + ">\n");
      err("arguments: " + std::to_string(args.size()) + (from_file ? " from a file\n" : "\n"));
      return 0;
    }
    if (mode == L"exit" && args.size() == 3) {
      out(narrow(args[1]));
      err(narrow(args[2]));
      return std::stoi(args[0]);
    }
    if (mode == L"flood" && args.size() == 1) {
      const std::string chunk(1000, 'x');
      for (unsigned long n = std::stoul(args[0]); n >= chunk.size(); n -= chunk.size()) {
        out(chunk);
        err(chunk);
      }
      return 0;
    }
    if (mode == L"sleep" && args.size() == 1) {
      Sleep(static_cast<DWORD>(std::stoul(args[0])));
      out("woke\n");
      return 0;
    }
    if (mode == L"spawn-sleep" && args.size() == 1) return spawn_sleep(args[0]);
    if (mode == L"instance" && args.size() == 1) {
      out(voxlark::platform::claim_single_instance(narrow(args[0])) ? "only\n" : "another\n");
      wait_for_stdin_end();
      return 0;
    }
    if (mode == L"register-hotkey" && args.size() == 2) {
      const BOOL ok = RegisterHotKey(nullptr, 1, std::stoul(args[0], nullptr, 0), std::stoul(args[1], nullptr, 0));
      out(std::to_string(ok ? 0 : GetLastError()) + "\n");
      wait_for_stdin_end();
      if (ok) UnregisterHotKey(nullptr, 1);
      return 0;
    }
    if (mode == L"keys" && !args.empty()) {
      const bool up = args[0] == L"up";
      return send_keys(up, std::vector<std::wstring>(args.begin() + 1, args.end()));
    }
    if (mode == L"edit") return run_edit_window();
    if (mode == L"clipboard-get") {
      voxlark::platform::win32::Clipboard clipboard;
      const auto text = clipboard.text();
      out(text ? "text " + hex(*text) + "\n" : "no text\n");
      return 0;
    }
    if (mode == L"clipboard-set" && args.size() == 1) {
      voxlark::platform::win32::Clipboard clipboard;
      clipboard.set_text(narrow(args[0]), false);
      out("set\n");
      return 0;
    }
    if (mode == L"clipboard-image") {
      voxlark::platform::win32::Clipboard clipboard;
      clipboard.restore(test_image());
      out("set\n");
      return 0;
    }
    if (mode == L"clipboard-hold") {
      if (!OpenClipboard(nullptr)) {
        out("error: " + std::to_string(GetLastError()) + "\n");
        return 1;
      }
      out("holding\n");
      wait_for_stdin_end();
      CloseClipboard();
      return 0;
    }
    if (mode == L"interrupt") return run_interrupt();
    if (mode == L"end-session" && args.size() == 1) return end_session(args[0]);
    if (mode == L"credential-get" && args.size() == 1) {
      PCREDENTIALW credential = nullptr;
      if (!CredReadW(args[0].c_str(), CRED_TYPE_GENERIC, 0, &credential)) {
        out("none " + std::to_string(GetLastError()) + "\n");
        return 0;
      }
      const std::string secret(reinterpret_cast<const char*>(credential->CredentialBlob),
                               credential->CredentialBlobSize);
      CredFree(credential);
      out("credential " + hex(secret) + "\n");
      return 0;
    }
  } catch (const std::exception& e) {
    err(std::string("error: ") + e.what() + "\n");
    return 3;
  }
  err("unknown mode or arguments\n");
  return 2;
}
