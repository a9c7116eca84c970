// TranscriptionSettingsTab: recognition language, the user's recognition prompt and the
// recording options (length limit, sample rate, keeping recordings in a folder).
#pragma once

#include <QWidget>

class QCheckBox;
class QComboBox;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QSpinBox;

namespace voxlark {

class ConfigManager;

class TranscriptionSettingsTab : public QWidget {
  Q_OBJECT

 public:
  explicit TranscriptionSettingsTab(QWidget* parent = nullptr);

  // Fills the controls from the store and applies the folder enabling rule.
  void load_settings(ConfigManager& config);
  // Writes all six keys into the store's memory (the file is not touched).
  void save_settings(ConfigManager& config);

  // Recognition language (stores the code, "auto" for detection).
  QComboBox* language_combo = nullptr;
  // Text sent to the recogniser with every recording.
  QPlainTextEdit* prompt_edit = nullptr;
  // Recording time limit in whole seconds, 10 to 600.
  QSpinBox* max_duration_spin = nullptr;
  // Sample rate in hertz (stored as the entry's data).
  QComboBox* sample_rate_combo = nullptr;
  QCheckBox* save_recordings_check = nullptr;
  QLineEdit* save_folder_edit = nullptr;
  QPushButton* browse_button = nullptr;

 public slots:
  // The folder field and Browse are usable exactly while recordings are kept.
  void _on_save_recordings_toggled(bool state);
  // Lets the user pick the folder for kept recordings.
  void _browse_folder();
};

}  // namespace voxlark
