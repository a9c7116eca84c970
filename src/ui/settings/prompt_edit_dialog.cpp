/*
 * Builds a small form, a name line above a multi-line prompt, and hands back what was typed into
 * it. The constructor fills the fields from its arguments and ties Save to accept and Cancel to
 * reject. get_values reads the fields whatever the outcome, so a caller has to check that the
 * dialog was accepted first.
 */
#include "ui/settings/prompt_edit_dialog.h"

#include "utils/i18n.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QVBoxLayout>

namespace voxlark {

PromptEditDialog::PromptEditDialog(QWidget* parent, const QString& name, const QString& prompt) : QDialog(parent) {
  setWindowTitle(name.isEmpty() ? t("settings.llm.add_prompt") : t("settings.llm.edit_prompt"));
  setMinimumSize(500, 300);

  auto* layout = new QVBoxLayout(this);

  auto* name_row = new QHBoxLayout();
  name_row->addWidget(new QLabel(t("settings.llm.prompt_name") + QStringLiteral(":"), this));
  name_edit = new QLineEdit(name, this);
  name_edit->setPlaceholderText(QStringLiteral("e.g., Make Polite"));
  name_row->addWidget(name_edit);
  layout->addLayout(name_row);

  layout->addWidget(new QLabel(t("settings.llm.prompt_content") + QStringLiteral(":"), this));
  prompt_edit = new QPlainTextEdit(this);
  prompt_edit->setPlainText(prompt);
  prompt_edit->setPlaceholderText(QStringLiteral("Enter the system prompt for the LLM..."));
  layout->addWidget(prompt_edit);

  auto* buttons = new QHBoxLayout();
  buttons->addStretch();
  save_button = new QPushButton(t("button.save"), this);
  cancel_button = new QPushButton(t("button.cancel"), this);
  buttons->addWidget(save_button);
  buttons->addWidget(cancel_button);
  layout->addLayout(buttons);

  // The fields are not checked here: an empty name or prompt is accepted too and left to the
  // caller.
  connect(save_button, &QPushButton::clicked, this, &QDialog::accept);
  connect(cancel_button, &QPushButton::clicked, this, &QDialog::reject);
}

std::pair<QString, QString> PromptEditDialog::get_values() const {
  // Only the ends are trimmed, so line breaks inside the prompt survive; a field of nothing but
  // blanks comes back empty.
  return {name_edit->text().trimmed(), prompt_edit->toPlainText().trimmed()};
}

}  // namespace voxlark
