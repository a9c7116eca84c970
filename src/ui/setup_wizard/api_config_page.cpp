#include "ui/setup_wizard/api_config_page.h"

#include "base/helpers.h"
#include "core/offline_whisper.h"
#include "core/transcription.h"
#include "ui/common/modal_prompts.h"
#include "ui/common/signs.h"
#include "utils/config_manager.h"
#include "utils/i18n.h"
#include "utils/providers.h"

#include <QApplication>
#include <QComboBox>
#include <QDesktopServices>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QUrl>
#include <QVBoxLayout>

#include <algorithm>
#include <exception>

namespace voxlark {
namespace {

// The help text key of each provider; providers without one get an empty label.
QString help_text_for(const QString& provider) {
  static const QStringList WITH_HELP = {"openai", "groq", "azure", "local", "sakura", "custom", "offline"};
  if (!WITH_HELP.contains(provider)) return QString();
  return t(("wizard.api.help." + provider).toStdString());
}

const QString VALIDATION_TITLE = QStringLiteral("Validation Error");

bool is_offline_model(const QString& name) {
  for (const WhisperModel& model : WHISPER_MODELS) {
    if (name == QString::fromStdString(model.key)) return true;
  }
  return false;
}

}  // namespace

APIConfigPage::APIConfigPage(QWidget* parent) : QWizardPage(parent) {
  setTitle(t("wizard.api.title"));
  setSubTitle(t("wizard.api.subtitle"));
  _build_ui();
  _on_provider_changed(provider_combo_->currentIndex());
}

void APIConfigPage::_build_ui() {
  auto* layout = new QVBoxLayout(this);

  auto* provider_group = new QGroupBox(t("wizard.api.provider"), this);
  auto* provider_layout = new QVBoxLayout(provider_group);
  provider_combo_ = new QComboBox(provider_group);
  provider_combo_->setObjectName("provider_combo");
  for (const ProviderInfo& provider : API_PROVIDERS()) {
    provider_combo_->addItem(QString::fromStdString(provider.name), QString::fromStdString(provider.key));
  }
  provider_combo_->setCurrentIndex(provider_combo_->findData(QStringLiteral("offline")));
  provider_layout->addWidget(provider_combo_);
  layout->addWidget(provider_group);

  auto* key_group = new QGroupBox(t("wizard.api.key"), this);
  auto* key_layout = new QVBoxLayout(key_group);
  auto* key_row = new QHBoxLayout();
  api_key_input_ = new QLineEdit(key_group);
  api_key_input_->setObjectName("api_key_input");
  api_key_input_->setEchoMode(QLineEdit::Password);
  api_key_input_->setPlaceholderText(t("wizard.api.key_placeholder"));
  key_row->addWidget(api_key_input_);
  show_key_button_ = new QPushButton(t("wizard.api.show"), key_group);
  show_key_button_->setObjectName("show_key_button");
  show_key_button_->setCheckable(true);
  show_key_button_->setFixedWidth(50);
  show_key_button_->setAutoDefault(false);
  key_row->addWidget(show_key_button_);
  key_layout->addLayout(key_row);
  help_label_ = new QLabel(key_group);
  help_label_->setObjectName("help_label");
  help_label_->setWordWrap(true);
  help_label_->setTextFormat(Qt::RichText);
  help_label_->setTextInteractionFlags(Qt::TextBrowserInteraction);
  // Links go through open_help_link, which only hands web addresses to the browser.
  help_label_->setOpenExternalLinks(false);
  key_layout->addWidget(help_label_);
  layout->addWidget(key_group);

  auto* model_group = new QGroupBox(t("wizard.api.model"), this);
  auto* model_layout = new QVBoxLayout(model_group);
  model_combo_ = new QComboBox(model_group);
  model_combo_->setObjectName("model_combo");
  model_combo_->setEditable(true);
  model_layout->addWidget(model_combo_);
  layout->addWidget(model_group);

  azure_group_ = new QGroupBox(t("wizard.api.azure.title", QStringLiteral("Azure Settings")), this);
  azure_group_->setObjectName("azure_group");
  auto* azure_form = new QFormLayout(azure_group_);
  azure_resource_input_ = new QLineEdit(azure_group_);
  azure_resource_input_->setObjectName("azure_resource_input");
  azure_resource_input_->setPlaceholderText(QStringLiteral("your-resource-name"));
  azure_form->addRow(t("wizard.api.azure.resource"), azure_resource_input_);
  azure_deployment_input_ = new QLineEdit(azure_group_);
  azure_deployment_input_->setObjectName("azure_deployment_input");
  azure_deployment_input_->setPlaceholderText(QStringLiteral("whisper-deployment"));
  azure_form->addRow(t("wizard.api.azure.deployment"), azure_deployment_input_);
  azure_group_->setVisible(false);
  layout->addWidget(azure_group_);

  local_group_ = new QGroupBox(t("settings.local.title", QStringLiteral("Local Server Settings")), this);
  local_group_->setObjectName("local_group");
  auto* local_form = new QFormLayout(local_group_);
  local_host_input_ = new QLineEdit(QStringLiteral("localhost"), local_group_);
  local_host_input_->setObjectName("local_host_input");
  local_form->addRow(t("wizard.api.local.host"), local_host_input_);
  local_port_spin_ = new QSpinBox(local_group_);
  local_port_spin_->setObjectName("local_port_spin");
  local_port_spin_->setRange(1, 65535);
  local_port_spin_->setValue(8000);
  local_form->addRow(t("wizard.api.local.port"), local_port_spin_);
  local_group_->setVisible(false);
  layout->addWidget(local_group_);

  custom_group_ = new QGroupBox(t("settings.custom.title", QStringLiteral("Custom API Settings")), this);
  custom_group_->setObjectName("custom_group");
  auto* custom_form = new QFormLayout(custom_group_);
  custom_endpoint_input_ = new QLineEdit(custom_group_);
  custom_endpoint_input_->setObjectName("custom_endpoint_input");
  custom_endpoint_input_->setPlaceholderText(QStringLiteral("https://api.example.com/v1/audio/transcriptions"));
  custom_form->addRow(t("wizard.api.custom.endpoint"), custom_endpoint_input_);
  custom_group_->setVisible(false);
  layout->addWidget(custom_group_);

  // The test button and its result share one row.
  auto* test_row = new QHBoxLayout();
  test_button_ = new QPushButton(t("wizard.api.test"), this);
  test_button_->setObjectName("test_button");
  test_button_->setAutoDefault(false);
  test_row->addWidget(test_button_);
  test_result_label_ = new QLabel(this);
  test_result_label_->setObjectName("test_result_label");
  test_result_label_->setWordWrap(true);
  test_result_label_->setTextFormat(Qt::PlainText);
  test_row->addWidget(test_result_label_, 1);
  layout->addLayout(test_row);
  layout->addStretch();

  connect(provider_combo_, &QComboBox::currentIndexChanged, this, [this](int index) { _on_provider_changed(index); });
  connect(show_key_button_, &QPushButton::toggled, this, [this](bool state) { _toggle_key_visibility(state); });
  connect(help_label_, &QLabel::linkActivated, this, [](const QString& url) { open_help_link(url); });
  connect(test_button_, &QPushButton::clicked, this, [this] { _test_connection(); });
}

QString APIConfigPage::current_provider() const { return provider_combo_->currentData().toString(); }

bool APIConfigPage::open_help_link(const QString& url) {
  const QUrl parsed(url, QUrl::StrictMode);
  const QString scheme = parsed.scheme().toLower();
  if (!parsed.isValid() || (scheme != "http" && scheme != "https") || parsed.host().isEmpty()) {
    get_logger(APP_LOGGER_NAME)->warn("Refused to open a help link that is no web address: {}", url.toStdString());
    return false;
  }
  return QDesktopServices::openUrl(parsed);
}

void APIConfigPage::_on_provider_changed(int /*index*/) {
  const QString provider = current_provider();
  help_label_->setText(help_text_for(provider));

  azure_group_->setVisible(provider == "azure");
  local_group_->setVisible(provider == "local");
  custom_group_->setVisible(provider == "custom");

  model_combo_->clear();
  if (const ProviderInfo* info = find_provider(provider.toStdString())) {
    for (const std::string& model : info->models) model_combo_->addItem(QString::fromStdString(model));
  }
  if (model_combo_->count() > 0) model_combo_->setCurrentIndex(0);
  // Offline starts at "base": small enough to download quickly, good enough to dictate with.
  if (provider == "offline" && model_combo_->findText(QStringLiteral("base")) >= 0) {
    model_combo_->setCurrentIndex(model_combo_->findText(QStringLiteral("base")));
  }

  // The key text stays in the field whatever provider is chosen.
  const bool key_needed = provider != "local" && provider != "offline";
  api_key_input_->setEnabled(key_needed);
  api_key_input_->setPlaceholderText(key_needed ? t("wizard.api.key_placeholder") : t("wizard.api.key_not_required"));

  test_result_label_->clear();
  test_result_label_->setStyleSheet(QString());
  _grow_window_to_fit();
}

void APIConfigPage::_grow_window_to_fit() {
  // The groups of some providers need more height than the wizard had when it opened; the
  // window grows (never shrinks) rather than squeezing the wrapped help text.
  QWidget* top = window();
  if (top == nullptr || top == this || layout() == nullptr || !top->isVisible()) return;
  // What this page needs at its width (wrapped texts included) beyond what it has.
  QLayout* page_box = layout();
  page_box->activate();
  int needed = page_box->totalSizeHint().height();
  if (page_box->hasHeightForWidth()) needed = std::max(needed, page_box->totalHeightForWidth(width()));
  if (needed > height()) top->resize(top->width(), top->height() + needed - height());
}

void APIConfigPage::_toggle_key_visibility(bool state) {
  api_key_input_->setEchoMode(state ? QLineEdit::Normal : QLineEdit::Password);
  show_key_button_->setText(state ? t("wizard.api.hide") : t("wizard.api.show"));
}

void APIConfigPage::_test_connection() {
  test_button_->setEnabled(false);
  test_result_label_->setStyleSheet(QString());
  test_result_label_->setText(t("wizard.api.testing"));
  QApplication::processEvents();

  const QString provider = current_provider();
  try {
    TranscriptionService service;
    TranscriptionConfig settings;
    settings.provider = provider.toStdString();
    settings.api_key = api_key_input_->text().toStdString();
    if (provider == "custom") settings.endpoint = custom_endpoint_input_->text().toStdString();
    settings.model = model_combo_->currentText().toStdString();
    settings.azure_resource = azure_resource_input_->text().toStdString();
    settings.azure_deployment = azure_deployment_input_->text().toStdString();
    settings.local_host = local_host_input_->text().toStdString();
    settings.local_port = local_port_spin_->value();
    service.configure(settings);
    const auto [ok, message] = service.test_connection();
    const QString text = QString::fromStdString(message);
    if (ok) {
      test_result_label_->setText(ui::sign(ui::Sign::Success) + QStringLiteral(" ") + text);
      test_result_label_->setStyleSheet(QStringLiteral("color: green;"));
    } else {
      test_result_label_->setText(ui::sign(ui::Sign::Failure) + QStringLiteral(" ") + text);
      test_result_label_->setStyleSheet(QStringLiteral("color: red;"));
    }
  } catch (const std::exception& e) {
    test_result_label_->setText(ui::sign(ui::Sign::Failure) + QStringLiteral(" Error: ") + QString::fromUtf8(e.what()));
    test_result_label_->setStyleSheet(QStringLiteral("color: red;"));
  }
  test_button_->setEnabled(true);
}

bool APIConfigPage::validatePage() {
  auto config = get_config();
  const QString provider = current_provider();
  const std::string key = provider.toStdString();
  // The model shown on the page is the one stored for the provider.
  const QString model = model_combo_->currentText().trimmed();

  if (provider == "local") {
    config->set("api.provider", key);
    config->set("api.local_host", local_host_input_->text().toStdString());
    config->set("api.local_port", local_port_spin_->value());
    if (!model.isEmpty()) config->set_model(model.toStdString(), key);
    return true;
  }
  if (provider == "offline") {
    const QString offline_model = model.isEmpty() ? QStringLiteral("base") : model;
    if (!is_offline_model(offline_model)) {
      QStringList known;
      for (const WhisperModel& entry : WHISPER_MODELS) known << QString::fromStdString(entry.key);
      ui::ModalPrompts::warning(this, VALIDATION_TITLE,
                                t("settings.offline.unknown_model", QString(),
                                  {{"model", offline_model}, {"models", known.join(QStringLiteral(", "))}}));
      return false;
    }
    config->set("api.provider", key);
    config->set_model(offline_model.toStdString(), key);
    // The older single model too, which start-up reads when api.models is absent.
    config->set("api.model", offline_model.toStdString());
    return true;
  }

  const QString api_key = api_key_input_->text().trimmed();
  if (api_key.isEmpty()) {
    ui::ModalPrompts::warning(this, VALIDATION_TITLE, QStringLiteral("Please enter an API key."));
    return false;
  }
  // The resource name becomes part of the host name of every request.
  const std::string azure_resource = azure_resource_input_->text().toStdString();
  if (provider == "azure" && !azure_resource.empty() && !is_valid_azure_resource(azure_resource)) {
    ui::ModalPrompts::warning(this, VALIDATION_TITLE, t("settings.api.azure_resource_invalid"));
    return false;
  }
  config->set("api.provider", key);
  config->set_api_key(api_key.toStdString(), key);

  if (provider == "azure") {
    config->set("api.azure_resource", azure_resource);
    config->set("api.azure_deployment", azure_deployment_input_->text().toStdString());
  }
  if (provider == "custom") {
    const QString endpoint = custom_endpoint_input_->text().trimmed();
    if (endpoint.isEmpty()) {
      ui::ModalPrompts::warning(this, VALIDATION_TITLE, QStringLiteral("Please enter an endpoint URL."));
      return false;
    }
    config->set("api.custom_endpoint", endpoint.toStdString());
  }
  if (!model.isEmpty()) config->set_model(model.toStdString(), key);
  return true;
}

void APIConfigPage::load_stored(const ConfigManager& config) {
  const QString provider = QString::fromStdString(config.get_string("api.provider", "openai"));
  const int index = provider_combo_->findData(provider);
  if (index >= 0) provider_combo_->setCurrentIndex(index);
  _on_provider_changed(provider_combo_->currentIndex());
  const std::string key = current_provider().toStdString();
  if (key != "local" && key != "offline") api_key_input_->setText(QString::fromStdString(config.get_api_key(key)));
  const QString model = QString::fromStdString(config.get_model(key));
  const int model_index = model_combo_->findText(model);
  if (model_index >= 0) model_combo_->setCurrentIndex(model_index);
  azure_resource_input_->setText(QString::fromStdString(config.get_string("api.azure_resource", "")));
  azure_deployment_input_->setText(QString::fromStdString(config.get_string("api.azure_deployment", "")));
  local_host_input_->setText(QString::fromStdString(config.get_string("api.local_host", "localhost")));
  local_port_spin_->setValue(static_cast<int>(config.get_int("api.local_port", 8000)));
  custom_endpoint_input_->setText(QString::fromStdString(config.get_string("api.custom_endpoint", "")));
}

}  // namespace voxlark
