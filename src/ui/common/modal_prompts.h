// Modal questions, message boxes and file choosers of Voxlark's dialogs. They all go through
// here so that tests can answer them without a person (queue an answer before the action).
#pragma once

#include <QMessageBox>
#include <QString>
#include <QStringList>

class QWidget;

namespace voxlark::ui {

class ModalPrompts {
 public:
  enum class Kind { Question, Information, Warning, Critical };

  // A message shown (or answered by a queued answer), as recorded for tests.
  struct Shown {
    Kind kind;
    QString title;
    QString text;
  };

  static QMessageBox::StandardButton question(QWidget* parent, const QString& title, const QString& text,
                                              QMessageBox::StandardButtons buttons = QMessageBox::Yes | QMessageBox::No,
                                              QMessageBox::StandardButton default_button = QMessageBox::NoButton);
  // A question with the box's `icon` and buttons named by `texts` (standard texts for the
  // others), opened in front of other windows. Recorded with the kind of its icon.
  static QMessageBox::StandardButton choose(QWidget* parent, QMessageBox::Icon icon, const QString& title,
                                            const QString& text, QMessageBox::StandardButtons buttons,
                                            QMessageBox::StandardButton default_button,
                                            const QList<QPair<QMessageBox::StandardButton, QString>>& texts = {});
  static void information(QWidget* parent, const QString& title, const QString& text);
  static void warning(QWidget* parent, const QString& title, const QString& text);
  static void critical(QWidget* parent, const QString& title, const QString& text);

  // File choosers; an empty string means the user cancelled.
  static QString open_file(QWidget* parent, const QString& caption, const QString& dir, const QString& filter);
  static QString save_file(QWidget* parent, const QString& caption, const QString& dir, const QString& filter);
  static QString existing_directory(QWidget* parent, const QString& caption, const QString& dir);

  // --- test seam ---------------------------------------------------------------------------
  // Queues the answer of the next question (information/warning/critical boxes take none).
  static void set_next_answer(QMessageBox::StandardButton answer);
  // Queues the result of the next file chooser ("" = cancelled).
  static void set_next_file(const QString& path);
  // While automatic, nothing modal is ever shown: questions without a queued answer give
  // their default button (or No), file choosers without a queued path give "".
  static void set_automatic(bool automatic);
  // Every message shown or answered since the last clear.
  static const QList<Shown>& shown();
  static void clear();
};

}  // namespace voxlark::ui
