// APIConfigPage: the wizard page where the user picks the speech-to-text provider and enters
// its key, server or endpoint. Leaving it with Next writes the choice to the configuration.
#pragma once

#include <QString>
#include <QWizardPage>

namespace voxlark {

class ConfigManager;
namespace ui {
class ProviderForm;
}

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
  // The provider form the settings dialog shares (its controls carry object names).
  ui::ProviderForm* form() const { return form_; }

  // Opens `url` in the default web browser when it is an http or https address; other
  // schemes are refused (false) so a help text can never launch a local program.
  static bool open_help_link(const QString& url);

 private:
  void _build_ui();
  // Help text, groups, models and key field for the selected provider; index is not used.
  void _on_provider_changed(int index);
  // Makes the wizard tall enough for the groups now shown.
  void _grow_window_to_fit();

  ui::ProviderForm* form_ = nullptr;
};

}  // namespace voxlark
