// The simple pages of the setup wizard: welcome, languages and the closing page.
#pragma once

#include <QWizardPage>

class QComboBox;
class QLabel;

namespace voxlark {

class ConfigManager;

// Greets the user and lists what Voxlark does; writes nothing.
class WelcomePage : public QWizardPage {
  Q_OBJECT

 public:
  explicit WelcomePage(QWidget* parent = nullptr);
};

// The interface language and the language the user speaks; Next writes both. Both start at
// the system's language unless the configuration holds the person's own choice.
class LanguagePage : public QWizardPage {
  Q_OBJECT

 public:
  explicit LanguagePage(QWidget* parent = nullptr);

  // Writes ui.language and transcription.language.
  bool validatePage() override;
  // Preselects both stored languages, whatever they are (a set-up to complete).
  void load_stored(const ConfigManager& config);

 private:
  QComboBox* ui_language_combo_ = nullptr;
  QComboBox* transcription_language_combo_ = nullptr;
};

// Explains how to dictate and names the hotkey to press; writes nothing.
class FinishPage : public QWizardPage {
  Q_OBJECT

 public:
  explicit FinishPage(QWidget* parent = nullptr);

  // Names the hotkey the configuration holds when the page is reached, and tells whether
  // Voxlark will start at login.
  void initializePage() override;

  // "Ctrl+Space" for "ctrl+space": each name of the hotkey text with a capital.
  static QString hotkey_display_name(const QString& hotkey);

 private:
  QLabel* hotkey_label_ = nullptr;
  QLabel* autostart_label_ = nullptr;
};

}  // namespace voxlark
