/*
 * Edits the LLM provider, a key and model for each provider, and the list of prompts. One set of
 * key and model widgets serves every provider: _on_provider_changed puts the fields of the
 * provider being left into two caches and refills them for the new one. load_settings fills the
 * caches and the prompt list from the store, then runs that handler once to show them.
 * save_settings first caches the visible fields, then writes everything back. Prompts are edited
 * in _prompts, and the list widget is rebuilt from it after each change.
 */
#include "ui/settings/llm_settings_tab.h"
#include "base/json.h"

#include "core/llm_service.h"
#include "ui/common/modal_prompts.h"
#include "ui/common/signs.h"
#include "ui/common/translated_texts.h"
#include "ui/settings/prompt_edit_dialog.h"
#include "utils/config_manager.h"
#include "utils/i18n.h"
#include "utils/llm_providers.h"

#include <QApplication>
#include <QComboBox>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QVBoxLayout>

#include <exception>

namespace voxlark {

namespace {

QString qs(const std::string& s) { return QString::fromStdString(s); }

// The text member `key` of a JSON object, if it holds one.
std::optional<QString> text_member(const Json& object, const char* key) {
  // A missing member or one of another type gives nullopt rather than an exception: {"model": 5}
  // yields nothing, while {"model": ""} yields an empty text that counts as present.
  if (!object.is_object()) return std::nullopt;
  auto it = object.find(key);
  if (it == object.end() || !it->is_string()) return std::nullopt;
  return qs(it->get<std::string>());
}

// A record without a name and one with an empty name look the same to the callers.
QString prompt_name(const Json& prompt) { return text_member(prompt, "name").value_or(QString()); }

// A form's label: the catalogue text and a colon.
QLabel* form_label(const char* key, QWidget* parent) { return ui::translated_label(key, parent, QStringLiteral(":")); }

}  // namespace

LLMSettingsTab::LLMSettingsTab(QWidget* parent) : QWidget(parent) {
  auto* layout = new QVBoxLayout(this);

  auto* description = new QLabel(this);
  ui::set_translated_text(description, "settings.llm.description");
  description->setWordWrap(true);
  description->setStyleSheet(QStringLiteral("color: gray; margin-bottom: 10px;"));
  layout->addWidget(description);

  auto* provider_group = new QGroupBox(this);
  ui::set_translated_text(provider_group, "settings.llm.provider");
  auto* form = new QFormLayout(provider_group);

  provider_combo = new QComboBox(provider_group);
  for (const auto& provider : LLM_PROVIDERS()) provider_combo->addItem(qs(provider.name), qs(provider.key));
  form->addRow(form_label("settings.llm.provider", this), provider_combo);

  auto* key_row = new QWidget(provider_group);
  auto* key_layout = new QHBoxLayout(key_row);
  key_layout->setContentsMargins(0, 0, 0, 0);
  api_key_edit = new QLineEdit(key_row);
  api_key_edit->setEchoMode(QLineEdit::Password);
  ui::set_translated_text(api_key_edit, "settings.llm.api_key_placeholder");
  show_key_button = new QPushButton(ui::sign(ui::Sign::Eye), key_row);
  show_key_button->setCheckable(true);
  show_key_button->setFixedWidth(40);
  // The eye alone says nothing to a screen reader; pressed, it shows the key.
  show_key_button->setAccessibleName(t("accessible.show_key"));
  key_layout->addWidget(api_key_edit);
  key_layout->addWidget(show_key_button);
  form->addRow(form_label("settings.llm.api_key", this), key_row);

  model_combo = new QComboBox(provider_group);
  // Editable, so a model that is not in the provider's list can still be typed.
  model_combo->setEditable(true);
  form->addRow(form_label("settings.llm.model", this), model_combo);

  // Kept as a member because the label has to be hidden together with its field.
  custom_endpoint_label = form_label("settings.llm.custom_endpoint", provider_group);
  custom_endpoint_edit = new QLineEdit(provider_group);
  ui::set_translated_text(custom_endpoint_edit, "settings.llm.custom_endpoint_placeholder");
  form->addRow(custom_endpoint_label, custom_endpoint_edit);

  custom_name_label = form_label("settings.llm.custom_name", provider_group);
  custom_name_edit = new QLineEdit(provider_group);
  custom_name_edit->setPlaceholderText(QStringLiteral("My LLM API"));
  form->addRow(custom_name_label, custom_name_edit);

  auto* test_row = new QWidget(provider_group);
  auto* test_layout = new QHBoxLayout(test_row);
  test_layout->setContentsMargins(0, 0, 0, 0);
  test_button = new QPushButton(test_row);
  ui::set_translated_text(test_button, "settings.llm.test");
  test_result_label = new QLabel(test_row);
  test_layout->addWidget(test_button);
  test_layout->addWidget(test_result_label);
  test_layout->addStretch();
  form->addRow(test_row);
  layout->addWidget(provider_group);

  auto* prompts_group = new QGroupBox(this);
  ui::set_translated_text(prompts_group, "settings.llm.prompts");
  auto* prompts_layout = new QVBoxLayout(prompts_group);
  auto* prompts_description = new QLabel(prompts_group);
  ui::set_translated_text(prompts_description, "settings.llm.prompts_description");
  prompts_description->setWordWrap(true);
  prompts_description->setStyleSheet(QStringLiteral("color: gray; font-size: 11px; margin-bottom: 5px;"));
  prompts_layout->addWidget(prompts_description);
  prompts_list = new QListWidget(prompts_group);
  prompts_list->setMaximumHeight(150);
  prompts_layout->addWidget(prompts_list);
  auto* buttons = new QHBoxLayout();
  add_button = new QPushButton(prompts_group);
  ui::set_translated_text(add_button, "settings.llm.add_prompt");
  edit_button = new QPushButton(prompts_group);
  ui::set_translated_text(edit_button, "settings.llm.edit_prompt");
  delete_button = new QPushButton(prompts_group);
  ui::set_translated_text(delete_button, "settings.llm.delete_prompt");
  buttons->addWidget(add_button);
  buttons->addWidget(edit_button);
  buttons->addWidget(delete_button);
  buttons->addStretch();
  prompts_layout->addLayout(buttons);
  layout->addWidget(prompts_group);

  layout->addStretch();

  // Connected only after the widgets exist and the combo is filled: adding the first provider
  // changes the current index, and the handler uses widgets that are created later than the combo.
  connect(provider_combo, &QComboBox::currentIndexChanged, this, &LLMSettingsTab::_on_provider_changed);
  connect(show_key_button, &QPushButton::toggled, this,
          [this](bool shown) { api_key_edit->setEchoMode(shown ? QLineEdit::Normal : QLineEdit::Password); });
  connect(test_button, &QPushButton::clicked, this, &LLMSettingsTab::_test_connection);
  connect(add_button, &QPushButton::clicked, this, &LLMSettingsTab::_add_prompt);
  connect(edit_button, &QPushButton::clicked, this, &LLMSettingsTab::_edit_selected_prompt);
  connect(delete_button, &QPushButton::clicked, this, &LLMSettingsTab::_delete_prompt);
  connect(prompts_list, &QListWidget::itemDoubleClicked, this, &LLMSettingsTab::_edit_prompt);

  // No signal has reached the handler yet, so this call fills the models and sets the visibility
  // for the initial provider.
  _on_provider_changed(provider_combo->currentIndex());
}

// Gives an empty string when the combo has no current entry.
std::string LLMSettingsTab::_selected_provider() const {
  return provider_combo->currentData().toString().toStdString();
}

void LLMSettingsTab::_on_provider_changed(int /*index*/) {
  const std::string provider = _selected_provider();

  // Has to run before the fields are refilled below. Going from provider A to B files the visible
  // key and model under A; without this, unsaved edits to A would be lost. On the first call after
  // construction or a load there is no previous provider, so nothing is filed.
  if (_current_provider && *_current_provider != provider) {
    _api_keys_cache[*_current_provider] = api_key_edit->text();
    _models_cache[*_current_provider] = model_combo->currentText();
  }
  _current_provider = provider;

  // Only the visibility changes; the text in hidden fields stays and is still saved.
  const bool custom = llm_provider_has_custom_endpoint(provider);
  custom_endpoint_label->setVisible(custom);
  custom_endpoint_edit->setVisible(custom);
  custom_name_label->setVisible(custom);
  custom_name_edit->setVisible(custom);

  model_combo->clear();
  if (const LLMProviderInfo* info = find_llm_provider(provider)) {
    for (const auto& model : info->models) model_combo->addItem(qs(model));
  }
  if (model_combo->count() > 0) model_combo->setCurrentIndex(0);
  // A cached model takes precedence over the first entry chosen above. If it is the third in the
  // list, findText gives 2 and that entry is selected; if it is not listed, findText gives -1.
  if (auto model = _models_cache.find(provider); model != _models_cache.end()) {
    const int index = model_combo->findText(model->second);
    if (index >= 0) {
      model_combo->setCurrentIndex(index);
    } else {
      // A typed model name survives switching away and back.
      model_combo->setEditText(model->second);
    }
  }

  // Set even when nothing is cached, because the previous provider's key would otherwise stay
  // visible and be filed under the new one.
  auto key = _api_keys_cache.find(provider);
  api_key_edit->setText(key != _api_keys_cache.end() ? key->second : QString());

  // The last test result belonged to the provider just left.
  test_result_label->clear();
  test_result_label->setStyleSheet(QString());
}

// Runs the test synchronously with the values in the widgets, so unsaved edits are tested and
// nothing is stored.
void LLMSettingsTab::_test_connection() {
  test_button->setEnabled(false);
  test_result_label->setText(QStringLiteral("Testing..."));
  test_result_label->setStyleSheet(QString());
  // Paints the disabled button and the text before the call below blocks the GUI thread. The
  // button is disabled first because a click handled here could otherwise start a second test.
  QApplication::processEvents();

  try {
    LLMService service;
    // A key that maps to no provider falls back to a fixed one.
    service.provider = llm_provider_from_key(_selected_provider()).value_or(LLMProvider::OPENAI);
    service.api_key = api_key_edit->text().toStdString();
    service.model = model_combo->currentText().toStdString();
    service.custom_endpoint = custom_endpoint_edit->text().toStdString();
    service.custom_name = custom_name_edit->text().toStdString();

    // An ordinary failure comes back in the result with its error text; the catch below handles
    // exceptions.
    const LLMResult result = service.test_connection();
    if (result.success) {
      test_result_label->setText(ui::sign(ui::Sign::Success) + QStringLiteral(" ") + t("settings.llm.test_success"));
      test_result_label->setStyleSheet(QStringLiteral("color: green;"));
    } else {
      test_result_label->setText(ui::sign(ui::Sign::Failure) + QStringLiteral(" ") +
                                 t("settings.llm.test_failed", QString(), {{"error", qs(result.error)}}));
      test_result_label->setStyleSheet(QStringLiteral("color: red;"));
    }
  } catch (const std::exception& e) {
    test_result_label->setText(ui::sign(ui::Sign::Failure) + QStringLiteral(" Error: ") + QString::fromUtf8(e.what()));
    test_result_label->setStyleSheet(QStringLiteral("color: red;"));
  }
  test_button->setEnabled(true);
}

// Call this after every change to _prompts, since the indices stored in the rows are stale from
// then on.
void LLMSettingsTab::_refresh_prompts_list() {
  prompts_list->clear();
  for (std::size_t i = 0; i < _prompts.size(); ++i) {
    const QString name = prompt_name(_prompts[i]);
    // Unnamed prompts stay in the list (and are saved) but cannot be picked, so get no row.
    if (name.isEmpty()) continue;
    auto* item = new QListWidgetItem(name, prompts_list);
    // Row numbers and prompt indices can differ: with three prompts and the middle one unnamed,
    // rows 0 and 1 carry indices 0 and 2.
    item->setData(Qt::UserRole, static_cast<int>(i));
  }
  prompts_list->clearSelection();
  prompts_list->setCurrentRow(-1);
}

// Returns an index into _prompts, not a row, or -1 when nothing is selected; callers check the
// range.
int LLMSettingsTab::_selected_prompt_index() const {
  const auto selected = prompts_list->selectedItems();
  if (selected.isEmpty()) return -1;
  return selected.first()->data(Qt::UserRole).toInt();
}

void LLMSettingsTab::_add_prompt() {
  PromptEditDialog dialog(this);
  if (dialog.exec() != QDialog::Accepted) return;
  const auto [name, prompt] = dialog.get_values();
  if (name.isEmpty() || prompt.isEmpty()) return;
  // Each inner pair starts with a string, so the braces build a JSON object and not an array.
  _prompts.push_back(Json{{"name", name.toStdString()}, {"prompt", prompt.toStdString()}});
  _refresh_prompts_list();
}

void LLMSettingsTab::_edit_prompt(QListWidgetItem* item) {
  if (!item) return;
  _edit_prompt_at(item->data(Qt::UserRole).toInt());
}

void LLMSettingsTab::_edit_selected_prompt() { _edit_prompt_at(_selected_prompt_index()); }

void LLMSettingsTab::_edit_prompt_at(int index) {
  // Also catches the -1 that stands for no selection.
  if (index < 0 || index >= static_cast<int>(_prompts.size())) return;
  // A reference, so the edit is made in place. The modal dialog blocks this tab's buttons, which
  // keeps _prompts unchanged while the reference is held.
  Json& record = _prompts[static_cast<std::size_t>(index)];
  PromptEditDialog dialog(this, prompt_name(record), text_member(record, "prompt").value_or(QString()));
  if (dialog.exec() != QDialog::Accepted) return;
  const auto [name, prompt] = dialog.get_values();
  if (name.isEmpty() || prompt.isEmpty()) return;
  // Assigning a member by name throws on a JSON string or number, so such a record becomes an
  // object first.
  if (!record.is_object()) record = Json::object();
  // Only these two members are replaced; others in the record survive.
  record["name"] = name.toStdString();
  record["prompt"] = prompt.toStdString();
  _refresh_prompts_list();
}

void LLMSettingsTab::_delete_prompt() {
  const int index = _selected_prompt_index();
  if (index < 0 || index >= static_cast<int>(_prompts.size())) return;
  const QString name = prompt_name(_prompts[static_cast<std::size_t>(index)]);
  const auto answer = ui::ModalPrompts::question(this, t("message.confirm"),
                                                 QStringLiteral("Delete prompt '") + name + QStringLiteral("'?"),
                                                 QMessageBox::Yes | QMessageBox::No);
  if (answer != QMessageBox::Yes) return;
  // Later prompts move down by one: after index 1 of three is erased, the old index 2 is 1, and
  // the refresh gives the rows their new numbers.
  _prompts.erase(_prompts.begin() + index);
  _refresh_prompts_list();
}

void LLMSettingsTab::load_settings(ConfigManager& config) {
  _api_keys_cache.clear();
  _models_cache.clear();
  _custom_endpoint.reset();
  _custom_name.reset();

  const Json all = config.get(settings::llm::provider_settings);
  // When this object has entries, the flat keys for API key, model, endpoint and name are not
  // read.
  if (all.is_object() && !all.empty()) {
    for (const auto& [provider, record] : all.items()) {
      if (auto key = text_member(record, "api_key")) _api_keys_cache[provider] = *key;
      if (auto model = text_member(record, "model")) _models_cache[provider] = *model;
      if (llm_provider_has_custom_endpoint(provider)) {
        _custom_endpoint = text_member(record, "endpoint");
        _custom_name = text_member(record, "name");
      }
    }
  } else {
    // The older flat form: one key and one model, for the selected provider only.
    const std::string provider = config.get(settings::llm::provider);
    const QString key = qs(config.get(settings::llm::api_key));
    const QString model = qs(config.get(settings::llm::model));
    // Empty values are not cached. An empty cached model would blank the model field instead of
    // leaving the provider's first model selected.
    if (!key.isEmpty()) _api_keys_cache[provider] = key;
    if (!model.isEmpty()) _models_cache[provider] = model;
    _custom_endpoint = qs(config.get(settings::llm::custom_endpoint));
    _custom_name = qs(config.get(settings::llm::custom_name));
  }

  // Makes the handler call at the end skip its filing step; otherwise the text shown before the
  // load could overwrite what was just cached.
  _current_provider.reset();
  const int index = provider_combo->findData(qs(config.get(settings::llm::provider)));
  if (index >= 0) {
    // Holds the handler back until the rest is loaded. The explicit call at the end also covers a
    // stored provider that is already selected, for which no signal would fire.
    const QSignalBlocker block(provider_combo);
    provider_combo->setCurrentIndex(index);
  }

  // A member that was absent leaves the field alone, while a stored empty text clears it.
  if (_custom_endpoint) custom_endpoint_edit->setText(*_custom_endpoint);
  if (_custom_name) custom_name_edit->setText(*_custom_name);

  _prompts.clear();
  const Json stored = config.get(settings::llm::prompts);
  if (stored.is_array()) {
    for (const auto& prompt : stored) _prompts.push_back(prompt);
  }
  // Applies to an empty list as well as a missing one, so deleting every prompt and saving brings
  // the defaults back at the next load.
  if (_prompts.empty()) {
    for (const auto& prompt : get_default_prompts(config.get(settings::ui::language))) _prompts.push_back(prompt);
  }
  _refresh_prompts_list();

  _on_provider_changed(provider_combo->currentIndex());
}

void LLMSettingsTab::save_settings(ConfigManager& config) {
  const std::string selected = _selected_provider();
  // The handler caches fields only when a provider is left, so the one on screen has to be cached
  // here.
  _api_keys_cache[selected] = api_key_edit->text();
  _models_cache[selected] = model_combo->currentText();

  Json provider_settings = Json::object();
  // Walks the known providers, not the caches, so entries cached under an unknown key are not
  // written.
  for (const auto& provider : LLM_PROVIDERS()) {
    Json record = Json::object();
    if (auto key = _api_keys_cache.find(provider.key); key != _api_keys_cache.end()) {
      record["api_key"] = key->second.toStdString();
    }
    if (auto model = _models_cache.find(provider.key); model != _models_cache.end()) {
      record["model"] = model->second.toStdString();
    }
    if (provider.custom_endpoint) {
      record["endpoint"] = custom_endpoint_edit->text().toStdString();
      record["name"] = custom_name_edit->text().toStdString();
    }
    // A provider with nothing cached gets no record, except one with a custom endpoint, which has
    // those two members in any case.
    if (!record.empty()) provider_settings[provider.key] = std::move(record);
  }

  Json prompts = Json::array();
  for (const auto& prompt : _prompts) prompts.push_back(prompt);

  config.set(settings::llm::provider, selected, false);
  config.set(settings::llm::provider_settings, std::move(provider_settings), false);
  // The flat keys repeat the selected provider's values beside the per-provider object, which
  // load_settings prefers when it has entries.
  config.set(settings::llm::api_key, api_key_edit->text().toStdString(), false);
  config.set(settings::llm::model, model_combo->currentText().toStdString(), false);
  config.set(settings::llm::custom_endpoint, custom_endpoint_edit->text().toStdString(), false);
  config.set(settings::llm::custom_name, custom_name_edit->text().toStdString(), false);
  config.set(settings::llm::prompts, std::move(prompts), false);
}

}  // namespace voxlark
