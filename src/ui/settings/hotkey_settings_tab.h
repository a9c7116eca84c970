// The hotkey tab of the settings dialog: shows the recording hotkey and captures a new one
// in HotkeyRecordDialog. The captured combination is staged until the dialog is saved.
#pragma once

#include <functional>
#include <memory>

#include <QString>
#include <QWidget>

#include "platform/keyboard_hook.h"

class QLabel;
class QLineEdit;
class QPushButton;

namespace voxlark {

class ConfigManager;

class HotkeySettingsTab : public QWidget {
  Q_OBJECT

 public:
  explicit HotkeySettingsTab(QWidget* parent = nullptr);

  // The running hotkey's suspend and resume, handed to the capture dialog.
  void set_hotkey_callbacks(std::function<void()> suspend, std::function<void()> resume);
  // The keyboard hook the capture listens to (the platform's global hook unless set).
  void set_keyboard_hook(std::shared_ptr<platform::KeyboardHook> hook) { keyboard_hook_ = std::move(hook); }

  // Shows `recording.hotkey` and stages it (tab contract of the settings dialog).
  void load_settings(ConfigManager& config);
  // Writes the staged hotkey into the store's memory when there is one.
  void save_settings(ConfigManager& config);

  // The staged hotkey text.
  const QString& new_hotkey() const { return _new_hotkey; }

  // Controls, reachable for tests.
  QLineEdit* hotkey_display = nullptr;
  QPushButton* change_button = nullptr;
  QLabel* help_label = nullptr;

 private:
  void _change_hotkey();

  QString _new_hotkey;
  std::function<void()> suspend_callback_;
  std::function<void()> resume_callback_;
  std::shared_ptr<platform::KeyboardHook> keyboard_hook_;
};

}  // namespace voxlark
