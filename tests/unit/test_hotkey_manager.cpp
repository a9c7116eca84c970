// HotkeyManager over the in-memory hotkey service and keyboard hook.
#include "base/json.h"
#include "base/logging.h"
#include "hotkey/hotkey_manager.h"

#include <mutex>
#include <sstream>
#include <thread>

#include <QCoreApplication>
#include <QDeadlineTimer>

#include <gtest/gtest.h>

#include "platform/fake/fake_hotkey_backend.h"
#include "platform/fake/fake_keyboard_hook.h"
#include "support/log_capture.h"

namespace voxlark {
namespace {

using platform::FakeHotkeyBackend;
using platform::FakeKeyboardHook;

// Runs the event loop until `done` holds (a generous bound only guards against a hang).
template <typename Pred>
bool spin_until(Pred done) {
  // Ten seconds in all, with each pass handling events for at most 20 ms. The condition is
  // evaluated again and again, so it must not change anything itself.
  QDeadlineTimer deadline(10000);
  while (!done() && !deadline.hasExpired()) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
  // Asked once more after the loop, so a condition met by the very last pass still counts as
  // success; false means the time ran out.
  return done();
}

// For checks that nothing happens, where there is no condition to wait for. Several passes are
// made so that events posted while handling earlier ones get their turn too.
void drain_events() {
  for (int i = 0; i < 5; ++i) QCoreApplication::processEvents();
}

// The fakes are shared with the manager, so a test can drive them and inspect them even after the
// manager is gone. Callbacks and signals only append to the lists below, which keeps both the
// order and the number of calls checkable.
class HotkeyManagerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Many tests check log lines, so the logger is opened to debug level for the test and set back
    // to info afterwards.
    get_logger("hotkey_manager")->set_level(spdlog::level::debug);
    backend_ = std::make_shared<FakeHotkeyBackend>();
    hook_ = std::make_shared<FakeKeyboardHook>();
  }
  void TearDown() override {
    // The manager's callbacks write into lists declared after manager_, which would be destroyed
    // before it. Resetting it here ends the manager while those lists still exist.
    manager_.reset();
    get_logger("hotkey_manager")->set_level(spdlog::level::info);
  }

  // Builds the manager and returns a reference that holds until manager_ is reset or replaced. If
  // the text does not parse, the constructor's exception passes through and manager_ is left as it
  // was.
  HotkeyManager& make(const std::string& text = "ctrl+space") {
    manager_ = std::make_unique<HotkeyManager>(
        text, [this] { events_.push_back("callback"); },
        [this] { escape_threads_.push_back(std::this_thread::get_id()); }, backend_, hook_);
    QObject::connect(manager_.get(), &HotkeyManager::hotkey_detected, [this] { events_.push_back("detected"); });
    // Connected only after construction, so statuses_ holds no result of the constructor's own
    // registration, just those of later refreshes, updates and resumes.
    QObject::connect(manager_.get(), &HotkeyManager::hotkey_status_changed,
                     [this](bool ok) { statuses_.push_back(ok); });
    return *manager_;
  }

  std::string logs() {
    return log_.dump();
  }
  // Searches everything captured so far, so a match may stem from an earlier step, and a negative
  // check covers the whole test up to that point.
  bool logged(const std::string& line) { return logs().find(line) != std::string::npos; }

  test::LogCapture log_;
  std::shared_ptr<FakeHotkeyBackend> backend_;
  std::shared_ptr<FakeKeyboardHook> hook_;
  std::unique_ptr<HotkeyManager> manager_;
  std::vector<std::string> events_;
  std::vector<bool> statuses_;
  std::vector<std::thread::id> escape_threads_;
};

TEST_F(HotkeyManagerTest, ConstructionParsesRegistersAndCleansUp) {
  auto& m = make("Ctrl+Space");
  EXPECT_EQ(m.shortcut_key(), "ctrl+space");
  EXPECT_TRUE(m.is_registered());
  // Construction makes two calls: it registers the main hotkey, then tries to release Escape even
  // though this manager never registered it, in case an earlier session left it behind.
  ASSERT_EQ(backend_->calls().size(), 2u);
  const auto& reg = backend_->calls()[0];
  EXPECT_EQ(reg.op, "register");
  EXPECT_EQ(reg.id, MAIN_HOTKEY_ID);
  // MOD_NOREPEAT is added only for the registration; the parsed modifiers in the log below stay at
  // 0x0002.
  EXPECT_EQ(reg.modifiers, MOD_CONTROL | MOD_NOREPEAT);
  EXPECT_EQ(reg.vk, 0x20u);
  EXPECT_EQ(backend_->calls()[1].op, "unregister");
  EXPECT_EQ(backend_->calls()[1].id, ESCAPE_HOTKEY_ID);

  const std::string text = logs();
  const auto parsed = text.find("Parsed hotkey 'ctrl+space': modifiers=0x0002, vk=0x20");
  const auto installed = text.find("Native event filter installed");
  const auto registered = text.find("RegisterHotKey successful: ctrl+space");
  const auto orphan = text.find("No orphaned ESC hotkey found (this is normal)");
  const auto done = text.find("HotkeyManager initialized with RegisterHotKey API");
  ASSERT_NE(parsed, std::string::npos);
  ASSERT_NE(done, std::string::npos);
  // The chain also catches a missing line in the middle: its position would be npos, the largest
  // value, and the next comparison would fail because the last line is known to be present.
  EXPECT_LT(parsed, installed);
  EXPECT_LT(installed, registered);
  EXPECT_LT(registered, orphan);
  EXPECT_LT(orphan, done);
  EXPECT_TRUE(logged("hotkey_manager - INFO - Parsed hotkey"));
}

TEST_F(HotkeyManagerTest, StaleEscapeRegistrationIsReleasedAtConstruction) {
  // Registers Escape directly at the service before any manager exists, which plays the part of a
  // leftover from an earlier run. Zero means success.
  ASSERT_EQ(backend_->register_hotkey(ESCAPE_HOTKEY_ID, MOD_NOREPEAT, 27), 0);
  auto& m = make();
  EXPECT_FALSE(backend_->is_registered(ESCAPE_HOTKEY_ID));
  EXPECT_TRUE(logged("Cleaned up orphaned ESC hotkey from previous session"));
  EXPECT_FALSE(m.get_status()["escape_registered_api"].get<bool>());
}

TEST_F(HotkeyManagerTest, TextThatDoesNotParseFailsConstruction) {
  try {
    make("ctrl+;");
    ADD_FAILURE() << "constructed";
  } catch (const HotkeyParseError& e) {
    EXPECT_STREQ(e.what(), "Unknown key: ;");
  }
  EXPECT_TRUE(logged("Failed to parse hotkey: Unknown key: ;"));
  // Parsing comes before any contact with the hotkey service, so a bad text leaves nothing
  // registered that would have to be released.
  EXPECT_TRUE(backend_->calls().empty());

  // A modifier alone is no hotkey. The helper logs the failure under its own wording and still
  // lets the exception reach its caller.
  EXPECT_THROW(setup_hotkey("ctrl", {}, {}), HotkeyParseError);
  EXPECT_TRUE(logged("Failed to setup hotkey: No main key found in hotkey: ctrl"));
}

TEST_F(HotkeyManagerTest, ComboHeldElsewhereLeavesAnUnregisteredManager) {
  // A combination taken by another program is no reason to throw: the manager is built without a
  // registration, so it can try again later. 1409 is the Windows code for a hotkey that is already
  // registered.
  backend_->hold_elsewhere(MOD_CONTROL, 0x20);
  auto& m = make();
  EXPECT_FALSE(m.is_registered());
  EXPECT_TRUE(logged("RegisterHotKey failed: error code 1409"));
  EXPECT_TRUE(logged("Hotkey 'ctrl+space' is already registered by another application"));

  const Json status = m.get_status();
  std::vector<std::string> keys;
  for (const auto& [key, value] : status.items()) keys.push_back(key);
  // The comparison covers the order of the names as well as the set, so adding, renaming or moving
  // a status field fails here.
  EXPECT_EQ(keys, (std::vector<std::string>{"shortcut_key", "registered", "escape_registered", "escape_registered_api",
                                            "hotkey_count", "modifiers", "vk_code", "api", "listener_alive",
                                            "hotkey_registered"}));
  EXPECT_EQ(status["shortcut_key"], "ctrl+space");
  EXPECT_EQ(status["registered"], false);
  EXPECT_EQ(status["hotkey_registered"], false);
  // True although the registration failed: this field does not follow the state of the main
  // hotkey.
  EXPECT_EQ(status["listener_alive"], true);
  EXPECT_EQ(status["api"], "RegisterHotKey");
  EXPECT_EQ(status["modifiers"], 2);
  EXPECT_EQ(status["vk_code"], 32);
  EXPECT_FALSE(backend_->press(MOD_CONTROL, 0x20));

  // The other program lets go: the tray's refresh succeeds.
  backend_->release_elsewhere(MOD_CONTROL, 0x20);
  // One status signal arrives, for the refresh; the failure during construction came before the
  // test was connected.
  EXPECT_TRUE(m._do_full_refresh());
  EXPECT_EQ(statuses_, std::vector<bool>{true});
  EXPECT_TRUE(m.get_status()["hotkey_registered"].get<bool>());
  EXPECT_TRUE(logged("Refreshing hotkey registration..."));
}

TEST_F(HotkeyManagerTest, EveryPressIsCountedSignalledAndRunFromTheEventLoop) {
  auto& m = make();
  // The event loop does not run between the presses, so all three are accepted first and their
  // work is still waiting when the list is checked.
  for (int i = 0; i < 3; ++i) {
    EXPECT_TRUE(backend_->press(MOD_CONTROL, 0x20));
  }
  EXPECT_TRUE(events_.empty()) << "callbacks must not run inside the native dispatch";
  ASSERT_TRUE(spin_until([&] { return events_.size() == 6; }));
  // Three presses give six entries. Each press emits its signal before its callback runs, and the
  // pairs do not interleave.
  EXPECT_EQ(events_,
            (std::vector<std::string>{"detected", "callback", "detected", "callback", "detected", "callback"}));
  EXPECT_EQ(m.get_status()["hotkey_count"], 3);
  EXPECT_TRUE(logged("Main hotkey triggered (#3)"));
  EXPECT_TRUE(logged("WM_HOTKEY received: id=1"));
}

TEST_F(HotkeyManagerTest, FilterConsumesOnlyItsOwnIds) {
  make();
  // The manager's own ids are 1 for the main hotkey and 2 for Escape, so 3 belongs to someone else
  // and must stay unconsumed.
  EXPECT_FALSE(backend_->deliver(3)) << "foreign ids pass through";
  EXPECT_TRUE(backend_->deliver(MAIN_HOTKEY_ID, /*repeat=*/true)) << "repeats are swallowed";
  drain_events();
  EXPECT_TRUE(events_.empty());
}

TEST_F(HotkeyManagerTest, EscapeIdWithoutEscapeCallbackIsConsumedQuietly) {
  // Built directly because make() passes an Escape callback each time. An empty one must be
  // tolerated, with the message still consumed.
  manager_ = std::make_unique<HotkeyManager>(
      "ctrl+space", [this] { events_.push_back("callback"); }, HotkeyManager::Callback{}, backend_, hook_);
  EXPECT_TRUE(backend_->deliver(ESCAPE_HOTKEY_ID));
  drain_events();
  EXPECT_TRUE(events_.empty());
  EXPECT_TRUE(logged("WM_HOTKEY received (ESC): id=2"));
  EXPECT_TRUE(logged("ESC hotkey detected (RegisterHotKey API)"));
}

TEST_F(HotkeyManagerTest, FailingCallbackIsLoggedAndLaterPressesStillWork) {
  int runs = 0;
  manager_ = std::make_unique<HotkeyManager>(
      "ctrl+space",
      [&] {
        // The count goes up before the throw, so the first wait ends once the failing run has
        // happened. The second run then shows that the exception did not stop the event loop or
        // the manager.
        if (++runs == 1) throw std::runtime_error("boom");
      },
      HotkeyManager::Callback{}, backend_, hook_);
  backend_->press(MOD_CONTROL, 0x20);
  ASSERT_TRUE(spin_until([&] { return runs == 1; }));
  backend_->press(MOD_CONTROL, 0x20);
  ASSERT_TRUE(spin_until([&] { return runs == 2; }));
  EXPECT_TRUE(logged("ERROR - Error in hotkey callback: boom"));
  EXPECT_TRUE(logged("ERROR - Traceback: std::runtime_error"));
  // Counts presses, not successful callbacks, so the failed one is included.
  EXPECT_EQ(manager_->get_status()["hotkey_count"], 2);
}

TEST_F(HotkeyManagerTest, UpdateToTheSameTextInOtherCaseDoesNothing) {
  auto& m = make();
  // Drops the two calls of construction, so an empty list afterwards proves that the unchanged
  // hotkey was neither released nor registered again.
  backend_->clear_calls();
  EXPECT_TRUE(m.update_hotkey("CTRL+Space"));
  EXPECT_TRUE(backend_->calls().empty());
  EXPECT_TRUE(statuses_.empty());
  EXPECT_TRUE(logged("Hotkey unchanged: ctrl+space"));
}

TEST_F(HotkeyManagerTest, UpdateSwitchesToTheNewCombination) {
  auto& m = make();
  EXPECT_TRUE(m.update_hotkey("Alt+F9"));
  EXPECT_EQ(statuses_, std::vector<bool>{true});
  EXPECT_TRUE(logged("Updating hotkey from 'ctrl+space' to 'alt+f9'"));
  EXPECT_TRUE(logged("Hotkey updated successfully: ctrl+space -> alt+f9"));
  // 0x78 is the key code of F9. The new combination takes over the same id, and the old one no
  // longer answers.
  EXPECT_EQ(backend_->registration(MAIN_HOTKEY_ID), std::make_pair(MOD_ALT | MOD_NOREPEAT, 0x78u));
  EXPECT_FALSE(backend_->press(MOD_CONTROL, 0x20));
  EXPECT_TRUE(backend_->press(MOD_ALT, 0x78));
  const Json status = m.get_status();
  EXPECT_EQ(status["shortcut_key"], "alt+f9");
  EXPECT_EQ(status["modifiers"], 1);
  EXPECT_EQ(status["vk_code"], 0x78);
}

TEST_F(HotkeyManagerTest, UpdateToAHeldComboRollsBack) {
  auto& m = make();
  // Held without MOD_NOREPEAT, yet it blocks a registration that carries the flag: the flag is not
  // part of what makes two combinations equal.
  backend_->hold_elsewhere(MOD_CONTROL | MOD_SHIFT, 'A');
  EXPECT_FALSE(m.update_hotkey("ctrl+shift+a"));
  // Two signals in this order: false for the new combination that was refused, then true for the
  // old one registered again. A listener that keeps the last value ends up with the real state.
  EXPECT_EQ(statuses_, (std::vector<bool>{false, true}));
  EXPECT_TRUE(logged("WARNING - Failed to register new hotkey, rolling back"));
  EXPECT_EQ(m.shortcut_key(), "ctrl+space");
  EXPECT_TRUE(m.is_registered());
  EXPECT_EQ(backend_->registration(MAIN_HOTKEY_ID), std::make_pair(MOD_CONTROL | MOD_NOREPEAT, 0x20u));
  EXPECT_EQ(m.get_status()["vk_code"], 0x20);
  EXPECT_TRUE(backend_->press(MOD_CONTROL, 0x20));
}

TEST_F(HotkeyManagerTest, UpdateWithATextThatDoesNotParseKeepsTheRegistration) {
  auto& m = make();
  backend_->clear_calls();
  EXPECT_FALSE(m.update_hotkey("ctrl+nope"));
  // The new text is parsed before the old registration is touched. Releasing first would leave no
  // working hotkey after a typing mistake.
  EXPECT_TRUE(backend_->calls().empty());
  EXPECT_TRUE(statuses_.empty());
  EXPECT_TRUE(logged("Failed to parse new hotkey: Unknown key: nope"));
  EXPECT_EQ(m.shortcut_key(), "ctrl+space");
  EXPECT_TRUE(backend_->is_registered(MAIN_HOTKEY_ID));
}

TEST_F(HotkeyManagerTest, SuspendSilencesUntilResume) {
  auto& m = make();
  m.suspend();
  EXPECT_TRUE(logged("Suspending hotkey: ctrl+space"));
  EXPECT_TRUE(statuses_.empty()) << "suspending emits no status";
  EXPECT_FALSE(backend_->press(MOD_CONTROL, 0x20));
  drain_events();
  EXPECT_TRUE(events_.empty());

  m.resume();
  EXPECT_TRUE(logged("Resuming hotkey: ctrl+space"));
  // Resuming registers again and reports the result, while suspending stayed silent.
  EXPECT_EQ(statuses_, std::vector<bool>{true});
  EXPECT_TRUE(backend_->press(MOD_CONTROL, 0x20));
  EXPECT_TRUE(spin_until([&] { return events_.size() == 2; }));
}

TEST_F(HotkeyManagerTest, FailedReleaseKeepsTheFlag) {
  auto& m = make();
  // The argument is the error code to fail with, as the log line shows, not a number of failures;
  // zero ends the failing.
  backend_->fail_next_unregistrations(5);
  m.suspend();
  EXPECT_TRUE(m.is_registered());
  EXPECT_TRUE(logged("WARNING - UnregisterHotKey failed: 5"));
  backend_->fail_next_unregistrations(0);
  // The retry works because the flag stayed set. Had the failed release cleared it, the manager
  // would believe nothing was left to release while the service still held the combination.
  EXPECT_TRUE(m._unregister_hotkey());
  EXPECT_FALSE(m.is_registered());
}

TEST_F(HotkeyManagerTest, EscapeRegistrationIsMadeOnceAndReleasedOnce) {
  auto& m = make();
  backend_->clear_calls();
  EXPECT_TRUE(m.unregister_escape_hotkey_api()) << "nothing to release";
  EXPECT_TRUE(backend_->calls().empty());

  EXPECT_TRUE(m.register_escape_hotkey_api());
  // The second request succeeds without reaching the service, which is why only one call is
  // counted below.
  EXPECT_TRUE(m.register_escape_hotkey_api());
  ASSERT_EQ(backend_->calls().size(), 1u);
  EXPECT_EQ(backend_->calls()[0].id, ESCAPE_HOTKEY_ID);
  EXPECT_EQ(backend_->calls()[0].modifiers, MOD_NOREPEAT);
  EXPECT_EQ(backend_->calls()[0].vk, 27u);
  EXPECT_TRUE(logged("ESC hotkey registered via RegisterHotKey API"));
  EXPECT_TRUE(m.get_status()["escape_registered_api"].get<bool>());

  EXPECT_TRUE(backend_->press(0, 27));
  ASSERT_TRUE(spin_until([&] { return escape_threads_.size() == 1; }));
  // The callback runs on the thread that turns the event loop, here the test's own.
  EXPECT_EQ(escape_threads_[0], std::this_thread::get_id());

  EXPECT_TRUE(m.unregister_escape_hotkey_api());
  EXPECT_TRUE(logged("ESC hotkey unregistered from RegisterHotKey API"));
  EXPECT_FALSE(backend_->press(0, 27));
  EXPECT_FALSE(m.get_status()["escape_registered_api"].get<bool>());
}

TEST_F(HotkeyManagerTest, EscapeRegistrationFailures) {
  auto& m = make();
  backend_->hold_elsewhere(0, 27);
  EXPECT_FALSE(m.register_escape_hotkey_api());
  EXPECT_TRUE(logged("ERROR - RegisterHotKey failed for ESC: error code 1409"));

  backend_->release_elsewhere(0, 27);
  ASSERT_TRUE(m.register_escape_hotkey_api());
  backend_->fail_next_unregistrations(6);
  EXPECT_FALSE(m.unregister_escape_hotkey_api());
  EXPECT_TRUE(logged("WARNING - UnregisterHotKey failed for ESC: 6"));
  // As with the main hotkey, a failed release must not be forgotten, so that it can be tried
  // again.
  EXPECT_TRUE(m.get_status()["escape_registered_api"].get<bool>()) << "the flag stays set";
}

TEST_F(HotkeyManagerTest, EscapeThroughTheKeyboardHookReachesTheGuiThread) {
  // Escape has two independent routes, the keyboard hook and the hotkey service, each with its own
  // status field: escape_registered here, escape_registered_api for the other.
  auto& m = make();
  EXPECT_FALSE(hook_->running()) << "the hook starts only when Escape is bound";
  m.register_escape_hotkey();
  m.register_escape_hotkey();
  EXPECT_EQ(hook_->starts(), 1);
  EXPECT_TRUE(m.get_status()["escape_registered"].get<bool>());
  EXPECT_TRUE(logged("ESC hotkey registered for recording cancel"));

  hook_->tap("a");
  // Only the release is sent, without a press before it, to show that letting go of Escape does
  // not cancel anything.
  hook_->send("escape", false);
  drain_events();
  EXPECT_TRUE(escape_threads_.empty()) << "only Escape going down counts";

  hook_->tap("escape");
  // Checked before the event loop runs: the hook merely schedules the callback, and the wait below
  // lets it happen.
  EXPECT_TRUE(escape_threads_.empty()) << "never run on the hook's thread";
  ASSERT_TRUE(spin_until([&] { return escape_threads_.size() == 1; }));
  EXPECT_EQ(escape_threads_[0], std::this_thread::get_id());

  m.unregister_escape_hotkey();
  EXPECT_TRUE(logged("ESC hotkey unregistered"));
  EXPECT_FALSE(hook_->running());
  EXPECT_FALSE(m.get_status()["escape_registered"].get<bool>());
  m.unregister_escape_hotkey();  // nothing left: no error
  EXPECT_FALSE(logged("Failed to unregister ESC hotkey"));
}

TEST_F(HotkeyManagerTest, EscapeCallbackCanBeReplaced) {
  auto& m = make();
  int replaced = 0;
  // Replaced after construction but before the press; the callback given to the constructor must
  // then stay unused.
  m.set_escape_callback([&] { ++replaced; });
  m.register_escape_hotkey_api();
  backend_->press(0, 27);
  ASSERT_TRUE(spin_until([&] { return replaced == 1; }));
  EXPECT_TRUE(escape_threads_.empty());
}

TEST_F(HotkeyManagerTest, HookThatCannotStartIsReported) {
  auto& m = make();
  hook_->fail_start("no keyboard here");
  // The failed start does not throw; it shows in the log and in the flag, which stays false.
  m.register_escape_hotkey();
  EXPECT_TRUE(logged("ERROR - Failed to register ESC hotkey: no keyboard here"));
  EXPECT_FALSE(m.get_status()["escape_registered"].get<bool>());
}

TEST_F(HotkeyManagerTest, UnregisterAllReleasesEverythingAndRemovesTheFilter) {
  auto& m = make();
  m.register_escape_hotkey();
  m.register_escape_hotkey_api();
  // Cleared so that the two calls counted next are the releases alone, Escape first and the main
  // hotkey after it.
  backend_->clear_calls();
  m.unregister_all();
  ASSERT_EQ(backend_->calls().size(), 2u);
  EXPECT_EQ(backend_->calls()[0].id, ESCAPE_HOTKEY_ID);
  EXPECT_EQ(backend_->calls()[1].id, MAIN_HOTKEY_ID);
  EXPECT_FALSE(hook_->running());
  EXPECT_TRUE(logged("Unregistering all hotkeys"));
  EXPECT_TRUE(logged("Native event filter removed"));
  const Json status = m.get_status();
  EXPECT_FALSE(status["registered"].get<bool>());
  EXPECT_FALSE(status["escape_registered"].get<bool>());
  EXPECT_FALSE(status["escape_registered_api"].get<bool>());
  EXPECT_FALSE(backend_->deliver(MAIN_HOTKEY_ID)) << "the filter is gone";
}

TEST_F(HotkeyManagerTest, DestroyedManagerLeavesNothingBehind) {
  make();
  manager_->register_escape_hotkey();
  manager_->register_escape_hotkey_api();
  // The press is accepted but its callback still waits in the event loop. Destroying the manager
  // has to discard that pending work, or it would run against an object that no longer exists.
  backend_->press(MOD_CONTROL, 0x20);  // scheduled, then the manager goes away
  manager_.reset();
  drain_events();
  EXPECT_TRUE(events_.empty());
  EXPECT_FALSE(backend_->is_registered(MAIN_HOTKEY_ID));
  EXPECT_FALSE(backend_->is_registered(ESCAPE_HOTKEY_ID));
  EXPECT_FALSE(hook_->running());
  EXPECT_FALSE(backend_->deliver(MAIN_HOTKEY_ID));
}

TEST(KeyboardHookBase, ListenersBindingsAndStartStop) {
  FakeKeyboardHook hook;
  std::vector<std::string> seen;
  std::mutex m;
  const int handle = hook.add_listener([&](const std::string& name, bool down) {
    std::lock_guard lock(m);
    seen.push_back((down ? "+" : "-") + name);
  });
  ASSERT_GT(handle, 0);
  int escapes = 0;
  ASSERT_TRUE(hook.bind_key("escape", [&] { ++escapes; }).ok());
  // A key takes one binding at a time. The second attempt fails and leaves the first in place, as
  // the count of one after the tap shows.
  EXPECT_EQ(hook.bind_key("escape", [] {}).code, platform::HookResult::Code::Failed);
  hook.tap("left ctrl");
  hook.tap("escape");
  // A bound key is still reported to listeners, going down and coming up, while its binding fires
  // only once per tap.
  EXPECT_EQ(seen, (std::vector<std::string>{"+left ctrl", "-left ctrl", "+escape", "-escape"}));
  EXPECT_EQ(escapes, 1);
  EXPECT_EQ(hook.unbind_key("f5").code, platform::HookResult::Code::NotBound);
  EXPECT_TRUE(hook.unbind_key("escape").ok());
  // The hook runs as long as either a listener or a binding needs it, so removing the binding
  // alone does not stop it; removing the last listener does.
  EXPECT_TRUE(hook.running());
  EXPECT_TRUE(hook.remove_listener(handle));
  EXPECT_FALSE(hook.remove_listener(handle));
  EXPECT_FALSE(hook.running());
  // Adding the binding to a hook already running for the listener did not start it a second time.
  EXPECT_EQ(hook.starts(), 1);
}

}  // namespace
}  // namespace voxlark
