// PromptEditDialog: adds or edits one named formatting prompt of the LLM tab.
#pragma once

#include <utility>

#include <QDialog>
#include <QString>

class QLineEdit;
class QPlainTextEdit;
class QPushButton;

namespace voxlark {

class PromptEditDialog : public QDialog {
  Q_OBJECT

 public:
  // Titled "edit" when opened with a name, "add" otherwise.
  explicit PromptEditDialog(QWidget* parent = nullptr, const QString& name = QString(),
                            const QString& prompt = QString());

  // The name and the prompt text as entered, each trimmed of surrounding white space.
  std::pair<QString, QString> get_values() const;

  QLineEdit* name_edit = nullptr;
  QPlainTextEdit* prompt_edit = nullptr;
  QPushButton* save_button = nullptr;
  QPushButton* cancel_button = nullptr;
};

}  // namespace voxlark
