// The settings dialog frame: tab order, the buttons, the save sequence with its one file
// write, the language question, reset to defaults, and failures while saving.
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QSignalSpy>
#include <QSpinBox>
#include <QTabWidget>
#include <QTest>

#include <gtest/gtest.h>

#include <unistd.h>

#include "base/json.h"
#include "settings_test_support.h"
#include "support/log_capture.h"
#include "ui/common/modal_prompts.h"
#include "ui/settings/api_settings_tab.h"
#include "ui/settings/general_settings_tab.h"
#include "ui/settings/hotkey_settings_tab.h"
#include "ui/settings/llm_settings_tab.h"
#include "ui/settings/settings_dialog.h"
#include "ui/settings/transcription_settings_tab.h"
#include "utils/i18n.h"
#include "utils/llm_providers.h"

namespace voxlark::test {
namespace {

using ui::ModalPrompts;

// Compared as a whole string with the box the dialog shows, so both languages, the blank lines and
// the closing parenthesis must stay in step with the dialog's own text.
const QString LANGUAGE_QUESTION = QStringLiteral(
    "UI言語が変更されました。LLMプロンプトも新しい言語のデフォルトに更新しますか？\n\n"
    "The UI language has changed. Would you like to update the LLM prompts to the new language defaults?\n\n"
    "(カスタムプロンプトは上書きされます / Custom prompts will be overwritten)");

// Drives the real dialog through its controls and then checks four places: config.json, the
// store's memory, the log and the prompts recorded by ModalPrompts. Answers are queued before the
// click that asks for them. The log capture and the environment key live as long as the fixture,
// so tests that loop see the log lines of earlier rounds as well.
class SettingsDialogTest : public SettingsTest {
 protected:
  // findData gives -1 for a code the combo doesn't hold, and setCurrentIndex(-1) clears the
  // choice. A mistyped code therefore shows up only later, as a wrong language in the checks.
  static void select_language(SettingsDialog& dialog, const char* code) {
    auto* combo = dialog.general_tab->ui_lang_combo;
    combo->setCurrentIndex(combo->findData(code));
  }
  // Reads the list widget rather than the store, so the result includes additions and deletions
  // that have not been saved yet.
  static QStringList prompt_rows(const SettingsDialog& dialog) {
    QStringList out;
    for (int i = 0; i < dialog.llm_tab->prompts_list->count(); ++i) {
      out << dialog.llm_tab->prompts_list->item(i)->text();
    }
    return out;
  }
  // Counts writes by the store's log message, so rewording that message breaks the count. The
  // total covers the whole test, including saves made during setup, which is why callers subtract
  // the value taken just before the click.
  std::size_t file_writes() const { return log_.count("Configuration saved to"); }
  // Each comparison adds 1 for a question and 0 for another kind, such as an error box. The count
  // runs from the last ModalPrompts::clear(), so loops must clear between rounds.
  static std::size_t questions() {
    std::size_t n = 0;
    for (const auto& shown : ModalPrompts::shown()) n += shown.kind == ModalPrompts::Kind::Question;
    return n;
  }

  LogCapture log_;
  // The default provider can dictate (its key comes from the environment), so Save goes through.
  ScopedEnv openai_key_{"OPENAI_API_KEY", "sk-from-the-environment"};
};

TEST_F(SettingsDialogTest, FrameHasTheFiveTabsInOrderAndTheButtonRow) {
  open();
  SettingsDialog dialog;
  EXPECT_EQ(dialog.windowTitle(), "Settings");
  EXPECT_EQ(dialog.minimumSize(), QSize(650, 500));
  // Stops here on a wrong count, because the loop below pairs exactly five tabs with five labels
  // by index.
  ASSERT_EQ(dialog.tab_widget->count(), 5);
  const std::vector<QWidget*> tabs = {dialog.general_tab, dialog.api_tab, dialog.transcription_tab, dialog.llm_tab,
                                      dialog.hotkey_tab};
  // The provider tab shows whatever the catalogue holds under its key.
  const QStringList labels = {"General", t("settings.tab.api"), "Transcription", "LLM", "Hotkey"};
  for (int i = 0; i < 5; ++i) {
    EXPECT_EQ(dialog.tab_widget->widget(i), tabs[static_cast<std::size_t>(i)]) << i;
    EXPECT_EQ(dialog.tab_widget->tabText(i), labels[i]);
  }
  EXPECT_EQ(dialog.reset_button->text(), "Reset");
  EXPECT_EQ(dialog.save_button->text(), "Save");
  EXPECT_EQ(dialog.cancel_button->text(), "Cancel");
  EXPECT_TRUE(dialog.save_button->isDefault());
}

TEST_F(SettingsDialogTest, ConstructionLoadsEveryTabFromTheStore) {
  auto config = open();
  // The false argument changes the store's memory without writing the file, so the checks below
  // show that the tabs load from the store and not from disk.
  config->set("ui.theme", "dark", false);
  config->set("recording.max_seconds", 42, false);
  config->set("llm.provider", "groq", false);
  SettingsDialog dialog;
  EXPECT_EQ(dialog.general_tab->theme_combo->currentData().toString(), "dark");
  EXPECT_EQ(dialog.transcription_tab->max_duration_spin->value(), 42);
  EXPECT_EQ(dialog.llm_tab->provider_combo->currentData().toString(), "groq");
}

TEST_F(SettingsDialogTest, SaveWithoutLanguageChangeAsksNothingWritesOnceAndSignalsAfterTheWrite) {
  auto config = open();
  SettingsDialog dialog;
  dialog.show();
  dialog.general_tab->theme_combo->setCurrentIndex(dialog.general_tab->theme_combo->findData("light"));
  dialog.transcription_tab->max_duration_spin->setValue(120);

  std::vector<Json> file_at_signal;
  // The file is read inside the handler, at the moment of the signal. If the signal came before
  // the write, the captured copy would still hold the old theme and duration, although the file
  // would look right once the click returned.
  QObject::connect(&dialog, &SettingsDialog::settings_changed, [&] { file_at_signal.push_back(on_file()); });
  const std::size_t writes_before = file_writes();
  dialog.save_button->click();

  EXPECT_TRUE(ModalPrompts::shown().isEmpty());
  // Edits on two tabs must still end in a single write: the tabs change the store in memory and
  // the file is written once for all of them.
  EXPECT_EQ(file_writes() - writes_before, 1u);
  ASSERT_EQ(file_at_signal.size(), 1u);
  EXPECT_EQ(file_at_signal[0]["ui"]["theme"], "light");
  EXPECT_EQ(file_at_signal[0]["recording"]["max_seconds"], 120);
  EXPECT_FALSE(dialog.isVisible());
  EXPECT_EQ(dialog.result(), QDialog::Accepted);
}

TEST_F(SettingsDialogTest, TrailingSpaceCheckBoxRoundTripsThroughTheFile) {
  open()->set("behavior.add_trailing_space", true);
  // Each dialog opens on the file the previous one saved (read afresh) and flips the box.
  for (const bool stored : {true, false}) {
    open();
    SettingsDialog dialog;
    dialog.show();
    QCheckBox* box = dialog.general_tab->add_trailing_space_check;
    EXPECT_EQ(box->text(), "Add a space after each dictation");
    // The first round expects true and saves false; the second expects that false and saves true.
    // A box that ignored the stored value, or a Save that dropped it, would fail in one of the
    // rounds.
    EXPECT_EQ(box->isChecked(), stored);
    box->click();
    dialog.save_button->click();
    // If the dialog stayed open, nothing was saved and the check on the file would only be reading
    // the previous round's value.
    ASSERT_FALSE(dialog.isVisible());
    EXPECT_EQ(on_file()["behavior"]["add_trailing_space"], !stored);
  }
}

TEST_F(SettingsDialogTest, SaveRefusesAProviderThatCouldNotDictate) {
  // Removes the variable for this test, since a key in the environment would be enough for the
  // provider to pass, as the fixture's OpenAI key shows.
  ScopedEnv no_key{"GROQ_API_KEY", std::nullopt};
  auto config = open();
  SettingsDialog dialog;
  dialog.show();
  // Starts on another tab so that the later check proves the refused Save itself brought the API
  // tab to the front.
  dialog.tab_widget->setCurrentWidget(dialog.general_tab);
  auto* api = dialog.api_tab;
  api->provider_combo->setCurrentIndex(api->provider_combo->findData("groq"));
  api->api_key_input->clear();
  QSignalSpy saved(&dialog, &SettingsDialog::settings_changed);
  const std::size_t writes_before = file_writes();
  dialog.save_button->click();
  EXPECT_EQ(saved.count(), 0);
  EXPECT_EQ(file_writes(), writes_before);
  EXPECT_TRUE(dialog.isVisible());
  EXPECT_EQ(dialog.tab_widget->currentWidget(), api);
  EXPECT_EQ(api->validation_label->text(), "Please enter an API key.");
  EXPECT_EQ(on_file()["api"]["provider"], "openai");

  // With the key typed the same Save goes through.
  QTest::keyClicks(api->api_key_input, "gsk-typed");
  dialog.save_button->click();
  EXPECT_EQ(saved.count(), 1);
  EXPECT_EQ(on_file()["api"]["provider"], "groq");
}

TEST_F(SettingsDialogTest, EnterPressesSaveWhereverTheFocusIs) {
  open();
  SettingsDialog dialog;
  dialog.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog));
  QSignalSpy saved(&dialog, &SettingsDialog::settings_changed);
  // In a Qt dialog a focused push button normally takes over Enter through autoDefault. Focus on
  // Cancel is therefore the hardest case: unless that behaviour is off, Return would reject the
  // dialog instead of saving.
  dialog.cancel_button->setFocus();
  QTest::keyClick(dialog.cancel_button, Qt::Key_Return);
  EXPECT_EQ(saved.count(), 1);
  EXPECT_EQ(dialog.result(), QDialog::Accepted);
}

TEST_F(SettingsDialogTest, CancelEscapeAndCloseWriteNothing) {
  // Each way out runs against a newly opened store and a new dialog, so that one route's leftovers
  // can't hide a fault in the next.
  const std::vector<std::pair<const char*, std::function<void(SettingsDialog&)>>> ways = {
      {"Cancel", [](SettingsDialog& d) { d.cancel_button->click(); }},
      {"Escape", [](SettingsDialog& d) { QTest::keyClick(&d, Qt::Key_Escape); }},
      {"close", [](SettingsDialog& d) { d.close(); }},
  };
  for (const auto& [name, leave] : ways) {
    auto config = open();
    const std::string file_before = slurp(file());
    const Json memory_before = config->tree();
    SettingsDialog dialog;
    dialog.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog));
    QSignalSpy saved(&dialog, &SettingsDialog::settings_changed);
    // Leaves pending edits on three tabs, including a language change and a deleted prompt, so
    // that anything a tab passes to the store too early shows up in the comparisons below.
    select_language(dialog, "en");
    dialog.general_tab->play_sound_check->click();
    dialog.transcription_tab->save_recordings_check->click();
    // This answer is for the delete confirmation. Leaving the dialog must not ask anything that
    // needs one.
    ModalPrompts::set_next_answer(QMessageBox::Yes);
    dialog.llm_tab->prompts_list->item(0)->setSelected(true);
    dialog.llm_tab->delete_button->click();
    const std::size_t writes_before = file_writes();

    leave(dialog);
    EXPECT_FALSE(dialog.isVisible()) << name;
    EXPECT_EQ(dialog.result(), QDialog::Rejected) << name;
    EXPECT_EQ(saved.count(), 0) << name;
    EXPECT_EQ(file_writes(), writes_before) << name;
    EXPECT_EQ(slurp(file()), file_before) << name;
    // The file check alone would miss an edit that reached the store's memory, where the next save
    // from anywhere would write it out.
    EXPECT_EQ(config->tree(), memory_before) << name;
    ModalPrompts::clear();
  }
}

TEST_F(SettingsDialogTest, LanguageChangeAnsweredNoKeepsTheEditedPrompts) {
  auto config = open();
  config->set("llm.prompts", get_default_prompts("ja"), false);
  config->set("llm.selected_prompt", "丁寧に", false);
  SettingsDialog dialog;
  dialog.show();
  select_language(dialog, "en");
  dialog.llm_tab->prompts_list->item(0)->setSelected(true);
  ModalPrompts::set_next_answer(QMessageBox::Yes);  // delete the first prompt
  dialog.llm_tab->delete_button->click();
  // Taken after the deletion and before Save, so it holds the rows the user last saw.
  const QStringList edited = prompt_rows(dialog);

  QSignalSpy saved(&dialog, &SettingsDialog::settings_changed);
  // Queued only now because the previous answer was used up by the delete confirmation.
  ModalPrompts::set_next_answer(QMessageBox::No);
  dialog.save_button->click();

  // Entry 0 is the delete confirmation and entry 1 the language question. The size must be
  // asserted first, as the next line indexes the list.
  ASSERT_EQ(ModalPrompts::shown().size(), 2);
  const auto& question = ModalPrompts::shown()[1];
  EXPECT_EQ(question.kind, ModalPrompts::Kind::Question);
  EXPECT_EQ(question.title, "Confirm");
  EXPECT_EQ(question.text, LANGUAGE_QUESTION);
  EXPECT_EQ(saved.count(), 1);

  const Json saved_file = on_file();
  EXPECT_EQ(saved_file["ui"]["language"], "en");
  EXPECT_EQ(saved_file["llm"]["selected_prompt"], "丁寧に");
  Json expected = get_default_prompts("ja");
  // Drops the same first prompt that was deleted in the list. The expected result is thus the
  // edited Japanese list, neither the full Japanese defaults nor the English ones.
  expected.erase(expected.begin());
  EXPECT_EQ(saved_file["llm"]["prompts"], expected);
  EXPECT_EQ(static_cast<int>(expected.size()), edited.size());
  EXPECT_FALSE(log_.line_contains("LLM prompts updated to"));
}

TEST_F(SettingsDialogTest, LanguageChangeAnsweredYesStoresTheNewLanguageDefaults) {
  // defaults_of names the language whose prompts should be stored, which can differ from the one
  // chosen: switching from ja to de stores the English prompts, while en to ja stores the Japanese
  // ones.
  struct Case {
    const char* from;
    const char* to;
    const char* defaults_of;
  };
  for (const Case& c : {Case{"ja", "de", "en"}, Case{"en", "ja", "ja"}, Case{"fr", "en", "en"}}) {
    auto config = open();
    config->set("ui.language", c.from, false);
    // A prompt that belongs to no default set makes the overwrite visible, and selecting it shows
    // that the selection is emptied once its prompt is gone.
    config->set("llm.prompts", Json::array({Json{{"name", "Mine"}, {"prompt", "my own"}}}), false);
    config->set("llm.selected_prompt", "Mine", false);
    SettingsDialog dialog;
    select_language(dialog, c.to);
    ModalPrompts::set_next_answer(QMessageBox::Yes);
    const std::size_t writes_before = file_writes();
    dialog.save_button->click();

    EXPECT_EQ(questions(), 1u) << c.to;
    // The new language and the replaced prompts must land in the same write, so the file never
    // holds one without the other.
    EXPECT_EQ(file_writes() - writes_before, 1u) << c.to;
    const Json saved_file = on_file();
    EXPECT_EQ(saved_file["ui"]["language"], c.to);
    EXPECT_EQ(saved_file["llm"]["prompts"], get_default_prompts(c.defaults_of)) << c.to;
    EXPECT_EQ(saved_file["llm"]["selected_prompt"], "") << c.to;
    // The message names the chosen language, so the first case logs "de" even though the prompts
    // stored are the English ones.
    EXPECT_TRUE(log_.line_contains(std::string("LLM prompts updated to ") + c.to + " defaults"));
    ModalPrompts::clear();
  }
}

TEST_F(SettingsDialogTest, ResetAnsweredYesWritesDefaultsAtOnceAndReloadsTheTabs) {
  auto config = open();
  config->set("ui.theme", "dark", false);
  config->set("recording.max_seconds", 77, false);
  config->set("llm.provider", "groq", false);
  config->set("llm.provider_settings", Json{{"groq", Json{{"api_key", "gsk-old"}, {"model", "gemma2-9b-it"}}}}, false);
  // Puts the changed values on disk too, so that the reset has something to overwrite there as
  // well as in memory.
  ASSERT_TRUE(config->save());
  SettingsDialog dialog;
  dialog.show();
  QSignalSpy saved(&dialog, &SettingsDialog::settings_changed);
  EXPECT_EQ(dialog.llm_tab->api_key_edit->text(), "gsk-old");

  ModalPrompts::set_next_answer(QMessageBox::Yes);
  dialog.reset_button->click();
  ASSERT_EQ(ModalPrompts::shown().size(), 1);
  EXPECT_EQ(ModalPrompts::shown()[0].title, "Confirm");
  EXPECT_EQ(ModalPrompts::shown()[0].text, "Are you sure you want to reset all settings to defaults?");
  EXPECT_TRUE(dialog.isVisible());

  // The tabs show the defaults: no key for any provider, gpt-4o-mini for openai.
  EXPECT_EQ(dialog.general_tab->theme_combo->currentData().toString(), "system");
  EXPECT_EQ(dialog.transcription_tab->max_duration_spin->value(), 300);
  auto* llm = dialog.llm_tab;
  EXPECT_EQ(llm->provider_combo->currentData().toString(), "openai");
  EXPECT_EQ(llm->model_combo->currentText(), "gpt-4o-mini");
  // Ends on openai again after visiting the others, because switching providers could bring back a
  // key remembered from before the reset.
  for (const char* provider : {"openai", "groq", "custom", "openai"}) {
    llm->provider_combo->setCurrentIndex(llm->provider_combo->findData(provider));
    EXPECT_TRUE(llm->api_key_edit->text().isEmpty()) << provider;
  }

  dialog.cancel_button->click();
  // Reset has already written the file by itself, so Cancel neither undoes it nor sends the
  // signal.
  EXPECT_EQ(saved.count(), 0);
  EXPECT_EQ(on_file(), default_config());
}

TEST_F(SettingsDialogTest, ResetAnsweredNoChangesNothing) {
  auto config = open();
  config->set("ui.theme", "dark", false);
  ASSERT_TRUE(config->save());
  const std::string file_before = slurp(file());
  const Json memory_before = config->tree();
  SettingsDialog dialog;
  // An unsaved edit that tells whether the tabs were reloaded: after answering No it must still
  // read 33, where a reload would bring back the stored default of 300.
  dialog.transcription_tab->max_duration_spin->setValue(33);

  ModalPrompts::set_next_answer(QMessageBox::No);
  dialog.reset_button->click();
  EXPECT_EQ(ModalPrompts::shown().size(), 1);
  EXPECT_EQ(slurp(file()), file_before);
  EXPECT_EQ(config->tree(), memory_before);
  EXPECT_EQ(dialog.general_tab->theme_combo->currentData().toString(), "dark");
  EXPECT_EQ(dialog.transcription_tab->max_duration_spin->value(), 33);
}

TEST_F(SettingsDialogTest, ErrorWhileSavingShowsTheBoxKeepsTheDialogAndALaterSaveWorks) {
  auto config = open();
  SettingsDialog dialog;
  dialog.show();
  QSignalSpy saved(&dialog, &SettingsDialog::settings_changed);
  dialog.transcription_tab->max_duration_spin->setValue(200);
  // A section that is no longer an object makes the General tab's first write raise.
  config->set("behavior", "not a section", false);
  const std::string file_before = slurp(file());

  dialog.save_button->click();
  ASSERT_EQ(ModalPrompts::shown().size(), 1);
  const auto& box = ModalPrompts::shown()[0];
  EXPECT_EQ(box.kind, ModalPrompts::Kind::Critical);
  EXPECT_EQ(box.title, "Error");
  EXPECT_EQ(box.text.toStdString(), "cannot set 'behavior.start_minimized': 'behavior' is not a section");
  EXPECT_TRUE(log_.line_contains("Error saving settings: cannot set 'behavior.start_minimized'"));
  EXPECT_TRUE(dialog.isVisible());
  EXPECT_EQ(saved.count(), 0);
  // The error is raised while the tabs fill the store, before the write, so the file keeps its old
  // bytes.
  EXPECT_EQ(slurp(file()), file_before);
  EXPECT_EQ(dialog.transcription_tab->max_duration_spin->value(), 200);

  // An empty section is enough for the repair, because Save writes the tab's keys again from the
  // controls; play_sound below comes back as true that way.
  config->set("behavior", Json::object(), false);
  dialog.save_button->click();
  EXPECT_EQ(saved.count(), 1);
  EXPECT_FALSE(dialog.isVisible());
  EXPECT_EQ(on_file()["recording"]["max_seconds"], 200);
  EXPECT_EQ(on_file()["behavior"]["play_sound"], true);
}

// The store reports a failed write as false. The dialog must not announce a save then: the
// application would reload the old file and the edits would be gone without a word.
TEST_F(SettingsDialogTest, FailedFileWriteShowsTheErrorAndKeepsTheDialogOpen) {
  auto config = open();
  const Json memory_before = config->tree();
  SettingsDialog dialog;
  dialog.show();
  QSignalSpy saved(&dialog, &SettingsDialog::settings_changed);
  select_language(dialog, "en");
  dialog.transcription_tab->max_duration_spin->setValue(250);

  // Something in the way of config.json: a folder with the same name (fails even for root).
  std::filesystem::remove(file());
  // The inner folder makes config.json a non-empty directory, which can be neither opened for
  // writing nor replaced by renaming a file over it.
  std::filesystem::create_directories(file() / "blocked");

  ModalPrompts::set_next_answer(QMessageBox::Yes);  // language question: take the English prompts
  dialog.save_button->click();
  ASSERT_EQ(ModalPrompts::shown().size(), 2);
  EXPECT_EQ(ModalPrompts::shown()[0].kind, ModalPrompts::Kind::Question);
  const auto& box = ModalPrompts::shown()[1];
  EXPECT_EQ(box.kind, ModalPrompts::Kind::Critical);
  EXPECT_EQ(box.title, "Error");
  EXPECT_TRUE(box.text.startsWith("The settings could not be written to ")) << box.text.toStdString();
  EXPECT_TRUE(box.text.contains(QString::fromStdString(file().string())));
  EXPECT_TRUE(dialog.isVisible());
  EXPECT_EQ(saved.count(), 0);
  EXPECT_NE(dialog.result(), QDialog::Accepted);
  // The edits are still in the controls, and the store's memory is as before the attempt.
  EXPECT_EQ(dialog.general_tab->ui_lang_combo->currentData().toString(), "en");
  EXPECT_EQ(dialog.transcription_tab->max_duration_spin->value(), 250);
  // The attempt had already put the new language, duration and prompts into memory, so a failed
  // write has to roll them back.
  EXPECT_EQ(config->tree(), memory_before);

  // Once the obstacle is gone, Save runs as the first time did, question included.
  std::filesystem::remove_all(file());
  ModalPrompts::clear();
  ModalPrompts::set_next_answer(QMessageBox::Yes);
  dialog.save_button->click();
  // The question returns because the rollback restored the old language. If memory had kept "en",
  // this Save would see no change and skip it.
  EXPECT_EQ(questions(), 1u);
  EXPECT_EQ(saved.count(), 1);
  EXPECT_FALSE(dialog.isVisible());
  const Json saved_file = on_file();
  EXPECT_EQ(saved_file["ui"]["language"], "en");
  EXPECT_EQ(saved_file["recording"]["max_seconds"], 250);
  EXPECT_EQ(saved_file["llm"]["prompts"], get_default_prompts("en"));
}

TEST_F(SettingsDialogTest, ReadOnlyDataFolderIsReportedToo) {
  // Permission bits don't stop root, so the write would succeed and the test would fail for no
  // good reason.
  if (geteuid() == 0) GTEST_SKIP() << "root writes into read-only folders; the folder case above covers root";
  open();
  SettingsDialog dialog;
  dialog.show();
  QSignalSpy saved(&dialog, &SettingsDialog::settings_changed);
  std::filesystem::permissions(dir_.path(), std::filesystem::perms::owner_read | std::filesystem::perms::owner_exec);
  dialog.save_button->click();
  // Restored before the assertions, since a failing ASSERT leaves the test at once and would leave
  // a folder whose contents can't be deleted.
  std::filesystem::permissions(dir_.path(), std::filesystem::perms::owner_all);
  ASSERT_EQ(ModalPrompts::shown().size(), 1);
  EXPECT_EQ(ModalPrompts::shown()[0].kind, ModalPrompts::Kind::Critical);
  EXPECT_TRUE(dialog.isVisible());
  EXPECT_EQ(saved.count(), 0);
}

}  // namespace
}  // namespace voxlark::test
