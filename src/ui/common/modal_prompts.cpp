/*
 * Shows modal boxes and file choosers, or answers them from one shared state instead. A box is
 * recorded first; a question then takes a queued answer, else its default while automatic, and
 * only otherwise opens a dialog that blocks until it is closed. File choosers take their own queue
 * in the same order but are not recorded. Answers must therefore be queued before the action that
 * asks.
 */
#include "ui/common/modal_prompts.h"

#include <QAbstractButton>
#include <QFileDialog>
#include <QQueue>

#include <functional>

namespace voxlark::ui {
namespace {

struct SeamState {
  bool automatic = false;
  QQueue<QMessageBox::StandardButton> answers;
  QQueue<QString> files;
  QList<ModalPrompts::Shown> shown;
};

// Created on first use and shared by the whole program without a lock, so calls belong on one
// thread.
SeamState& seam() {
  static SeamState state;
  return state;
}

void show_box(QMessageBox::Icon icon, ModalPrompts::Kind kind, QWidget* parent, const QString& title,
              const QString& text) {
  // Recorded before the automatic check, so suppressed boxes show up in the list too.
  seam().shown.append({kind, title, text});
  if (seam().automatic) return;
  QMessageBox box(icon, title, text, QMessageBox::Ok, parent);
  box.exec();
}

QString choose_file(const std::function<QString()>& show) {
  auto& s = seam();
  // The queue is tested, not the path, so a queued empty path still counts as an answer and is
  // used up.
  if (!s.files.isEmpty()) return s.files.dequeue();
  if (s.automatic) return QString();
  return show();
}

}  // namespace

QMessageBox::StandardButton ModalPrompts::question(QWidget* parent, const QString& title, const QString& text,
                                                   QMessageBox::StandardButtons buttons,
                                                   QMessageBox::StandardButton default_button) {
  auto& s = seam();
  s.shown.append({Kind::Question, title, text});
  // The answer is returned as queued, without a check that it is among the buttons.
  if (!s.answers.isEmpty()) return s.answers.dequeue();
  if (s.automatic) return default_button != QMessageBox::NoButton ? default_button : QMessageBox::No;
  return QMessageBox::question(parent, title, text, buttons, default_button);
}

QMessageBox::StandardButton ModalPrompts::choose(QWidget* parent, QMessageBox::Icon icon, const QString& title,
                                                 const QString& text, QMessageBox::StandardButtons buttons,
                                                 QMessageBox::StandardButton default_button,
                                                 const QList<QPair<QMessageBox::StandardButton, QString>>& texts) {
  auto& s = seam();
  const Kind kind = icon == QMessageBox::Critical  ? Kind::Critical
                    : icon == QMessageBox::Warning ? Kind::Warning
                    : icon == QMessageBox::Question ? Kind::Question
                                                    : Kind::Information;
  s.shown.append({kind, title, text});
  if (!s.answers.isEmpty()) return s.answers.dequeue();
  // Unlike question(), this passes NoButton on unchanged.
  if (s.automatic) return default_button;
  QMessageBox box(icon, title, text, buttons, parent);
  box.setDefaultButton(default_button);
  for (const auto& [button, name] : texts) {
    // button() gives null for a button the box does not have, so a text for it is skipped.
    if (QAbstractButton* b = box.button(button)) b->setText(name);
  }
  // Shown at start-up, before any window of ours: it must not open behind the others.
  box.setWindowFlag(Qt::WindowStaysOnTopHint);
  box.show();
  box.raise();
  box.activateWindow();
  // The box is already visible, and exec() adds the wait; its result is the value of the standard
  // button that closed it.
  return static_cast<QMessageBox::StandardButton>(box.exec());
}

void ModalPrompts::information(QWidget* parent, const QString& title, const QString& text) {
  show_box(QMessageBox::Information, Kind::Information, parent, title, text);
}

void ModalPrompts::warning(QWidget* parent, const QString& title, const QString& text) {
  show_box(QMessageBox::Warning, Kind::Warning, parent, title, text);
}

void ModalPrompts::critical(QWidget* parent, const QString& title, const QString& text) {
  show_box(QMessageBox::Critical, Kind::Critical, parent, title, text);
}

QString ModalPrompts::open_file(QWidget* parent, const QString& caption, const QString& dir, const QString& filter) {
  return choose_file([&] { return QFileDialog::getOpenFileName(parent, caption, dir, filter); });
}

QString ModalPrompts::save_file(QWidget* parent, const QString& caption, const QString& dir, const QString& filter) {
  return choose_file([&] { return QFileDialog::getSaveFileName(parent, caption, dir, filter); });
}

QString ModalPrompts::existing_directory(QWidget* parent, const QString& caption, const QString& dir) {
  return choose_file([&] { return QFileDialog::getExistingDirectory(parent, caption, dir); });
}

void ModalPrompts::set_next_answer(QMessageBox::StandardButton answer) { seam().answers.enqueue(answer); }
void ModalPrompts::set_next_file(const QString& path) { seam().files.enqueue(path); }
void ModalPrompts::set_automatic(bool automatic) { seam().automatic = automatic; }
// The reference is to the live list: later messages grow it and clear() empties it.
const QList<ModalPrompts::Shown>& ModalPrompts::shown() { return seam().shown; }

// The automatic switch keeps its value here; only set_automatic() changes it.
void ModalPrompts::clear() {
  auto& s = seam();
  s.answers.clear();
  s.files.clear();
  s.shown.clear();
}

}  // namespace voxlark::ui
