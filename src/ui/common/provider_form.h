// ProviderForm: the speech-to-text provider form that the settings dialog's "Whisper" tab and
// the wizard's API page share: the provider list, the key field with its show toggle, the
// model list, the Azure, local-server and custom-endpoint groups, and the connection test
// with its result. Which group and whether the key field each provider gets comes from the
// provider catalogue. The two places differ in their texts and a few details (the wizard's
// help text, the settings' custom name and prompt switch), chosen by the style; what the
// choices mean for the configuration stays with the tab and the page.
#pragma once

#include <string>
#include <utility>

#include <QString>
#include <QWidget>

#include "core/transcription.h"
#include "utils/providers.h"

class QCheckBox;
class QComboBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QSpinBox;
class QVBoxLayout;

namespace voxlark::ui {

class ProviderForm : public QWidget {
  Q_OBJECT

 public:
  enum class Style {
    Settings,  // texts that follow a change of the interface language, an eye toggle
    Wizard,    // the wizard's texts, a Show/Hide toggle, a help text under the key
  };

  explicit ProviderForm(Style style, QWidget* parent = nullptr);

  Style style() const { return style_; }

  // Provider key of the selected entry ("" when none is selected).
  std::string selected_provider() const;

  // Refills the model drop-down with the provider's catalogue models, in catalogue order and
  // without notifications; nothing is selected beyond what the refill selects.
  void fill_models(const std::string& provider);
  // Shows the provider's group of settings, enables the key field when the provider needs a
  // key (the wizard also says so in its placeholder) and sets the wizard's help text.
  void show_fields_for(const std::string& provider);
  void clear_test_result();

  // Tests the selected provider with the values as typed; nothing is stored. The button is
  // disabled and the label says so while the test runs; the result is green or red.
  void test_connection();

  // Base addresses the connection test uses for the hosted providers (tests point them at
  // loopback servers).
  void set_provider_hosts(ProviderHosts hosts) { provider_hosts_ = std::move(hosts); }

  // Controls, reachable for the tab, the page and their tests. The help label exists in the
  // wizard only, the custom name and prompt switch in the settings only (else nullptr).
  QComboBox* provider_combo = nullptr;
  QLineEdit* api_key_input = nullptr;
  QPushButton* show_key_button = nullptr;
  QLabel* help_label = nullptr;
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

 private:
  void _build();
  void _build_key_group(QVBoxLayout* layout);
  void _build_provider_groups(QVBoxLayout* layout);
  void _build_test_row(QVBoxLayout* layout);
  void _toggle_key_visibility(bool shown);
  void _show_result(bool success, const QString& message);

  Style style_;
  ProviderHosts provider_hosts_ = ProviderHosts::defaults();
};

}  // namespace voxlark::ui
