// GeneralSettingsTab: interface language, theme and the behaviour switches of the settings
// dialog's first tab.
#pragma once

#include <QWidget>

class QCheckBox;
class QComboBox;

namespace voxlark {

class ConfigManager;

class GeneralSettingsTab : public QWidget {
  Q_OBJECT

 public:
  explicit GeneralSettingsTab(QWidget* parent = nullptr);

  // Fills the controls from the store.
  void load_settings(ConfigManager& config);
  // Writes all nine keys into the store's memory (the file is not touched).
  void save_settings(ConfigManager& config);

  // Interface language (stores the code); the dialog compares it with the stored one at Save.
  QComboBox* ui_lang_combo = nullptr;
  // Theme: "system", "light" or "dark".
  QComboBox* theme_combo = nullptr;
  QCheckBox* start_minimized_check = nullptr;
  QCheckBox* start_with_windows_check = nullptr;
  QCheckBox* show_notifications_check = nullptr;
  QCheckBox* auto_insert_check = nullptr;
  QCheckBox* copy_clipboard_check = nullptr;
  QCheckBox* play_sound_check = nullptr;
  // Off: the text is delivered unchanged; on: one space follows it (behavior.add_trailing_space).
  QCheckBox* add_trailing_space_check = nullptr;
};

}  // namespace voxlark
