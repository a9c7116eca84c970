// The notification toast: a small dark window at the top centre of the primary screen with
// an icon and one line of text, which closes and destroys itself after a while.
#pragma once

#include <QLabel>
#include <QString>
#include <QTimer>
#include <QWidget>

namespace voxlark {

class NotificationOverlay : public QWidget {
  Q_OBJECT

 public:
  // Fixed height of every toast, in pixels.
  static constexpr int TOAST_HEIGHT = 36;
  // Distance of the toast from the top of the primary screen, in pixels.
  static constexpr int TOAST_TOP = 50;

  // Builds, sizes and places the toast and starts its closing timer; the caller shows it.
  explicit NotificationOverlay(const QString& message, const QString& icon_type = QStringLiteral("info"),
                               int duration = 2000, QWidget* parent = nullptr);

  const QString& message() const { return message_; }
  const QString& icon_type() const { return icon_type_; }
  int duration() const { return duration_; }
  // The symbol label and the message label, for inspection.
  QLabel* icon_label() const { return icon_label_; }
  QLabel* message_label() const { return message_label_; }

  // The symbol shown for an icon type ("ℹ" for unknown types).
  static QString symbol_for(const QString& icon_type);

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  QString message_;
  QString icon_type_;
  int duration_;
  QLabel* icon_label_ = nullptr;
  QLabel* message_label_ = nullptr;
  QTimer close_timer_;
};

// Creates a toast, shows it without taking the focus and returns it. The toast deletes
// itself when it closes; callers must not keep the pointer beyond that (use QPointer).
NotificationOverlay* show_notification(const QString& message, const QString& icon_type = QStringLiteral("info"),
                                       int duration = 2000);

}  // namespace voxlark
