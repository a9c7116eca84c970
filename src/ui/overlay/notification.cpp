/*
 * Shows a short message in a frameless window that takes no focus. The constructor does the whole
 * setup: labels, size, position, then the single-shot timer whose timeout closes the window.
 * Closing also deletes it, so show_notification() hands out a pointer that is valid only until
 * then.
 */
#include "ui/overlay/notification.h"

#include <QGuiApplication>
#include <QHBoxLayout>
#include <QPainter>
#include <QScreen>

#include "ui/overlay/palettes.h"

namespace voxlark {

namespace {

// Tests the same type names as symbol_for(); a new type has to be added to both, or it gets the
// blue colour or the "ℹ" of the fallback.
const PaletteColor& colour_for(const QString& icon_type) {
  if (icon_type == QLatin1String("success")) return Colors.ACCENT_GREEN;
  if (icon_type == QLatin1String("error")) return Colors.ACCENT_RED;
  if (icon_type == QLatin1String("warning")) return Colors.ACCENT_ORANGE;
  return Colors.ACCENT_BLUE;
}

}  // namespace

QString NotificationOverlay::symbol_for(const QString& icon_type) {
  if (icon_type == QLatin1String("success")) return QStringLiteral("✓");
  if (icon_type == QLatin1String("error")) return QStringLiteral("✕");
  if (icon_type == QLatin1String("warning")) return QStringLiteral("!");
  return QStringLiteral("ℹ");
}

NotificationOverlay::NotificationOverlay(const QString& message, const QString& icon_type, int duration,
                                         QWidget* parent)
    : QWidget(parent), message_(message), icon_type_(icon_type), duration_(duration) {
  // Qt::Window keeps the toast a top-level window even when a parent is given.
  setWindowFlags(Qt::Window | Qt::WindowStaysOnTopHint | Qt::FramelessWindowHint | Qt::Tool);
  setAttribute(Qt::WA_TranslucentBackground);
  setAttribute(Qt::WA_ShowWithoutActivating);
  // close() then deletes the object, which is why the toast must be created with new and not on
  // the stack.
  setAttribute(Qt::WA_DeleteOnClose);
  setFocusPolicy(Qt::NoFocus);

  auto* layout = new QHBoxLayout(this);
  layout->setContentsMargins(14, 10, 14, 10);
  layout->setSpacing(8);

  icon_label_ = new QLabel(symbol_for(icon_type_), this);
  icon_label_->setStyleSheet(
      QStringLiteral("color: %1; font-size: 12px; font-weight: bold;").arg(colour_for(icon_type_).hex()));
  layout->addWidget(icon_label_);

  message_label_ = new QLabel(message_, this);
  message_label_->setWordWrap(false);
  // Markup in a message is shown literally instead of being interpreted.
  message_label_->setTextFormat(Qt::PlainText);
  message_label_->setStyleSheet(QStringLiteral("color: %1; font-size: 12px;").arg(Colors.TEXT_PRIMARY.hex()));
  // Without this a long message would force the window past adjustSize's cap; the text is
  // cut at the toast's edge instead.
  message_label_->setMinimumWidth(1);
  layout->addWidget(message_label_);

  adjustSize();
  // Only the width found by adjustSize() is kept. Both sizes must be settled before the move
  // below, which centres by width().
  setFixedHeight(TOAST_HEIGHT);

  if (QScreen* screen = QGuiApplication::primaryScreen()) {
    const QRect geometry = screen->geometry();
    // On a screen 1920 px wide starting at x = 0, a toast 300 px wide goes to x = (1920 - 300) / 2
    // = 810.
    move(geometry.x() + (geometry.width() - width()) / 2, geometry.y() + TOAST_TOP);
  }

  close_timer_.setSingleShot(true);
  connect(&close_timer_, &QTimer::timeout, this, &QWidget::close);
  // The time runs from construction, not from show().
  close_timer_.start(duration_);
}

void NotificationOverlay::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setPen(QPen(QColor(255, 255, 255, 10), 1));
  painter.setBrush(Colors.BACKGROUND.color());
  painter.drawRoundedRect(rect(), 8, 8);
}

NotificationOverlay* show_notification(const QString& message, const QString& icon_type, int duration) {
  auto* toast = new NotificationOverlay(message, icon_type, duration);
  toast->show();
  return toast;
}

}  // namespace voxlark
