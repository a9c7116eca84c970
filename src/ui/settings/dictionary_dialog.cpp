/*
 * Shows the shared dictionary store in a table and passes each user action straight to it. The
 * widgets are built first, then the rows are filled from the store; adding, removing, importing
 * and clearing each call the store, report a failure and rebuild the whole table. The table is
 * therefore only a view: nothing is read back from its cells, and the store decides what appears.
 * After a failed call the store's last_error supplies the reason, so it has to be read before the
 * next store call.
 */
#include "ui/settings/dictionary_dialog.h"

#include "base/paths.h"
#include "ui/common/modal_prompts.h"
#include "ui/common/translated_texts.h"
#include "utils/dictionary.h"
#include "utils/i18n.h"

#include <QComboBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTableWidget>
#include <QTableWidgetItem>
#include <QVBoxLayout>

namespace voxlark {
namespace {

// The categories offered when adding, in this order ("custom" is left out on purpose).
struct OfferedCategory {
  // Translation key of the text shown in the drop-down; `value` is what goes to the store.
  const char* label_key;
  const char* value;
};
constexpr OfferedCategory OFFERED_CATEGORIES[] = {
    {"dictionary.categories.general", DictionaryCategory::GENERAL},
    {"dictionary.categories.technical", DictionaryCategory::TECHNICAL},
    {"dictionary.categories.names", DictionaryCategory::NAMES},
    {"dictionary.categories.acronyms", DictionaryCategory::ACRONYMS},
};

const QString JSON_FILTER = QStringLiteral("JSON Files (*.json)");

QTableWidgetItem* read_only_item(const std::string& text) {
  // The caller has to hand the item to a table with setItem, which takes ownership; until then
  // nothing else deletes it.
  auto* item = new QTableWidgetItem(QString::fromStdString(text));
  // The cells are never read back, so they must not pretend to be editable.
  item->setFlags(item->flags() & ~Qt::ItemIsEditable);
  return item;
}

}  // namespace

DictionaryDialog::DictionaryDialog(QWidget* parent) : QDialog(parent), dictionary_(get_dictionary()) {
  setWindowTitle(t("dictionary.title"));
  setMinimumSize(600, 450);
  _build_ui();
  // Needs the table that _build_ui creates, so the order of these two calls matters.
  _load_entries();
  // An open window follows a change of the interface language.
  connect(language_notifier(), &LanguageNotifier::language_changed, this, [this] {
    // The title, the column headers and the placeholders are not registered with
    // set_translated_text, so they are set again by hand; the description and the buttons are
    // covered by retranslate_texts. A new text needs one of the two routes to follow a language
    // change.
    setWindowTitle(t("dictionary.title"));
    table_->setHorizontalHeaderLabels(
        {t("dictionary.word"), t("dictionary.pronunciation"), t("dictionary.category"), QString()});
    word_input_->setPlaceholderText(t("dictionary.word"));
    pronunciation_input_->setPlaceholderText(t("dictionary.pronunciation_hint"));
    ui::retranslate_texts(this);
  });
}

void DictionaryDialog::_build_ui() {
  auto* layout = new QVBoxLayout(this);

  auto* description = new QLabel(this);
  ui::set_translated_text(description, "dictionary.description");
  description->setObjectName("description_label");
  description->setWordWrap(true);
  layout->addWidget(description);

  // Four columns: word, pronunciation, category and a Remove button, whose header stays blank.
  table_ = new QTableWidget(0, 4, this);
  table_->setObjectName("entry_table");
  table_->setHorizontalHeaderLabels(
      {t("dictionary.word"), t("dictionary.pronunciation"), t("dictionary.category"), QString()});
  QHeaderView* header = table_->horizontalHeader();
  header->setStretchLastSection(false);
  // The word column takes whatever the fixed ones leave. These use 120 + 100 + 80 = 300 pixels, so
  // at the minimum dialog width of 600 the word gets a little under 300 once margins and frame are
  // taken off.
  header->setSectionResizeMode(0, QHeaderView::Stretch);
  header->setSectionResizeMode(1, QHeaderView::Fixed);
  header->setSectionResizeMode(2, QHeaderView::Fixed);
  header->setSectionResizeMode(3, QHeaderView::Fixed);
  table_->setColumnWidth(1, PRONUNCIATION_WIDTH);
  table_->setColumnWidth(2, CATEGORY_WIDTH);
  table_->setColumnWidth(3, REMOVE_WIDTH);
  table_->setEditTriggers(QAbstractItemView::NoEditTriggers);
  layout->addWidget(table_);

  auto* add_row = new QHBoxLayout();
  word_input_ = new QLineEdit(this);
  word_input_->setObjectName("word_input");
  word_input_->setPlaceholderText(t("dictionary.word"));
  add_row->addWidget(word_input_);
  pronunciation_input_ = new QLineEdit(this);
  pronunciation_input_->setObjectName("pronunciation_input");
  pronunciation_input_->setPlaceholderText(t("dictionary.pronunciation_hint"));
  pronunciation_input_->setMaximumWidth(180);
  add_row->addWidget(pronunciation_input_);
  category_combo_ = new QComboBox(this);
  category_combo_->setObjectName("category_combo");
  for (const auto& category : OFFERED_CATEGORIES) {
    // The stored category travels as item data, so _add_entry passes on the same value whatever
    // language the label is shown in.
    category_combo_->addItem(t(category.label_key), QString::fromUtf8(category.value));
  }
  add_row->addWidget(category_combo_);
  add_button_ = new QPushButton(this);
  ui::set_translated_text(add_button_, "dictionary.add");
  add_button_->setObjectName("add_button");
  add_row->addWidget(add_button_);
  layout->addLayout(add_row);

  auto* button_row = new QHBoxLayout();
  import_button_ = new QPushButton(this);
  ui::set_translated_text(import_button_, "dictionary.import");
  import_button_->setObjectName("import_button");
  button_row->addWidget(import_button_);
  export_button_ = new QPushButton(this);
  ui::set_translated_text(export_button_, "dictionary.export");
  export_button_->setObjectName("export_button");
  button_row->addWidget(export_button_);
  button_row->addStretch();
  clear_button_ = new QPushButton(this);
  ui::set_translated_text(clear_button_, "dictionary.clear");
  clear_button_->setObjectName("clear_button");
  button_row->addWidget(clear_button_);
  ok_button_ = new QPushButton(this);
  ui::set_translated_text(ok_button_, "button.ok");
  ok_button_->setObjectName("ok_button");
  button_row->addWidget(ok_button_);
  layout->addLayout(button_row);

  // Return in the add row adds the word; it must not also close the dialog through a
  // default button.
  for (QPushButton* button : {add_button_, import_button_, export_button_, clear_button_, ok_button_}) {
    button->setAutoDefault(false);
    button->setDefault(false);
  }

  connect(add_button_, &QPushButton::clicked, this, [this] { _add_entry(); });
  // Return in either input does the same as the Add button, so a word can be entered without the
  // mouse.
  connect(word_input_, &QLineEdit::returnPressed, this, [this] { _add_entry(); });
  connect(pronunciation_input_, &QLineEdit::returnPressed, this, [this] { _add_entry(); });
  connect(import_button_, &QPushButton::clicked, this, [this] { _import_dictionary(); });
  connect(export_button_, &QPushButton::clicked, this, [this] { _export_dictionary(); });
  connect(clear_button_, &QPushButton::clicked, this, [this] { _clear_dictionary(); });
  connect(ok_button_, &QPushButton::clicked, this, &QDialog::accept);
}

void DictionaryDialog::_load_entries() {
  const std::vector<DictionaryEntry> entries = dictionary_->get_all(std::nullopt, false);
  table_->clearContents();
  // The rows have to exist before they are filled, because setItem ignores a row outside the
  // table's range. An empty dictionary gives zero rows and the loop does not run.
  table_->setRowCount(static_cast<int>(entries.size()));
  for (int row = 0; row < static_cast<int>(entries.size()); ++row) {
    const DictionaryEntry& entry = entries[static_cast<size_t>(row)];
    table_->setItem(row, 0, read_only_item(entry.word));
    table_->setItem(row, 1, read_only_item(entry.pronunciation));
    table_->setItem(row, 2, read_only_item(entry.category));
    auto* remove = new QPushButton(table_);
    ui::set_translated_text(remove, "dictionary.remove");
    // These buttons are created after the loop in _build_ui that turns auto-default off, so each
    // needs it here too; otherwise Return in the add row could press a Remove button.
    remove->setAutoDefault(false);
    // The handler captures the word by value rather than the row number or the entry: `entries` is
    // gone when this method returns, and a row number would point at another word once the table
    // has been rebuilt.
    const QString word = QString::fromStdString(entry.word);
    connect(remove, &QPushButton::clicked, this, [this, word] { _remove_entry(word); });
    table_->setCellWidget(row, 3, remove);
  }
}

void DictionaryDialog::_add_entry() {
  const QString word = word_input_->text().trimmed();
  if (word.isEmpty()) return;
  const QString category = category_combo_->currentData().toString();
  const QString pronunciation = pronunciation_input_->text().trimmed();
  // A false result can mean a failed write or simply that nothing changed; _report_unsaved_change
  // tells the two apart and stays silent for the second.
  if (!dictionary_->add(word.toStdString(), category.toStdString(), pronunciation.toStdString())) {
    _report_unsaved_change(QStringLiteral("Add Word"));
  }
  // The inputs are cleared and the table reloaded even after a failed write, since the new word
  // still holds until the program quits.
  word_input_->clear();
  pronunciation_input_->clear();
  _load_entries();
}

void DictionaryDialog::_remove_entry(const QString& word) {
  if (!dictionary_->remove(word.toStdString())) _report_unsaved_change(QStringLiteral("Remove"));
  // The table releases its row widgets with deleteLater, so the clicked button survives this.
  _load_entries();
}

void DictionaryDialog::_import_dictionary() {
  const QString path = ui::ModalPrompts::open_file(this, QStringLiteral("Import Dictionary"), QString(), JSON_FILTER);
  // An empty path means the file dialog was cancelled.
  if (path.isEmpty()) return;
  // The path goes through UTF-8 and utf8_to_path, because building a path directly from a narrow
  // string would use the local code page on Windows and garble non-ASCII names.
  const int count = dictionary_->import_from_file(utf8_to_path(path.toStdString()));
  // Success is judged by last_error and not by the count, so a file that adds nothing is reported
  // as "Imported 0 entries" instead of as a failure.
  if (!dictionary_->last_error().empty()) {
    // An unreadable file, or a dictionary that could not be written: nothing was imported.
    ui::ModalPrompts::warning(this, QStringLiteral("Import"),
                              QStringLiteral("The dictionary could not be imported: %1\nNothing was changed.")
                                  .arg(QString::fromStdString(dictionary_->last_error())));
  } else {
    ui::ModalPrompts::information(this, QStringLiteral("Import"), QStringLiteral("Imported %1 entries").arg(count));
  }
  // Runs after both outcomes, so the table matches the store whatever the import did.
  _load_entries();
}

void DictionaryDialog::_export_dictionary() {
  const QString path = ui::ModalPrompts::save_file(this, QStringLiteral("Export Dictionary"),
                                                   QStringLiteral("dictionary.json"), JSON_FILTER);
  if (path.isEmpty()) return;
  // Exporting leaves the entries alone, so unlike the other actions it does not reload the table.
  if (dictionary_->export_to_file(utf8_to_path(path.toStdString()))) {
    ui::ModalPrompts::information(this, QStringLiteral("Export"), QStringLiteral("Dictionary exported successfully"));
  } else {
    ui::ModalPrompts::warning(this, QStringLiteral("Export"),
                              QStringLiteral("The dictionary could not be exported: %1")
                                  .arg(QString::fromStdString(dictionary_->last_error())));
  }
}

// Meant to be called directly after a store call that returned false, since it depends on
// last_error still describing that call.
void DictionaryDialog::_report_unsaved_change(const QString& title) {
  if (dictionary_->last_error().empty()) return;  // nothing to change, nothing written
  ui::ModalPrompts::warning(this, title,
                            QStringLiteral("The dictionary could not be saved: %1\nThe change holds only until "
                                           "Voxlark quits.")
                                .arg(QString::fromStdString(dictionary_->last_error())));
}

void DictionaryDialog::_clear_dictionary() {
  const auto answer = ui::ModalPrompts::question(
      this, t("message.confirm"), QStringLiteral("Are you sure you want to clear all dictionary entries?"),
      QMessageBox::Yes | QMessageBox::No);
  // Only an explicit Yes goes on; closing the question or answering No leaves the entries
  // untouched.
  if (answer != QMessageBox::Yes) return;
  if (!dictionary_->clear()) _report_unsaved_change(QStringLiteral("Clear All"));
  // Reloading from the store, rather than just emptying the table, keeps the view true to what the
  // store holds even if the clear reported a failure.
  _load_entries();
}

}  // namespace voxlark
