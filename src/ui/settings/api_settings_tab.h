// The speech-to-text provider tab of the settings dialog: provider, key and model (remembered
// per provider while the dialog is open), the provider-specific fields, the connection test
// and, for the offline provider, the offer to download what is missing.
#pragma once

#include <string>

#include <QString>
#include <QWidget>

#include "base/json.h"
#include "core/offline_whisper.h"
#include "core/transcription.h"

class QCheckBox;
class QComboBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QSpinBox;

namespace voxlark {

class ConfigManager;
namespace ui {
class ProviderForm;
}

class APISettingsTab : public QWidget {
  Q_OBJECT

 public:
  explicit APISettingsTab(QWidget* parent = nullptr);

  // Fills the controls from the store (tab contract of the settings dialog).
  void load_settings(ConfigManager& config);
  // Writes this tab's keys into the store's memory; the file is not written.
  void save_settings(ConfigManager& config);
  // Whether the selected provider can be saved as it stands: a provider that needs a key has
  // one (typed, or in its environment variable), Azure has its resource and deployment.
  // Otherwise the tab says what is missing and the settings must not be saved.
  bool validate_settings();

  // Where the offline engine looks for and downloads its files (the build settings unless
  // changed; tests point it at a loopback server).
  void set_offline_options(OfflineWhisperOptions options) { offline_options_ = std::move(options); }
  // Base addresses the connection test uses for the hosted providers.
  void set_provider_hosts(ProviderHosts hosts);

  // The provider key the controls currently belong to.
  const std::string& current_provider() const { return _current_provider; }

  // The provider form the wizard shares; the controls below are its own.
  ui::ProviderForm* form = nullptr;
  // Controls, reachable for the dialog's tests.
  QComboBox* provider_combo = nullptr;
  QLineEdit* api_key_input = nullptr;
  QPushButton* show_key_button = nullptr;
  QComboBox* model_combo = nullptr;
  QGroupBox* azure_group = nullptr;
  QLineEdit* azure_resource_input = nullptr;
  QLineEdit* azure_deployment_input = nullptr;
  QGroupBox* local_group = nullptr;
  QLineEdit* local_host_input = nullptr;
  QSpinBox* local_port_spin = nullptr;
  QGroupBox* custom_group = nullptr;
  QLineEdit* custom_endpoint_input = nullptr;
  QLineEdit* custom_name_input = nullptr;
  QCheckBox* custom_supports_prompt_check = nullptr;
  QPushButton* test_button = nullptr;
  QLabel* test_result_label = nullptr;
  QLabel* validation_label = nullptr;

 private:
  void _setup_ui();
  void _on_provider_changed(int index);
  // A model was chosen (picked from the list, or typed and confirmed): checks it once.
  void _on_model_chosen();
  // Asks about downloading a missing offline model; refuses a name the engine does not know.
  void _on_model_changed(const QString& model_name);
  // Shows why `model_name` cannot be used and selects a downloaded model; false when the
  // name is one of the offline models.
  bool _refuse_unknown_model(const QString& model_name);
  void _check_offline_download();
  void _revert_to_downloaded_model();
  void _start_offline_download(const QString& model_name);

  // Provider key of the selected drop-down entry.
  std::string _selected_provider() const;
  // Asks whether to download `items` for the model; true when the user agreed.
  bool _ask_download(const QString& items);

  std::string _current_provider;
  Json _api_keys_cache = Json::object();  // provider key -> key text, in the order first seen
  Json _models_cache = Json::object();    // provider key -> model text
  bool _loading_settings = false;
  // The model text last chosen, so that one choice reported twice asks once.
  QString _chosen_model;
  // The store last loaded from (its fallbacks serve provider changes); the settings dialog
  // keeps it alive for as long as its tabs.
  ConfigManager* config_ = nullptr;

  OfflineWhisperOptions offline_options_;
};

}  // namespace voxlark
