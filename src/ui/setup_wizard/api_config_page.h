// APIConfigPage: the wizard page where the user picks the speech-to-text provider and enters
// its key, server or endpoint. Leaving it with Next writes the choice to the configuration.
#pragma once

#include <QString>
#include <QWizardPage>

class QComboBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QSpinBox;

namespace voxlark {

class ConfigManager;

class APIConfigPage : public QWizardPage {
  Q_OBJECT

 public:
  explicit APIConfigPage(QWidget* parent = nullptr);

  // Writes the page's choices (per provider) and allows Next unless a key or endpoint is missing.
  bool validatePage() override;

  // Shows the stored provider with its key, model and server fields (a set-up to complete).
  void load_stored(const ConfigManager& config);

  // The provider key of the selected entry ("offline", "openai", ...).
  QString current_provider() const;

  // Opens `url` in the default web browser when it is an http or https address; other
  // schemes are refused (false) so a help text can never launch a local program.
  static bool open_help_link(const QString& url);

 private:
  void _build_ui();
  // Help text, groups, models and key field for the selected provider; index is not used.
  void _on_provider_changed(int index);
  // Shows the key in clear while the toggle is pressed.
  void _toggle_key_visibility(bool state);
  // Makes the wizard tall enough for the groups now shown.
  void _grow_window_to_fit();
  // Tests the settings as typed; stores nothing.
  void _test_connection();

  QComboBox* provider_combo_ = nullptr;
  QLineEdit* api_key_input_ = nullptr;
  QPushButton* show_key_button_ = nullptr;
  QLabel* help_label_ = nullptr;
  QComboBox* model_combo_ = nullptr;
  QGroupBox* azure_group_ = nullptr;
  QLineEdit* azure_resource_input_ = nullptr;
  QLineEdit* azure_deployment_input_ = nullptr;
  QGroupBox* local_group_ = nullptr;
  QLineEdit* local_host_input_ = nullptr;
  QSpinBox* local_port_spin_ = nullptr;
  QGroupBox* custom_group_ = nullptr;
  QLineEdit* custom_endpoint_input_ = nullptr;
  QPushButton* test_button_ = nullptr;
  QLabel* test_result_label_ = nullptr;
};

}  // namespace voxlark
