#include "ui/setup_wizard/setup_wizard.h"

#include "ui/setup_wizard/api_config_page.h"
#include "ui/setup_wizard/wizard_pages.h"
#include "utils/config_manager.h"
#include "utils/i18n.h"

namespace voxlark {
namespace {

// The wizard speaks the language of the system, whatever ui.language holds; this must run
// before any page looks up a text.
QWidget* with_system_language(QWidget* parent) {
  init_i18n(get_system_language());
  return parent;
}

}  // namespace

SetupWizard::SetupWizard(QWidget* parent, bool prefill) : QWizard(with_system_language(parent)) {
  setWindowTitle(t("wizard.title"));
  setWizardStyle(QWizard::ModernStyle);
  setMinimumSize(600, 450);
  // Qt's own button texts would stay English on a Japanese system (the pages refer to 「次へ」).
  setButtonText(QWizard::NextButton, t("wizard.next"));
  setButtonText(QWizard::BackButton, t("wizard.back"));
  setButtonText(QWizard::FinishButton, t("wizard.finish"));
  setButtonText(QWizard::CancelButton, t("button.cancel"));

  welcome_page_ = new WelcomePage(this);
  api_page_ = new APIConfigPage(this);
  language_page_ = new LanguagePage(this);
  finish_page_ = new FinishPage(this);
  addPage(welcome_page_);
  addPage(api_page_);
  addPage(language_page_);
  addPage(finish_page_);
  if (prefill) {
    api_page_->load_stored(*get_config());
    language_page_->load_stored(*get_config());
  }
}

bool run_setup_wizard(QWidget* parent, bool prefill) {
  SetupWizard wizard(parent, prefill);
  return wizard.exec() == QDialog::Accepted;
}

}  // namespace voxlark
