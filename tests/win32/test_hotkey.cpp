// RegisterHotKey with no window: WM_HOTKEY reaches the registering thread whoever sends the
// keys, once per press (Voxlark's own repeat filter where MOD_NOREPEAT is ignored), and a
// combination held elsewhere fails with 1409.
#include <gtest/gtest.h>

#include <algorithm>
#include <thread>

#include "platform/win32/hotkey_service_win32.h"
#include "base/win32/win32_text.h"
#include "win32_test_support.h"

namespace voxlark::platform::win32 {
namespace {

constexpr unsigned CONTROL = 0x0002;
constexpr unsigned NOREPEAT = 0x4000;
constexpr UINT MARKER = WM_APP + 7;

using test::HelperProcess;
using test::send_keys;

// The test's thread plays the GUI thread: it registers, pumps its queue and runs each
// WM_HOTKEY through the repeat filter, as the hotkey backend does.
class HotkeyTest : public ::testing::Test {
 protected:
  void SetUp() override {
    MSG msg;
    PeekMessageW(&msg, nullptr, WM_USER, WM_USER, PM_NOREMOVE);  // the thread's queue
    release_all();
  }

  void TearDown() override {
    // WORKAROUND: under Wine a registration can outlive its thread; always unregister here.
    for (int id : {1, 2, 3}) unregister_thread_hotkey(id);
    release_all();
  }

  static void release_all() { send_keys({VK_SPACE, VK_ESCAPE, VK_CONTROL}, true); }

  int register_key(int id, unsigned modifiers, unsigned vk) {
    const int error = register_thread_hotkey(id, modifiers, vk);
    if (error == 0) filter_.registered(id, vk);
    return error;
  }

  // Handles the queue until `done` holds or the (hang-guard) limit passes.
  bool pump_until(const std::function<bool()>& done, std::chrono::milliseconds limit = std::chrono::seconds(20)) {
    return test::wait_until(
        [&] {
          MSG msg;
          while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
            if (msg.message == MARKER) ++markers_;
            // What the hotkey backend does with each message of the GUI thread.
            if (const int id = hotkey_id_of(&msg); id >= 0) raw_.push_back(id);
            const HotkeyMessage read = read_hotkey_message(&msg, filter_);
            if (read.kind == HotkeyMessage::Kind::Pressed) presses_.push_back(read.id);
          }
          return done();
        },
        limit);
  }

  // Everything queued before this call has been handled.
  void drain() {
    const int target = markers_ + 1;
    PostThreadMessageW(GetCurrentThreadId(), MARKER, 0, 0);
    ASSERT_TRUE(pump_until([&] { return markers_ >= target; }));
  }

  // Waits for `count` presses in all, then handles whatever else the keys queued.
  void expect_presses(std::size_t count) {
    EXPECT_TRUE(pump_until([&] { return presses_.size() >= count; })) << "presses: " << presses_.size();
    drain();
    EXPECT_EQ(presses_.size(), count);
  }

  // The backend's release poll, run here once the keys are up.
  void keys_released() {
    drain();
    filter_.poll();
    EXPECT_FALSE(filter_.any_held());
    // WORKAROUND: Wine keeps a key's "up" state from GetAsyncKeyState for up to 50 ms when the
    // keys came from this process, so a press sent at once would read as up and its repeats
    // as fresh presses. No person presses again that fast; the test waits as long.
    Sleep(100);
  }

  static void in_thread(const std::function<void()>& work) { std::thread(work).join(); }

  RepeatFilter filter_;
  std::vector<int> raw_;
  std::vector<int> presses_;
  int markers_ = 0;
};

// Ctrl held, Space pressed and repeated twice as a held key does.
const std::vector<WORD> HELD_CTRL_SPACE = {VK_CONTROL, VK_SPACE, VK_SPACE, VK_SPACE};
const std::vector<WORD> RELEASE_CTRL_SPACE = {VK_SPACE, VK_CONTROL};

TEST_F(HotkeyTest, CtrlSpaceFromAnotherThreadArrivesOncePerPress) {
  ASSERT_EQ(register_key(1, CONTROL | NOREPEAT, VK_SPACE), 0);
  for (std::size_t press = 1; press <= 3; ++press) {
    in_thread([] { EXPECT_EQ(send_keys(HELD_CTRL_SPACE, false), HELD_CTRL_SPACE.size()); });
    expect_presses(press);
    in_thread([] { send_keys(RELEASE_CTRL_SPACE, true); });
    keys_released();
  }
  for (int id : presses_) EXPECT_EQ(id, 1);
}

TEST_F(HotkeyTest, CtrlSpaceFromAnotherProcessArrivesOncePerPress) {
  ASSERT_EQ(register_key(1, CONTROL | NOREPEAT, VK_SPACE), 0);
  for (std::size_t press = 1; press <= 2; ++press) {
    {
      HelperProcess keys({L"keys", L"down", L"0x11", L"0x20", L"0x20", L"0x20"});
      ASSERT_EQ(keys.read_line(), "sent 4");
      ASSERT_EQ(keys.wait(), 0);
    }
    expect_presses(press);
    HelperProcess up({L"keys", L"up", L"0x20", L"0x11"});
    ASSERT_EQ(up.wait(), 0);
    keys_released();
  }
  for (int id : presses_) EXPECT_EQ(id, 1);
}

TEST_F(HotkeyTest, WindowsItselfSendsOneMessagePerHeldPress) {
  if (test::is_wine()) GTEST_SKIP() << "known Wine difference: MOD_NOREPEAT is ignored";
  ASSERT_EQ(register_key(1, CONTROL | NOREPEAT, VK_SPACE), 0);
  in_thread([] { send_keys(HELD_CTRL_SPACE, false); });
  expect_presses(1);
  in_thread([] { send_keys(RELEASE_CTRL_SPACE, true); });
  keys_released();
  EXPECT_EQ(raw_.size(), 1u);
}

TEST_F(HotkeyTest, ASecondRegistrationOfTheCombinationFailsWith1409) {
  ASSERT_EQ(register_key(1, CONTROL | NOREPEAT, VK_SPACE), 0);
  // Another id of ours...
  EXPECT_EQ(register_thread_hotkey(3, CONTROL | NOREPEAT, VK_SPACE), 1409);
  // ...and another process.
  HelperProcess other({L"register-hotkey", L"0x4002", L"0x20"});
  EXPECT_EQ(other.read_line(), "1409");
  other.close_input();
  EXPECT_EQ(other.wait(), 0);
}

TEST_F(HotkeyTest, ACombinationHeldByAnotherProcessFailsWith1409UntilItsReleased) {
  HelperProcess holder({L"register-hotkey", L"0x4002", L"0x20"});
  ASSERT_EQ(holder.read_line(), "0");
  EXPECT_EQ(register_key(1, CONTROL | NOREPEAT, VK_SPACE), 1409);
  holder.close_input();
  ASSERT_EQ(holder.wait(), 0);
  EXPECT_EQ(register_key(1, CONTROL | NOREPEAT, VK_SPACE), 0);
}

TEST_F(HotkeyTest, EscapeRegistersAsId2AlongsideTheHotkey) {
  ASSERT_EQ(register_key(1, CONTROL | NOREPEAT, VK_SPACE), 0);
  ASSERT_EQ(register_key(2, NOREPEAT, VK_ESCAPE), 0);
  in_thread([] {
    send_keys({VK_ESCAPE, VK_ESCAPE}, false);  // pressed and repeated
  });
  expect_presses(1);
  in_thread([] { send_keys({VK_ESCAPE}, true); });
  keys_released();
  ASSERT_EQ(presses_.size(), 1u);
  EXPECT_EQ(presses_[0], 2);
}

TEST_F(HotkeyTest, OnlyTheHotkeyAndEscapeRegistrationsAreDispatched) {
  ASSERT_EQ(register_key(1, CONTROL | NOREPEAT, VK_SPACE), 0);
  ASSERT_EQ(register_key(2, NOREPEAT, VK_ESCAPE), 0);
  // A registration the service does not know (another part of the program, say).
  ASSERT_EQ(register_thread_hotkey(3, CONTROL | NOREPEAT, VK_F9), 0);
  in_thread([] { send_keys({VK_CONTROL, VK_F9}, false); });
  in_thread([] { send_keys({VK_F9, VK_CONTROL}, true); });
  in_thread([] { send_keys({VK_CONTROL, VK_SPACE}, false); });
  expect_presses(1);
  in_thread([] { send_keys(RELEASE_CTRL_SPACE, true); });
  keys_released();
  in_thread([] { send_keys({VK_ESCAPE}, false); });
  expect_presses(2);
  in_thread([] { send_keys({VK_ESCAPE}, true); });
  keys_released();
  EXPECT_EQ(presses_, (std::vector<int>{1, 2}));
  EXPECT_NE(std::find(raw_.begin(), raw_.end(), 3), raw_.end()) << "id 3 did arrive, and was ignored";
}

TEST_F(HotkeyTest, UnregisteringFreesTheCombination) {
  ASSERT_EQ(register_key(1, CONTROL | NOREPEAT, VK_SPACE), 0);
  EXPECT_EQ(unregister_thread_hotkey(1), 0);
  filter_.unregistered(1);
  EXPECT_EQ(unregister_thread_hotkey(1), 1419) << "no such registration any more";

  in_thread([] { send_keys(HELD_CTRL_SPACE, false); });
  in_thread([] { send_keys(RELEASE_CTRL_SPACE, true); });
  drain();
  EXPECT_TRUE(raw_.empty());

  HelperProcess other({L"register-hotkey", L"0x4002", L"0x20"});
  EXPECT_EQ(other.read_line(), "0");
  other.close_input();
  EXPECT_EQ(other.wait(), 0);
  EXPECT_EQ(register_key(1, CONTROL | NOREPEAT, VK_SPACE), 0) << "and ours again";
}

TEST(HotkeyMessageWin32, OtherMessagesAreNotHotkeys) {
  RepeatFilter filter;
  filter.registered(1, VK_SPACE);
  MSG msg{};
  msg.message = WM_KEYDOWN;
  msg.wParam = 1;
  EXPECT_EQ(read_hotkey_message(&msg, filter).kind, HotkeyMessage::Kind::NotHotkey);
  EXPECT_EQ(read_hotkey_message(nullptr, filter).kind, HotkeyMessage::Kind::NotHotkey);
}

TEST(HotkeyMessageWin32, OnlyWmHotkeyCarriesAnId) {
  MSG msg{};
  msg.message = WM_HOTKEY;
  msg.wParam = 2;
  EXPECT_EQ(hotkey_id_of(&msg), 2);
  msg.message = WM_KEYDOWN;
  EXPECT_EQ(hotkey_id_of(&msg), -1);
  EXPECT_EQ(hotkey_id_of(nullptr), -1);
}

TEST(RepeatFilterWin32, PressesWithTheKeyAlreadyUpAreAllFresh) {
  // With no key held, every message is a new press (nothing to suppress).
  send_keys({VK_F13}, true);
  RepeatFilter filter;
  filter.registered(5, VK_F13);
  EXPECT_TRUE(filter.accept(5));
  EXPECT_TRUE(filter.accept(5));
  EXPECT_FALSE(filter.any_held());
  EXPECT_TRUE(filter.accept(9)) << "an id the filter does not know";
}

}  // namespace
}  // namespace voxlark::platform::win32
