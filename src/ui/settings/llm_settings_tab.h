// LLMSettingsTab: the chat-completions service that rewrites recognised text (provider, key
// and model remembered per provider, custom endpoint), its connection test, and the list of
// named prompts the overlay offers.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

#include <QWidget>

#include "base/json.h"

class QComboBox;
class QLabel;
class QLineEdit;
class QListWidget;
class QListWidgetItem;
class QPushButton;

namespace voxlark {

class ConfigManager;

class LLMSettingsTab : public QWidget {
  Q_OBJECT

 public:
  explicit LLMSettingsTab(QWidget* parent = nullptr);

  // Fills the controls from `llm.provider_settings` (or the older flat keys) and `llm.prompts`.
  void load_settings(ConfigManager& config);
  // Writes the provider records, the flat copies and the prompt list into the store's memory.
  void save_settings(ConfigManager& config);

  QComboBox* provider_combo = nullptr;
  QLineEdit* api_key_edit = nullptr;
  // Pressed: the key is shown in clear; released: masked.
  QPushButton* show_key_button = nullptr;
  QComboBox* model_combo = nullptr;
  QLabel* custom_endpoint_label = nullptr;
  QLineEdit* custom_endpoint_edit = nullptr;
  QLabel* custom_name_label = nullptr;
  QLineEdit* custom_name_edit = nullptr;
  QPushButton* test_button = nullptr;
  QLabel* test_result_label = nullptr;
  // One row per named prompt; each row's data is the prompt's index in the working list.
  QListWidget* prompts_list = nullptr;
  QPushButton* add_button = nullptr;
  QPushButton* edit_button = nullptr;
  QPushButton* delete_button = nullptr;

  // The working prompt list ({"name", "prompt"} records), as the dialog would save it.
  const std::vector<Json>& prompts() const { return _prompts; }

 public slots:
  // The provider drop-down changed: park the fields under the old provider, show the new one's.
  void _on_provider_changed(int index);
  // Sends a short request with the values as typed and shows the outcome.
  void _test_connection();
  void _add_prompt();
  // Double-click on a row: edits that row's prompt.
  void _edit_prompt(QListWidgetItem* item);
  void _edit_selected_prompt();
  void _delete_prompt();
  void _refresh_prompts_list();

 private:
  // Opens the editor for the prompt at `index` of the working list.
  void _edit_prompt_at(int index);
  // The working-list index of the selected row, or -1.
  int _selected_prompt_index() const;
  std::string _selected_provider() const;

  std::vector<Json> _prompts;
  std::map<std::string, QString> _api_keys_cache;
  std::map<std::string, QString> _models_cache;
  std::optional<std::string> _current_provider;
  std::optional<QString> _custom_endpoint;
  std::optional<QString> _custom_name;
};

}  // namespace voxlark
