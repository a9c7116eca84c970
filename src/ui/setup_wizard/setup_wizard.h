// SetupWizard: the first-run guide through provider, key or server, and languages. Each page
// writes its choices to the configuration as the user leaves it with Next.
#pragma once

#include <QWizard>

namespace voxlark {

class WelcomePage;
class APIConfigPage;
class LanguagePage;
class FinishPage;

class SetupWizard : public QWizard {
  Q_OBJECT

 public:
  // Switches the interface texts to the system language, then builds the four pages. With
  // `prefill` the pages show what the configuration holds (a set-up to complete) instead of
  // the first-run choices.
  explicit SetupWizard(QWidget* parent = nullptr, bool prefill = false);

  WelcomePage* welcome_page() const { return welcome_page_; }
  APIConfigPage* api_page() const { return api_page_; }
  LanguagePage* language_page() const { return language_page_; }
  FinishPage* finish_page() const { return finish_page_; }

 private:
  WelcomePage* welcome_page_ = nullptr;
  APIConfigPage* api_page_ = nullptr;
  LanguagePage* language_page_ = nullptr;
  FinishPage* finish_page_ = nullptr;
};

// Runs the wizard modally; true exactly when the user finished it.
bool run_setup_wizard(QWidget* parent = nullptr, bool prefill = false);

}  // namespace voxlark
