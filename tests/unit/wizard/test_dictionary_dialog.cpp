// The dictionary dialog, driven through its controls over a dictionary in a private folder.
#include <QComboBox>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTableWidget>
#include <QTest>

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <functional>

#include "base/json.h"
#include "base/paths.h"
#include "support/test_paths.h"
#include "ui/common/modal_prompts.h"
#include "ui/settings/dictionary_dialog.h"
#include "utils/dictionary.h"
#include "utils/i18n.h"
#include "wizard_test_support.h"

namespace voxlark {
namespace {
namespace fs = std::filesystem;
using ui::ModalPrompts;

// Finds the dialog's controls by object name, works them as a user would, and compares the table,
// the shared dictionary and its file on disk. Each test starts from an emptied dictionary, adds
// what it needs and then builds the dialog over it. Changes go in through add_through_controls or
// button clicks and are read back with rows(). Message boxes and file choosers go through
// ModalPrompts: an answer or path is queued before the click that needs it, and shown() tells
// afterwards what was displayed. Several tests keep the file's content from before an action to
// prove that nothing was written.
template <typename T>
T* control(QWidget& parent, const char* name) {
  // findChild gives null for an unknown name or a wrong type. The name in the failure message then
  // tells which control was renamed.
  T* found = parent.findChild<T*>(name);
  EXPECT_NE(found, nullptr) << name;
  return found;
}

class DictionaryDialogTest : public test::DataFolderTest {
 protected:
  // A new dictionary comes with default entries; emptying it lets the tests count and list only
  // their own.
  void SetUp() override {
    DataFolderTest::SetUp();
    get_dictionary()->clear();
  }

  // The file that the shared dictionary writes, read directly to check what was really saved.
  fs::path dictionary_file() const { return data_dir() / "dictionary.json"; }

  // Every row of the table as "word|pronunciation|category|button text".
  static std::vector<std::string> rows(QWidget& dialog) {
    // An entry without a pronunciation leaves its place empty, as in "keep||general|Remove". A row
    // that lacks its button shows "<no button>", so the comparison fails with a readable text.
    auto* table = control<QTableWidget>(dialog, "entry_table");
    std::vector<std::string> out;
    for (int r = 0; r < table->rowCount(); ++r) {
      std::string row;
      for (int c = 0; c < 3; ++c) row += table->item(r, c)->text().toStdString() + "|";
      auto* button = qobject_cast<QPushButton*>(table->cellWidget(r, 3));
      row += button ? button->text().toStdString() : "<no button>";
      out.push_back(row);
    }
    return out;
  }

  // Fills the fields and clicks Add. The category is looked up by its stored key, such as
  // "technical", not by its label, so this works in any interface language.
  static void add_through_controls(QWidget& dialog, const QString& word, const QString& pronunciation,
                                   const QString& category) {
    auto* combo = control<QComboBox>(dialog, "category_combo");
    combo->setCurrentIndex(combo->findData(category));
    control<QLineEdit>(dialog, "word_input")->setText(word);
    control<QLineEdit>(dialog, "pronunciation_input")->setText(pronunciation);
    QTest::mouseClick(control<QPushButton>(dialog, "add_button"), Qt::LeftButton);
  }

  static QList<ModalPrompts::Shown> shown() { return ModalPrompts::shown(); }
};

// Pins the texts, sizes and choices of the English dialog, before any entry is added.
TEST_F(DictionaryDialogTest, LayoutTextsAndCategoryChoices) {
  DictionaryDialog dialog;
  EXPECT_EQ(dialog.windowTitle(), "Custom Dictionary");
  EXPECT_EQ(dialog.minimumSize(), QSize(600, 450));
  EXPECT_TRUE(control<QLabel>(dialog, "description_label")->wordWrap());

  auto* table = control<QTableWidget>(dialog, "entry_table");
  ASSERT_EQ(table->columnCount(), 4);
  const QStringList headers = {"Word", "Pronunciation", "Category", ""};
  for (int c = 0; c < 4; ++c) EXPECT_EQ(table->horizontalHeaderItem(c)->text(), headers[c]) << c;
  QHeaderView* header = table->horizontalHeader();
  EXPECT_FALSE(header->stretchLastSection());
  EXPECT_EQ(header->sectionResizeMode(0), QHeaderView::Stretch);
  // Indexed by column. Column 0 stretches and has no fixed width, so its 0 is never compared.
  const int widths[] = {0, 120, 100, 80};
  for (int c = 1; c < 4; ++c) {
    EXPECT_EQ(header->sectionResizeMode(c), QHeaderView::Fixed) << c;
    EXPECT_EQ(table->columnWidth(c), widths[c]) << c;
  }

  auto* combo = control<QComboBox>(dialog, "category_combo");
  // Label and stored key in the order offered: the label is what the user reads, the key is what
  // goes into the dictionary.
  std::vector<std::pair<QString, QString>> offered;
  for (int i = 0; i < combo->count(); ++i) offered.emplace_back(combo->itemText(i), combo->itemData(i).toString());
  EXPECT_EQ(
      offered,
      (std::vector<std::pair<QString, QString>>{
          {"General", "general"}, {"Technical Terms", "technical"}, {"Names", "names"}, {"Acronyms", "acronyms"}}));
  EXPECT_EQ(control<QLineEdit>(dialog, "word_input")->placeholderText(), "Word");
  EXPECT_EQ(control<QLineEdit>(dialog, "pronunciation_input")->maximumWidth(), 180);
  EXPECT_EQ(control<QPushButton>(dialog, "ok_button")->text(), "OK");
  EXPECT_EQ(control<QPushButton>(dialog, "clear_button")->text(), "Clear All");
}

// Entries are filed under the lower-case word, so "Kubernetes" and "KUBERNETES" are one entry,
// while the spelling typed last is the one shown.
TEST_F(DictionaryDialogTest, AddStoresTheTrimmedWordAndSameWordInOtherCaseReplacesIt) {
  DictionaryDialog dialog;
  add_through_controls(dialog, "  Kubernetes  ", "  クバネティス ", "technical");

  // Looked up by the lower-case key; the entry itself keeps the capital letter and has lost the
  // spaces around both texts.
  auto entry = get_dictionary()->get("kubernetes");
  ASSERT_TRUE(entry.has_value());
  EXPECT_EQ(entry->word, "Kubernetes");
  EXPECT_EQ(entry->pronunciation, "クバネティス");
  EXPECT_EQ(entry->category, "technical");
  EXPECT_TRUE(entry->enabled);
  EXPECT_EQ(rows(dialog), (std::vector<std::string>{"Kubernetes|クバネティス|technical|Remove"}));
  // The fields are emptied, the category stays selected.
  EXPECT_TRUE(control<QLineEdit>(dialog, "word_input")->text().isEmpty());
  EXPECT_TRUE(control<QLineEdit>(dialog, "pronunciation_input")->text().isEmpty());
  EXPECT_EQ(control<QComboBox>(dialog, "category_combo")->currentData().toString(), "technical");

  // Written at once: a fresh store reads it from the file.
  const Json on_disk = parse_json(test::slurp(dictionary_file()));
  EXPECT_EQ(on_disk["entries"]["kubernetes"]["word"], "Kubernetes");

  // The second add replaces the whole entry: the count stays 1, and the empty pronunciation wipes
  // out the earlier one.
  add_through_controls(dialog, "KUBERNETES", "", "names");
  EXPECT_EQ(get_dictionary()->count(), 1);
  EXPECT_EQ(get_dictionary()->get("kubernetes")->category, "names");
  EXPECT_EQ(rows(dialog), (std::vector<std::string>{"KUBERNETES||names|Remove"}));

  // Return in the word field adds as well and leaves the dialog open.
  dialog.show();
  auto* word = control<QLineEdit>(dialog, "word_input");
  word->setText("Qt");
  // In a dialog, Return may also press the default button and close it. Still visible with result
  // 0 means it was not accepted.
  QTest::keyClick(word, Qt::Key_Return);
  EXPECT_TRUE(get_dictionary()->get("qt").has_value());
  EXPECT_TRUE(dialog.isVisible());
  EXPECT_EQ(dialog.result(), 0);
}

// A word of nothing but white space is dropped silently: no entry, no change to the file and no
// message.
TEST_F(DictionaryDialogTest, BlankWordChangesNothing) {
  get_dictionary()->add("keep", "general");
  const std::string before = test::slurp(dictionary_file());
  DictionaryDialog dialog;
  // The last case ends in U+3000, the full-width space of Japanese input, which must count as
  // blank too.
  for (const QString& blank : {QString(), QStringLiteral("   "), QStringLiteral("\t \u3000")}) {
    add_through_controls(dialog, blank, "reading", "names");
    EXPECT_EQ(get_dictionary()->count(), 1) << blank.toStdString();
  }
  // Compares the whole text of the file, so a change to any entry or field would show.
  EXPECT_EQ(test::slurp(dictionary_file()), before);
  EXPECT_EQ(rows(dialog), (std::vector<std::string>{"keep||general|Remove"}));
  EXPECT_TRUE(shown().isEmpty());
}

// The table lists every entry, even a disabled one or one whose category the dialog does not
// offer.
TEST_F(DictionaryDialogTest, ListsDisabledEntriesSortedWithoutRegardToCaseAndRemovesByRow) {
  auto dictionary = get_dictionary();
  // "custom" is not among the choices in the category box, yet the entry must be listed with it.
  dictionary->add("gamma", "custom");
  dictionary->add("Beta", "acronyms", "ベータ");
  dictionary->add("alpha", "names");
  // Switches the entry off; it must appear in the table all the same.
  ASSERT_TRUE(dictionary->toggle("beta"));

  DictionaryDialog dialog;
  // By character code "Beta" would come first, as B (66) is below a (97). Without regard to case
  // it stands between the other two.
  EXPECT_EQ(rows(dialog),
            (std::vector<std::string>{"alpha||names|Remove", "Beta|ベータ|acronyms|Remove", "gamma||custom|Remove"}));

  auto* table = control<QTableWidget>(dialog, "entry_table");
  // Row 1 is "Beta". Its button must remove that entry and no neighbour.
  QTest::mouseClick(qobject_cast<QPushButton*>(table->cellWidget(1, 3)), Qt::LeftButton);
  EXPECT_FALSE(dictionary->get("beta").has_value());
  EXPECT_EQ(rows(dialog), (std::vector<std::string>{"alpha||names|Remove", "gamma||custom|Remove"}));
  // The released row widgets go away with the next event round; the table keeps working.
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  // The button is fetched again, because the table was rebuilt. Row 1 now holds "gamma", so this
  // click proves that the buttons follow the new order.
  QTest::mouseClick(qobject_cast<QPushButton*>(table->cellWidget(1, 3)), Qt::LeftButton);
  EXPECT_EQ(rows(dialog), (std::vector<std::string>{"alpha||names|Remove"}));
  const Json on_disk = parse_json(test::slurp(dictionary_file()));
  EXPECT_EQ(on_disk["entries"].size(), 1u);
  EXPECT_TRUE(shown().isEmpty());
}

// An import takes a file over completely or not at all. A refusal leaves both the entries in
// memory and the file as they were.
TEST_F(DictionaryDialogTest, ImportMergesAGoodFileAndSaysWhyABadOneIsRefused) {
  get_dictionary()->add("existing", "general");

  // A good file in the dictionary's own form, written by another dictionary.
  test::TempDir other_dir;
  DictionaryManager other(other_dir.path());
  // Drops the default entries, so the exported file holds exactly the two added below.
  other.clear();
  // Has the same key as "existing" in the dialog's dictionary, so the import must replace that
  // entry and not add a second.
  other.add("Existing", "names", "イグジスティング");
  other.add("fresh", "technical");
  const fs::path good = dir_ / "good.json";
  ASSERT_TRUE(other.export_to_file(good));

  DictionaryDialog dialog;
  // Queued before the click, since the chooser asks for its path while the click is being handled.
  ModalPrompts::set_next_file(QString::fromStdString(path_to_utf8(good)));
  QTest::mouseClick(control<QPushButton>(dialog, "import_button"), Qt::LeftButton);
  ASSERT_EQ(shown().size(), 1);
  EXPECT_EQ(shown()[0].kind, ModalPrompts::Kind::Information);
  EXPECT_EQ(shown()[0].title, "Import");
  // Counts the entries in the file, including the one that replaced an existing word.
  EXPECT_EQ(shown()[0].text, "Imported 2 entries");
  EXPECT_EQ(rows(dialog),
            (std::vector<std::string>{"Existing|イグジスティング|names|Remove", "fresh||technical|Remove"}));

  // Taken after the good import: this is the state that each refused file below must leave alone.
  const std::string before = test::slurp(dictionary_file());
  test::spit(dir_ / "not_json.json", "this is not JSON {");
  // One entry is good and one has an unknown field. The whole file is refused, so "ok" must not
  // slip in.
  test::spit(dir_ / "bad_entry.json",
             R"({"version": "1.0", "entries": {"ok": {"word": "ok"}, "bad": {"word": "bad", "colour": "red"}}})");
  // Field names are matched exactly: "Entries" with a capital does not count as the entries.
  test::spit(dir_ / "no_entries.json", R"({"version": "1.0", "Entries": {"ok": {"word": "ok"}}})");
  // "missing.json" is never created, which covers a path that cannot be opened.
  const std::vector<fs::path> bad_files = {dir_ / "not_json.json", dir_ / "bad_entry.json", dir_ / "no_entries.json",
                                           dir_ / "missing.json"};
  for (const fs::path& bad : bad_files) {
    // Forgets the previous message, so each file must produce exactly one of its own.
    ModalPrompts::clear();
    ModalPrompts::set_next_file(QString::fromStdString(path_to_utf8(bad)));
    QTest::mouseClick(control<QPushButton>(dialog, "import_button"), Qt::LeftButton);
    ASSERT_EQ(shown().size(), 1) << bad;
    EXPECT_EQ(shown()[0].kind, ModalPrompts::Kind::Warning) << bad;
    EXPECT_EQ(shown()[0].title, "Import") << bad;
    EXPECT_TRUE(shown()[0].text.startsWith("The dictionary could not be imported: ")) << shown()[0].text.toStdString();
    EXPECT_TRUE(shown()[0].text.endsWith("\nNothing was changed.")) << shown()[0].text.toStdString();
    EXPECT_EQ(test::slurp(dictionary_file()), before) << bad;
    EXPECT_EQ(get_dictionary()->count(), 2) << bad;
  }
}

// Covers the chooser being cancelled, a successful export and one that cannot be written.
TEST_F(DictionaryDialogTest, ExportWritesTheWholeDictionaryAndCancelledChoosersShowNothing) {
  get_dictionary()->add("shown", "general");
  get_dictionary()->add("hidden", "names");
  // Switched off before the export, to prove that disabled entries are written too and keep their
  // state.
  get_dictionary()->toggle("hidden");
  const std::string before = test::slurp(dictionary_file());
  DictionaryDialog dialog;

  // Cancelled choosers ("" from the chooser) do nothing at all.
  ModalPrompts::set_next_file("");
  QTest::mouseClick(control<QPushButton>(dialog, "import_button"), Qt::LeftButton);
  ModalPrompts::set_next_file("");
  QTest::mouseClick(control<QPushButton>(dialog, "export_button"), Qt::LeftButton);
  // A cancelled chooser is no error, so neither import nor export may report anything.
  EXPECT_TRUE(shown().isEmpty());
  EXPECT_EQ(test::slurp(dictionary_file()), before);

  const fs::path target = dir_ / "exported.json";
  ModalPrompts::set_next_file(QString::fromStdString(path_to_utf8(target)));
  QTest::mouseClick(control<QPushButton>(dialog, "export_button"), Qt::LeftButton);
  ASSERT_EQ(shown().size(), 1);
  EXPECT_EQ(shown()[0].title, "Export");
  EXPECT_EQ(shown()[0].text, "Dictionary exported successfully");
  const Json exported = parse_json(test::slurp(target));
  EXPECT_EQ(exported["entries"].size(), 2u);
  EXPECT_EQ(exported["entries"]["hidden"]["enabled"], false);

  // A failed export (the target is a folder) says so.
  ModalPrompts::clear();
  // A folder of that name exists, so it cannot be opened as a file for writing.
  fs::create_directories(dir_ / "a_folder");
  ModalPrompts::set_next_file(QString::fromStdString(path_to_utf8(dir_ / "a_folder")));
  QTest::mouseClick(control<QPushButton>(dialog, "export_button"), Qt::LeftButton);
  ASSERT_EQ(shown().size(), 1);
  EXPECT_EQ(shown()[0].kind, ModalPrompts::Kind::Warning);
  EXPECT_EQ(shown()[0].title, "Export");
  EXPECT_TRUE(shown()[0].text.startsWith("The dictionary could not be exported: cannot write "))
      << shown()[0].text.toStdString();
}

// When the dictionary file cannot be written, every change through the dialog says so; an
// import takes nothing over (its entries would be gone at the next start).
TEST_F(DictionaryDialogTest, ChangesThatCannotBeSavedAreReported) {
  // Added while the file can still be written; the steps below start from this single entry.
  get_dictionary()->add("kept", "general");
  test::TempDir other_dir;
  DictionaryManager other(other_dir.path());
  const fs::path good = dir_ / "good.json";
  ASSERT_TRUE(other.export_to_file(good));  // the 24 default entries
  // A FIFO where the file is: every write of the dictionary is refused.
  const fs::path fifo = dir_ / "fifo";
  // The refusal rests on the kind of file and not on its permissions, which would not stop a test
  // run by root.
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  // The real file must go first, as a symlink cannot be created over an existing name.
  fs::remove(dictionary_file());
  fs::create_symlink(fifo, dictionary_file());

  // One step: what it does to the dialog, the title and last line of the warning it must cause,
  // and the table it must leave.
  struct Case {
    const char* what;
    std::function<void(QWidget&)> act;
    const char* title;
    const char* ending;
    std::vector<std::string> rows_after;
  };
  // A named string because the cases keep a pointer to its characters; it must outlive them.
  const std::string unsaved = "\nThe change holds only until Voxlark quits.";
  // The steps share one dialog and build on each other, so their order matters: the import changes
  // nothing, add puts "fresh" in row 0, remove takes row 0 away again, and clear empties the rest.
  // Apart from the import, the changes do take effect in memory, as rows_after shows.
  const std::vector<Case> cases = {
      {"import",
       [&](QWidget& d) {
         ModalPrompts::set_next_file(QString::fromStdString(path_to_utf8(good)));
         QTest::mouseClick(control<QPushButton>(d, "import_button"), Qt::LeftButton);
       },
       "Import",
       "\nNothing was changed.",
       {"kept||general|Remove"}},
      {"add",
       [](QWidget& d) { add_through_controls(d, "fresh", "", "names"); },
       "Add Word",
       unsaved.c_str(),
       {"fresh||names|Remove", "kept||general|Remove"}},
      {"remove",
       [](QWidget& d) {
         auto* table = control<QTableWidget>(d, "entry_table");
         // An empty table would have no button in row 0. The check then ends this step and not the
         // loop, as it returns only from the lambda.
         auto* button = table->rowCount() > 0 ? qobject_cast<QPushButton*>(table->cellWidget(0, 3)) : nullptr;
         ASSERT_NE(button, nullptr);
         QTest::mouseClick(button, Qt::LeftButton);
       },
       "Remove",
       unsaved.c_str(),
       {"kept||general|Remove"}},
      {"clear",
       [](QWidget& d) {
         // Clearing asks first; without a Yes it would never reach the failing write.
         ModalPrompts::set_next_answer(QMessageBox::Yes);
         QTest::mouseClick(control<QPushButton>(d, "clear_button"), Qt::LeftButton);
       },
       "Clear All",
       unsaved.c_str(),
       {}},
  };
  DictionaryDialog dialog;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ModalPrompts::clear();
    c.act(dialog);
    ASSERT_FALSE(shown().isEmpty());
    // The last box is the one that counts: clearing shows its question first and the warning after
    // it.
    const ModalPrompts::Shown box = shown().back();  // shown() gives a copy
    EXPECT_EQ(box.kind, ModalPrompts::Kind::Warning);
    EXPECT_EQ(box.title, c.title);
    EXPECT_TRUE(box.text.contains("not a regular file")) << box.text.toStdString();
    EXPECT_TRUE(box.text.endsWith(QString::fromStdString(c.ending))) << box.text.toStdString();
    EXPECT_EQ(rows(dialog), c.rows_after);
    // The link is still in place, so the failed write did not put a new file where it was.
    EXPECT_TRUE(fs::is_symlink(dictionary_file()));
  }
  // Removes the link itself, not the FIFO it points to, so nothing can open the FIFO through the
  // dictionary's path any more.
  fs::remove(dictionary_file());
}

// Runs the same dialog through No and then Yes, so the entries that survive the first click are
// the ones the second removes.
TEST_F(DictionaryDialogTest, ClearAllAsksAndOnlyYesEmptiesTheDictionary) {
  get_dictionary()->add("one");
  get_dictionary()->add("two");
  DictionaryDialog dialog;

  ModalPrompts::set_next_answer(QMessageBox::No);
  QTest::mouseClick(control<QPushButton>(dialog, "clear_button"), Qt::LeftButton);
  // Exactly one box: after a No there is only the question and no further message.
  ASSERT_EQ(shown().size(), 1);
  EXPECT_EQ(shown()[0].kind, ModalPrompts::Kind::Question);
  EXPECT_EQ(shown()[0].title, "Confirm");
  EXPECT_EQ(shown()[0].text, "Are you sure you want to clear all dictionary entries?");
  EXPECT_EQ(get_dictionary()->count(), 2);
  EXPECT_EQ(rows(dialog).size(), 2u);

  ModalPrompts::set_next_answer(QMessageBox::Yes);
  QTest::mouseClick(control<QPushButton>(dialog, "clear_button"), Qt::LeftButton);
  EXPECT_EQ(get_dictionary()->count(), 0);
  EXPECT_TRUE(rows(dialog).empty());
  // The file still exists and holds an empty list of entries, so the words do not come back at the
  // next start.
  EXPECT_TRUE(parse_json(test::slurp(dictionary_file()))["entries"].empty());
}

// Closing the window is not a cancel: words are saved as they are added, and OK is not needed to
// keep them.
TEST_F(DictionaryDialogTest, ClosingTheWindowKeepsEveryChange) {
  {
    // The inner block destroys the dialog before the file is read again.
    DictionaryDialog dialog;
    dialog.show();
    add_through_controls(dialog, "Voxlark", "ボクスラーク", "names");
    dialog.close();
  }
  // A second manager over the same folder gets the entry from disk, not from the shared
  // dictionary's memory.
  DictionaryManager reread(data_dir());
  ASSERT_TRUE(reread.get("voxlark").has_value());
  EXPECT_EQ(reread.get("voxlark")->pronunciation, "ボクスラーク");
}

// Apart from the pictures, this checks that a dialog built after a language change has its texts
// in the new language.
TEST_F(DictionaryDialogTest, ScreenshotsInEnglishAndJapanese) {
  get_dictionary()->add("Kubernetes", "technical", "クバネティス");
  get_dictionary()->add("API", "acronyms", "エーピーアイ");
  get_dictionary()->add("Voxlark", "names");
  {
    DictionaryDialog dialog;
    test::save_screenshot(dialog, "dictionary_dialog_en");
  }
  // The language changes between the two dialogs, so the second one is built with the Japanese
  // texts.
  init_i18n("ja");
  DictionaryDialog dialog;
  EXPECT_EQ(dialog.windowTitle(), t("dictionary.title"));
  // Without this, a missing translation would pass the line above, since both sides would then be
  // the same English text.
  EXPECT_NE(dialog.windowTitle(), "Custom Dictionary");
  EXPECT_EQ(control<QPushButton>(dialog, "add_button")->text(), t("dictionary.add"));
  test::save_screenshot(dialog, "dictionary_dialog_ja");
}

}  // namespace
}  // namespace voxlark
