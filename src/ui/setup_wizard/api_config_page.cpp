/*
 * Runs the provider step of the set-up wizard on top of a shared ProviderForm. The constructor
 * builds the form, then every change of provider goes through _on_provider_changed, which refits
 * the visible groups, the model list and the window height. load_stored runs that same path before
 * it fills in stored values, because the path resets the model choice. Data goes the other way in
 * validatePage, which reads the controls, checks them and writes to the shared configuration,
 * returning false to keep the wizard on this page.
 */
#include "ui/setup_wizard/api_config_page.h"

#include "base/logging.h"
#include "core/offline_whisper.h"
#include "core/transcription.h"
#include "ui/common/modal_prompts.h"
#include "ui/common/provider_form.h"
#include "utils/config_manager.h"
#include "utils/i18n.h"
#include "utils/providers.h"

#include <QComboBox>
#include <QDesktopServices>
#include <QLabel>
#include <QLineEdit>
#include <QSpinBox>
#include <QUrl>
#include <QVBoxLayout>

#include <algorithm>

namespace voxlark {
namespace {

const QString VALIDATION_TITLE = QStringLiteral("Validation Error");

// The match is exact and case-sensitive against the keys in WHISPER_MODELS, so an empty name or a
// different capitalisation is not accepted.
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
  // The entry was selected before the change signal was connected, so the first fill of groups and
  // models has to be asked for here.
  _on_provider_changed(form_->provider_combo->currentIndex());
}

void APIConfigPage::_build_ui() {
  auto* layout = new QVBoxLayout(this);
  form_ = new ui::ProviderForm(ui::ProviderForm::Style::Wizard, this);
  layout->addWidget(form_);
  layout->addStretch();
  form_->provider_combo->setCurrentIndex(form_->provider_combo->findData(QStringLiteral("offline")));

  connect(form_->provider_combo, &QComboBox::currentIndexChanged, this,
          [this](int index) { _on_provider_changed(index); });
  // Links go through open_help_link, which only hands web addresses to the browser.
  connect(form_->help_label, &QLabel::linkActivated, this, [](const QString& url) { open_help_link(url); });
}

QString APIConfigPage::current_provider() const { return QString::fromStdString(form_->selected_provider()); }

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
  const std::string provider = form_->selected_provider();
  form_->show_fields_for(provider);

  form_->fill_models(provider);
  QComboBox* models = form_->model_combo;
  // The first entry is only the starting choice. A provider with a setup_model overrides it below,
  // unless the list lacks that name, in which case findText gives -1 and the first entry stays.
  if (models->count() > 0) models->setCurrentIndex(0);
  if (const ProviderInfo* info = find_provider(provider); info && info->setup_model) {
    const int index = models->findText(QString::fromStdString(*info->setup_model));
    if (index >= 0) models->setCurrentIndex(index);
  }

  form_->clear_test_result();
  _grow_window_to_fit();
}

void APIConfigPage::_grow_window_to_fit() {
  // The groups of some providers need more height than the wizard had when it opened; the
  // window grows (never shrinks) rather than squeezing the wrapped help text.
  QWidget* top = window();
  // Without a wizard around it the page is its own window, and a window not yet shown is left
  // alone; this covers the call made from the constructor.
  if (top == nullptr || top == this || layout() == nullptr || !top->isVisible()) return;
  // What this page needs at its width (wrapped texts included) beyond what it has.
  QLayout* page_box = layout();
  // Groups were just shown or hidden, so the layout must be recalculated before its size hints are
  // read.
  page_box->activate();
  int needed = page_box->totalSizeHint().height();
  if (page_box->hasHeightForWidth()) needed = std::max(needed, page_box->totalHeightForWidth(width()));
  // Only the shortfall is added, which leaves room for the wizard's title and buttons. A page 300
  // high that needs 380, in a window of 450, gives 450 + 380 - 300 = 530.
  if (needed > height()) top->resize(top->width(), top->height() + needed - height());
}

bool APIConfigPage::validatePage() {
  auto config = get_config();
  const std::string key = form_->selected_provider();
  const ProviderInfo* info = find_provider(key);
  if (!info) return false;  // the list holds the catalogue's providers only
  // The model shown on the page is the one stored for the provider.
  const QString model = form_->model_combo->currentText().trimmed();

  if (info->offline_engine) {
    // An empty model box counts as "base", which then passes the same check as any other name.
    const QString offline_model = model.isEmpty() ? QStringLiteral("base") : model;
    if (!is_offline_model(offline_model)) {
      QStringList known;
      for (const WhisperModel& entry : WHISPER_MODELS) known << QString::fromStdString(entry.key);
      ui::ModalPrompts::warning(this, VALIDATION_TITLE,
                                t("settings.offline.unknown_model", QString(),
                                  {{"model", offline_model}, {"models", known.join(QStringLiteral(", "))}}));
      return false;
    }
    config->set(settings::api::provider, key);
    // set_model blanks the single model value, so it must run before the line that stores it; in
    // the other order that value would end up empty.
    config->set_model(offline_model.toStdString(), key);
    // The older single model too, which start-up reads when api.models is absent.
    config->set(settings::api::model, offline_model.toStdString());
    return true;
  }

  const QString api_key = form_->api_key_input->text().trimmed();
  if (info->requires_key && api_key.isEmpty()) {
    ui::ModalPrompts::warning(this, VALIDATION_TITLE, QStringLiteral("Please enter an API key."));
    return false;
  }
  // The resource name becomes part of the host name of every request.
  const std::string azure_resource = form_->azure_resource_input->text().toStdString();
  // An empty resource name is let through; only a non-empty one must be valid. This check and the
  // key check come before the first write, so a refusal here leaves the configuration unchanged.
  if (info->fields == ProviderFields::Azure && !azure_resource.empty() && !is_valid_azure_resource(azure_resource)) {
    ui::ModalPrompts::warning(this, VALIDATION_TITLE, t("settings.api.azure_resource_invalid"));
    return false;
  }
  config->set(settings::api::provider, key);
  // Providers that need no key skip this, so a key already stored for them is not overwritten with
  // an empty one.
  if (info->requires_key) config->set_api_key(api_key.toStdString(), key);

  switch (info->fields) {
    case ProviderFields::Azure:
      config->set(settings::api::azure_resource, azure_resource);
      config->set(settings::api::azure_deployment, form_->azure_deployment_input->text().toStdString());
      break;
    case ProviderFields::LocalServer:
      config->set(settings::api::local_host, form_->local_host_input->text().toStdString());
      config->set(settings::api::local_port, form_->local_port_spin->value());
      break;
    case ProviderFields::CustomEndpoint: {
      // The provider and its key stay written: the page asks only for the endpoint again.
      const QString endpoint = form_->custom_endpoint_input->text().trimmed();
      if (endpoint.isEmpty()) {
        ui::ModalPrompts::warning(this, VALIDATION_TITLE, QStringLiteral("Please enter an endpoint URL."));
        return false;
      }
      config->set(settings::api::custom_endpoint, endpoint.toStdString());
      break;
    }
    case ProviderFields::None:
      break;
  }
  // An empty model box keeps whatever model is stored for the provider.
  if (!model.isEmpty()) config->set_model(model.toStdString(), key);
  return true;
}

void APIConfigPage::load_stored(const ConfigManager& config) {
  QComboBox* providers = form_->provider_combo;
  const int index = providers->findData(QString::fromStdString(config.get(settings::api::provider)));
  if (index >= 0) providers->setCurrentIndex(index);
  // Selecting the entry that is already current emits no signal, so the refresh is called
  // directly. It must precede the lines below, since it would replace the stored model with the
  // provider's default choice.
  _on_provider_changed(providers->currentIndex());
  // Taken from the form, not from the configuration: when the stored provider is not in the list,
  // key and model still belong to the entry shown.
  const std::string key = form_->selected_provider();
  // get_api_key falls back to the older single key and then to the provider's environment
  // variable, so the box can show a key that is not stored per provider; Next then stores it as
  // such.
  if (provider_requires_key(key)) form_->api_key_input->setText(QString::fromStdString(config.get_api_key(key)));
  const int model_index = form_->model_combo->findText(QString::fromStdString(config.get_model(key)));
  if (model_index >= 0) form_->model_combo->setCurrentIndex(model_index);
  // The server fields are filled whichever provider is selected, not just for the one that uses
  // them.
  form_->azure_resource_input->setText(QString::fromStdString(config.get(settings::api::azure_resource)));
  form_->azure_deployment_input->setText(QString::fromStdString(config.get(settings::api::azure_deployment)));
  form_->local_host_input->setText(QString::fromStdString(config.get(settings::api::local_host)));
  form_->local_port_spin->setValue(static_cast<int>(config.get(settings::api::local_port)));
  form_->custom_endpoint_input->setText(QString::fromStdString(config.get(settings::api::custom_endpoint)));
}

}  // namespace voxlark
