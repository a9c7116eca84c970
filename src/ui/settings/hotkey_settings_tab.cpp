/*
 * Shows the hotkey and lets a modal capture replace it, with _new_hotkey as the value that a save
 * writes. Loading and an accepted capture set that string and the visible field together, so the
 * two stay equal. The suspend and resume callbacks have to be set before the button is clicked,
 * because each capture takes its own copies of them.
 */
#include "ui/settings/hotkey_settings_tab.h"
#include "base/logging.h"

#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "ui/common/translated_texts.h"
#include "ui/settings/hotkey_record_dialog.h"
#include "utils/config_manager.h"
#include "utils/i18n.h"

namespace voxlark {

HotkeySettingsTab::HotkeySettingsTab(QWidget* parent) : QWidget(parent) {
  auto* layout = new QVBoxLayout(this);

  auto* group = new QGroupBox(this);
  ui::set_translated_text(group, "settings.hotkey.current");
  auto* row = new QHBoxLayout(group);
  hotkey_display = new QLineEdit(group);
  // Text typed by hand would bypass the checks the capture dialog makes on a combination.
  hotkey_display->setReadOnly(true);
  hotkey_display->setAlignment(Qt::AlignCenter);
  QFont font = hotkey_display->font();
  font.setPointSize(14);
  font.setBold(true);
  hotkey_display->setFont(font);
  change_button = new QPushButton(group);
  ui::set_translated_text(change_button, "settings.hotkey.change");
  row->addWidget(hotkey_display);
  row->addWidget(change_button);
  layout->addWidget(group);

  help_label = new QLabel(this);
  ui::set_translated_text(help_label, "settings.hotkey.help");
  help_label->setWordWrap(true);
  layout->addWidget(help_label);
  layout->addStretch();

  connect(change_button, &QPushButton::clicked, this, &HotkeySettingsTab::_change_hotkey);
}

void HotkeySettingsTab::set_hotkey_callbacks(std::function<void()> suspend, std::function<void()> resume) {
  suspend_callback_ = std::move(suspend);
  resume_callback_ = std::move(resume);
}

void HotkeySettingsTab::_change_hotkey() {
  // The callbacks are copied, not moved, so that a second capture still has them. A null hook
  // makes the dialog use the system one.
  HotkeyRecordDialog dialog(this, suspend_callback_, resume_callback_, keyboard_hook_);
  // Blocks until the dialog closes; its clean-up has run by then, and a cancel leaves the staged
  // hotkey as it was.
  if (dialog.exec() != QDialog::Accepted) return;
  const auto log = get_logger("voxlark.settings");
  log->info("Hotkey dialog accepted, hotkey: '{}'", dialog.hotkey.toStdString());
  if (dialog.hotkey.isEmpty()) {
    log->warn("Hotkey dialog returned empty hotkey");
    return;
  }
  hotkey_display->setText(dialog.hotkey);
  _new_hotkey = dialog.hotkey;
}

void HotkeySettingsTab::load_settings(ConfigManager& config) {
  _new_hotkey = QString::fromStdString(config.get(settings::recording::hotkey));
  hotkey_display->setText(_new_hotkey);
}

void HotkeySettingsTab::save_settings(ConfigManager& config) {
  // An empty staged value is skipped, so it cannot erase the stored hotkey.
  if (!_new_hotkey.isEmpty()) config.set(settings::recording::hotkey, _new_hotkey.toStdString(), false);
}

}  // namespace voxlark
