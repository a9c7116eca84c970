// What Save leaves on disk: config.json compared byte for byte with expected files for a few
// representative edits made through the controls, and the keys kept out of the file.
#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QTest>

#include <gtest/gtest.h>

#include <cstdlib>

#include "settings_test_support.h"
#include "ui/common/modal_prompts.h"
#include "ui/settings/general_settings_tab.h"
#include "ui/settings/llm_settings_tab.h"
#include "ui/settings/prompt_edit_dialog.h"
#include "ui/settings/settings_dialog.h"
#include "ui/settings/transcription_settings_tab.h"

namespace voxlark::test {
namespace {

using ui::ModalPrompts;

class SavedFileTest : public SettingsTest {
 protected:
  // The default provider can dictate (its key comes from the environment), so Save goes through.
  ScopedEnv openai_key_{"OPENAI_API_KEY", "sk-from-the-environment"};

  // Saves through the dialog's button and compares the file with tests/fixtures/settings/<name>.
  // With VOXLARK_UPDATE_EXPECTED=1 the expected file is rewritten (for review) and the test fails.
  void save_and_compare(SettingsDialog& dialog, const std::string& name) {
    dialog.save_button->click();
    // Must come before the file is read: after a refused Save the old content would be compared,
    // or in update mode stored as the expected result. The ASSERT returns from this helper only,
    // so the calling test carries on.
    ASSERT_FALSE(dialog.isVisible()) << "the dialog did not close after Save";
    const std::string actual = slurp(file());
    const auto expected_path = fixture_path("settings/" + name);
    const char* update = std::getenv("VOXLARK_UPDATE_EXPECTED");
    if (update && std::string(update) == "1") {
      spit(expected_path, actual);
      // Failing on purpose keeps an update run from passing as a real comparison. FAIL also
      // returns, so the comparison below is skipped.
      FAIL() << "rewrote " << expected_path << "; review it and run again without VOXLARK_UPDATE_EXPECTED";
    }
    EXPECT_EQ(actual, slurp(expected_path)) << "differs from " << expected_path;
  }
  static void select(QComboBox* combo, const QVariant& data) { combo->setCurrentIndex(combo->findData(data)); }
  // Selecting everything first makes the typed text replace the old value. Real key events also
  // emit textEdited, which setText does not.
  static void type_into(QLineEdit* edit, const QString& text) {
    edit->setFocus();
    edit->selectAll();
    QTest::keyClicks(edit, text);
  }
};

// Saving is not limited to changed values: the expected file pins what the tabs write when nobody
// touched them.
TEST_F(SavedFileTest, SaveWithoutEditsWritesEveryTabsKeys) {
  open();
  SettingsDialog dialog;
  dialog.show();
  save_and_compare(dialog, "saved_unchanged.json");
}

TEST_F(SavedFileTest, GeneralAndTranscriptionEdits) {
  open();
  SettingsDialog dialog;
  dialog.show();
  auto* general = dialog.general_tab;
  select(general->theme_combo, "dark");
  // click() toggles, so the saved value is the opposite of the default; changing a default changes
  // the expected file too.
  general->start_with_windows_check->click();
  general->play_sound_check->click();
  general->copy_clipboard_check->click();
  auto* transcription = dialog.transcription_tab;
  select(transcription->language_combo, "en");
  transcription->prompt_edit->setFocus();
  QTest::keyClicks(transcription->prompt_edit, "Voxlark, PortAudio");
  // Starts a second line, so the comparison also covers how a line break is stored.
  QTest::keyClick(transcription->prompt_edit, Qt::Key_Return);
  // Typed as key events that carry the text (QTest's key names are ASCII only).
  for (const QChar ch : QStringLiteral("録音")) {
    QTest::sendKeyEvent(QTest::Click, transcription->prompt_edit, Qt::Key_unknown, QString(ch), Qt::NoModifier);
  }
  transcription->max_duration_spin->setValue(45);
  select(transcription->sample_rate_combo, 22050);
  transcription->save_recordings_check->click();
  // Has to be queued before the click, which asks for the folder straight away.
  ModalPrompts::set_next_file("/home/user/録音");
  transcription->browse_button->click();
  save_and_compare(dialog, "saved_general_transcription.json");
}

TEST_F(SavedFileTest, LLMEditsKeepTheKeysOutOfTheFile) {
  open();
  SettingsDialog dialog;
  dialog.show();
  auto* llm = dialog.llm_tab;
  // Keys are typed for two providers with switches in between, so each provider's unsaved input
  // must survive while another is shown.
  type_into(llm->api_key_edit, "sk-openai-secret");
  select(llm->provider_combo, "groq");
  type_into(llm->api_key_edit, "gsk-groq-secret");
  llm->model_combo->setCurrentIndex(llm->model_combo->findText("llama-3.3-70b-versatile"));
  select(llm->provider_combo, "custom");
  type_into(llm->custom_endpoint_edit, "http://127.0.0.1:8080/v1/chat/completions");
  type_into(llm->custom_name_edit, "Desk LLM");
  // Returns to openai before saving, so the groq key has to come from what the tab remembered and
  // not from the visible field.
  select(llm->provider_combo, "openai");

  // Registered before the add button is clicked, because the editor that click opens is filled in
  // and saved by this callback.
  when_opens<PromptEditDialog>([](PromptEditDialog& editor) {
    editor.name_edit->setText("Bullet points");
    editor.prompt_edit->setPlainText("Turn the text into short bullet points.");
    editor.save_button->click();
  });
  llm->add_button->click();
  llm->prompts_list->item(1)->setSelected(true);
  ModalPrompts::set_next_answer(QMessageBox::Yes);
  llm->delete_button->click();

  save_and_compare(dialog, "saved_llm.json");
  const std::string on_disk = slurp(file());
  // Searches the raw text, so a key would be found under whatever name it was written.
  EXPECT_EQ(on_disk.find("sk-openai-secret"), std::string::npos);
  EXPECT_EQ(on_disk.find("gsk-groq-secret"), std::string::npos);
  bool openai_in_store = false;
  bool groq_in_store = false;
  // Matches on the secret alone, which keeps the test independent of how the entries are named.
  for (const auto& [name, secret] : credentials_->entries()) {
    openai_in_store |= secret == "sk-openai-secret";
    groq_in_store |= secret == "gsk-groq-secret";
  }
  EXPECT_TRUE(openai_in_store);
  EXPECT_TRUE(groq_in_store);
}

TEST_F(SavedFileTest, LanguageChangeAnsweredYes) {
  open();
  SettingsDialog dialog;
  dialog.show();
  // German takes the English default prompts, so the expected file pairs the language "de" with
  // English prompts.
  select(dialog.general_tab->ui_lang_combo, "de");
  ModalPrompts::set_next_answer(QMessageBox::Yes);
  save_and_compare(dialog, "saved_language_yes.json");
}

}  // namespace
}  // namespace voxlark::test
