/*
 * Checks toasts built directly, for their labels, flags and painting, and toasts made by
 * show_notification, for their place, closing and destruction. The latter are held in a QPointer,
 * which turns null once the toast has deleted itself. Those still alive at the end of a test are
 * deleted in the fixture's teardown; a toast on the stack is gone before that runs, so it can't be
 * deleted twice.
 */
#include "ui/overlay/notification.h"

#include <QApplication>
#include <QGuiApplication>
#include <QLineEdit>
#include <QPointer>
#include <QScreen>
#include <QTest>

#include <gtest/gtest.h>

#include "overlay_test_util.h"
#include "ui/overlay/palettes.h"

namespace voxlark {
namespace {

QRect screen_geometry() { return QGuiApplication::primaryScreen()->geometry(); }

// Closes every toast a test leaves behind, so the next test starts clean.
class Toast : public ::testing::Test {
 protected:
  void TearDown() override {
    // topLevelWidgets returns a list of its own, so deleting toasts inside the loop doesn't
    // disturb the iteration.
    for (QWidget* w : QApplication::topLevelWidgets()) {
      if (qobject_cast<NotificationOverlay*>(w)) delete w;
    }
  }
};

TEST_F(Toast, SymbolAndColourPerIconType) {
  struct Case {
    const char* type;
    const char* symbol;
    const PaletteColor* colour;
  };
  // The last two rows are the fallback: an unknown type and an empty one both look like "info".
  const Case cases[] = {
      {"success", "✓", &Colors.ACCENT_GREEN},  {"error", "✕", &Colors.ACCENT_RED},
      {"warning", "!", &Colors.ACCENT_ORANGE}, {"info", "ℹ", &Colors.ACCENT_BLUE},
      {"critical", "ℹ", &Colors.ACCENT_BLUE},  {"", "ℹ", &Colors.ACCENT_BLUE},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.type);
    NotificationOverlay toast(QStringLiteral("Hello"), QString::fromUtf8(c.type));
    EXPECT_EQ(toast.icon_label()->text(), QString::fromUtf8(c.symbol));
    EXPECT_TRUE(toast.icon_label()->styleSheet().contains(c.colour->hex()))
        << toast.icon_label()->styleSheet().toStdString();
    EXPECT_TRUE(toast.icon_label()->styleSheet().contains("bold"));
    EXPECT_EQ(toast.message_label()->text(), "Hello");
    EXPECT_TRUE(toast.message_label()->styleSheet().contains("#ffffff"));
  }
}

TEST_F(Toast, DefaultsAreInfoAndTwoSeconds) {
  NotificationOverlay toast(QStringLiteral("x"));
  EXPECT_EQ(toast.icon_type(), "info");
  EXPECT_EQ(toast.duration(), 2000);
}

TEST_F(Toast, WindowFlagsNeverTakeTheFocus) {
  NotificationOverlay toast(QStringLiteral("x"));
  EXPECT_TRUE(toast.isWindow());
  const Qt::WindowFlags flags = toast.windowFlags();
  EXPECT_TRUE(flags.testFlag(Qt::WindowStaysOnTopHint));
  EXPECT_TRUE(flags.testFlag(Qt::FramelessWindowHint));
  // The window type is a value spread over shared bits, so it is masked out and compared whole;
  // testFlag(Qt::Tool) would also hold for Qt::SplashScreen.
  EXPECT_EQ(flags & Qt::WindowType_Mask, Qt::Tool);
  EXPECT_TRUE(toast.testAttribute(Qt::WA_TranslucentBackground));
  EXPECT_TRUE(toast.testAttribute(Qt::WA_ShowWithoutActivating));
}

TEST_F(Toast, IsThirtySixHighAtTheTopCentre) {
  QPointer<NotificationOverlay> toast = show_notification(QStringLiteral("Copied to clipboard!"), "success");
  ASSERT_TRUE(toast);
  EXPECT_TRUE(toast->isVisible());
  EXPECT_EQ(toast->height(), 36);
  EXPECT_EQ(toast->y(), screen_geometry().y() + 50);
  // Integer centring: on an 800 wide screen at x 0, a toast 200 wide starts at 300.
  EXPECT_EQ(toast->x(), screen_geometry().x() + (screen_geometry().width() - toast->width()) / 2);
  EXPECT_GT(toast->width(), 60);
}

TEST_F(Toast, LongTextIsCutNotWrapped) {
  QPointer<NotificationOverlay> wide = show_notification(QString(400, QLatin1Char('W')));
  // The extra pixel allows for rounding: 800 * 2 / 3 gives 533, so up to 534 passes.
  EXPECT_LE(wide->width(), screen_geometry().width() * 2 / 3 + 1);
  EXPECT_EQ(wide->height(), 36);
  EXPECT_FALSE(wide->message_label()->wordWrap());
  QPointer<NotificationOverlay> lines = show_notification(QStringLiteral("one\ntwo\nthree\nfour"));
  EXPECT_EQ(lines->height(), 36);
}

TEST_F(Toast, ClosesAfterItsDurationAndIsDestroyed) {
  QPointer<NotificationOverlay> toast = show_notification(QStringLiteral("bye"), "info", 50);
  ASSERT_TRUE(toast);
  QTRY_VERIFY_WITH_TIMEOUT(toast.isNull(), 10000);
}

TEST_F(Toast, SecondToastCoversTheFirstAndEachClosesOnItsOwn) {
  QPointer<NotificationOverlay> first = show_notification(QStringLiteral("same text"), "info", 100);
  // With 3000 ms against 100, the second toast is still open when the first one's end has been
  // seen.
  QPointer<NotificationOverlay> second = show_notification(QStringLiteral("same text"), "info", 3000);
  EXPECT_EQ(first->geometry(), second->geometry());
  QTRY_VERIFY_WITH_TIMEOUT(first.isNull(), 10000);
  EXPECT_FALSE(second.isNull());
  EXPECT_TRUE(second->isVisible());
}

TEST_F(Toast, PaintsTheDarkPanel) {
  NotificationOverlay toast(QStringLiteral("Dark always"), "warning");
  const QImage image = toast.grab().toImage();
  test::keep_image(image, "toast_warning");
  const QColor bg = test::pixel(image, 4, toast.height() / 2);
  EXPECT_TRUE(test::rgb_near(bg, Colors.BACKGROUND, 3)) << bg.name().toStdString();
  // 240 is the panel's own alpha; storing premultiplied pixels can shift values slightly, hence
  // the tolerance.
  EXPECT_NEAR(bg.alpha(), 240, 3);
  // Rounded corners: the very corner pixel stays clear.
  EXPECT_LT(test::pixel(image, 0, 0).alpha(), 60);
}

}  // namespace
}  // namespace voxlark
