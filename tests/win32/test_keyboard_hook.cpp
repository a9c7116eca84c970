// The low-level keyboard hook (WH_KEYBOARD_LL) on its own thread: key names, press and
// release, delivery off the caller's thread, and a thread that keeps pumping.
#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <set>

#include "platform/keyboard_hook.h"
#include "win32_test_support.h"

namespace voxlark::platform {
namespace {

using test::send_keys;

// Sends real key input and checks what the shared keyboard hook reports about it. Events travel
// from send_keys through the system to the hook's thread, which runs the Recorder's callback; the
// test thread blocks in wait_for until enough have arrived. Each event carries the id of the
// thread that delivered it, so the tests can tell the hook's thread from their own. A listener
// must be removed before its Recorder goes away.
struct Event {
  std::string name;
  bool down;
  DWORD thread;
};

class Recorder {
 public:
  KeyboardHook::KeyCallback callback() {
    // The lambda holds a bare pointer to this Recorder and runs on the hook's thread, so the mutex
    // guards every access to the events.
    return [this](const std::string& name, bool down) {
      std::lock_guard lock(mutex_);
      events_.push_back({name, down, GetCurrentThreadId()});
      changed_.notify_all();
    };
  }
  // The events once there are at least `count` (hang guard: 20 s).
  std::vector<Event> wait_for(std::size_t count) {
    std::unique_lock lock(mutex_);
    // On a timeout this falls through and returns the events seen so far, so callers check the
    // size before indexing.
    changed_.wait_for(lock, std::chrono::seconds(20), [&] { return events_.size() >= count; });
    return events_;
  }
  void clear() {
    std::lock_guard lock(mutex_);
    events_.clear();
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<Event> events_;
};

class KeyboardHookTest : public ::testing::Test {
 protected:
  void SetUp() override {
    hook_ = system_keyboard_hook();
    handle_ = hook_->add_listener(recorder_.callback());
    ASSERT_GT(handle_, 0) << hook_->last_error();
  }
  void TearDown() override {
    // The handle stays 0 if SetUp never reached add_listener. Removal has to happen here, since
    // recorder_ is destroyed before hook_.
    if (handle_ > 0) hook_->remove_listener(handle_);
  }

  // Presses and releases `vk`; the names the hook reported for the press and the release.
  std::pair<Event, Event> tap(WORD vk) {
    // Drops earlier events, so that the first two recorded afterwards are this key's press and
    // release.
    recorder_.clear();
    EXPECT_EQ(send_keys({vk}, false), 1u);
    EXPECT_EQ(send_keys({vk}, true), 1u);
    const auto events = recorder_.wait_for(2);
    if (events.size() < 2) {
      ADD_FAILURE() << "no press and release seen for vk " << vk;
      return {};
    }
    // Relies on arrival order: the press is first, the release second.
    return {events[0], events[1]};
  }

  std::shared_ptr<KeyboardHook> hook_;
  Recorder recorder_;
  int handle_ = 0;
};

TEST_F(KeyboardHookTest, NamesPressesAndReleases) {
  struct Case {
    WORD vk;
    std::set<std::string> names;  // what Windows reports (and Wine, where it differs)
  };
  // The sided and the generic codes are both listed, because a generic code such as VK_SHIFT is
  // expected to come back as the left key.
  const std::vector<Case> cases = {
      {VK_LCONTROL, {"left ctrl"}},
      // WORKAROUND: Wine reports an injected generic Ctrl as VK_CONTROL, Windows as VK_LCONTROL.
      {VK_CONTROL, test::is_wine() ? std::set<std::string>{"left ctrl", "ctrl"} : std::set<std::string>{"left ctrl"}},
      {VK_RCONTROL, {"right ctrl"}},
      {VK_LMENU, {"left alt"}},
      {VK_MENU, test::is_wine() ? std::set<std::string>{"left alt", "alt"} : std::set<std::string>{"left alt"}},
      {VK_LSHIFT, {"left shift"}},
      {VK_SHIFT, test::is_wine() ? std::set<std::string>{"left shift", "shift"} : std::set<std::string>{"left shift"}},
      {VK_RSHIFT, {"right shift"}},
      {VK_LWIN, {"left windows"}},
      {VK_SPACE, {"space"}},
      {'A', {"a"}},
      {'Z', {"z"}},
      {'7', {"7"}},
      {VK_F1, {"f1"}},
      {VK_F5, {"f5"}},
      {VK_F12, {"f12"}},
      {VK_PRIOR, {"page up"}},
      {VK_NEXT, {"page down"}},
      {VK_ESCAPE, {"escape"}},
      {VK_RETURN, {"enter"}},
      {VK_NUMPAD7, {"numpad7"}},
  };
  for (const Case& c : cases) {
    const auto [press, release] = tap(c.vk);
    EXPECT_TRUE(c.names.count(press.name)) << "vk " << c.vk << " reported as \"" << press.name << "\"";
    EXPECT_TRUE(press.down) << press.name;
    // Where two names are allowed, the release must still use the one its press had.
    EXPECT_EQ(release.name, press.name);
    EXPECT_FALSE(release.down) << release.name;
  }
}

TEST_F(KeyboardHookTest, ListenersRunOnTheHooksThreadAndItKeepsPumping) {
  const auto [first, unused] = tap('Q');
  EXPECT_EQ(first.name, "q");
  EXPECT_NE(first.thread, GetCurrentThreadId());
  // The hook thread keeps serving: a long burst, then more keys after the caller was busy.
  recorder_.clear();
  // Each press is released before the next, so none counts as a repeat: 50 rounds give 100 events.
  for (int i = 0; i < 50; ++i) {
    send_keys({'B'}, false);
    send_keys({'B'}, true);
  }
  EXPECT_EQ(recorder_.wait_for(100).size(), 100u);
  Sleep(300);
  const auto [later, later_up] = tap(VK_F7);
  EXPECT_EQ(later.name, "f7");
  // The same id as before the burst and the pause shows that one thread served throughout.
  EXPECT_EQ(later.thread, first.thread);
}

TEST_F(KeyboardHookTest, HeldKeysRepeatingAreReportedDownOnce) {
  recorder_.clear();
  // Three downs and one up go in, and two events are expected. If repeats were passed on, the
  // second event would be another press and the check that it is a release would fail.
  send_keys({'R', 'R', 'R'}, false);
  send_keys({'R'}, true);
  const auto events = recorder_.wait_for(2);
  ASSERT_GE(events.size(), 2u);
  EXPECT_TRUE(events[0].down);
  EXPECT_FALSE(events[1].down);
  EXPECT_EQ(recorder_.wait_for(2).size(), 2u);
}

TEST_F(KeyboardHookTest, BoundKeyFiresOnItsPressOnlyAndUnbindStopsIt) {
  std::mutex mutex;
  std::condition_variable fired_cv;
  int fired = 0;
  ASSERT_TRUE(hook_
                  ->bind_key("escape",
                             [&] {
                               // The callback uses the test's local variables by reference, so the
                               // key must be unbound before they go out of scope.
                               std::lock_guard lock(mutex);
                               ++fired;
                               fired_cv.notify_all();
                             })
                  .ok());
  tap(VK_ESCAPE);
  // A different key must not fire the binding, so the count stays at 1 after both taps.
  tap('E');
  {
    std::unique_lock lock(mutex);
    // The tap only waits for the recorder, and the binding's callback may run later than that, so
    // its count needs a wait of its own.
    fired_cv.wait_for(lock, std::chrono::seconds(20), [&] { return fired >= 1; });
    EXPECT_EQ(fired, 1);
  }
  ASSERT_TRUE(hook_->unbind_key("escape").ok());
  tap(VK_ESCAPE);  // the recorder still sees it, the binding no more
  std::lock_guard lock(mutex);
  EXPECT_EQ(fired, 1);
}

TEST(KeyboardHookRestartWin32, TheHookStopsWithItsLastListenerAndStartsAgain) {
  auto hook = system_keyboard_hook();
  // Removing the only listener ends each round, so the next add_listener has to bring the hook
  // back on the same object.
  for (int round = 0; round < 3; ++round) {
    Recorder recorder;
    const int handle = hook->add_listener(recorder.callback());
    ASSERT_GT(handle, 0) << hook->last_error();
    send_keys({'K'}, false);
    send_keys({'K'}, true);
    const auto events = recorder.wait_for(2);
    ASSERT_EQ(events.size(), 2u) << "round " << round;
    EXPECT_EQ(events[0].name, "k");
    EXPECT_TRUE(hook->remove_listener(handle));
  }
  // A handle that was not given out is refused with false.
  EXPECT_FALSE(hook->remove_listener(12345));
}

}  // namespace
}  // namespace voxlark::platform
