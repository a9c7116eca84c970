/*
 * Connects the controls of a shared provider form to the configuration store and to the offline
 * engine's download prompts. load_settings copies the stored keys and models into two per-provider
 * caches and fills the controls; switching provider files the visible key and model under the
 * provider being left, then shows those of the new one. save_settings adds the visible values to
 * the caches and writes both back, so edits to several providers survive one visit.
 * _current_provider names the owner of the visible texts and has to change only after they were
 * filed. When the offline provider is in use, a newly chosen model is checked and may lead to a
 * modal download dialog.
 */
#include "ui/settings/api_settings_tab.h"
#include "base/json.h"
#include "base/logging.h"

#include <cstdlib>
#include <exception>
#include <utility>
#include <vector>

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QSignalBlocker>
#include <QSpinBox>
#include <QVBoxLayout>

#include "ui/common/modal_prompts.h"
#include "ui/common/provider_form.h"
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
  // An empty string that is stored still counts as found. A key the user blanked therefore stays
  // blank when its provider is selected again, instead of being refilled from the store.
  if (!cache.is_object()) return std::nullopt;
  auto it = cache.find(key);
  if (it == cache.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

// A copy of the string members of a stored object (anything else is not a usable entry).
Json string_members(const Json& stored) {
  // Starting from an empty object means the result can be indexed by provider straight away, even
  // when the setting held null, a list or some other type.
  Json out = Json::object();
  if (!stored.is_object()) return out;
  for (const auto& [name, value] : stored.items()) {
    if (value.is_string()) out[name] = value;
  }
  return out;
}

// Whether the offline engine's catalogue holds the model (it would quietly use "base" for
// any other name).
bool is_offline_model(const QString& name) {
  // The comparison is exact and case-sensitive: "base" matches, "Base" does not. Callers trim the
  // name first.
  for (const WhisperModel& model : WHISPER_MODELS) {
    if (name == qs(model.key)) return true;
  }
  return false;
}

}  // namespace

APISettingsTab::APISettingsTab(QWidget* parent) : QWidget(parent) { _setup_ui(); }

void APISettingsTab::_setup_ui() {
  auto* layout = new QVBoxLayout(this);
  // The form is a child of this tab, so Qt deletes it together with the tab. The control pointers
  // copied below are plain aliases into it and must not be deleted here.
  form = new ui::ProviderForm(ui::ProviderForm::Style::Settings, this);
  layout->addWidget(form);
  provider_combo = form->provider_combo;
  api_key_input = form->api_key_input;
  show_key_button = form->show_key_button;
  model_combo = form->model_combo;
  azure_group = form->azure_group;
  azure_resource_input = form->azure_resource_input;
  azure_deployment_input = form->azure_deployment_input;
  local_group = form->local_group;
  local_host_input = form->local_host_input;
  local_port_spin = form->local_port_spin;
  custom_group = form->custom_group;
  custom_endpoint_input = form->custom_endpoint_input;
  custom_name_input = form->custom_name_input;
  custom_supports_prompt_check = form->custom_supports_prompt_check;
  test_button = form->test_button;
  test_result_label = form->test_result_label;

  validation_label = new QLabel(this);
  validation_label->setWordWrap(true);
  validation_label->setStyleSheet(QStringLiteral("color: red;"));
  validation_label->hide();
  layout->addWidget(validation_label);
  layout->addStretch();

  // Fires for programmatic index changes as well as for the user's, which is why load_settings
  // blocks the combo's signals while it selects the stored provider.
  connect(provider_combo, qOverload<int>(&QComboBox::currentIndexChanged), this, &APISettingsTab::_on_provider_changed);
  // The model is chosen by picking it from the list, or by Enter or leaving the field after
  // typing: not at every keystroke.
  connect(model_combo, &QComboBox::activated, this, [this] { _on_model_chosen(); });
  // Needs an editable combo, since lineEdit() is null otherwise. The field reports Enter and the
  // later loss of focus separately; _on_model_chosen filters out the repeat.
  connect(model_combo->lineEdit(), &QLineEdit::editingFinished, this, [this] { _on_model_chosen(); });
}

void APISettingsTab::set_provider_hosts(ProviderHosts hosts) { form->set_provider_hosts(std::move(hosts)); }

std::string APISettingsTab::_selected_provider() const { return form->selected_provider(); }

void APISettingsTab::_on_provider_changed(int /*index*/) {
  const std::string provider = _selected_provider();
  // Until load_settings has run there is no store pointer, and the process-wide configuration
  // serves instead.
  ConfigManager& config = config_ ? *config_ : *get_config();

  // The combo already shows the new provider, but the key and model fields still hold the old
  // one's texts. They have to be filed under _current_provider before it is overwritten: going
  // from A to B stores the visible texts under A, then loads B's. The name is empty only when no
  // provider has been shown yet, and then there is nothing to file.
  if (!_current_provider.empty()) {
    // A provider without a key keeps none, even when the disabled field shows one.
    if (provider_requires_key(_current_provider)) {
      _api_keys_cache[_current_provider] = api_key_input->text().toStdString();
    }
    _models_cache[_current_provider] = model_combo->currentText().toStdString();
  }
  _current_provider = provider;

  // The cache comes before the store because it holds edits not saved yet.
  if (auto key = cached(_api_keys_cache, provider)) {
    api_key_input->setText(qs(*key));
  } else {
    api_key_input->setText(qs(config.get_api_key(provider)));
  }

  form->fill_models(provider);
  {
    const QSignalBlocker block(model_combo);
    std::optional<std::string> remembered = cached(_models_cache, provider);
    if (!remembered) remembered = config.get_model(provider);
    const int index = remembered ? model_combo->findText(qs(*remembered)) : -1;
    if (model_combo->count() > 0) model_combo->setCurrentIndex(index >= 0 ? index : 0);
  }
  // Records the text just filled in as already chosen. Without this, merely leaving the untouched
  // model field would look like a new choice and could raise the download question.
  _chosen_model = model_combo->currentText().trimmed();

  form->show_fields_for(provider);
  validation_label->clear();
  validation_label->hide();
  // Has to follow the filling of the model list, because the check reads the model name from the
  // combo.
  if (provider_uses_offline_engine(provider)) _check_offline_download();
  form->clear_test_result();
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
  // Any answer other than Yes counts as a refusal.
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
  // Changes the combo's text, so after a true result the caller's own copy of the name is out of
  // date and has to be read again or dropped.
  _revert_to_downloaded_model();
  return true;
}

void APISettingsTab::_on_model_chosen() {
  const QString name = model_combo->currentText().trimmed();
  if (name == _chosen_model) return;  // the same choice, reported twice (Enter, then focus)
  // Stored before the check runs, because the check can open a modal prompt. That takes the focus
  // from the field, which reports the same text again; the comparison above then ends the second
  // call instead of stacking a second prompt.
  _chosen_model = name;
  _on_model_changed(name);
}

// Looks at both the engine binary and the model, and asks one question for whatever is missing.
// Declining leaves the selected model as it is, unlike in _on_model_changed. Exceptions are logged
// here because they must not travel through Qt's event handling.
void APISettingsTab::_check_offline_download() {
  try {
    QString model_name = model_combo->currentText().trimmed();
    if (model_name.isEmpty()) model_name = QStringLiteral("base");
    // A refusal has already switched the combo to another model, so the check goes on with that
    // one.
    if (_refuse_unknown_model(model_name)) model_name = model_combo->currentText();
    const OfflineWhisper engine(model_name.toStdString(), "ja", offline_options_);
    const bool binary = engine.is_binary_downloaded();
    const bool model = engine.is_model_downloaded();
    if (binary && model) return;
    QStringList missing;
    // With both parts missing and "base" selected the question lists "whisper.cpp, base model
    // (~142MB)"; with only the model missing, just the second item.
    if (!binary) missing << QStringLiteral("whisper.cpp");
    if (!model) missing << model_item(model_name);
    if (_ask_download(missing.join(QStringLiteral(", ")))) _start_offline_download(model_name);
  } catch (const std::exception& e) {
    log()->error("Error checking offline status: {}", e.what());
  }
}

void APISettingsTab::_on_model_changed(const QString& model_name) {
  // Model names of the other providers are not in the offline catalogue and would all be refused,
  // so the check is limited to the offline engine. An empty field is not treated as a choice.
  if (_loading_settings || !provider_uses_offline_engine(_current_provider) || model_name.isEmpty()) return;
  try {
    if (_refuse_unknown_model(model_name)) return;
    const OfflineWhisper engine(model_name.toStdString(), "ja", offline_options_);
    // Only the model matters here; a missing binary is asked about by _check_offline_download when
    // the provider is loaded or selected.
    if (engine.is_model_downloaded()) return;
    if (_ask_download(model_item(model_name))) {
      _start_offline_download(model_name);
    } else {
      // Declining gives up the choice, so that the combo does not stay on a model that was never
      // downloaded while another one is available.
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
    // The first downloaded name in this order wins: with "small" and "large" on disk, "small" is
    // selected. If none is there, "tiny" is selected although it still has to be downloaded.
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
  // Placed after the try block so that it also runs when the lookup threw. The replacement then
  // counts as the current choice and is not reported as a new one when the field loses focus.
  _chosen_model = model_combo->currentText().trimmed();
}

void APISettingsTab::_start_offline_download(const QString& model_name) {
  OfflineDownloadDialog dialog(model_name, this, offline_options_);
  // Started before exec(), which returns only once the dialog is closed.
  dialog.start_download();
  dialog.exec();
}

void APISettingsTab::load_settings(ConfigManager& config) {
  config_ = &config;
  _loading_settings = true;
  // Replaces both caches, so edits that were not saved are dropped on a reload.
  _api_keys_cache = string_members(config.get(settings::api::api_keys));
  _models_cache = string_members(config.get(settings::api::models));
  _current_provider = config.get(settings::api::provider);

  {
    // Without the blocker _on_provider_changed would run with _current_provider already set to the
    // loaded provider, and file the texts still in the controls under that name.
    const QSignalBlocker block(provider_combo);
    const int index = provider_combo->findData(qs(_current_provider));
    if (index >= 0) provider_combo->setCurrentIndex(index);
  }

  form->fill_models(_current_provider);
  {
    const QSignalBlocker block(model_combo);
    const QString model = qs(config.get_model(_current_provider));
    const int index = model_combo->findText(model);
    if (index >= 0) {
      model_combo->setCurrentIndex(index);
    } else {
      // A model name missing from the list is shown as typed text, so a custom name survives a
      // reload.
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

  form->show_fields_for(_current_provider);
  form->clear_test_result();
  _loading_settings = false;

  // Comes last because its prompts run their own event loop: by then every control and
  // _chosen_model are set and the loading flag is cleared, so a model picked afterwards is checked
  // normally.
  if (provider_uses_offline_engine(_current_provider)) _check_offline_download();
}

void APISettingsTab::save_settings(ConfigManager& config) {
  const std::string provider = _selected_provider();
  config.set(settings::api::provider, provider, false);

  // Leaving a provider is what files its texts, so the one still on display has to be added here.
  // A provider that needs no key gets none stored, the same rule as on a switch.
  if (provider_requires_key(provider)) _api_keys_cache[provider] = api_key_input->text().toStdString();
  config.set(settings::api::api_keys, _api_keys_cache, false);
  // Keys are kept per provider in api_keys, so the single api_key value is blanked; the single
  // model value below is treated the same way.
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

// The checks run in order and each later one is skipped once a problem is found, so one message
// and one field to focus come out.
bool APISettingsTab::validate_settings() {
  const std::string provider = _selected_provider();
  QString problem;
  QLineEdit* field = nullptr;
  if (provider_requires_key(provider) && api_key_input->text().trimmed().isEmpty()) {
    const ProviderInfo* info = find_provider(provider);
    const char* env = info && info->key_env_var ? std::getenv(info->key_env_var->c_str()) : nullptr;
    // An environment variable that is set but empty counts as no key.
    if (!env || !*env) {
      problem = t("wizard.api.enter_key");
      field = api_key_input;
    }
  }
  const bool azure = provider_fields(provider) == ProviderFields::Azure;
  if (problem.isEmpty() && azure &&
      (azure_resource_input->text().trimmed().isEmpty() || azure_deployment_input->text().trimmed().isEmpty())) {
    problem = t("settings.api.azure_required");
    // Focus goes to the first blank field; with both blank that is the resource.
    field = azure_resource_input->text().trimmed().isEmpty() ? azure_resource_input : azure_deployment_input;
  }
  // The resource name becomes part of the host name of every request.
  if (problem.isEmpty() && azure && !is_valid_azure_resource(azure_resource_input->text().toStdString())) {
    // Tested on the untrimmed text, which is also what save_settings stores, so surrounding blanks
    // are not removed before the test.
    problem = t("settings.api.azure_resource_invalid");
    field = azure_resource_input;
  }
  // With no problem this also clears and hides the message of an earlier failed attempt.
  validation_label->setText(problem);
  validation_label->setVisible(!problem.isEmpty());
  if (problem.isEmpty()) return true;
  log()->warn("Settings not saved: provider '{}' is not complete", provider);
  if (field) field->setFocus();
  return false;
}

}  // namespace voxlark
