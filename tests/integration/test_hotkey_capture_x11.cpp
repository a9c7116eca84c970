// The hotkey capture against a real X server: the platform's global keyboard hook, keys
// pressed with xdotool (XTest), and the real hotkey manager suspended and resumed around it.
#include <QApplication>
#include <QDeadlineTimer>
#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QProcess>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include "hotkey/hotkey_manager.h"
#include "platform/fake/memory_credential_store.h"
#include "support/test_paths.h"
#include "ui/settings/hotkey_record_dialog.h"
#include "ui/settings/hotkey_settings_tab.h"
#include "utils/config_manager.h"
#include "utils/i18n.h"

namespace voxlark {
namespace {

// Runs the Qt event loop until `done` holds or the deadline passes. The predicate is evaluated
// once more for the result, so it is called repeatedly and must have no side effects.
template <typename Pred>
bool spin_until(Pred done) {
  QDeadlineTimer deadline(30000);
  while (!done() && !deadline.hasExpired()) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
  return done();
}

// Blocks until xdotool has exited, and no Qt events are handled meanwhile, so callers follow it
// with spin_until(). A failed ASSERT leaves only this helper; the test itself goes on.
void xdotool(const QStringList& args) {
  ASSERT_EQ(QProcess::execute("xdotool", args), 0) << args.join(' ').toStdString();
}

class HotkeyCaptureX11 : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(QGuiApplication::platformName(), "xcb") << "needs an X server: run under tests/support/run-with-env";
    init_i18n("en");
  }
};

TEST_F(HotkeyCaptureX11, CapturesXdotoolKeysWhileTheMainHotkeyIsSuspended) {
  int presses = 0;
  HotkeyManager manager("ctrl+space", [&] { ++presses; });
  ASSERT_TRUE(manager.is_registered());
  xdotool({"key", "ctrl+space"});
  ASSERT_TRUE(spin_until([&] { return presses == 1; }));

  int suspends = 0;
  int resumes = 0;
  {
    // The callbacks connect the dialog to the manager and count their calls. The inner scope
    // destroys the dialog before the counts are checked, so accepting and destroying it together
    // must resume only once.
    HotkeyRecordDialog dialog(
        nullptr,
        [&] {
          ++suspends;
          manager.suspend();
        },
        [&] {
          ++resumes;
          manager.resume();
        });
    dialog.show();
    ASSERT_TRUE(dialog.is_capturing());
    EXPECT_FALSE(manager.is_registered());

    xdotool({"key", "a"});
    ASSERT_TRUE(spin_until([&] { return dialog.hotkey_label->text() == "A"; }));
    // A single letter is shown to the user but cannot be accepted as a hotkey.
    EXPECT_FALSE(dialog.ok_button->isEnabled());

    // The current hotkey itself is captured instead of starting a dictation.
    xdotool({"key", "ctrl+space"});
    ASSERT_TRUE(spin_until([&] { return dialog.hotkey == "ctrl+space"; }));
    xdotool({"key", "ctrl+shift+a"});
    ASSERT_TRUE(spin_until([&] { return dialog.hotkey == "ctrl+shift+a"; }));
    EXPECT_EQ(dialog.hotkey_label->text(), "CTRL+SHIFT+A");
    EXPECT_TRUE(dialog.ok_button->isEnabled());

    QTest::mouseClick(dialog.ok_button, Qt::LeftButton);
    EXPECT_EQ(dialog.result(), QDialog::Accepted);
    EXPECT_FALSE(dialog.is_capturing());
  }
  EXPECT_EQ(suspends, 1);
  EXPECT_EQ(resumes, 1);
  EXPECT_TRUE(manager.is_registered());

  // Resumed: the next press arrives, and only that one (X delivers in order, so a press made
  // during the capture would have been counted before it).
  xdotool({"key", "ctrl+space"});
  // Waiting for "at least 2" lets a surplus press end the wait, and the exact comparison below
  // then reports it.
  ASSERT_TRUE(spin_until([&] { return presses >= 2; }));
  EXPECT_EQ(presses, 2);
  manager.unregister_all();
}

TEST_F(HotkeyCaptureX11, TabStagesTheCombinationCapturedGlobally) {
  test::TempDir dir;
  ConfigManager config(dir.path(), std::make_shared<platform::MemoryCredentialStore>());
  HotkeySettingsTab tab;
  tab.load_settings(config);
  tab.show();

  bool ran = false;
  // The click on the change button does not return until the modal dialog closes, so the timer is
  // armed beforehand and its lambda runs inside the dialog's event loop.
  QTimer::singleShot(0, [&] {
    auto* dialog = qobject_cast<HotkeyRecordDialog*>(QApplication::activeModalWidget());
    ASSERT_NE(dialog, nullptr);
    ran = true;
    xdotool({"keydown", "alt"});
    xdotool({"keydown", "F9"});
    // The combination is captured while both keys are still down. They are released before OK is
    // clicked, so no key stays pressed on the server for later tests.
    ASSERT_TRUE(spin_until([&] { return dialog->hotkey == "alt+f9"; }));
    xdotool({"keyup", "F9"});
    xdotool({"keyup", "alt"});
    QTest::mouseClick(dialog->ok_button, Qt::LeftButton);
  });
  QTest::mouseClick(tab.change_button, Qt::LeftButton);
  // An ASSERT inside the lambda leaves only the lambda, so this flag shows that the dialog was
  // really found.
  ASSERT_TRUE(ran);
  EXPECT_EQ(tab.hotkey_display->text(), "alt+f9");
  tab.save_settings(config);
  EXPECT_EQ(config.get("recording.hotkey"), "alt+f9");
}

}  // namespace
}  // namespace voxlark
