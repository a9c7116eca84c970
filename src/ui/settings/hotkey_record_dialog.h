// The hotkey capture window: watches the keyboard system-wide while it is open and shows the
// combination held down; the running hotkey is suspended meanwhile and resumed once on close.
#pragma once

#include <functional>
#include <memory>
#include <vector>

#include <QDialog>
#include <QString>

#include "base/logging.h"
#include "platform/keyboard_hook.h"

class QLabel;
class QPushButton;

namespace voxlark {

class HotkeyRecordDialog : public QDialog {
  Q_OBJECT

 public:
  // `keyboard_hook` defaults to the platform's global hook.
  explicit HotkeyRecordDialog(QWidget* parent = nullptr, std::function<void()> suspend_callback = {},
                              std::function<void()> resume_callback = {},
                              std::shared_ptr<platform::KeyboardHook> keyboard_hook = nullptr);
  ~HotkeyRecordDialog() override;

  // The captured combination ("ctrl+shift+a"); empty until a valid one was pressed and after
  // the dialog was rejected.
  QString hotkey;

  void accept() override;
  void reject() override;
  void done(int result) override;

  // Whether the keyboard hook is installed (the capture is running).
  bool is_capturing() const { return hook_handle_ != 0; }

  // Controls, reachable for tests.
  QLabel* instruction_label = nullptr;
  QLabel* hotkey_label = nullptr;
  // Why the combination shown cannot be taken (empty while it can).
  QLabel* reason_label = nullptr;
  QPushButton* cancel_button = nullptr;
  QPushButton* ok_button = nullptr;

 protected:
  void showEvent(QShowEvent* event) override;
  void closeEvent(QCloseEvent* event) override;

 private:
  void _start_recording();
  void _on_key_event(const QString& name, bool down);
  void _update_display();
  void _cleanup();

  std::function<void()> suspend_callback_;
  std::function<void()> resume_callback_;
  std::shared_ptr<platform::KeyboardHook> keyboard_hook_;
  int hook_handle_ = 0;
  bool started_ = false;
  bool cleaned_up_ = false;
  std::vector<QString> held_keys_;  // lower-case names, in the order they went down
  std::shared_ptr<spdlog::logger> log_;
};

// The hotkey word a hook key name folds to ("left ctrl" -> "ctrl"), or empty for a main key.
QString fold_modifier(const QString& key_name);

// The translation key of the reason a held combination cannot become the hotkey, or empty
// when it can: only combinations the hotkey parser reads, with a modifier (function keys
// F1 to F12 may stand alone).
std::string hotkey_refusal(const QStringList& modifiers, const QStringList& main_keys);

}  // namespace voxlark
