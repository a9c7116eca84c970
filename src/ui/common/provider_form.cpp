/*
 * Builds the provider form once in the constructor, in one of two styles, and runs a blocking
 * connection test on the values it holds. The style decides the texts, some widgets and a few
 * layout details. The form does not react to a new provider by itself: its holder has to call
 * fill_models and show_fields_for, and until then the three provider groups stay hidden.
 * test_connection reads the widgets, hands a fresh configuration to a service of its own and shows
 * the outcome in the result label.
 */
#include "ui/common/provider_form.h"

#include <exception>
#include <utility>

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

#include "ui/common/signs.h"
#include "ui/common/translated_texts.h"
#include "utils/i18n.h"

namespace voxlark::ui {
namespace {

QString qs(const std::string& text) { return QString::fromStdString(text); }

}  // namespace

// style_ is set before _build() runs, which reads it throughout; the control pointers start as
// null, so those a style does not create stay null.
ProviderForm::ProviderForm(Style style, QWidget* parent) : QWidget(parent), style_(style) { _build(); }

void ProviderForm::_build() {
  const bool settings = style_ == Style::Settings;
  auto* layout = new QVBoxLayout(this);
  // The tab or page around the form keeps its own margins.
  layout->setContentsMargins(0, 0, 0, 0);

  auto* provider_group = new QGroupBox(this);
  if (settings) {
    set_translated_text(provider_group, "settings.api.provider");
  } else {
    provider_group->setTitle(t("wizard.api.provider"));
  }
  auto* provider_layout = new QVBoxLayout(provider_group);
  provider_combo = new QComboBox(provider_group);
  provider_combo->setObjectName("provider_combo");
  // The name is for display; the key travels as the item's data, from which selected_provider()
  // reads it back.
  for (const ProviderInfo& info : API_PROVIDERS()) provider_combo->addItem(qs(info.name), qs(info.key));
  provider_layout->addWidget(provider_combo);
  layout->addWidget(provider_group);

  _build_key_group(layout);

  auto* model_group = new QGroupBox(this);
  if (settings) {
    set_translated_text(model_group, "settings.api.model");
  } else {
    model_group->setTitle(t("wizard.api.model"));
  }
  auto* model_layout = new QVBoxLayout(model_group);
  model_combo = new QComboBox(model_group);
  model_combo->setObjectName("model_combo");
  // Editable, so a model outside the catalogue can be typed; test_connection() reads the current
  // text and not the selected item.
  model_combo->setEditable(true);
  // A typed name is a choice only once the edit is finished; it never joins the list.
  if (settings) model_combo->setInsertPolicy(QComboBox::NoInsert);
  model_layout->addWidget(model_combo);
  layout->addWidget(model_group);

  _build_provider_groups(layout);
  _build_test_row(layout);

  // Connected to toggled and not to clicked, so the echo mode also follows a setChecked() from
  // code.
  connect(show_key_button, &QPushButton::toggled, this, [this](bool shown) { _toggle_key_visibility(shown); });
  connect(test_button, &QPushButton::clicked, this, [this] { test_connection(); });
}

void ProviderForm::_build_key_group(QVBoxLayout* layout) {
  auto* key_group = new QGroupBox(this);
  api_key_input = new QLineEdit(key_group);
  api_key_input->setObjectName("api_key_input");
  api_key_input->setEchoMode(QLineEdit::Password);
  if (style_ == Style::Settings) {
    set_translated_text(key_group, "settings.api.key");
    auto* key_layout = new QHBoxLayout(key_group);
    set_translated_text(api_key_input, "settings.api.key_placeholder");
    show_key_button = new QPushButton(sign(Sign::Eye), key_group);
    show_key_button->setObjectName("show_key_button");
    show_key_button->setCheckable(true);
    show_key_button->setFixedWidth(40);
    // The eye alone says nothing to a screen reader; pressed, it shows the key.
    show_key_button->setAccessibleName(t("accessible.show_key"));
    key_layout->addWidget(api_key_input);
    key_layout->addWidget(show_key_button);
  } else {
    key_group->setTitle(t("wizard.api.key"));
    auto* key_layout = new QVBoxLayout(key_group);
    auto* key_row = new QHBoxLayout();
    api_key_input->setPlaceholderText(t("wizard.api.key_placeholder"));
    key_row->addWidget(api_key_input);
    show_key_button = new QPushButton(t("wizard.api.show"), key_group);
    show_key_button->setObjectName("show_key_button");
    show_key_button->setCheckable(true);
    show_key_button->setFixedWidth(50);
    // Push buttons in a QDialog are auto-default, so without this Enter in the key field could
    // press the toggle.
    show_key_button->setAutoDefault(false);
    key_row->addWidget(show_key_button);
    key_layout->addLayout(key_row);
    help_label = new QLabel(key_group);
    help_label->setObjectName("help_label");
    help_label->setWordWrap(true);
    help_label->setTextFormat(Qt::RichText);
    // Links can be reached by mouse and keyboard; as they are not opened here, using one emits
    // linkActivated.
    help_label->setTextInteractionFlags(Qt::TextBrowserInteraction);
    // The page decides which links may be opened.
    help_label->setOpenExternalLinks(false);
    key_layout->addWidget(help_label);
  }
  layout->addWidget(key_group);
}

// Builds the three groups in both styles, whatever the provider, since test_connection() reads the
// Azure and local fields every time. Only the custom name and prompt switch depend on the style.
void ProviderForm::_build_provider_groups(QVBoxLayout* layout) {
  const bool settings = style_ == Style::Settings;
  // A form row: the settings' labels follow the language and end with ":"; the wizard's are
  // its texts as they are.
  const auto add_row = [this, settings](QFormLayout* form, const char* settings_key, const char* wizard_key,
                                        QWidget* field) {
    // Only the key of the form's own style is read, so callers may pass an empty key for the other
    // one.
    if (settings) {
      form->addRow(translated_label(settings_key, this, QStringLiteral(":")), field);
    } else {
      form->addRow(t(wizard_key), field);
    }
  };

  azure_group = new QGroupBox(this);
  azure_group->setObjectName("azure_group");
  if (settings) {
    set_translated_text(azure_group, "settings.azure.title", QStringLiteral("Azure OpenAI Settings"));
  } else {
    azure_group->setTitle(t("wizard.api.azure.title", QStringLiteral("Azure Settings")));
  }
  auto* azure_form = new QFormLayout(azure_group);
  azure_resource_input = new QLineEdit(azure_group);
  azure_resource_input->setObjectName("azure_resource_input");
  azure_deployment_input = new QLineEdit(azure_group);
  azure_deployment_input->setObjectName("azure_deployment_input");
  if (!settings) {
    azure_resource_input->setPlaceholderText(QStringLiteral("your-resource-name"));
    azure_deployment_input->setPlaceholderText(QStringLiteral("whisper-deployment"));
  }
  add_row(azure_form, "settings.azure.resource", "wizard.api.azure.resource", azure_resource_input);
  add_row(azure_form, "settings.azure.deployment", "wizard.api.azure.deployment", azure_deployment_input);
  layout->addWidget(azure_group);

  local_group = new QGroupBox(this);
  local_group->setObjectName("local_group");
  if (settings) {
    set_translated_text(local_group, "settings.local.title", QStringLiteral("Local Server Settings"));
  } else {
    local_group->setTitle(t("settings.local.title", QStringLiteral("Local Server Settings")));
  }
  auto* local_form = new QFormLayout(local_group);
  local_host_input = new QLineEdit(QStringLiteral("localhost"), local_group);
  local_host_input->setObjectName("local_host_input");
  local_port_spin = new QSpinBox(local_group);
  local_port_spin->setObjectName("local_port_spin");
  // The range goes first: a QSpinBox starts with 0 to 99, and setting 8000 before this would leave
  // it at 99. Port 0 is excluded.
  local_port_spin->setRange(1, 65535);
  local_port_spin->setValue(8000);
  add_row(local_form, "settings.local.host", "wizard.api.local.host", local_host_input);
  add_row(local_form, "settings.local.port", "wizard.api.local.port", local_port_spin);
  layout->addWidget(local_group);

  custom_group = new QGroupBox(this);
  custom_group->setObjectName("custom_group");
  auto* custom_form = new QFormLayout(custom_group);
  custom_endpoint_input = new QLineEdit(custom_group);
  custom_endpoint_input->setObjectName("custom_endpoint_input");
  if (settings) {
    set_translated_text(custom_group, "settings.custom.title", QStringLiteral("Custom API Settings"));
    set_translated_text(custom_endpoint_input, "settings.custom.endpoint_placeholder");
    // test_connection() does not use the name or the prompt switch, so it works the same in the
    // wizard, where both are null.
    custom_name_input = new QLineEdit(custom_group);
    custom_name_input->setObjectName("custom_name_input");
    custom_name_input->setPlaceholderText(QStringLiteral("My Whisper API"));
    custom_supports_prompt_check = new QCheckBox(custom_group);
    custom_supports_prompt_check->setObjectName("custom_supports_prompt_check");
    set_translated_text(custom_supports_prompt_check, "settings.custom.supports_prompt");
    custom_supports_prompt_check->setChecked(true);
    add_row(custom_form, "settings.custom.endpoint", "", custom_endpoint_input);
    add_row(custom_form, "settings.custom.name", "", custom_name_input);
    custom_form->addRow(custom_supports_prompt_check);
  } else {
    custom_group->setTitle(t("settings.custom.title", QStringLiteral("Custom API Settings")));
    custom_endpoint_input->setPlaceholderText(QStringLiteral("https://api.example.com/v1/audio/transcriptions"));
    add_row(custom_form, "", "wizard.api.custom.endpoint", custom_endpoint_input);
  }
  layout->addWidget(custom_group);

  // Only the selected provider's group is shown.
  azure_group->hide();
  local_group->hide();
  custom_group->hide();
}

void ProviderForm::_build_test_row(QVBoxLayout* layout) {
  auto* test_row = new QHBoxLayout();
  test_button = new QPushButton(this);
  test_button->setObjectName("test_button");
  test_result_label = new QLabel(this);
  test_result_label->setObjectName("test_result_label");
  test_row->addWidget(test_button);
  if (style_ == Style::Settings) {
    set_translated_text(test_button, "settings.api.test");
    test_row->addWidget(test_result_label);
  } else {
    test_button->setText(t("wizard.api.test"));
    test_button->setAutoDefault(false);
    test_result_label->setWordWrap(true);
    // Messages from the service are shown literally, even when they look like markup.
    test_result_label->setTextFormat(Qt::PlainText);
    test_row->addWidget(test_result_label, 1);
  }
  test_row->addStretch();
  layout->addLayout(test_row);
}

std::string ProviderForm::selected_provider() const { return provider_combo->currentData().toString().toStdString(); }

// Replaces the whole list. The first model added to the empty list becomes current, so a provider
// with models ends on its first catalogue model and any earlier choice is gone; a caller that
// wants another has to select it afterwards.
void ProviderForm::fill_models(const std::string& provider) {
  // Blocks the combo's signals until return, so listeners see neither the clearing nor the refill,
  // and callers must refresh what depends on the model.
  const QSignalBlocker block(model_combo);
  model_combo->clear();
  if (const ProviderInfo* info = find_provider(provider)) {
    for (const std::string& model : info->models) model_combo->addItem(qs(model));
  }
}

// Adapts the form to the provider in two steps, first what is visible and enabled, then the
// layouts. It changes no entered values and does not touch the model list, which fill_models()
// handles.
void ProviderForm::show_fields_for(const std::string& provider) {
  const ProviderFields fields = provider_fields(provider);
  // Each group is compared with the same value, so at most one is visible; a provider without
  // extra fields hides all three.
  azure_group->setVisible(fields == ProviderFields::Azure);
  local_group->setVisible(fields == ProviderFields::LocalServer);
  custom_group->setVisible(fields == ProviderFields::CustomEndpoint);

  // The key text stays in the field whatever provider is chosen.
  const bool key_needed = provider_requires_key(provider);
  api_key_input->setEnabled(key_needed);
  if (style_ == Style::Wizard) {
    api_key_input->setPlaceholderText(key_needed ? t("wizard.api.key_placeholder") : t("wizard.api.key_not_required"));
  }
  if (help_label) {
    const ProviderInfo* info = find_provider(provider);
    // A provider without a help text clears the label, so the previous provider's text cannot
    // linger.
    help_label->setText(info && info->help_text ? t(*info->help_text) : QString());
    // The key group is laid out for the new text at once: the form's own layout reads its
    // height right below.
    help_label->parentWidget()->layout()->activate();
  }
  // The form takes its new shape now rather than a few events later, so that the page around
  // it measures it (and grows for it) right after the change.
  layout()->activate();
}

// The style sheet goes too, or the next text would keep the green or red of the last result.
void ProviderForm::clear_test_result() {
  test_result_label->clear();
  test_result_label->setStyleSheet(QString());
}

// Changes the display only; text() returns the real key in either mode. The settings button keeps
// its eye in both states, shown as pressed or not.
void ProviderForm::_toggle_key_visibility(bool shown) {
  api_key_input->setEchoMode(shown ? QLineEdit::Normal : QLineEdit::Password);
  if (style_ == Style::Wizard) show_key_button->setText(shown ? t("wizard.api.hide") : t("wizard.api.show"));
}

void ProviderForm::_show_result(bool success, const QString& message) {
  test_result_label->setText(sign(success ? Sign::Success : Sign::Failure) + QStringLiteral(" ") + message);
  test_result_label->setStyleSheet(success ? QStringLiteral("color: green;") : QStringLiteral("color: red;"));
}

// Runs on the GUI thread and returns only when the service has answered or thrown, so the window
// does not respond meanwhile. The outcome goes through _show_result() either way.
void ProviderForm::test_connection() {
  // Disabled before processEvents() below, which also delivers waiting clicks; a second click
  // would otherwise start another test inside this one.
  test_button->setEnabled(false);
  test_result_label->setStyleSheet(QString());
  test_result_label->setText(style_ == Style::Settings ? QStringLiteral("Testing...") : t("wizard.api.testing"));
  // Both changes are painted before the test blocks.
  QApplication::processEvents();
  try {
    // A service made for this one test, with the form's provider hosts; it ends with the try
    // block, so each test starts from the current fields.
    TranscriptionService service(nullptr, provider_hosts_);
    const std::string provider = selected_provider();
    TranscriptionConfig settings;
    settings.provider = provider;
    settings.api_key = api_key_input->text().toStdString();
    // Only the custom endpoint's address comes from the form; the others are the service's own.
    if (provider_fields(provider) == ProviderFields::CustomEndpoint) {
      settings.endpoint = custom_endpoint_input->text().toStdString();
    }
    settings.model = model_combo->currentText().toStdString();
    settings.azure_resource = azure_resource_input->text().toStdString();
    settings.azure_deployment = azure_deployment_input->text().toStdString();
    settings.local_host = local_host_input->text().toStdString();
    settings.local_port = local_port_spin->value();
    service.configure(settings);
    const auto [success, message] = service.test_connection();
    _show_result(success, qs(message));
  } catch (const std::exception& e) {
    // With what() giving "timeout", the wizard shows "Error: timeout" after the failure sign, the
    // settings "timeout" alone.
    const QString prefix = style_ == Style::Settings ? QString() : QStringLiteral("Error: ");
    _show_result(false, prefix + QString::fromUtf8(e.what()));
  }
  // Reached after a result and after a std::exception alike, so the button comes back in both
  // cases.
  test_button->setEnabled(true);
}

}  // namespace voxlark::ui
