#include "ui/setup_wizard/wizard_pages.h"

#include "ui/common/signs.h"
#include "utils/config_manager.h"
#include "utils/i18n.h"

#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QVBoxLayout>

namespace voxlark {
namespace {

QLabel* rich_text_label(const QString& text, const char* name, QWidget* parent) {
  auto* label = new QLabel(ui::with_available_signs(text), parent);
  label->setObjectName(name);
  label->setTextFormat(Qt::RichText);
  label->setWordWrap(true);
  return label;
}

}  // namespace

WelcomePage::WelcomePage(QWidget* parent) : QWizardPage(parent) {
  setTitle(t("wizard.welcome.title"));
  setSubTitle(t("wizard.welcome.subtitle"));
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(rich_text_label(t("wizard.welcome.features"), "features_label", this));
  layout->addStretch();
}

LanguagePage::LanguagePage(QWidget* parent) : QWizardPage(parent) {
  setTitle(t("wizard.language.title"));
  setSubTitle(t("wizard.language.subtitle"));
  auto* layout = new QVBoxLayout(this);

  auto* ui_group = new QGroupBox(t("wizard.language.ui"), this);
  auto* ui_layout = new QVBoxLayout(ui_group);
  ui_language_combo_ = new QComboBox(ui_group);
  ui_language_combo_->setObjectName("ui_language_combo");
  for (const auto& [code, name] : SUPPORTED_LANGUAGES())
    ui_language_combo_->addItem(name, QString::fromStdString(code));
  const QString stored = QString::fromStdString(get_config()->get_string("ui.language", "ja"));
  const int stored_index = ui_language_combo_->findData(stored);
  if (stored_index >= 0) ui_language_combo_->setCurrentIndex(stored_index);
  ui_layout->addWidget(ui_language_combo_);
  layout->addWidget(ui_group);

  auto* transcription_group = new QGroupBox(t("wizard.language.transcription"), this);
  auto* transcription_layout = new QVBoxLayout(transcription_group);
  auto* description = new QLabel(t("wizard.language.transcription_desc"), transcription_group);
  description->setWordWrap(true);
  transcription_layout->addWidget(description);
  transcription_language_combo_ = new QComboBox(transcription_group);
  transcription_language_combo_->setObjectName("transcription_language_combo");
  for (const auto& [code, name] : WHISPER_LANGUAGES()) {
    transcription_language_combo_->addItem(name, QString::fromStdString(code));
  }
  const int ja_index = transcription_language_combo_->findData(QStringLiteral("ja"));
  if (ja_index >= 0) transcription_language_combo_->setCurrentIndex(ja_index);
  transcription_layout->addWidget(transcription_language_combo_);
  layout->addWidget(transcription_group);
  layout->addStretch();
}

bool LanguagePage::validatePage() {
  auto config = get_config();
  config->set("ui.language", ui_language_combo_->currentData().toString().toStdString());
  config->set("transcription.language", transcription_language_combo_->currentData().toString().toStdString());
  return true;
}

void LanguagePage::load_stored(const ConfigManager& config) {
  const int index = transcription_language_combo_->findData(
      QString::fromStdString(config.get_string("transcription.language", "ja")));
  if (index >= 0) transcription_language_combo_->setCurrentIndex(index);
}

FinishPage::FinishPage(QWidget* parent) : QWizardPage(parent) {
  setTitle(t("wizard.finish.title"));
  setSubTitle(t("wizard.finish.subtitle"));
  auto* layout = new QVBoxLayout(this);
  hotkey_label_ = new QLabel(this);
  hotkey_label_->setObjectName("hotkey_label");
  hotkey_label_->setTextFormat(Qt::PlainText);
  hotkey_label_->setWordWrap(true);
  QFont bold = hotkey_label_->font();
  bold.setBold(true);
  hotkey_label_->setFont(bold);
  layout->addWidget(hotkey_label_);
  layout->addWidget(rich_text_label(t("wizard.finish.content"), "finish_label", this));
  layout->addStretch();
  initializePage();
}

void FinishPage::initializePage() {
  const QString hotkey = QString::fromStdString(get_config()->get_string("recording.hotkey", "ctrl+space"));
  hotkey_label_->setText(t("wizard.step3.description", QString(), {{"hotkey", hotkey_display_name(hotkey)}}));
}

QString FinishPage::hotkey_display_name(const QString& hotkey) {
  QStringList keys = hotkey.trimmed().split(QLatin1Char('+'), Qt::SkipEmptyParts);
  for (QString& key : keys) {
    QStringList words = key.trimmed().split(QLatin1Char(' '), Qt::SkipEmptyParts);
    for (QString& word : words) word = word.left(1).toUpper() + word.mid(1).toLower();
    key = words.join(QLatin1Char(' '));
  }
  return keys.join(QLatin1Char('+'));
}

}  // namespace voxlark
