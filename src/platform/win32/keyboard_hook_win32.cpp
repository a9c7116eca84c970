// Global keyboard hook on Windows: a low-level keyboard hook (WH_KEYBOARD_LL) on a thread of
// its own that pumps messages all the time. Keys are never suppressed. Qt-free.
#include "platform/keyboard_hook.h"

#include <windows.h>

#include <atomic>
#include <set>
#include <string>
#include <thread>

namespace voxlark::platform {
namespace {

// Built by appending: GCC 12 warns falsely (-Wrestrict) about "literal" + std::string.
std::string numbered(const char* prefix, DWORD n) {
  std::string name(prefix);
  name += std::to_string(n);
  return name;
}

std::string key_name(DWORD vk) {
  if (vk >= 'A' && vk <= 'Z') return std::string(1, static_cast<char>('a' + (vk - 'A')));
  if (vk >= '0' && vk <= '9') return std::string(1, static_cast<char>(vk));
  if (vk >= VK_F1 && vk <= VK_F24) return numbered("f", vk - VK_F1 + 1);
  if (vk >= VK_NUMPAD0 && vk <= VK_NUMPAD9) return numbered("numpad", vk - VK_NUMPAD0);
  switch (vk) {
    // WORKAROUND: Wine reports an injected Ctrl as VK_CONTROL where Windows says VK_LCONTROL.
    case VK_CONTROL:
      return "ctrl";
    case VK_LCONTROL:
      return "left ctrl";
    case VK_RCONTROL:
      return "right ctrl";
    case VK_MENU:
      return "alt";
    case VK_LMENU:
      return "left alt";
    case VK_RMENU:
      return "right alt";
    case VK_SHIFT:
      return "shift";
    case VK_LSHIFT:
      return "left shift";
    case VK_RSHIFT:
      return "right shift";
    case VK_LWIN:
      return "left windows";
    case VK_RWIN:
      return "right windows";
    case VK_SPACE:
      return "space";
    case VK_RETURN:
      return "enter";
    case VK_TAB:
      return "tab";
    case VK_BACK:
      return "backspace";
    case VK_ESCAPE:
      return "escape";
    case VK_DELETE:
      return "delete";
    case VK_INSERT:
      return "insert";
    case VK_HOME:
      return "home";
    case VK_END:
      return "end";
    case VK_PRIOR:
      return "page up";
    case VK_NEXT:
      return "page down";
    case VK_UP:
      return "up";
    case VK_DOWN:
      return "down";
    case VK_LEFT:
      return "left";
    case VK_RIGHT:
      return "right";
    case VK_MULTIPLY:
      return "multiply";
    case VK_ADD:
      return "add";
    case VK_SUBTRACT:
      return "subtract";
    case VK_DECIMAL:
      return "decimal";
    case VK_DIVIDE:
      return "divide";
    case VK_SNAPSHOT:
      return "print screen";
    case VK_SCROLL:
      return "scroll lock";
    case VK_PAUSE:
      return "pause";
    case VK_CAPITAL:
      return "caps lock";
    case VK_NUMLOCK:
      return "num lock";
    case VK_APPS:
      return "apps";
    default:
      break;
  }
  // Punctuation keys are named by their character.
  const UINT ch = MapVirtualKeyW(vk, MAPVK_VK_TO_CHAR) & 0x7FFF;
  if (ch > 0x20 && ch < 0x7F) {
    char c = static_cast<char>(ch);
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return std::string(1, c);
  }
  return numbered("vk", vk);
}

class Win32KeyboardHook;
std::atomic<Win32KeyboardHook*> g_active{nullptr};

class Win32KeyboardHook final : public KeyboardHook {
 public:
  ~Win32KeyboardHook() override { stop(); }

  void on_key(DWORD vk, bool down) {
    // Auto-repeat sends further key-downs: report a key going down once.
    const bool changed = down ? held_.insert(vk).second : held_.erase(vk) > 0;
    if (changed) dispatch(key_name(vk), down);
  }

 protected:
  bool start(std::string& error) override {
    if (thread_.joinable()) {
      if (alive_) return true;  // left running by a stop from a listener: use it again
      thread_.join();
    }
    std::atomic<int> state{0};  // 0 starting, 1 running, -1 failed
    DWORD failure = 0;
    thread_ = std::thread([this, &state, &failure] {
      MSG msg;
      PeekMessageW(&msg, nullptr, WM_USER, WM_USER, PM_NOREMOVE);  // create the queue first
      thread_id_ = GetCurrentThreadId();
      g_active = this;
      HHOOK hook = SetWindowsHookExW(WH_KEYBOARD_LL, &Win32KeyboardHook::proc, GetModuleHandleW(nullptr), 0);
      if (!hook) {
        failure = GetLastError();
        g_active = nullptr;
        state = -1;
        return;
      }
      alive_ = true;
      state = 1;
      while (GetMessageW(&msg, nullptr, 0, 0) > 0) {
        TranslateMessage(&msg);
        DispatchMessageW(&msg);
      }
      UnhookWindowsHookEx(hook);
      g_active = nullptr;
      held_.clear();
      alive_ = false;
    });
    while (state == 0) std::this_thread::yield();
    if (state < 0) {
      thread_.join();
      error = "SetWindowsHookEx failed: error code " + std::to_string(failure);
      return false;
    }
    return true;
  }

  void stop() override {
    if (!thread_.joinable()) return;
    // From a listener the thread cannot join itself: it keeps running, delivering nothing
    // until the next start, and the destructor ends it.
    if (std::this_thread::get_id() == thread_.get_id()) return;
    PostThreadMessageW(thread_id_, WM_QUIT, 0, 0);
    thread_.join();
  }

 private:
  static LRESULT CALLBACK proc(int code, WPARAM wparam, LPARAM lparam) {
    if (code == HC_ACTION) {
      if (Win32KeyboardHook* self = g_active.load()) {
        const auto* info = reinterpret_cast<const KBDLLHOOKSTRUCT*>(lparam);
        const bool down = wparam == WM_KEYDOWN || wparam == WM_SYSKEYDOWN;
        const bool up = wparam == WM_KEYUP || wparam == WM_SYSKEYUP;
        if (down || up) self->on_key(info->vkCode, down);
      }
    }
    return CallNextHookEx(nullptr, code, wparam, lparam);
  }

  std::thread thread_;
  DWORD thread_id_ = 0;
  std::atomic<bool> alive_{false};
  std::set<DWORD> held_;
};

}  // namespace

std::shared_ptr<KeyboardHook> system_keyboard_hook() {
  static std::shared_ptr<KeyboardHook> hook = std::make_shared<Win32KeyboardHook>();
  return hook;
}

}  // namespace voxlark::platform
