/*
 * Holds the five settings tabs over one shared configuration store and moves values between the
 * two. Opening the window and resetting both load every tab from the store; Save runs the other
 * way, from the tabs into the store's memory and then to the file in a single write. Until Save,
 * edits live only in the tabs' controls, so Cancel has nothing to undo. When the interface
 * language changes, the open window renews its texts in place, without reloading the tabs.
 */
#include "ui/settings/settings_dialog.h"

#include "base/json.h"
#include "base/logging.h"
#include "base/paths.h"
#include "ui/common/modal_prompts.h"
#include "ui/common/translated_texts.h"
#include "ui/settings/api_settings_tab.h"
#include "ui/settings/general_settings_tab.h"
#include "ui/settings/hotkey_settings_tab.h"
#include "ui/settings/llm_settings_tab.h"
#include "ui/settings/transcription_settings_tab.h"
#include "utils/config_manager.h"
#include "utils/i18n.h"
#include "utils/llm_providers.h"

#include <QComboBox>
#include <QHBoxLayout>
#include <QPushButton>
#include <QTabWidget>
#include <QVBoxLayout>

#include <exception>
#include <iterator>
#include <string>

namespace voxlark {

namespace {

std::shared_ptr<spdlog::logger> log() { return get_logger("settings_dialog"); }

// The question is the same in both interface languages, so that it reads right whichever of
// the two the user has just left.
const QString LANGUAGE_CHANGE_TEXT = QStringLiteral(
    "UI言語が変更されました。LLMプロンプトも新しい言語のデフォルトに更新しますか？\n\n"
    "The UI language has changed. Would you like to update the LLM prompts to the new language defaults?\n\n"
    "(カスタムプロンプトは上書きされます / Custom prompts will be overwritten)");

}  // namespace

SettingsDialog::SettingsDialog(QWidget* parent) : QDialog(parent), config_(get_config()) {
  setWindowTitle(t("settings.title"));
  setMinimumSize(650, 500);

  auto* layout = new QVBoxLayout(this);
  tab_widget = new QTabWidget(this);
  general_tab = new GeneralSettingsTab(tab_widget);
  api_tab = new APISettingsTab(tab_widget);
  transcription_tab = new TranscriptionSettingsTab(tab_widget);
  llm_tab = new LLMSettingsTab(tab_widget);
  hotkey_tab = new HotkeySettingsTab(tab_widget);
  // The tabs are added in the same order as tab_keys in retranslate, which finds each title by
  // position; a tab inserted or moved here has to be moved there as well.
  tab_widget->addTab(general_tab, t("settings.tab.general"));
  tab_widget->addTab(api_tab, t("settings.tab.api"));
  tab_widget->addTab(transcription_tab, t("settings.tab.transcription"));
  tab_widget->addTab(llm_tab, t("settings.tab.llm"));
  tab_widget->addTab(hotkey_tab, t("settings.tab.hotkey"));
  layout->addWidget(tab_widget);

  auto* buttons = new QHBoxLayout();
  reset_button = new QPushButton(this);
  ui::set_translated_text(reset_button, "button.reset");
  save_button = new QPushButton(this);
  ui::set_translated_text(save_button, "button.save");
  cancel_button = new QPushButton(this);
  ui::set_translated_text(cancel_button, "button.cancel");
  // Enter always means Save, whichever button has the focus.
  reset_button->setAutoDefault(false);
  // Push buttons inside a dialog are auto-default unless told otherwise, so a focused Reset or
  // Cancel would take the Enter key from Save.
  cancel_button->setAutoDefault(false);
  save_button->setDefault(true);
  buttons->addWidget(reset_button);
  buttons->addStretch();
  buttons->addWidget(save_button);
  buttons->addWidget(cancel_button);
  layout->addLayout(buttons);

  connect(reset_button, &QPushButton::clicked, this, &SettingsDialog::_reset_to_defaults);
  connect(save_button, &QPushButton::clicked, this, &SettingsDialog::_save_settings);
  connect(cancel_button, &QPushButton::clicked, this, &QDialog::reject);

  // Loading comes after all five tabs exist, since it calls into each of them.
  _load_all_settings();
  // An open window follows a change of the interface language.
  connect(language_notifier(), &LanguageNotifier::language_changed, this, &SettingsDialog::retranslate);
}

void SettingsDialog::retranslate() {
  setWindowTitle(t("settings.title"));
  const char* tab_keys[] = {"settings.tab.general", "settings.tab.api", "settings.tab.transcription",
                            "settings.tab.llm", "settings.tab.hotkey"};
  // Index i pairs a tab with its key, and the loop ends at the shorter of the two, so a tab
  // without a key keeps its old title and the array is never overrun.
  for (int i = 0; i < tab_widget->count() && i < static_cast<int>(std::size(tab_keys)); ++i) {
    tab_widget->setTabText(i, t(tab_keys[i]));
  }
  const char* theme_keys[] = {"settings.theme.system", "settings.theme.light", "settings.theme.dark"};
  // Only the item texts change, so the selected theme stays selected. The rows are expected in the
  // order system, light, dark.
  for (int i = 0; i < general_tab->theme_combo->count() && i < static_cast<int>(std::size(theme_keys)); ++i) {
    general_tab->theme_combo->setItemText(i, t(theme_keys[i]));
  }
  // Tab titles and theme rows are set by hand above; this call renews the texts registered through
  // set_translated_text, such as the three buttons.
  ui::retranslate_texts(this);
}

void SettingsDialog::_load_all_settings() {
  ConfigManager& config = *config_;
  general_tab->load_settings(config);
  api_tab->load_settings(config);
  transcription_tab->load_settings(config);
  llm_tab->load_settings(config);
  hotkey_tab->load_settings(config);
}

// Validation comes first, before anything in the store is touched. The window closes only after a
// successful write; every other way out leaves it open with the edits still in the controls.
void SettingsDialog::_save_settings() {
  ConfigManager& config = *config_;
  // A provider that could not dictate is not saved: the tab says what is missing.
  if (!api_tab->validate_settings()) {
    tab_widget->setCurrentWidget(api_tab);
    return;
  }
  // What the store held before this Save, put back if the file cannot be written, so that a
  // second Save runs exactly like the first (the language question included).
  const Json before = config.tree();
  try {
    // Read before the tabs are saved, because general_tab may replace the stored language; read
    // later, it could equal the new one and the question would never be asked.
    const std::string old_language = config.get(settings::ui::language);
    const std::string new_language = general_tab->ui_lang_combo->currentData().toString().toStdString();

    general_tab->save_settings(config);
    api_tab->save_settings(config);
    transcription_tab->save_settings(config);
    llm_tab->save_settings(config);
    hotkey_tab->save_settings(config);

    // Asked after llm_tab has saved, so that a Yes replaces the prompts that tab has just written.
    // Asked earlier, the tab's own list would overwrite the new defaults.
    if (old_language != new_language) _ask_language_change(new_language);

    // The tabs' values and the answer to the language question reach the file together here.
    if (!config.save()) {
      // The store has logged why. Closing now would lose the edits without a word: the
      // controller would reload the old file.
      for (const auto& [key, value] : before.items()) config.set(key, value, false);
      const QString file = QString::fromStdString(path_to_utf8(config.config_file()));
      log()->error("Error saving settings: could not write {}", file.toStdString());
      ui::ModalPrompts::critical(
          this, t("message.error"),
          t("settings.save_failed",
            QStringLiteral("The settings could not be written to {file}. Your changes are still in this window; "
                           "make sure the folder can be written to and press Save again."),
            {{"file", file}}));
      return;
    }

    // Listeners run once the file is written and before the dialog closes.
    emit settings_changed();
    accept();
  } catch (const std::exception& e) {
    log()->error("Error saving settings: {}", e.what());
    ui::ModalPrompts::critical(this, t("message.error"), QString::fromUtf8(e.what()));
  }
}

void SettingsDialog::_ask_language_change(const std::string& new_language) {
  // No is the default button, so pressing Enter keeps the user's prompts; any answer other than
  // Yes changes nothing.
  const auto answer = ui::ModalPrompts::question(this, t("message.confirm"), LANGUAGE_CHANGE_TEXT,
                                                 QMessageBox::Yes | QMessageBox::No, QMessageBox::No);
  if (answer != QMessageBox::Yes) return;
  // Passing false changes memory only. The write follows in _save_settings, and if it fails the
  // snapshot taken there brings the previous prompts back.
  config_->set(settings::llm::prompts, get_default_prompts(new_language), false);
  // The selection is reset along with the list, as it may refer to a prompt that the new list does
  // not hold.
  config_->set(settings::llm::selected_prompt, "", false);
  log()->info("LLM prompts updated to {} defaults", new_language);
}

void SettingsDialog::_reset_to_defaults() {
  const auto answer = ui::ModalPrompts::question(this, t("message.confirm"), t("message.confirm_reset"),
                                                 QMessageBox::Yes | QMessageBox::No);
  if (answer != QMessageBox::Yes) return;
  // This does not wait for Save, so pressing Cancel afterwards does not bring the former settings
  // back.
  config_->reset_to_defaults();
  // Without the reload the controls would keep the old values, and the next Save would put them
  // back over the defaults.
  _load_all_settings();
}

}  // namespace voxlark
