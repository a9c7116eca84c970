// The hotkey manager, the X11 grab backend and the XInput2 keyboard hook against a real X
// server, with keys pressed by xdotool (XTest) and a second X client holding grabs.
#include <atomic>
#include <mutex>
#include <sstream>
#include <thread>

#include <QAbstractNativeEventFilter>
#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QProcess>
#include <QWidget>

#include <gtest/gtest.h>
#include <xcb/xcb.h>

#include "base/json.h"
#include "hotkey/hotkey_manager.h"
#include "platform/keyboard_hook.h"
#include "support/log_capture.h"

namespace voxlark {
namespace {

// Keeps Qt's event loop turning until `done` holds or 15 seconds have passed. The last call
// decides the result, so a condition met right at the deadline still counts.
template <typename Pred>
bool spin_until(Pred done) {
  QDeadlineTimer deadline(15000);
  while (!done() && !deadline.hasExpired()) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
  return done();
}

// Returns once xdotool has exited, which means the keys were sent, not that this process has
// handled them. Checks on counters therefore need spin_until() or flush_with_escape() first.
void xdotool(const QStringList& args) {
  ASSERT_EQ(QProcess::execute("xdotool", args), 0) << args.join(' ').toStdString();
}

// Another X client holding a grab for as long as it lives.
class GrabHolder {
 public:
  // Blocks until the helper has printed its line, so the outcome of the grab is settled when the
  // constructor returns. If the helper fails to start or stays silent, the answer is empty and the
  // callers' comparison fails.
  GrabHolder(uint16_t x_modifiers, unsigned keysym) {
    process_.start(X11_GRAB_HOLDER, {QString::number(x_modifiers), QString::number(keysym)});
    process_.waitForStarted(10000);
    process_.waitForReadyRead(10000);
    answer_ = process_.readLine().trimmed().toStdString();
  }
  // Closing the helper's input tells it to finish. Waiting for its exit matters, because the X
  // server drops a client's grabs when its connection closes and the next step may need the
  // combination free.
  ~GrabHolder() {
    process_.closeWriteChannel();
    if (!process_.waitForFinished(10000)) process_.kill();
  }
  const std::string& answer() const { return answer_; }

 private:
  QProcess process_;
  std::string answer_;
};

// Counts the key presses Qt's connection receives (auto-repeats included), ahead of the
// manager's filter.
class PressCounter : public QAbstractNativeEventFilter {
 public:
  bool nativeEventFilter(const QByteArray& type, void* message, qintptr*) override {
    // The message may be read as an xcb event only for this type name, so the check has to come
    // before the cast.
    if (type != "xcb_generic_event_t") return false;
    const auto* event = static_cast<const xcb_generic_event_t*>(message);
    // The top bit of the response type marks events made with SendEvent; masking it off counts
    // both kinds alike.
    if ((event->response_type & ~0x80) == XCB_KEY_PRESS) ++presses;
    // Returning false passes the event on, so counting does not take it away from the manager's
    // filter.
    return false;
  }
  int presses = 0;
};

// The helper takes X11 modifier masks, which are not the MOD_ flags that the hotkey backend is
// given.
constexpr uint16_t X_CONTROL = XCB_MOD_MASK_CONTROL;
constexpr unsigned KEYSYM_SPACE = 0x20;

class HotkeysX11 : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(QGuiApplication::platformName(), "xcb") << "needs an X server: run under tests/support/run-with-env";
  }
  // The manager goes first, while the counters and the status list its callbacks write to still
  // exist. Left to member destruction, those would be gone before it, as they are declared after
  // it.
  void TearDown() override {
    if (manager_) manager_->unregister_all();
    manager_.reset();
  }

  HotkeyManager& make(const std::string& text = "ctrl+space") {
    manager_ = std::make_unique<HotkeyManager>(
        text, [this] { ++presses_; }, [this] { ++escapes_; });
    // Connected only after construction, so a status reported by the constructor is not recorded.
    // `statuses_` holds just what later calls such as update_hotkey() emit.
    QObject::connect(manager_.get(), &HotkeyManager::hotkey_status_changed,
                     [this](bool ok) { statuses_.push_back(ok); });
    return *manager_;
  }

  // Presses Escape (registered as id 2 for the occasion) and waits for it: X delivers events
  // in order, so every earlier press has been handled once it arrives.
  void flush_with_escape() {
    // Remembers whether the test had registered Escape itself, so that the helper leaves that
    // registration as it found it.
    const bool had = manager_->get_status()["escape_registered_api"].get<bool>();
    ASSERT_TRUE(manager_->register_escape_hotkey_api());
    const int before = escapes_;
    xdotool({"key", "Escape"});
    // Each call raises `escapes_` by one, which a test that also counts Escape presses must allow
    // for.
    ASSERT_TRUE(spin_until([&] { return escapes_ == before + 1; }));
    if (!had) {
      ASSERT_TRUE(manager_->unregister_escape_hotkey_api());
    }
  }

  bool logged(const std::string& line) {
    return log_.dump_contains(line);
  }

  test::LogCapture log_;
  std::unique_ptr<HotkeyManager> manager_;
  int presses_ = 0;
  int escapes_ = 0;
  std::vector<bool> statuses_;
};

TEST_F(HotkeysX11, EachPressArrivesOnce) {
  auto& m = make();
  ASSERT_TRUE(m.is_registered());
  xdotool({"key", "ctrl+space"});
  ASSERT_TRUE(spin_until([&] { return presses_ == 1; }));
  xdotool({"key", "ctrl+space", "ctrl+space"});
  ASSERT_TRUE(spin_until([&] { return presses_ == 3; }));
  // Waiting for a count of 3 would not notice a fourth press still on its way; the flush brings in
  // any such press before the final comparison.
  flush_with_escape();
  EXPECT_EQ(presses_, 3);
  EXPECT_EQ(m.get_status()["hotkey_count"], 3);
}

TEST_F(HotkeysX11, OtherModifiersDoNotFire) {
  make();
  // A superset of the modifiers, none at all and a different one: the grab has to match exactly.
  xdotool({"key", "ctrl+shift+space", "space", "alt+space"});
  flush_with_escape();
  EXPECT_EQ(presses_, 0);
}

TEST_F(HotkeysX11, FiresWithNumLockAndCapsLockOn) {
  make();
  xdotool({"key", "Num_Lock", "Caps_Lock"});
  xdotool({"key", "ctrl+space"});
  const bool arrived = spin_until([&] { return presses_ == 1; });
  // The locks are toggled back before the result is checked, because their state lives in the X
  // server and would carry over into the following tests.
  xdotool({"key", "Num_Lock", "Caps_Lock"});
  EXPECT_TRUE(arrived);
}

TEST_F(HotkeysX11, HeldKeyGivesOnePress) {
  make();
  PressCounter counter;  // installed last, so it sees every press before the manager's filter
  qApp->installNativeEventFilter(&counter);
  // The key is held until the server auto-repeats it; then the event loop is busy (as it is
  // while a dictation is processed) when the person lets go, so the repeats that came during
  // the busy spell are handled after the release. Another round when no repeat came in the
  // spell on a loaded server.
  bool repeated = true;
  bool repeats_behind_release = false;
  for (int round = 0; round < 5 && repeated && !repeats_behind_release; ++round) {
    counter.presses = 0;
    xdotool({"keydown", "ctrl+space"});
    // Three presses mean the original one and at least two auto-repeats, so the server is known to
    // be repeating before the busy spell starts.
    repeated = spin_until([&] { return counter.presses >= 3; });
    const int seen = counter.presses;
    // Sleeping keeps this thread out of the event loop, so events that arrive meanwhile wait in
    // the queue until the flush below.
    std::this_thread::sleep_for(std::chrono::milliseconds(400));  // the busy spell
    xdotool({"keyup", "space", "ctrl"});
    flush_with_escape();
    repeats_behind_release = counter.presses > seen;
    // Each round adds exactly one press however many repeats came: 1 after round 0, 2 after round
    // 1.
    EXPECT_EQ(presses_, 1 + round) << "a held key counted more than once";
  }
  qApp->removeNativeEventFilter(&counter);
  ASSERT_TRUE(repeated) << "the X server did not auto-repeat the held key";
  EXPECT_TRUE(repeats_behind_release) << "no repeat came while the loop was busy";
  // A fresh press after the release counts again.
  const int before = presses_;
  xdotool({"key", "ctrl+space"});
  EXPECT_TRUE(spin_until([&] { return presses_ == before + 1; }));
}

TEST_F(HotkeysX11, ComboGrabbedByAnotherClientGives1409) {
  // The other client must hold the combination before the manager is built, since the constructor
  // already tries to register it.
  GrabHolder holder(X_CONTROL, KEYSYM_SPACE);
  ASSERT_EQ(holder.answer(), "grabbed");
  auto& m = make();
  EXPECT_FALSE(m.is_registered());
  EXPECT_TRUE(logged("RegisterHotKey failed: error code 1409"));
  EXPECT_TRUE(logged("Hotkey 'ctrl+space' is already registered by another application"));
  const Json status = m.get_status();
  EXPECT_FALSE(status["registered"].get<bool>());
  // A refused combination does not stop the manager: it stays alive but unregistered.
  EXPECT_TRUE(status["listener_alive"].get<bool>());
  EXPECT_FALSE(m._do_full_refresh());
  // The single false comes from the refresh, as the constructor's failure happened before the
  // signal was connected.
  EXPECT_EQ(statuses_, std::vector<bool>{false});
}

TEST_F(HotkeysX11, UpdateToAGrabbedComboRollsBack) {
  GrabHolder holder(X_CONTROL, KEYSYM_SPACE);
  ASSERT_EQ(holder.answer(), "grabbed");
  auto& m = make("alt+f9");
  ASSERT_TRUE(m.is_registered());
  EXPECT_FALSE(m.update_hotkey("ctrl+space"));
  // The false belongs to the refused new combination and the true to the old one being registered
  // again.
  EXPECT_EQ(statuses_, (std::vector<bool>{false, true}));
  EXPECT_EQ(m.shortcut_key(), "alt+f9");
  // A real key press shows that the old grab works again, which the stored name alone would not
  // prove.
  xdotool({"key", "alt+F9"});
  EXPECT_TRUE(spin_until([&] { return presses_ == 1; }));
}

TEST_F(HotkeysX11, UpdateMovesTheGrab) {
  auto& m = make();
  ASSERT_TRUE(m.update_hotkey("ctrl+alt+page up"));
  {
    // The holder is confined to this block so that its own grab on ctrl+space is gone before the
    // keys are sent below.
    GrabHolder holder(X_CONTROL, KEYSYM_SPACE);
    EXPECT_EQ(holder.answer(), "grabbed") << "the old combination was released";
  }
  // "Prior" is the X name of the page up key. The old combination is sent first, so it would have
  // been counted before the new one.
  xdotool({"key", "ctrl+space", "ctrl+alt+Prior"});
  ASSERT_TRUE(spin_until([&] { return presses_ == 1; }));
  flush_with_escape();
  EXPECT_EQ(presses_, 1);
}

TEST_F(HotkeysX11, SuspendSilencesUntilResume) {
  auto& m = make();
  m.suspend();
  xdotool({"key", "ctrl+space"});
  // The flush works here because Escape can be registered and delivered even while the main hotkey
  // is suspended.
  flush_with_escape();
  EXPECT_EQ(presses_, 0);
  m.resume();
  xdotool({"key", "ctrl+space"});
  EXPECT_TRUE(spin_until([&] { return presses_ == 1; }));
}

TEST_F(HotkeysX11, EscapeArrivesOnlyWhileRegistered) {
  auto& m = make();
  ASSERT_TRUE(m.register_escape_hotkey_api());
  xdotool({"key", "Escape"});
  ASSERT_TRUE(spin_until([&] { return escapes_ == 1; }));
  ASSERT_TRUE(m.unregister_escape_hotkey_api());
  // The main hotkey serves as the marker: X delivers in order, so once it arrives, an Escape still
  // grabbed would already have been counted.
  xdotool({"key", "Escape", "ctrl+space"});
  ASSERT_TRUE(spin_until([&] { return presses_ == 1; }));
  EXPECT_EQ(escapes_, 1);
}

TEST_F(HotkeysX11, EveryKeyNameCanBeGrabbed) {
  auto backend = platform::create_hotkey_backend();
  // The same id is used for each key, so every round has to release its grab before the next can
  // register.
  for (const auto& [name, vk] : VK_CODES) {
    SCOPED_TRACE(name);
    EXPECT_EQ(backend->register_hotkey(7, MOD_CONTROL | MOD_ALT | MOD_NOREPEAT, vk), platform::ERROR_SUCCESS);
    EXPECT_EQ(backend->unregister_hotkey(7), platform::ERROR_SUCCESS);
  }
  // The loop released the id, so another release must report that nothing is registered under it.
  EXPECT_EQ(backend->unregister_hotkey(7), platform::ERROR_HOTKEY_NOT_REGISTERED);
  EXPECT_EQ(backend->register_hotkey(7, MOD_CONTROL, 0xFF), platform::ERROR_INVALID_PARAMETER) << "no such key";
}

// A window of ours with keyboard focus, standing in for the focused application.
class KeyWindow : public QWidget {
 public:
  // Key codes in order of arrival. A key taken by a grab does not show up here, which is what the
  // test below relies on.
  std::vector<int> keys;

 protected:
  void keyPressEvent(QKeyEvent* event) override { keys.push_back(event->key()); }
};

TEST_F(HotkeysX11, RegisteredEscapeDoesNotReachTheFocusedWindow) {
  auto& m = make();
  KeyWindow window;
  window.resize(200, 100);
  window.show();
  window.activateWindow();
  // Keys go to the focused window, so sending them before it is active would lose them.
  ASSERT_TRUE(spin_until([&] { return window.isActiveWindow(); }));
  // A trial key proves that input really reaches the window; without it, a missing Escape later on
  // would prove nothing.
  xdotool({"key", "x"});
  ASSERT_TRUE(spin_until([&] { return !window.keys.empty(); }));
  window.keys.clear();

  ASSERT_TRUE(m.register_escape_hotkey_api());
  // The x follows Escape, so when the window has received it, an Escape meant for the window would
  // be in the list before it.
  xdotool({"key", "Escape", "x"});
  ASSERT_TRUE(spin_until([&] { return escapes_ == 1 && !window.keys.empty(); }));
  EXPECT_EQ(window.keys, std::vector<int>{Qt::Key_X});

  window.keys.clear();
  ASSERT_TRUE(m.unregister_escape_hotkey_api());
  xdotool({"key", "Escape"});
  ASSERT_TRUE(spin_until([&] { return !window.keys.empty(); }));
  EXPECT_EQ(window.keys, std::vector<int>{Qt::Key_Escape});
  EXPECT_EQ(escapes_, 1);
}

TEST_F(HotkeysX11, UnregisterAllLeavesNoGrabBehind) {
  auto& m = make();
  ASSERT_TRUE(m.register_escape_hotkey_api());
  {
    // A second client being refused shows that the manager's grab exists on the server, so the
    // "grabbed" answers after unregister_all() mean a real release.
    GrabHolder busy(X_CONTROL, KEYSYM_SPACE);
    EXPECT_EQ(busy.answer(), "busy");
  }
  m.unregister_all();
  GrabHolder main_key(X_CONTROL, KEYSYM_SPACE);
  EXPECT_EQ(main_key.answer(), "grabbed");
  // Modifier mask 0 and the keysym of Escape, matching the plain key that the manager had
  // registered.
  GrabHolder escape(0, 0xff1b);
  EXPECT_EQ(escape.answer(), "grabbed");
}

// Records what the system keyboard hook reports.
struct HookRecorder {
  HookRecorder() {
    handle = platform::system_keyboard_hook()->add_listener([this](const std::string& name, bool down) {
      // The hook calls listeners from its own thread while the test reads from another, so each
      // access to `events` takes the lock.
      std::lock_guard lock(mutex);
      events.push_back((down ? "+" : "-") + name);
    });
  }
  ~HookRecorder() {
    // The listener captures `this`, so it has to be removed while the mutex and the list still
    // exist. A handle of 0 means there is nothing to remove.
    if (handle) platform::system_keyboard_hook()->remove_listener(handle);
  }
  // Returns a copy made under the lock, so the caller can compare it while further events come in.
  std::vector<std::string> snapshot() {
    std::lock_guard lock(mutex);
    return events;
  }
  int handle = 0;
  std::mutex mutex;
  std::vector<std::string> events;
};

TEST(KeyboardHookX11, ReportsNamesOfPressesAndReleases) {
  ASSERT_EQ(QGuiApplication::platformName(), "xcb") << "needs an X server: run under tests/support/run-with-env";
  HookRecorder recorder;
  ASSERT_GT(recorder.handle, 0) << platform::system_keyboard_hook()->last_error();
  xdotool({"key", "ctrl+space"});
  // The names reported differ from those of X: Prior is "page up", Return is "enter", Super_L is
  // "left windows" and KP_Home is "numpad7". Shifted letters keep their plain name, as "shift+b"
  // shows.
  xdotool({"key", "Prior", "Return", "F5", "a", "1", "shift+b", "Alt_L", "Super_L", "KP_Home", "Escape"});
  // xdotool releases the keys of a chord in the order it pressed them.
  const std::vector<std::string> expected = {
      "+left ctrl",    "+space",   "-left ctrl",  "-space",  "+page up",  "-page up",  "+enter",
      "-enter",        "+f5",      "-f5",         "+a",      "-a",        "+1",        "-1",
      "+left shift",   "+b",       "-left shift", "-b",      "+left alt", "-left alt", "+left windows",
      "-left windows", "+numpad7", "-numpad7",    "+escape", "-escape"};
  // Waiting for at least the expected 26 events lets the exact comparison below also catch extra
  // ones that have arrived.
  ASSERT_TRUE(spin_until([&] { return recorder.snapshot().size() >= expected.size(); }));
  EXPECT_EQ(recorder.snapshot(), expected);
}

TEST(KeyboardHookX11, SeesKeysWhileAnotherClientHoldsTheGrab) {
  ASSERT_EQ(QGuiApplication::platformName(), "xcb") << "needs an X server: run under tests/support/run-with-env";
  GrabHolder holder(X_CONTROL, KEYSYM_SPACE);
  ASSERT_EQ(holder.answer(), "grabbed");
  HookRecorder recorder;
  ASSERT_GT(recorder.handle, 0);
  xdotool({"key", "ctrl+space"});
  // The four events are two presses and two releases, seen here although the grab delivers the key
  // to the other client.
  ASSERT_TRUE(spin_until([&] { return recorder.snapshot().size() >= 4; }));
  EXPECT_EQ(recorder.snapshot(), (std::vector<std::string>{"+left ctrl", "+space", "-left ctrl", "-space"}));
}

TEST(KeyboardHookX11, ListenerMayRemoveItselfAndTheHookStartsAgain) {
  ASSERT_EQ(QGuiApplication::platformName(), "xcb") << "needs an X server: run under tests/support/run-with-env";
  auto hook = platform::system_keyboard_hook();
  // Written by this thread and read by the hook's thread, hence atomic. No key is sent until the
  // handle is stored, so the listener removes the right one.
  std::atomic<int> handle{0};
  std::atomic<int> calls{0};
  handle = hook->add_listener([&](const std::string&, bool) {
    ++calls;
    hook->remove_listener(handle);  // the last listener leaves from the hook's own thread
  });
  ASSERT_GT(handle.load(), 0);
  xdotool({"key", "b"});
  ASSERT_TRUE(spin_until([&] { return calls.load() >= 1; }));

  // The hook was left without listeners, so adding one here must start it again.
  HookRecorder recorder;
  ASSERT_GT(recorder.handle, 0);
  xdotool({"key", "c"});
  ASSERT_TRUE(spin_until([&] { return recorder.snapshot().size() >= 2; }));
  EXPECT_EQ(recorder.snapshot(), (std::vector<std::string>{"+c", "-c"}));
  // The removed listener saw only the press of b: neither its release nor anything typed later
  // reached it.
  EXPECT_EQ(calls.load(), 1);
}

TEST(KeyboardHookX11, EscapeBindingThroughTheManager) {
  ASSERT_EQ(QGuiApplication::platformName(), "xcb") << "needs an X server: run under tests/support/run-with-env";
  // Plain variables suffice because the callback runs on this thread, as the comparison of thread
  // ids below confirms.
  int escapes = 0;
  std::thread::id ran_on;
  HotkeyManager m("ctrl+f12", {}, [&] {
    ++escapes;
    ran_on = std::this_thread::get_id();
  });
  // This route listens through the keyboard hook and has its own status field,
  // "escape_registered", apart from the "escape_registered_api" of the grabbed Escape.
  m.register_escape_hotkey();
  ASSERT_TRUE(m.get_status()["escape_registered"].get<bool>());
  xdotool({"key", "Escape"});
  ASSERT_TRUE(spin_until([&] { return escapes == 1; }));
  // The press is noticed on the hook's thread but handed over to the thread that runs the event
  // loop, so it arrives only while spin_until() processes events.
  EXPECT_EQ(ran_on, std::this_thread::get_id());
  m.unregister_escape_hotkey();
  EXPECT_FALSE(m.get_status()["escape_registered"].get<bool>());
  m.unregister_all();
}

}  // namespace
}  // namespace voxlark
