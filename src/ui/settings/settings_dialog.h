// SettingsDialog: the modal, tabbed settings window. Every tab stages its edits in its own
// controls; Save writes all tabs into the configuration store, writes config.json once and
// then emits settings_changed.
#pragma once

#include <memory>

#include <QDialog>

class QPushButton;
class QTabWidget;

namespace voxlark {

class ConfigManager;
class GeneralSettingsTab;
class APISettingsTab;
class TranscriptionSettingsTab;
class LLMSettingsTab;
class HotkeySettingsTab;

class SettingsDialog : public QDialog {
  Q_OBJECT

 public:
  // Builds the window on the process-wide store and loads every tab from it.
  explicit SettingsDialog(QWidget* parent = nullptr);

  // The five tabs, in display order (the opener hands hotkey_tab its suspend/resume calls).
  GeneralSettingsTab* general_tab = nullptr;
  APISettingsTab* api_tab = nullptr;
  TranscriptionSettingsTab* transcription_tab = nullptr;
  LLMSettingsTab* llm_tab = nullptr;
  HotkeySettingsTab* hotkey_tab = nullptr;

  QTabWidget* tab_widget = nullptr;
  QPushButton* reset_button = nullptr;
  QPushButton* save_button = nullptr;
  QPushButton* cancel_button = nullptr;

 signals:
  // Emitted once per successful Save, after config.json holds the new values.
  void settings_changed();

 public slots:
  // Save: every tab into the store, the language question, one file write, the signal, close.
  void _save_settings();
  // Reset to Defaults: after a Yes, the defaults are written at once and every tab reloads.
  void _reset_to_defaults();
  // The window's texts in the interface language now in force (called on each change of it).
  void retranslate();

 private:
  // Loads the five tabs from the store, in display order.
  void _load_all_settings();
  // Asks whether the prompts follow a change of the interface language; applies a Yes.
  void _ask_language_change(const std::string& new_language);

  std::shared_ptr<ConfigManager> config_;
};

}  // namespace voxlark
