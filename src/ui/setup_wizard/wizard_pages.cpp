#include "ui/setup_wizard/wizard_pages.h"

#include "platform/locale.h"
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

// What a freshly written configuration holds for both languages. On a first run such a value
// was never chosen by the person, so the system language is offered instead.
constexpr const char* UNCHOSEN_DEFAULT_LANGUAGE = "ja";

// The recognition language for the user's locale: its own language when Whisper knows it
// ("it_IT" gives "it"), otherwise the interface language the locale suits ("en" when unknown).
QString system_transcription_language() {
  const platform::LocaleName locale = platform::user_locale_name();
  if (locale.ok()) {
    const QString own = QString::fromStdString(locale.name.substr(0, locale.name.find('_'))).toLower();
    for (const auto& [code, name] : WHISPER_LANGUAGES()) {
      if (code != "auto" && own == QString::fromStdString(code)) return own;
    }
  }
  return QString::fromStdString(get_system_language());
}

// Selects the entry whose code is `code`; false (and no change) when the list has none.
bool select_code(QComboBox* combo, const QString& code) {
  const int index = combo->findData(code);
  if (index < 0) return false;
  combo->setCurrentIndex(index);
  return true;
}

// The stored value of `key` when it is the person's choice: on a first run only a value
// other than the freshly written default counts.
QString chosen_language(const settings::Text& key) {
  const std::string stored = get_config()->get(key, "");
  if (stored.empty() || stored == UNCHOSEN_DEFAULT_LANGUAGE) return QString();
  return QString::fromStdString(stored);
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
  // The person's own choice, else the language of the system.
  if (!select_code(ui_language_combo_, chosen_language(settings::ui::language))) {
    select_code(ui_language_combo_, QString::fromStdString(get_system_language()));
  }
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
  if (!select_code(transcription_language_combo_, chosen_language(settings::transcription::language))) {
    select_code(transcription_language_combo_, system_transcription_language());
  }
  transcription_layout->addWidget(transcription_language_combo_);
  layout->addWidget(transcription_group);
  layout->addStretch();
}

bool LanguagePage::validatePage() {
  auto config = get_config();
  config->set(settings::ui::language, ui_language_combo_->currentData().toString().toStdString());
  config->set(settings::transcription::language, transcription_language_combo_->currentData().toString().toStdString());
  return true;
}

void LanguagePage::load_stored(const ConfigManager& config) {
  // A set-up to complete: the person has stored both before, the default value included.
  // No stored value selects nothing (the fallback ""), leaving the page's own choice.
  select_code(ui_language_combo_, QString::fromStdString(config.get(settings::ui::language, "")));
  select_code(transcription_language_combo_, QString::fromStdString(config.get(settings::transcription::language, "")));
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
  autostart_label_ = new QLabel(t("wizard.finish.autostart"), this);
  autostart_label_->setObjectName("autostart_label");
  autostart_label_->setTextFormat(Qt::PlainText);
  autostart_label_->setWordWrap(true);
  layout->addWidget(autostart_label_);
  layout->addStretch();
  initializePage();
}

void FinishPage::initializePage() {
  auto config = get_config();
  const QString hotkey = QString::fromStdString(config->get(settings::recording::hotkey));
  hotkey_label_->setText(t("wizard.step3.description", QString(), {{"hotkey", hotkey_display_name(hotkey)}}));
  // Start-up registers Voxlark to start with the session when the option is on: say so.
  autostart_label_->setVisible(config->get(settings::behavior::start_with_windows));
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
