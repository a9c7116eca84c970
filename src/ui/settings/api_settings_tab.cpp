#include "ui/settings/api_settings_tab.h"

#include <cstdlib>
#include <exception>
#include <vector>

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalBlocker>
#include <QSpinBox>
#include <QVBoxLayout>

#include "ui/common/modal_prompts.h"
#include "ui/common/signs.h"
#include "ui/common/translated_texts.h"
#include "ui/settings/offline_download_dialog.h"
#include "utils/config_manager.h"
#include "utils/i18n.h"
#include "utils/providers.h"

namespace voxlark {
namespace {

std::shared_ptr<spdlog::logger> log() { return get_logger("voxlark.settings"); }

QString qs(const std::string& text) { return QString::fromStdString(text); }

// The string stored under `key` in a JSON object, if it holds one.
std::optional<std::string> cached(const Json& cache, const std::string& key) {
  if (!cache.is_object()) return std::nullopt;
  auto it = cache.find(key);
  if (it == cache.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

// A copy of the string members of a stored object (anything else is not a usable entry).
Json string_members(const Json& stored) {
  Json out = Json::object();
  if (!stored.is_object()) return out;
  for (const auto& [name, value] : stored.items()) {
    if (value.is_string()) out[name] = value;
  }
  return out;
}

bool keyless(const std::string& provider) { return provider == "local" || provider == "offline"; }

// Whether the offline engine's catalogue holds the model (it would quietly use "base" for
// any other name).
bool is_offline_model(const QString& name) {
  for (const WhisperModel& model : WHISPER_MODELS) {
    if (name == qs(model.key)) return true;
  }
  return false;
}

}  // namespace

APISettingsTab::APISettingsTab(QWidget* parent) : QWidget(parent) { _setup_ui(); }

void APISettingsTab::_setup_ui() {
  auto* layout = new QVBoxLayout(this);

  auto* provider_group = new QGroupBox(this);
  ui::set_translated_text(provider_group, "settings.api.provider");
  auto* provider_layout = new QVBoxLayout(provider_group);
  provider_combo = new QComboBox(provider_group);
  for (const auto& info : API_PROVIDERS()) provider_combo->addItem(qs(info.name), qs(info.key));
  provider_layout->addWidget(provider_combo);
  layout->addWidget(provider_group);

  auto* key_group = new QGroupBox(this);
  ui::set_translated_text(key_group, "settings.api.key");
  auto* key_layout = new QHBoxLayout(key_group);
  api_key_input = new QLineEdit(key_group);
  api_key_input->setEchoMode(QLineEdit::Password);
  ui::set_translated_text(api_key_input, "settings.api.key_placeholder");
  show_key_button = new QPushButton(ui::sign(ui::Sign::Eye), key_group);
  show_key_button->setCheckable(true);
  show_key_button->setFixedWidth(40);
  // The eye alone says nothing to a screen reader; pressed, it shows the key.
  show_key_button->setAccessibleName(t("accessible.show_key"));
  key_layout->addWidget(api_key_input);
  key_layout->addWidget(show_key_button);
  layout->addWidget(key_group);

  auto* model_group = new QGroupBox(this);
  ui::set_translated_text(model_group, "settings.api.model");
  auto* model_layout = new QVBoxLayout(model_group);
  model_combo = new QComboBox(model_group);
  model_combo->setEditable(true);
  // A typed name is a choice only once the edit is finished; it never joins the list.
  model_combo->setInsertPolicy(QComboBox::NoInsert);
  model_layout->addWidget(model_combo);
  layout->addWidget(model_group);

  azure_group = new QGroupBox(this);
  ui::set_translated_text(azure_group, "settings.azure.title", QStringLiteral("Azure OpenAI Settings"));
  auto* azure_form = new QFormLayout(azure_group);
  azure_resource_input = new QLineEdit(azure_group);
  azure_deployment_input = new QLineEdit(azure_group);
  azure_form->addRow(ui::translated_label("settings.azure.resource", this, QStringLiteral(":")), azure_resource_input);
  azure_form->addRow(ui::translated_label("settings.azure.deployment", this, QStringLiteral(":")),
                     azure_deployment_input);
  layout->addWidget(azure_group);

  local_group = new QGroupBox(this);
  ui::set_translated_text(local_group, "settings.local.title", QStringLiteral("Local Server Settings"));
  auto* local_form = new QFormLayout(local_group);
  local_host_input = new QLineEdit(QStringLiteral("localhost"), local_group);
  local_port_spin = new QSpinBox(local_group);
  local_port_spin->setRange(1, 65535);
  local_port_spin->setValue(8000);
  local_form->addRow(ui::translated_label("settings.local.host", this, QStringLiteral(":")), local_host_input);
  local_form->addRow(ui::translated_label("settings.local.port", this, QStringLiteral(":")), local_port_spin);
  layout->addWidget(local_group);

  custom_group = new QGroupBox(this);
  ui::set_translated_text(custom_group, "settings.custom.title", QStringLiteral("Custom API Settings"));
  auto* custom_form = new QFormLayout(custom_group);
  custom_endpoint_input = new QLineEdit(custom_group);
  ui::set_translated_text(custom_endpoint_input, "settings.custom.endpoint_placeholder");
  custom_name_input = new QLineEdit(custom_group);
  custom_name_input->setPlaceholderText(QStringLiteral("My Whisper API"));
  custom_supports_prompt_check = new QCheckBox(custom_group);
  ui::set_translated_text(custom_supports_prompt_check, "settings.custom.supports_prompt");
  custom_supports_prompt_check->setChecked(true);
  custom_form->addRow(ui::translated_label("settings.custom.endpoint", this, QStringLiteral(":")),
                      custom_endpoint_input);
  custom_form->addRow(ui::translated_label("settings.custom.name", this, QStringLiteral(":")), custom_name_input);
  custom_form->addRow(custom_supports_prompt_check);
  layout->addWidget(custom_group);

  auto* test_row = new QHBoxLayout();
  test_button = new QPushButton(this);
  ui::set_translated_text(test_button, "settings.api.test");
  test_result_label = new QLabel(this);
  test_row->addWidget(test_button);
  test_row->addWidget(test_result_label);
  test_row->addStretch();
  layout->addLayout(test_row);
  validation_label = new QLabel(this);
  validation_label->setWordWrap(true);
  validation_label->setStyleSheet(QStringLiteral("color: red;"));
  validation_label->hide();
  layout->addWidget(validation_label);
  layout->addStretch();

  azure_group->hide();
  local_group->hide();
  custom_group->hide();

  connect(provider_combo, qOverload<int>(&QComboBox::currentIndexChanged), this, &APISettingsTab::_on_provider_changed);
  // The model is chosen by picking it from the list, or by Enter or leaving the field after
  // typing: not at every keystroke.
  connect(model_combo, &QComboBox::activated, this, [this] { _on_model_chosen(); });
  connect(model_combo->lineEdit(), &QLineEdit::editingFinished, this, [this] { _on_model_chosen(); });
  connect(show_key_button, &QPushButton::toggled, this,
          [this](bool shown) { api_key_input->setEchoMode(shown ? QLineEdit::Normal : QLineEdit::Password); });
  connect(test_button, &QPushButton::clicked, this, &APISettingsTab::_test_connection);
}

std::string APISettingsTab::_selected_provider() const {
  return provider_combo->currentData().toString().toStdString();
}

void APISettingsTab::_fill_models(const std::string& provider) {
  const QSignalBlocker block(model_combo);
  model_combo->clear();
  if (const ProviderInfo* info = find_provider(provider)) {
    for (const auto& model : info->models) model_combo->addItem(qs(model));
  }
}

void APISettingsTab::_update_visibility(const std::string& provider) {
  azure_group->setVisible(provider == "azure");
  local_group->setVisible(provider == "local");
  custom_group->setVisible(provider == "custom");
  api_key_input->setEnabled(!keyless(provider));
}

void APISettingsTab::_clear_test_result() {
  test_result_label->clear();
  test_result_label->setStyleSheet(QString());
}

void APISettingsTab::_on_provider_changed(int /*index*/) {
  const std::string provider = _selected_provider();
  ConfigManager& config = config_ ? *config_ : *get_config();

  if (!_current_provider.empty()) {
    if (!keyless(_current_provider)) _api_keys_cache[_current_provider] = api_key_input->text().toStdString();
    _models_cache[_current_provider] = model_combo->currentText().toStdString();
  }
  _current_provider = provider;

  if (auto key = cached(_api_keys_cache, provider)) {
    api_key_input->setText(qs(*key));
  } else {
    api_key_input->setText(qs(config.get_api_key(provider)));
  }

  _fill_models(provider);
  {
    const QSignalBlocker block(model_combo);
    std::optional<std::string> remembered = cached(_models_cache, provider);
    if (!remembered) remembered = config.get_model(provider);
    const int index = remembered ? model_combo->findText(qs(*remembered)) : -1;
    if (model_combo->count() > 0) model_combo->setCurrentIndex(index >= 0 ? index : 0);
  }
  _chosen_model = model_combo->currentText().trimmed();

  _update_visibility(provider);
  validation_label->clear();
  validation_label->hide();
  if (provider == "offline") _check_offline_download();
  _clear_test_result();
}

namespace {

// A model in the download question, with its size: "base model (~142MB)".
QString model_item(const QString& model_name) {
  const int size = whisper_model(model_name.toStdString()).size_mb;
  return model_name + QStringLiteral(" model (~%1MB)").arg(size);
}

}  // namespace

bool APISettingsTab::_ask_download(const QString& items) {
  const auto answer = ui::ModalPrompts::question(this, t("settings.offline.download_title"),
                                                 t("settings.offline.download_prompt", QString(), {{"items", items}}),
                                                 QMessageBox::Yes | QMessageBox::No, QMessageBox::Yes);
  return answer == QMessageBox::Yes;
}

bool APISettingsTab::_refuse_unknown_model(const QString& model_name) {
  if (is_offline_model(model_name)) return false;
  QStringList known;
  for (const WhisperModel& model : WHISPER_MODELS) known << qs(model.key);
  log()->warn("Unknown offline model refused: {}", model_name.toStdString());
  ui::ModalPrompts::warning(this, t("message.error"),
                            t("settings.offline.unknown_model", QString(),
                              {{"model", model_name}, {"models", known.join(QStringLiteral(", "))}}));
  _revert_to_downloaded_model();
  return true;
}

void APISettingsTab::_on_model_chosen() {
  const QString name = model_combo->currentText().trimmed();
  if (name == _chosen_model) return;  // the same choice, reported twice (Enter, then focus)
  _chosen_model = name;
  _on_model_changed(name);
}

void APISettingsTab::_check_offline_download() {
  try {
    QString model_name = model_combo->currentText().trimmed();
    if (model_name.isEmpty()) model_name = QStringLiteral("base");
    if (_refuse_unknown_model(model_name)) model_name = model_combo->currentText();
    const OfflineWhisper engine(model_name.toStdString(), "ja", offline_options_);
    const bool binary = engine.is_binary_downloaded();
    const bool model = engine.is_model_downloaded();
    if (binary && model) return;
    QStringList missing;
    if (!binary) missing << QStringLiteral("whisper.cpp");
    if (!model) missing << model_item(model_name);
    if (_ask_download(missing.join(QStringLiteral(", ")))) _start_offline_download(model_name);
  } catch (const std::exception& e) {
    log()->error("Error checking offline status: {}", e.what());
  }
}

void APISettingsTab::_on_model_changed(const QString& model_name) {
  if (_loading_settings || _current_provider != "offline" || model_name.isEmpty()) return;
  try {
    if (_refuse_unknown_model(model_name)) return;
    const OfflineWhisper engine(model_name.toStdString(), "ja", offline_options_);
    if (engine.is_model_downloaded()) return;
    if (_ask_download(model_item(model_name))) {
      _start_offline_download(model_name);
    } else {
      _revert_to_downloaded_model();
    }
  } catch (const std::exception& e) {
    log()->error("Error checking model: {}", e.what());
  }
}

void APISettingsTab::_revert_to_downloaded_model() {
  const QSignalBlocker block(model_combo);
  // Selects the entry and shows its name, also over a typed text that left the index alone.
  const auto select = [this](int index) {
    if (index < 0) return;
    model_combo->setCurrentIndex(index);
    model_combo->setEditText(model_combo->itemText(index));
  };
  try {
    bool found = false;
    for (const char* name : {"tiny", "base", "small", "medium", "large"}) {
      if (OfflineWhisper(name, "ja", offline_options_).is_model_downloaded()) {
        select(model_combo->findText(QString::fromLatin1(name)));
        found = true;
        break;
      }
    }
    if (!found) select(model_combo->findText(QStringLiteral("tiny")));
  } catch (const std::exception& e) {
    log()->error("Error reverting model: {}", e.what());
  }
  _chosen_model = model_combo->currentText().trimmed();
}

void APISettingsTab::_start_offline_download(const QString& model_name) {
  OfflineDownloadDialog dialog(model_name, this, offline_options_);
  dialog.start_download();
  dialog.exec();
}

void APISettingsTab::_test_connection() {
  test_button->setEnabled(false);
  test_result_label->setText(QStringLiteral("Testing..."));
  test_result_label->setStyleSheet(QString());
  QApplication::processEvents();
  try {
    TranscriptionService service(nullptr, provider_hosts_);
    const std::string provider = _selected_provider();
    TranscriptionConfig settings;
    settings.provider = provider;
    settings.api_key = api_key_input->text().toStdString();
    if (provider == "custom") settings.endpoint = custom_endpoint_input->text().toStdString();
    settings.model = model_combo->currentText().toStdString();
    settings.azure_resource = azure_resource_input->text().toStdString();
    settings.azure_deployment = azure_deployment_input->text().toStdString();
    settings.local_host = local_host_input->text().toStdString();
    settings.local_port = local_port_spin->value();
    service.configure(settings);
    const auto [success, message] = service.test_connection();
    if (success) {
      test_result_label->setText(ui::sign(ui::Sign::Success) + QStringLiteral(" ") + qs(message));
      test_result_label->setStyleSheet(QStringLiteral("color: green;"));
    } else {
      test_result_label->setText(ui::sign(ui::Sign::Failure) + QStringLiteral(" ") + qs(message));
      test_result_label->setStyleSheet(QStringLiteral("color: red;"));
    }
  } catch (const std::exception& e) {
    test_result_label->setText(ui::sign(ui::Sign::Failure) + QStringLiteral(" ") + QString::fromUtf8(e.what()));
    test_result_label->setStyleSheet(QStringLiteral("color: red;"));
  }
  test_button->setEnabled(true);
}

void APISettingsTab::load_settings(ConfigManager& config) {
  config_ = &config;
  _loading_settings = true;
  _api_keys_cache = string_members(config.get(settings::api::api_keys));
  _models_cache = string_members(config.get(settings::api::models));
  _current_provider = config.get(settings::api::provider);

  {
    const QSignalBlocker block(provider_combo);
    const int index = provider_combo->findData(qs(_current_provider));
    if (index >= 0) provider_combo->setCurrentIndex(index);
  }

  _fill_models(_current_provider);
  {
    const QSignalBlocker block(model_combo);
    const QString model = qs(config.get_model(_current_provider));
    const int index = model_combo->findText(model);
    if (index >= 0) {
      model_combo->setCurrentIndex(index);
    } else {
      model_combo->setEditText(model);
    }
  }

  api_key_input->setText(qs(config.get_api_key(_current_provider)));

  azure_resource_input->setText(qs(config.get(settings::api::azure_resource)));
  azure_deployment_input->setText(qs(config.get(settings::api::azure_deployment)));
  local_host_input->setText(qs(config.get(settings::api::local_host)));
  local_port_spin->setValue(static_cast<int>(config.get(settings::api::local_port)));
  custom_endpoint_input->setText(qs(config.get(settings::api::custom_endpoint)));
  custom_name_input->setText(qs(config.get(settings::api::custom_name)));
  custom_supports_prompt_check->setChecked(config.get(settings::api::custom_supports_prompt));

  _chosen_model = model_combo->currentText().trimmed();

  _update_visibility(_current_provider);
  _clear_test_result();
  _loading_settings = false;

  if (_current_provider == "offline") _check_offline_download();
}

void APISettingsTab::save_settings(ConfigManager& config) {
  const std::string provider = _selected_provider();
  config.set(settings::api::provider, provider, false);

  if (!keyless(provider)) _api_keys_cache[provider] = api_key_input->text().toStdString();
  config.set(settings::api::api_keys, _api_keys_cache, false);
  config.set(settings::api::api_key, "", false);

  _models_cache[provider] = model_combo->currentText().toStdString();
  config.set(settings::api::models, _models_cache, false);
  config.set(settings::api::model, "", false);

  config.set(settings::api::azure_resource, azure_resource_input->text().toStdString(), false);
  config.set(settings::api::azure_deployment, azure_deployment_input->text().toStdString(), false);
  config.set(settings::api::local_host, local_host_input->text().toStdString(), false);
  config.set(settings::api::local_port, local_port_spin->value(), false);
  config.set(settings::api::custom_endpoint, custom_endpoint_input->text().toStdString(), false);
  config.set(settings::api::custom_name, custom_name_input->text().toStdString(), false);
  config.set(settings::api::custom_supports_prompt, custom_supports_prompt_check->isChecked(), false);
}

bool APISettingsTab::validate_settings() {
  const std::string provider = _selected_provider();
  QString problem;
  QLineEdit* field = nullptr;
  if (!keyless(provider) && api_key_input->text().trimmed().isEmpty()) {
    const ProviderInfo* info = find_provider(provider);
    const char* env = info && info->key_env_var ? std::getenv(info->key_env_var->c_str()) : nullptr;
    if (!env || !*env) {
      problem = t("wizard.api.enter_key");
      field = api_key_input;
    }
  }
  if (problem.isEmpty() && provider == "azure" &&
      (azure_resource_input->text().trimmed().isEmpty() || azure_deployment_input->text().trimmed().isEmpty())) {
    problem = t("settings.api.azure_required");
    field = azure_resource_input->text().trimmed().isEmpty() ? azure_resource_input : azure_deployment_input;
  }
  // The resource name becomes part of the host name of every request.
  if (problem.isEmpty() && provider == "azure" &&
      !is_valid_azure_resource(azure_resource_input->text().toStdString())) {
    problem = t("settings.api.azure_resource_invalid");
    field = azure_resource_input;
  }
  validation_label->setText(problem);
  validation_label->setVisible(!problem.isEmpty());
  if (problem.isEmpty()) return true;
  log()->warn("Settings not saved: provider '{}' is not complete", provider);
  if (field) field->setFocus();
  return false;
}

}  // namespace voxlark
