// SendInput key injection into the focused window of another process: the Ctrl+V chord
// pastes the clipboard, typed Unicode text arrives exactly, key-ups release held keys.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>

#include "platform/key_injector.h"
#include "base/win32/win32_text.h"
#include "win32_test_support.h"

namespace voxlark::platform {
namespace {

using test::HelperProcess;
using win32::narrow;
using win32::widen;

// The helper's window with a focused multi-line EDIT control.
class EditTarget {
 public:
  EditTarget() : process_({L"edit"}) {
    const auto line = process_.read_line();
    if (!line || std::sscanf(line->c_str(), "%llu %llu", &window_, &edit_) != 2) {
      ADD_FAILURE() << "the edit window did not start: " << line.value_or("(no output)");
      return;
    }
    // It is the foreground window once its thread has taken the focus.
    EXPECT_TRUE(test::wait_until([&] { return GetForegroundWindow() == window(); }))
        << "the helper's window never became the foreground window";
  }
  ~EditTarget() {
    if (window_) PostMessageW(window(), WM_CLOSE, 0, 0);
    process_.wait();
  }

  HWND window() const { return reinterpret_cast<HWND>(static_cast<std::uintptr_t>(window_)); }
  HWND edit() const { return reinterpret_cast<HWND>(static_cast<std::uintptr_t>(edit_)); }

  std::wstring text() const {
    DWORD_PTR length = 0;
    if (!SendMessageTimeoutW(edit(), WM_GETTEXTLENGTH, 0, 0, SMTO_ABORTIFHUNG, 5000, &length)) return L"(no answer)";
    std::wstring buffer(length + 1, L'\0');
    DWORD_PTR copied = 0;
    SendMessageTimeoutW(edit(), WM_GETTEXT, buffer.size(), reinterpret_cast<LPARAM>(buffer.data()), SMTO_ABORTIFHUNG,
                        5000, &copied);
    buffer.resize(copied);
    return buffer;
  }

  // Waits until the control holds `expected` (hang guard) and returns what it holds.
  std::wstring text_once(const std::wstring& expected) const {
    std::wstring seen;
    test::wait_until([&] { return (seen = text()) == expected; });
    return seen;
  }

 private:
  HelperProcess process_;
  unsigned long long window_ = 0;
  unsigned long long edit_ = 0;
};

void set_clipboard(const std::wstring& text) {
  ASSERT_TRUE(test::wait_until([] { return OpenClipboard(nullptr) != 0; }));
  EmptyClipboard();
  HGLOBAL memory = GlobalAlloc(GMEM_MOVEABLE, (text.size() + 1) * sizeof(wchar_t));
  std::memcpy(GlobalLock(memory), text.c_str(), (text.size() + 1) * sizeof(wchar_t));
  GlobalUnlock(memory);
  EXPECT_NE(SetClipboardData(CF_UNICODETEXT, memory), nullptr);
  CloseClipboard();
}

class KeyInjectorTest : public ::testing::Test {
 protected:
  void SetUp() override { test::send_keys({VK_CONTROL, VK_SHIFT, VK_MENU, 'V', VK_F9}, true); }
  std::unique_ptr<KeyInjector> injector_ = create_key_injector();
};

TEST_F(KeyInjectorTest, CtrlVChordPastesTheClipboardIntoAnotherProcess) {
  const std::wstring text = L"Pasted by Voxlark: 日本語 ✓";
  set_clipboard(text);
  EditTarget target;
  injector_->press_chord({InjectedKey::Ctrl, InjectedKey::V});
  EXPECT_EQ(narrow(target.text_once(text)), narrow(text));
  // The chord let go of both keys.
  EXPECT_FALSE(test::key_is_down(VK_CONTROL));
  EXPECT_FALSE(test::key_is_down('V'));
}

TEST_F(KeyInjectorTest, TypedUnicodeTextArrivesExactly) {
  EditTarget target;
  // Accents, Japanese, an emoji outside the BMP (two UTF-16 units), Tab and line ends.
  const std::string typed = "Grüße, café — 日本語のテキスト 😀\tend\nline two\r\nthree";
  injector_->type_text(typed);
  const std::wstring expected = widen("Grüße, café — 日本語のテキスト 😀\tend\r\nline two\r\nthree");
  EXPECT_EQ(narrow(target.text_once(expected)), narrow(expected));
}

TEST_F(KeyInjectorTest, KeyUpsReleaseHeldModifiers) {
  struct Case {
    InjectedKey key;
    WORD vk;
  };
  for (const Case& c : {Case{InjectedKey::Ctrl, VK_CONTROL}, Case{InjectedKey::Shift, VK_SHIFT},
                        Case{InjectedKey::Alt, VK_MENU}, Case{InjectedKey::V, 'V'}}) {
    ASSERT_EQ(test::send_keys({c.vk}, false), 1u);
    EXPECT_TRUE(test::wait_until([&] { return test::key_is_down(c.vk); })) << "vk " << c.vk << " not held";
    injector_->key_up(c.key);
    EXPECT_TRUE(test::wait_until([&] { return !test::key_is_down(c.vk); })) << "vk " << c.vk << " still held";
    // A key-up of a key that is not held is harmless.
    EXPECT_NO_THROW(injector_->key_up(c.key));
  }
}

// The key state a paste waits on: a modifier, or the hotkey's own key, pressed with
// SendInput counts as held until it is released; any other key does not.
TEST_F(KeyInjectorTest, KeysHeldSeesModifiersAndTheHotkeyKey) {
  EXPECT_EQ(injector_->keys_held(VK_SPACE), KeysHeld::No);
  struct Case {
    WORD vk;          // the key pressed
    unsigned hotkey;  // the hotkey's main key asked about
    KeysHeld held;
  };
  for (const Case& c : {Case{VK_CONTROL, VK_SPACE, KeysHeld::Yes}, Case{VK_SHIFT, 0, KeysHeld::Yes},
                        Case{VK_MENU, VK_SPACE, KeysHeld::Yes}, Case{VK_F9, VK_F9, KeysHeld::Yes},
                        Case{VK_F9, VK_SPACE, KeysHeld::No}}) {
    ASSERT_EQ(test::send_keys({c.vk}, false), 1u);
    ASSERT_TRUE(test::wait_until([&] { return test::key_is_down(c.vk); })) << "vk " << c.vk << " not held";
    EXPECT_EQ(injector_->keys_held(c.hotkey), c.held) << "vk " << c.vk << " asked with " << c.hotkey;
    ASSERT_EQ(test::send_keys({c.vk}, true), 1u);
    EXPECT_TRUE(test::wait_until([&] { return injector_->keys_held(c.hotkey) == KeysHeld::No; }))
        << "vk " << c.vk << " still counts as held after its release";
  }
}

// Keys must never go to one of Voxlark's own windows: the foreground window tells.
TEST_F(KeyInjectorTest, FocusIsOursOnlyWhileOneOfThisProcesssWindowsIsInFront) {
  {
    EditTarget target;  // another program in front
    EXPECT_FALSE(injector_->focus_is_ours());
  }
  HWND own = CreateWindowExW(0, L"STATIC", L"own", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 0, 0, 200, 100, nullptr,
                             nullptr, GetModuleHandleW(nullptr), nullptr);
  ASSERT_NE(own, nullptr);
  SetForegroundWindow(own);
  EXPECT_TRUE(test::wait_until([&] {
    MSG msg;
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&msg);
    return injector_->focus_is_ours();
  }));
  DestroyWindow(own);
}

TEST_F(KeyInjectorTest, TextThatIsNotUtf8IsRefused) {
  EXPECT_THROW(injector_->type_text("bad \xC3\x28 bytes"), KeyInjectionError);
  EXPECT_NO_THROW(injector_->type_text(""));
}

}  // namespace
}  // namespace voxlark::platform
