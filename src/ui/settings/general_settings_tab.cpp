/*
 * Builds the language, theme and behaviour controls and moves their values to and from the
 * ConfigManager the caller passes in. The constructor fills both combo boxes first, because
 * load_settings selects among existing entries by stored code and not by visible text. No control
 * is connected to a handler here, so edits live in the widgets until save_settings copies them
 * out. Loading has to come before saving, or the save writes the controls' initial states over the
 * stored values.
 */
#include "ui/settings/general_settings_tab.h"

#include "platform/autostart.h"
#include "ui/common/translated_texts.h"
#include "utils/config_manager.h"
#include "utils/i18n.h"

#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QVBoxLayout>

namespace voxlark {

namespace {

// Selects the entry whose stored value is `value`; keeps the current one when none matches.
void select_data(QComboBox* combo, const QString& value) {
  // findData searches the hidden codes and returns -1 on no match. In the theme box "dark" gives
  // index 2; an unknown word leaves the current entry, and the next save then stores that entry's
  // code instead.
  const int index = combo->findData(value);
  if (index >= 0) combo->setCurrentIndex(index);
}

}  // namespace

GeneralSettingsTab::GeneralSettingsTab(QWidget* parent) : QWidget(parent) {
  auto* layout = new QVBoxLayout(this);

  auto* language_group = new QGroupBox(this);
  ui::set_translated_text(language_group, "settings.language");
  auto* language_layout = new QVBoxLayout(language_group);
  ui_lang_combo = new QComboBox(language_group);
  for (const auto& [code, name] : SUPPORTED_LANGUAGES()) ui_lang_combo->addItem(name, QString::fromStdString(code));
  language_layout->addWidget(ui_lang_combo);
  layout->addWidget(language_group);

  auto* theme_group = new QGroupBox(this);
  ui::set_translated_text(theme_group, "settings.theme");
  auto* theme_layout = new QVBoxLayout(theme_group);
  theme_combo = new QComboBox(theme_group);
  // The label is translated but the data is a fixed word, so the stored theme stays valid when the
  // interface language changes.
  theme_combo->addItem(t("settings.theme.system"), QStringLiteral("system"));
  theme_combo->addItem(t("settings.theme.light"), QStringLiteral("light"));
  theme_combo->addItem(t("settings.theme.dark"), QStringLiteral("dark"));
  theme_layout->addWidget(theme_combo);
  layout->addWidget(theme_group);

  auto* behavior_group = new QGroupBox(this);
  ui::set_translated_text(behavior_group, "settings.behavior.title", QStringLiteral("Behavior"));
  auto* behavior_layout = new QVBoxLayout(behavior_group);
  // Captures locals by reference, so it may only be called inside this constructor. The order of
  // the calls below is the order of the boxes on screen.
  auto add_check = [&](const char* key) {
    auto* box = new QCheckBox(behavior_group);
    ui::set_translated_text(box, key);
    behavior_layout->addWidget(box);
    return box;
  };
  start_minimized_check = add_check("settings.start_minimized");
  // "Start with Windows" on Windows, "Start at login" on Linux.
  start_with_windows_check = add_check(platform::autostart_label_key());
  show_notifications_check = add_check("settings.show_notifications");
  auto_insert_check = add_check("settings.behavior.auto_insert");
  copy_clipboard_check = add_check("settings.behavior.copy_clipboard");
  play_sound_check = add_check("settings.behavior.play_sound");
  add_trailing_space_check = add_check("settings.behavior.add_trailing_space");
  layout->addWidget(behavior_group);

  // Takes up the spare height, which keeps the groups packed at the top.
  layout->addStretch();
}

// A key read here needs its counterpart in save_settings, otherwise an edit to that control is
// lost.
void GeneralSettingsTab::load_settings(ConfigManager& config) {
  select_data(ui_lang_combo, QString::fromStdString(config.get(settings::ui::language)));
  select_data(theme_combo, QString::fromStdString(config.get(settings::ui::theme)));
  start_minimized_check->setChecked(config.get(settings::behavior::start_minimized));
  start_with_windows_check->setChecked(config.get(settings::behavior::start_with_windows));
  show_notifications_check->setChecked(config.get(settings::behavior::show_notification));
  auto_insert_check->setChecked(config.get(settings::behavior::auto_insert));
  copy_clipboard_check->setChecked(config.get(settings::behavior::copy_to_clipboard));
  play_sound_check->setChecked(config.get(settings::behavior::play_sound));
  add_trailing_space_check->setChecked(config.get(settings::behavior::add_trailing_space));
}

void GeneralSettingsTab::save_settings(ConfigManager& config) {
  config.set(settings::ui::language, ui_lang_combo->currentData().toString().toStdString(), false);
  // Reads the entry's data, not its label: the third entry saves "dark" in any interface language.
  config.set(settings::ui::theme, theme_combo->currentData().toString().toStdString(), false);
  config.set(settings::behavior::start_minimized, start_minimized_check->isChecked(), false);
  config.set(settings::behavior::start_with_windows, start_with_windows_check->isChecked(), false);
  config.set(settings::behavior::show_notification, show_notifications_check->isChecked(), false);
  config.set(settings::behavior::auto_insert, auto_insert_check->isChecked(), false);
  config.set(settings::behavior::copy_to_clipboard, copy_clipboard_check->isChecked(), false);
  config.set(settings::behavior::play_sound, play_sound_check->isChecked(), false);
  config.set(settings::behavior::add_trailing_space, add_trailing_space_check->isChecked(), false);
}

}  // namespace voxlark
