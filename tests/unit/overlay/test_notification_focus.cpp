// The toast must never take the keyboard focus from the window the user types in. The
// offscreen platform activates every window it shows, so this runs under Xvfb.
#include <QApplication>
#include <QGuiApplication>
#include <QLineEdit>
#include <QPointer>
#include <QProcess>
#include <QTest>

#include <gtest/gtest.h>

#include "ui/overlay/notification.h"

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

}  // namespace
}  // namespace voxlark
