// The hotkey capture dialog and the hotkey tab with an in-memory keyboard hook that delivers
// key events on a thread of its own, like the real one.
#include <stdexcept>

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

#include "base/logging.h"
#include "hotkey/hotkey_parser.h"
#include "panel_test_support.h"
#include "platform/fake/fake_keyboard_hook.h"
#include "ui/settings/hotkey_record_dialog.h"
#include "ui/settings/hotkey_settings_tab.h"

namespace voxlark {
namespace {

// How often the suspend and resume callbacks ran. Tests that open several dialogs in a loop assign
// {} at the start of a round, so the expected count stays 1 instead of growing with the rounds.
struct Counts {
  int suspended = 0;
  int resumed = 0;
};

// The dialogs are locals of the test bodies while the hook and the counters belong to the fixture,
// so the callbacks that capture `this` still find them when a dialog is destroyed.
class HotkeyCapture : public test::PanelTest {
 protected:
  // Shown with show() rather than exec(), so the test body keeps control and decides when events
  // are handled.
  std::unique_ptr<HotkeyRecordDialog> open_dialog() {
    auto dialog = std::make_unique<HotkeyRecordDialog>(
        nullptr, [this] { ++counts_.suspended; }, [this] { ++counts_.resumed; }, hook_);
    dialog->show();
    return dialog;
  }
  // Delivers a key change from the hook's thread and lets the GUI thread handle it.
  void key(const std::string& name, bool down) {
    // Only hands the key over; the dialog has not reacted yet when this returns.
    hook_->send(name, down);
    // Without this turn of the event loop the checks after a press would still see the old label
    // and hotkey.
    QCoreApplication::processEvents();
  }
  void press(const std::string& name) { key(name, true); }
  void release(const std::string& name) { key(name, false); }

  // Shared with every dialog a test opens. The fixture keeps its own reference, so a test can
  // still send keys and ask running() after the dialog has closed.
  std::shared_ptr<platform::FakeKeyboardHook> hook_ = std::make_shared<platform::FakeKeyboardHook>();
  Counts counts_;
};

TEST_F(HotkeyCapture, CombinationsShownAndAccepted) {
  // One key sequence for a fresh dialog. The label follows the keys now held, while the hotkey is
  // the last combination that was valid, so the two can differ.
  struct Case {
    const char* what;
    std::vector<std::pair<std::string, bool>> keys;  // (name, down)
    const char* label;
    const char* hotkey;  // "" = none yet
  };
  // In "the last valid combination is kept", Ctrl and A down give "ctrl+a". After both are
  // released, Shift alone turns the label into "SHIFT", but the hotkey stays "ctrl+a" and OK stays
  // enabled.
  const std::vector<Case> cases = {
      {"main key alone", {{"a", true}}, "A", ""},
      {"modifier alone", {{"left ctrl", true}}, "CTRL", ""},
      {"two modifiers alone", {{"left ctrl", true}, {"right alt", true}}, "CTRL+ALT", ""},
      {"both ctrl keys fold to one",
       {{"left ctrl", true}, {"right ctrl", true}, {"space", true}},
       "CTRL+SPACE",
       "ctrl+space"},
      {"modifiers in a fixed order",
       {{"left windows", true}, {"right shift", true}, {"left alt", true}, {"f5", true}},
       "ALT+SHIFT+WIN+F5",
       "alt+shift+win+f5"},
      {"several main keys", {{"ctrl", true}, {"a", true}, {"b", true}}, "CTRL+A+B", "ctrl+a+b"},
      {"names are lower-cased", {{"Left Shift", true}, {"Page Up", true}}, "SHIFT+PAGE UP", "shift+page up"},
      {"the last valid combination is kept",
       {{"left ctrl", true}, {"a", true}, {"a", false}, {"left ctrl", false}, {"left shift", true}},
       "SHIFT",
       "ctrl+a"},
      {"a release keeps the label", {{"left alt", true}, {"z", true}, {"z", false}}, "ALT+Z", "alt+z"},
      {"a later valid combination replaces the earlier",
       {{"left ctrl", true}, {"a", true}, {"a", false}, {"b", true}},
       "CTRL+B",
       "ctrl+b"},
  };
  for (const auto& c : cases) {
    auto dialog = open_dialog();
    // Nothing has been captured yet, so there is nothing to accept.
    EXPECT_FALSE(dialog->ok_button->isEnabled()) << c.what;
    for (const auto& [name, down] : c.keys) key(name, down);
    EXPECT_EQ(dialog->hotkey_label->text(), c.label) << c.what;
    EXPECT_EQ(dialog->hotkey, c.hotkey) << c.what;
    // The first character tells the cases apart: an empty string starts with its terminator, which
    // means that no hotkey is expected and OK must be disabled.
    EXPECT_EQ(dialog->ok_button->isEnabled(), *c.hotkey != '\0') << c.what;
    if (*c.hotkey) {
      // The dialog's spelling has to be one the parser reads, because an accepted hotkey is handed
      // on as this text.
      EXPECT_NO_THROW(parse_hotkey(c.hotkey)) << c.what;
      QTest::mouseClick(dialog->ok_button, Qt::LeftButton);
      EXPECT_EQ(dialog->result(), QDialog::Accepted) << c.what;
      // Accepting must not clear or rewrite the captured text, since callers read it after the
      // dialog has closed.
      EXPECT_EQ(dialog->hotkey, c.hotkey) << c.what;
    } else {
      // OK is disabled in these cases, so the dialog is closed the other way before the next round
      // uses the same hook.
      dialog->reject();
    }
  }
}

// OK is enabled only for what the hotkey parser reads; anything else says why on the line
// under the combination and keeps the last valid combination.
TEST_F(HotkeyCapture, OnlyCombinationsTheParserReadsCanBeTaken) {
  struct Case {
    std::vector<std::string> keys;  // held down in this order
    // In accepted rows this text also yields the expected hotkey, by lower-casing it:
    // "CTRL+SHIFT+F9" gives "ctrl+shift+f9". Such a row therefore needs a label that differs from
    // its hotkey in case only.
    const char* label;
    const char* reason;  // "" = accepted
  };
  // The English wording is spelled out rather than looked up, so these rows hold only while
  // English is the loaded language.
  const char* not_allowed = "This key cannot be part of a hotkey. Choose another key.";
  const char* needs_main = "Press another key together with the modifier.";
  const char* needs_modifier = "Hold Ctrl, Alt, Shift or Win together with this key.";
  // A key the parser cannot read is reported before a missing modifier: "muhenkan" alone lacks a
  // modifier too, yet the expected reason is that the key is not allowed. F9 is accepted alone,
  // while A and Space need a modifier.
  const std::vector<Case> cases = {
      {{"left ctrl", "space"}, "CTRL+SPACE", ""},
      {{"left ctrl", "left shift", "f9"}, "CTRL+SHIFT+F9", ""},
      {{"f9"}, "F9", ""},
      {{"left ctrl", "/"}, "CTRL+/", not_allowed},
      {{"left ctrl", "-"}, "CTRL+-", not_allowed},
      {{"left ctrl", "f13"}, "CTRL+F13", not_allowed},
      {{"left ctrl", "apps"}, "CTRL+APPS", not_allowed},
      // The Japanese IME keys as the X11 hook names them (変換, 無変換, かな).
      {{"left ctrl", "henkan_mode"}, "CTRL+HENKAN_MODE", not_allowed},
      {{"left ctrl", "muhenkan"}, "CTRL+MUHENKAN", not_allowed},
      {{"left ctrl", "hiragana_katakana"}, "CTRL+HIRAGANA_KATAKANA", not_allowed},
      {{"muhenkan"}, "MUHENKAN", not_allowed},
      {{"left ctrl"}, "CTRL", needs_main},
      {{"left ctrl", "left alt"}, "CTRL+ALT", needs_main},
      {{"a"}, "A", needs_modifier},
      {{"space"}, "SPACE", needs_modifier},
  };
  for (const auto& c : cases) {
    const std::string what = c.label;
    auto dialog = open_dialog();
    for (const auto& name : c.keys) press(name);
    EXPECT_EQ(dialog->hotkey_label->text(), c.label) << what;
    EXPECT_EQ(dialog->reason_label->text(), c.reason) << what;
    const bool accepted = *c.reason == '\0';
    EXPECT_EQ(dialog->ok_button->isEnabled(), accepted) << what;
    // This dialog is new and has no earlier valid combination to keep, so a refused one must leave
    // the hotkey empty.
    EXPECT_EQ(dialog->hotkey.isEmpty(), !accepted) << what;
    if (accepted) {
      EXPECT_NO_THROW(parse_hotkey(dialog->hotkey.toStdString())) << what;
    }
    // The assignment below opens the new dialog before it destroys the old one, and both use the
    // same hook. The old capture is therefore ended first.
    dialog->reject();

    // After a valid combination a refused one keeps it, and OK takes the valid one.
    dialog = open_dialog();
    // Gives the dialog "alt+z" as the combination to fall back on. Both keys are released again,
    // because a held Alt would join the case's own keys and turn Ctrl+Space into Ctrl+Alt+Space.
    press("left alt");
    press("z");
    release("z");
    release("left alt");
    for (const auto& name : c.keys) press(name);
    EXPECT_TRUE(dialog->ok_button->isEnabled()) << what;
    QTest::mouseClick(dialog->ok_button, Qt::LeftButton);
    // For Ctrl with "/" the combination is refused and OK returns "alt+z"; for Ctrl with Space the
    // new one replaces it and OK returns "ctrl+space".
    EXPECT_EQ(dialog->hotkey, accepted ? QString::fromLatin1(c.label).toLower() : QStringLiteral("alt+z")) << what;
  }

  // The reason is translated.
  init_i18n("ja");
  auto dialog = open_dialog();
  press("left ctrl");
  press("/");
  EXPECT_EQ(dialog->reason_label->text(), t("settings.hotkey.key_not_allowed"));
  // The comparison with t() alone would also pass if the lookup fell back to English, so the text
  // must differ from the English one as well.
  EXPECT_NE(dialog->reason_label->text(), not_allowed);
  dialog->reject();
  // The language outlives this test, and other tests compare with English texts such as the window
  // title.
  init_i18n("en");
}

TEST_F(HotkeyCapture, SuspendsOnShowAndResumesOnceOnEveryKindOfClose) {
  // Each entry closes the dialog in its own way. The loop captures a valid combination first,
  // because a click on a disabled OK button would do nothing.
  const std::vector<std::pair<const char*, std::function<void(HotkeyRecordDialog&)>>> closes = {
      {"Cancel", [](HotkeyRecordDialog& d) { QTest::mouseClick(d.cancel_button, Qt::LeftButton); }},
      {"close button", [](HotkeyRecordDialog& d) { d.close(); }},
      {"Escape", [](HotkeyRecordDialog& d) { QTest::keyClick(&d, Qt::Key_Escape); }},
      {"OK", [](HotkeyRecordDialog& d) { QTest::mouseClick(d.ok_button, Qt::LeftButton); }},
  };
  for (const auto& [what, close] : closes) {
    counts_ = {};
    {
      // The inner block destroys the dialog before the last two counts are checked, so a second
      // resume from the destructor would show up there.
      auto dialog = open_dialog();
      EXPECT_EQ(counts_.suspended, 1) << what;
      EXPECT_EQ(counts_.resumed, 0) << what;
      EXPECT_TRUE(hook_->running()) << what;
      press("left ctrl");
      press("space");
      close(*dialog);
      EXPECT_FALSE(dialog->isVisible()) << what;
      // The hook has to stop on closing, not on destruction: the dialog object still exists here.
      EXPECT_FALSE(hook_->running()) << what;
      EXPECT_EQ(counts_.resumed, 1) << what;
      // Compared as std::string because `what` is a plain pointer, and == on two pointers would
      // compare addresses instead of text.
      const bool accepted = std::string(what) == "OK";
      EXPECT_EQ(dialog->result(), accepted ? QDialog::Accepted : QDialog::Rejected) << what;
      // "ctrl+space" had been captured in every round, so a rejected dialog must drop it rather
      // than leave it for a caller to pick up.
      EXPECT_EQ(dialog->hotkey, accepted ? "ctrl+space" : "") << what;
      // Closing again or destroying the dialog never resumes a second time.
      dialog->reject();
      dialog->done(QDialog::Rejected);
    }
    EXPECT_EQ(counts_.resumed, 1) << what;
    EXPECT_EQ(counts_.suspended, 1) << what;
  }
}

TEST_F(HotkeyCapture, KeysPressedNeverPressAButton) {
  auto dialog = open_dialog();
  EXPECT_EQ(dialog->windowTitle(), "Record Hotkey");
  EXPECT_EQ(dialog->size(), QSize(300, 190));
  // A button without keyboard focus cannot be pressed by Space, so recording a combination with
  // Space does not close the dialog.
  EXPECT_EQ(dialog->ok_button->focusPolicy(), Qt::NoFocus);
  EXPECT_EQ(dialog->cancel_button->focusPolicy(), Qt::NoFocus);
  press("left ctrl");
  press("enter");
  // The key clicks below prove something only while OK is enabled, since a disabled button would
  // ignore them anyway.
  ASSERT_TRUE(dialog->ok_button->isEnabled());
  // The same keys reach the dialog as ordinary key events: neither Enter nor Space presses OK.
  QTest::keyClick(dialog.get(), Qt::Key_Return);
  QTest::keyClick(dialog.get(), Qt::Key_Space);
  // Qt reports the main Return key and the keypad's Enter as two different keys, and either could
  // trigger a default button.
  QTest::keyClick(dialog.get(), Qt::Key_Enter);
  EXPECT_TRUE(dialog->isVisible());
  EXPECT_EQ(dialog->hotkey, "ctrl+enter");
}

TEST_F(HotkeyCapture, EventsAlreadyOnTheirWayAreIgnoredAfterCleanUp) {
  auto dialog = open_dialog();
  hook_->send("left ctrl", true);  // handed over, not yet handled
  hook_->send("x", true);
  // Closing comes before the event loop runs, so both keys reach a dialog that has already cleaned
  // up. Handled in time, they would have given "ctrl+x".
  dialog->reject();
  QCoreApplication::processEvents();
  EXPECT_EQ(dialog->hotkey_label->text(), "");
  EXPECT_EQ(dialog->hotkey, "");
  hook_->send("y", true);  // the hook is gone: nobody hears it
  QCoreApplication::processEvents();
  EXPECT_EQ(dialog->hotkey_label->text(), "");
}

TEST_F(HotkeyCapture, DialogDestroyedWhileEventsArePendingDropsThem) {
  {
    // Never closed explicitly: leaving the block is the only thing that ends the capture, so the
    // destructor has to stop the hook and resume the main hotkey.
    auto dialog = open_dialog();
    hook_->send("left ctrl", true);
  }
  QCoreApplication::processEvents();  // must not touch the destroyed dialog
  EXPECT_EQ(counts_.resumed, 1);
  EXPECT_FALSE(hook_->running());
}

TEST_F(HotkeyCapture, WorksWithoutCallbacksAndSurvivesFailingOnes) {
  {
    // Empty functions stand for callbacks that were not given; calling an empty std::function
    // would throw, so the dialog has to check first.
    HotkeyRecordDialog plain(nullptr, {}, {}, hook_);
    plain.show();
    press("right ctrl");
    press("k");
    EXPECT_EQ(plain.hotkey, "ctrl+k");
    plain.accept();
    EXPECT_EQ(plain.hotkey, "ctrl+k");
  }
  // Both callbacks throw. The exceptions must end inside the dialog, with a log entry each, and
  // must not stop the capture or the closing.
  HotkeyRecordDialog failing(
      nullptr, [] { throw std::runtime_error("suspend broke"); }, [] { throw std::runtime_error("resume broke"); },
      hook_);
  failing.show();
  // The hook starts although suspending failed.
  EXPECT_TRUE(hook_->running());
  press("left alt");
  press("q");
  EXPECT_EQ(failing.hotkey, "alt+q");
  failing.accept();
  EXPECT_EQ(failing.result(), QDialog::Accepted);
  EXPECT_TRUE(log_.contains("Failed to suspend main hotkey: suspend broke")) << log_.text();
  EXPECT_TRUE(log_.contains("Failed to resume main hotkey: resume broke")) << log_.text();
  // A failing resume must not keep the hook from being removed.
  EXPECT_TRUE(log_.contains("Hotkey recording hook removed")) << log_.text();
}

TEST_F(HotkeyCapture, AHookThatCannotStartLeavesADialogThatStillCloses) {
  // Has to come before the dialog is opened, because showing it is what starts the hook.
  hook_->fail_start("no keyboard here");
  auto dialog = open_dialog();
  EXPECT_FALSE(dialog->is_capturing());
  // The main hotkey was suspended although the hook did not start, so closing still has to resume
  // it, or it would stay off.
  EXPECT_EQ(counts_.suspended, 1);
  QTest::mouseClick(dialog->cancel_button, Qt::LeftButton);
  EXPECT_EQ(counts_.resumed, 1);
  EXPECT_TRUE(log_.contains("no keyboard here")) << log_.text();
}

// --- the tab -----------------------------------------------------------------------------

class HotkeyTab : public HotkeyCapture {
 protected:
  // The tab gets the fixture's hook and counters, so press() reaches the capture dialog that the
  // tab opens itself.
  std::unique_ptr<HotkeySettingsTab> open_tab() {
    auto tab = std::make_unique<HotkeySettingsTab>();
    tab->set_keyboard_hook(hook_);
    tab->set_hotkey_callbacks([this] { ++counts_.suspended; }, [this] { ++counts_.resumed; });
    tab->load_settings(*config_);
    tab->show();
    return tab;
  }
  // Presses Change; `during` runs on the capture dialog while it is open.
  void change(HotkeySettingsTab& tab, std::function<void(HotkeyRecordDialog*)> during) {
    bool ran = false;
    // Set up before the click, because the click returns only after the modal dialog has closed.
    test::when_modal<HotkeyRecordDialog>([&](HotkeyRecordDialog* d) {
      ran = true;
      EXPECT_EQ(d->parentWidget(), &tab);
      // Expects the first suspension since the counters were zero, so a test that calls change()
      // repeatedly has to reset counts_ in between.
      EXPECT_EQ(counts_.suspended, 1);
      during(d);
    });
    QTest::mouseClick(tab.change_button, Qt::LeftButton);
    // Without this a Change button that opens nothing would pass, as the checks inside the
    // callback would never run.
    EXPECT_TRUE(ran);
  }
};

TEST_F(HotkeyTab, ShowsTheStoredHotkeyAndSavesItBackUnchanged) {
  config_->set("recording.hotkey", "alt+f9", false);
  auto tab = open_tab();
  EXPECT_EQ(tab->hotkey_display->text(), "alt+f9");
  EXPECT_TRUE(tab->hotkey_display->isReadOnly());
  // Changes the stored value behind the tab's back, so the check after saving shows that the tab
  // writes what it displays.
  config_->set("recording.hotkey", "something else", false);
  tab->save_settings(*config_);
  EXPECT_EQ(config_->get("recording.hotkey"), "alt+f9");
}

TEST_F(HotkeyTab, AcceptedCaptureIsStagedUntilSaved) {
  auto tab = open_tab();
  EXPECT_EQ(tab->hotkey_display->text(), "ctrl+space");
  change(*tab, [&](HotkeyRecordDialog* d) {
    press("left ctrl");
    press("left shift");
    press("a");
    QTest::mouseClick(d->ok_button, Qt::LeftButton);
  });
  EXPECT_EQ(tab->hotkey_display->text(), "ctrl+shift+a");
  EXPECT_EQ(counts_.resumed, 1);
  // The accepted hotkey is only in the display so far; the stored one changes with save_settings.
  EXPECT_EQ(config_->get("recording.hotkey"), "ctrl+space");
  EXPECT_TRUE(log_.contains("Hotkey dialog accepted, hotkey: 'ctrl+shift+a'")) << log_.text();
  tab->save_settings(*config_);
  EXPECT_EQ(config_->get("recording.hotkey"), "ctrl+shift+a");
}

TEST_F(HotkeyTab, CancelOrCloseAfterAValidCombinationKeepsThePreviousHotkey) {
  const std::vector<std::pair<const char*, std::function<void(HotkeyRecordDialog*)>>> closes = {
      {"Cancel", [](HotkeyRecordDialog* d) { QTest::mouseClick(d->cancel_button, Qt::LeftButton); }},
      {"close button", [](HotkeyRecordDialog* d) { d->close(); }},
  };
  for (const auto& [what, close] : closes) {
    // change() expects a suspend count of 1 in each round.
    counts_ = {};
    auto tab = open_tab();
    change(*tab, [&](HotkeyRecordDialog* d) {
      press("left ctrl");
      press("b");
      // Makes sure there is a captured hotkey that cancelling could wrongly pass on.
      ASSERT_TRUE(d->ok_button->isEnabled());
      close(d);
    });
    EXPECT_EQ(tab->hotkey_display->text(), "ctrl+space") << what;
    EXPECT_EQ(counts_.suspended, 1) << what;
    EXPECT_EQ(counts_.resumed, 1) << what;
    // Saving after a cancelled capture must write the old hotkey, which shows that nothing was
    // staged.
    tab->save_settings(*config_);
    EXPECT_EQ(config_->get("recording.hotkey"), "ctrl+space") << what;
  }
}

TEST_F(HotkeyTab, AcceptingWithoutACombinationChangesNothing) {
  auto tab = open_tab();
  change(*tab, [&](HotkeyRecordDialog* d) {
    press("a");
    d->accept();  // OK is disabled; an accept from elsewhere still returns no hotkey
  });
  // An empty result is logged and ignored; taking it over would leave the tab without a hotkey.
  EXPECT_EQ(tab->hotkey_display->text(), "ctrl+space");
  EXPECT_TRUE(log_.has(spdlog::level::warn, "Hotkey dialog returned empty hotkey")) << log_.text();
}

}  // namespace
}  // namespace voxlark
