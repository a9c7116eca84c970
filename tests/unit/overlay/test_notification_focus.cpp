// The toast and the overlay must never take the keyboard focus from the window the user types
// in. The offscreen platform activates every window it shows, so this runs under Xvfb.
#include <QAbstractItemView>
#include <QApplication>
#include <QGuiApplication>
#include <QLineEdit>
#include <QPointer>
#include <QProcess>
#include <QTest>
#include <QWindow>

#include <gtest/gtest.h>

#include "base/json.h"
#include "ui/overlay/notification.h"
#include "ui/overlay/overlay_footer.h"
#include "ui/overlay/recording_overlay.h"
#include "utils/i18n.h"

namespace voxlark {
namespace {

TEST(ToastFocus, FocusedLineEditKeepsFocusAndKeys) {
  if (QGuiApplication::platformName() != QLatin1String("xcb")) GTEST_SKIP() << "needs an X display";
  QLineEdit edit;
  edit.show();
  edit.activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(&edit, 10000));
  edit.setFocus();
  QPointer<NotificationOverlay> toast = show_notification(QStringLiteral("typing goes on"), "info", 30000);
  ASSERT_TRUE(QTest::qWaitForWindowExposed(toast, 10000));
  // Give a late activation every chance to arrive before checking.
  QTest::qWait(300);
  EXPECT_EQ(QApplication::focusWidget(), &edit);
  EXPECT_EQ(QApplication::activeWindow(), &edit);
  ASSERT_NE(QGuiApplication::focusWindow(), nullptr);
  // Keys go to whichever window has the focus, as real key presses do.
  for (char c : {'a', 'b', 'c'}) QTest::keyClick(QGuiApplication::focusWindow(), c);
  QApplication::processEvents();
  EXPECT_EQ(edit.text(), "abc");
  EXPECT_TRUE(toast->isVisible());
  // A bare X server gives no window the focus by itself; what keeps a window manager from
  // focusing the toast is the zero user time on the window (the "don't focus me" hint).
  QProcess xprop;
  xprop.start("xprop", {"-id", QString::number(toast->winId()), "_NET_WM_USER_TIME"});
  ASSERT_TRUE(xprop.waitForFinished(10000));
  EXPECT_TRUE(QString::fromLocal8Bit(xprop.readAllStandardOutput()).contains("= 0"));
  delete toast;
}

std::string tool(const QString& program, const QStringList& args) {
  QProcess p;
  p.start(program, args);
  if (!p.waitForFinished(10000)) return {};
  return QString::fromLocal8Bit(p.readAllStandardOutput()).trimmed().toStdString();
}

// A real click (through the X server, as the pointer makes it) at `local` in `widget`.
void click_at(QWidget* widget, QPoint local) {
  const QPoint at = widget->mapToGlobal(local);
  tool("xdotool", {"mousemove", "--sync", QString::number(at.x()), QString::number(at.y()), "click", "1"});
}

template <typename Pred>
bool settle_until(Pred pred) {  // runs the event loop until pred holds (10 s: a hang guard)
  for (int i = 0; i < 1000 && !pred(); ++i) QTest::qWait(10);
  return pred();
}

// Picking a prompt on the overlay with the mouse leaves the keyboard focus where the person
// types: the text is pasted there, and what they type next goes there too.
// Under a window manager, which gives the focus to the window clicked unless the window says
// it takes none.
TEST(OverlayFocus, PickingAPromptWithTheMouseLeavesTheFocusInTheTypingWindow) {
  if (QGuiApplication::platformName() != QLatin1String("xcb")) GTEST_SKIP() << "needs an X display";
  init_i18n("en");
  QProcess wm;
  wm.start("openbox", {"--sm-disable"});
  ASSERT_TRUE(wm.waitForStarted(10000)) << "openbox is installed by scripts/setup";
  ASSERT_TRUE(settle_until([] {
    return tool("xprop", {"-root", "_NET_SUPPORTING_WM_CHECK"}).find("window id") != std::string::npos;
  }));
  struct EndWm {
    QProcess& p;
    ~EndWm() {
      p.terminate();
      p.waitForFinished(5000);
    }
  } end_wm{wm};
  QLineEdit edit;
  edit.move(20, 20);
  edit.show();
  // A window mapped while the window manager is still starting can wait for ever to be shown.
  for (int attempt = 0; attempt < 6 && !QTest::qWaitForWindowExposed(&edit, 5000); ++attempt) {
    edit.hide();
    edit.show();
  }
  ASSERT_TRUE(edit.windowHandle() && edit.windowHandle()->isExposed());
  const std::string typing_window = std::to_string(edit.winId());
  // Activated the way a person's click on it would, asked again until the window manager did.
  ASSERT_TRUE(settle_until([&] {
    if (QApplication::activeWindow() == &edit) return true;
    tool("xdotool", {"windowactivate", QString::fromStdString(typing_window)});
    return false;
  }));
  edit.setFocus();

  RecordingOverlay overlay;
  overlay.set_prompts(Json::array({{{"name", "Polite"}, {"prompt", "Make it polite."}}}));
  overlay.set_llm_enabled(true);
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&overlay, 10000));
  // The window manager's hint: the overlay takes no input focus.
  EXPECT_NE(tool("xprop", {"-id", QString::number(overlay.winId()), "WM_HINTS"}).find("input focus: False"),
            std::string::npos);

  PromptSelector* combo = overlay.prompt_combo;
  ASSERT_TRUE(combo->isVisible());
  click_at(combo, combo->rect().center());
  ASSERT_TRUE(settle_until([&] { return combo->view()->isVisible(); })) << "the list of prompts opened";
  const QRect item = combo->view()->visualRect(combo->model()->index(1, 0));
  click_at(combo->view()->viewport(), item.center());
  ASSERT_TRUE(settle_until([&] { return overlay.get_selected_prompt_name() == "Polite"; }));
  ASSERT_TRUE(settle_until([&] { return !combo->view()->isVisible(); }));
  QTest::qWait(300);  // a late activation would have arrived by now

  EXPECT_EQ(tool("xdotool", {"getwindowfocus"}), typing_window) << "the X input focus stayed";
  EXPECT_EQ(QApplication::activeWindow(), &edit);
  for (char c : {'a', 'b'}) QTest::keyClick(QGuiApplication::focusWindow(), c);
  QApplication::processEvents();
  EXPECT_EQ(edit.text(), "ab");
}

}  // namespace
}  // namespace voxlark
