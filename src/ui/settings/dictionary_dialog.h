// DictionaryDialog: the custom dictionary's words, readings and categories in a table, with
// add, remove, import, export and clear. Every change goes to the dictionary store at once,
// so closing the dialog never undoes anything.
#pragma once

#include <memory>

#include <QDialog>
#include <QString>

class QComboBox;
class QLineEdit;
class QPushButton;
class QTableWidget;

namespace voxlark {

class DictionaryManager;

class DictionaryDialog : public QDialog {
  Q_OBJECT

 public:
  // Builds the dialog over the process-wide dictionary and fills the table.
  explicit DictionaryDialog(QWidget* parent = nullptr);

  // Column widths of the table (the word column takes the rest).
  static constexpr int PRONUNCIATION_WIDTH = 120;
  static constexpr int CATEGORY_WIDTH = 100;
  static constexpr int REMOVE_WIDTH = 80;

 private:
  void _build_ui();
  // Rebuilds the table from the store.
  void _load_entries();
  // Adds the word of the add row (trimmed; a blank word is ignored).
  void _add_entry();
  // Removes the entry of `word` (matched without regard to case).
  void _remove_entry(const QString& word);
  void _import_dictionary();
  void _export_dictionary();
  void _clear_dictionary();
  // A change the store could not write: says so (titled `title`) with the store's reason.
  void _report_unsaved_change(const QString& title);

  std::shared_ptr<DictionaryManager> dictionary_;
  QTableWidget* table_ = nullptr;
  QLineEdit* word_input_ = nullptr;
  QLineEdit* pronunciation_input_ = nullptr;
  QComboBox* category_combo_ = nullptr;
  QPushButton* add_button_ = nullptr;
  QPushButton* import_button_ = nullptr;
  QPushButton* export_button_ = nullptr;
  QPushButton* clear_button_ = nullptr;
  QPushButton* ok_button_ = nullptr;
};

}  // namespace voxlark
