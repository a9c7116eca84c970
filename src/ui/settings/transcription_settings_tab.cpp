/*
 * Lets the user choose the spoken language, a transcription prompt and the recording options, and
 * carries them between the controls and the configuration store. load_settings adapts stored
 * values to what the controls can show: the duration is clamped, while an unlisted language or
 * sample rate leaves the current selection alone. save_settings copies the controls into the
 * store's memory and leaves the file write to its caller. The folder controls follow the check box
 * for saving recordings, both on a click and after a load.
 */
#include "ui/settings/transcription_settings_tab.h"

#include "ui/common/modal_prompts.h"
#include "ui/common/translated_texts.h"
#include "utils/config_manager.h"
#include "utils/i18n.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

namespace voxlark {

namespace {

// These limits serve both the spin box and the clamp in load_settings, so the two cannot drift
// apart.
constexpr int MIN_SECONDS = 10;
constexpr int MAX_SECONDS = 600;
constexpr int SAMPLE_RATES[] = {16000, 22050, 44100, 48000};

// A form's label: the catalogue text and a colon.
QLabel* form_label(const char* key, QWidget* parent) { return ui::translated_label(key, parent, QStringLiteral(":")); }

}  // namespace

TranscriptionSettingsTab::TranscriptionSettingsTab(QWidget* parent) : QWidget(parent) {
  auto* layout = new QVBoxLayout(this);

  auto* language_group = new QGroupBox(this);
  ui::set_translated_text(language_group, "settings.transcription.language");
  auto* language_layout = new QVBoxLayout(language_group);
  language_combo = new QComboBox(language_group);
  // The code is kept as the item's data and is what gets loaded and saved; the text is for display
  // only. A code "en" with the name "English" is shown as "English (en)".
  for (const auto& [code, name] : WHISPER_LANGUAGES()) {
    const QString qcode = QString::fromStdString(code);
    language_combo->addItem(QStringLiteral("%1 (%2)").arg(name, qcode), qcode);
  }
  language_layout->addWidget(language_combo);
  layout->addWidget(language_group);

  auto* prompt_group = new QGroupBox(this);
  ui::set_translated_text(prompt_group, "settings.transcription.prompt");
  auto* prompt_layout = new QVBoxLayout(prompt_group);
  auto* hint = new QLabel(prompt_group);
  ui::set_translated_text(hint, "settings.transcription.prompt_hint");
  hint->setWordWrap(true);
  prompt_layout->addWidget(hint);
  prompt_edit = new QPlainTextEdit(prompt_group);
  prompt_edit->setMaximumHeight(100);
  prompt_layout->addWidget(prompt_edit);
  layout->addWidget(prompt_group);

  auto* recording_group = new QGroupBox(this);
  ui::set_translated_text(recording_group, "settings.recording.title", QStringLiteral("Recording"));
  auto* form = new QFormLayout(recording_group);
  max_duration_spin = new QSpinBox(recording_group);
  // A spin box starts with a range of 0 to 99, so without this a loaded value of 300 would be cut
  // to 99.
  max_duration_spin->setRange(MIN_SECONDS, MAX_SECONDS);
  max_duration_spin->setSingleStep(1);
  ui::set_translated_text(max_duration_spin, "settings.recording.seconds_suffix", QStringLiteral(" seconds"));
  form->addRow(form_label("settings.recording.max_duration", this), max_duration_spin);

  sample_rate_combo = new QComboBox(recording_group);
  // The number itself is the item's data, so loading and saving never have to parse a text such as
  // "44100 Hz".
  for (int rate : SAMPLE_RATES) sample_rate_combo->addItem(QStringLiteral("%1 Hz").arg(rate), rate);
  form->addRow(form_label("settings.recording.sample_rate", this), sample_rate_combo);

  save_recordings_check = new QCheckBox(recording_group);
  ui::set_translated_text(save_recordings_check, "settings.recording.save_recordings");
  form->addRow(save_recordings_check);

  // The form takes one widget per field, so the edit and its button share a container; its margins
  // are zero to keep it in line with the other rows.
  auto* folder_row = new QWidget(recording_group);
  auto* folder_layout = new QHBoxLayout(folder_row);
  folder_layout->setContentsMargins(0, 0, 0, 0);
  save_folder_edit = new QLineEdit(folder_row);
  ui::set_translated_text(save_folder_edit, "settings.recording.select_folder");
  browse_button = new QPushButton(folder_row);
  ui::set_translated_text(browse_button, "settings.recording.browse");
  folder_layout->addWidget(save_folder_edit);
  folder_layout->addWidget(browse_button);
  form->addRow(form_label("settings.recording.save_folder", this), folder_row);
  layout->addWidget(recording_group);

  layout->addStretch();

  connect(save_recordings_check, &QCheckBox::toggled, this, &TranscriptionSettingsTab::_on_save_recordings_toggled);
  connect(browse_button, &QPushButton::clicked, this, &TranscriptionSettingsTab::_browse_folder);
  // A new check box is unchecked and has emitted nothing yet, so this call gives the folder
  // controls their first, disabled state.
  _on_save_recordings_toggled(save_recordings_check->isChecked());
}

void TranscriptionSettingsTab::load_settings(ConfigManager& config) {
  // findData returns -1 for a code that is not in the list; the selection then stays where it was,
  // and a later save stores that selection.
  const int language = language_combo->findData(QString::fromStdString(config.get(settings::transcription::language)));
  if (language >= 0) language_combo->setCurrentIndex(language);

  prompt_edit->setPlainText(QString::fromStdString(config.get(settings::transcription::prompt)));

  // Read as a number of any kind so that 30.0 or a huge value is clamped rather than ignored.
  const auto& max_seconds = settings::recording::max_seconds;
  const double seconds = config.get_double(max_seconds.path, static_cast<double>(max_seconds.fallback));
  // NaN is caught first because std::clamp would pass it through and rounding it gives no usable
  // number; it becomes 300. Otherwise 5 turns into 10 and 100000 into 600.
  const double clamped = std::isnan(seconds) ? 300.0 : std::clamp(seconds, double(MIN_SECONDS), double(MAX_SECONDS));
  // Clamping before rounding keeps the result within int. Halves round away from zero, so 30.5
  // becomes 31.
  max_duration_spin->setValue(static_cast<int>(std::lround(clamped)));

  const long long rate = config.get(settings::recording::sample_rate);
  for (int i = 0; i < sample_rate_combo->count(); ++i) {
    // Compared as long long, so a huge stored rate is not cut down to a value that happens to
    // match. With no match the selection is unchanged.
    if (sample_rate_combo->itemData(i).toLongLong() == rate) {
      sample_rate_combo->setCurrentIndex(i);
      break;
    }
  }

  save_recordings_check->setChecked(config.get(settings::recording::save_recordings));
  save_folder_edit->setText(QString::fromStdString(config.get(settings::recording::save_folder)));
  // Setting a check box to the state it already has emits nothing, so apply the rule here.
  _on_save_recordings_toggled(save_recordings_check->isChecked());
}

void TranscriptionSettingsTab::save_settings(ConfigManager& config) {
  // Passing false on each of these calls changes memory only, so several tabs can be saved with
  // one file write.
  config.set(settings::transcription::language, language_combo->currentData().toString().toStdString(), false);
  // The prompt is stored exactly as typed, with no trimming.
  config.set(settings::transcription::prompt, prompt_edit->toPlainText().toStdString(), false);
  config.set(settings::recording::max_seconds, max_duration_spin->value(), false);
  config.set(settings::recording::sample_rate, sample_rate_combo->currentData().toInt(), false);
  config.set(settings::recording::save_recordings, save_recordings_check->isChecked(), false);
  // The folder is stored even while saving recordings is off, so it is still there when the option
  // is turned on again.
  config.set(settings::recording::save_folder, save_folder_edit->text().toStdString(), false);
}

void TranscriptionSettingsTab::_on_save_recordings_toggled(bool state) {
  // Disabling greys the field out but keeps its text.
  save_folder_edit->setEnabled(state);
  browse_button->setEnabled(state);
}

void TranscriptionSettingsTab::_browse_folder() {
  // The current folder text is handed to the picker along with its title.
  const QString folder =
      ui::ModalPrompts::existing_directory(this, t("settings.recording.select_folder"), save_folder_edit->text());
  // An empty result, as from a cancelled picker, keeps the folder already entered.
  if (!folder.isEmpty()) save_folder_edit->setText(folder);
}

}  // namespace voxlark
