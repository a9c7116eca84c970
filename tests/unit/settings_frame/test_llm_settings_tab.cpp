// The LLM tab and the prompt editor, driven through their controls over a real store; the
// connection test talks to a loopback server.
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

#include "base/json.h"
#include "settings_test_support.h"
#include "support/loopback_server.h"
#include "ui/common/modal_prompts.h"
#include "ui/settings/llm_settings_tab.h"
#include "ui/settings/prompt_edit_dialog.h"
#include "utils/llm_providers.h"

namespace voxlark::test {
namespace {

using ui::ModalPrompts;

class LLMTabTest : public SettingsTest {
 protected:
  // Changes the combo's index as a user's choice would, so the tab's own handling of a provider
  // change runs: it puts away the fields of the provider being left and fills in those of the new
  // one. `key` is the item data, such as "groq", and not the visible text.
  void select_provider(LLMSettingsTab& tab, const char* key) {
    tab.provider_combo->setCurrentIndex(tab.provider_combo->findData(key));
  }
  // Replaces the key field's text as a user would: select all, type.
  static void type_key(LLMSettingsTab& tab, const QString& text) {
    // Typed keys replace the selected text; without selectAll() they would be added to the key
    // already there.
    tab.api_key_edit->setFocus();
    tab.api_key_edit->selectAll();
    // Typing an empty text sends no key events at all, so the old key would stay; Delete removes
    // the selection instead.
    if (text.isEmpty()) {
      QTest::keyClick(tab.api_key_edit, Qt::Key_Delete);
    } else {
      QTest::keyClicks(tab.api_key_edit, text);
    }
  }
  static QStringList rows(const LLMSettingsTab& tab) {
    QStringList out;
    for (int i = 0; i < tab.prompts_list->count(); ++i) out << tab.prompts_list->item(i)->text();
    return out;
  }
  // Opens the editor with `open` and fills it in; `save` presses Save, else Cancel.
  static void edit_in_dialog(const std::function<void()>& open, const QString& name, const QString& text,
                             bool save = true, QString* seen_title = nullptr, QString* seen_name = nullptr,
                             QString* seen_text = nullptr) {
    // The callback is queued before open() runs, because open() presses a button that blocks in
    // the dialog until this callback closes it. The callback captures locals by reference, which
    // holds as it runs inside open(), while this frame is still alive.
    bool opened = false;
    when_opens<PromptEditDialog>([&](PromptEditDialog& dialog) {
      opened = true;
      // The contents are read before anything is typed, so callers see what the editor was opened
      // with, not what this helper puts in.
      if (seen_title) *seen_title = dialog.windowTitle();
      if (seen_name) *seen_name = dialog.name_edit->text();
      if (seen_text) *seen_text = dialog.prompt_edit->toPlainText();
      dialog.name_edit->selectAll();
      dialog.name_edit->setFocus();
      // As with the key field, typing nothing would leave the old name, so an empty name is made
      // by clearing.
      if (name.isEmpty()) {
        dialog.name_edit->clear();
      } else {
        QTest::keyClicks(dialog.name_edit, name);
      }
      dialog.prompt_edit->setPlainText(text);
      (save ? dialog.save_button : dialog.cancel_button)->click();
    });
    open();
    // Reached once the dialog has closed; `opened` is still false if the button opened no editor.
    EXPECT_TRUE(opened);
  }
  static Json prompt_record(const char* name, const char* text) { return Json{{"name", name}, {"prompt", text}}; }
};

// No store is loaded here, so this is the state the constructor alone produces.
TEST_F(LLMTabTest, FreshTabShowsTheFirstProviderWithItsFirstModelAndNoKey) {
  LLMSettingsTab tab;
  ASSERT_EQ(tab.provider_combo->count(), 3);
  EXPECT_EQ(tab.provider_combo->itemData(0).toString(), "openai");
  EXPECT_EQ(tab.provider_combo->itemData(1).toString(), "groq");
  EXPECT_EQ(tab.provider_combo->itemData(2).toString(), "custom");
  // Compared with the provider catalogue and not with a fixed name, so a changed model list needs
  // no change here.
  EXPECT_EQ(tab.model_combo->currentText().toStdString(), LLM_PROVIDERS()[0].models[0]);
  EXPECT_EQ(tab.model_combo->count(), static_cast<int>(LLM_PROVIDERS()[0].models.size()));
  EXPECT_TRUE(tab.api_key_edit->text().isEmpty());
  EXPECT_EQ(tab.api_key_edit->echoMode(), QLineEdit::Password);
  // isHidden() is used because the tab is never shown: isVisible() would be false for each of its
  // children, hidden on purpose or not.
  EXPECT_TRUE(tab.custom_endpoint_edit->isHidden());
  EXPECT_TRUE(tab.custom_endpoint_label->isHidden());
  EXPECT_TRUE(tab.custom_name_edit->isHidden());
  EXPECT_TRUE(tab.custom_name_label->isHidden());
  EXPECT_EQ(tab.custom_name_edit->placeholderText(), "My LLM API");
}

TEST_F(LLMTabTest, EyeButtonShowsAndMasksTheKey) {
  LLMSettingsTab tab;
  EXPECT_EQ(tab.show_key_button->text(), "👁");
  EXPECT_EQ(tab.show_key_button->width(), 40);
  tab.show_key_button->click();
  EXPECT_EQ(tab.api_key_edit->echoMode(), QLineEdit::Normal);
  tab.show_key_button->click();
  EXPECT_EQ(tab.api_key_edit->echoMode(), QLineEdit::Password);
}

// Enters a key for each of two providers, goes back and forth between them, and then follows the
// keys through saving, the file on disk and a second tab.
TEST_F(LLMTabTest, KeysAndModelsAreRememberedPerProviderAndSavedAsRecords) {
  auto config = open();
  LLMSettingsTab tab;
  tab.load_settings(*config);
  // This is the model from the store's defaults; an openai record without a model gives "gpt-4o"
  // instead, as other tests here show.
  EXPECT_EQ(tab.model_combo->currentText(), "gpt-4o-mini");

  type_key(tab, "sk-openai-1");
  select_provider(tab, "groq");
  // Groq has no key yet, so the field must be empty; the key just typed for openai must not be
  // carried over.
  EXPECT_TRUE(tab.api_key_edit->text().isEmpty());
  EXPECT_EQ(tab.model_combo->currentText(), "openai/gpt-oss-20b");
  type_key(tab, "gsk-groq-2");
  tab.model_combo->setCurrentIndex(tab.model_combo->findText("llama-3.1-8b-instant"));
  select_provider(tab, "openai");
  EXPECT_EQ(tab.api_key_edit->text(), "sk-openai-1");
  EXPECT_EQ(tab.model_combo->currentText(), "gpt-4o-mini");
  select_provider(tab, "groq");
  EXPECT_EQ(tab.api_key_edit->text(), "gsk-groq-2");
  EXPECT_EQ(tab.model_combo->currentText(), "llama-3.1-8b-instant");
  // Ends on openai, so the flat llm.api_key and llm.model must be openai's, although groq was
  // edited last.
  select_provider(tab, "openai");

  tab.save_settings(*config);
  EXPECT_EQ(config->get("llm.provider"), "openai");
  EXPECT_EQ(config->get("llm.api_key"), "sk-openai-1");
  EXPECT_EQ(config->get("llm.model"), "gpt-4o-mini");
  // The custom provider was never selected, so its record has only the endpoint and the name, with
  // neither a key nor a model.
  const Json expected = Json::parse(R"({
    "openai": {"api_key": "sk-openai-1", "model": "gpt-4o-mini"},
    "groq": {"api_key": "gsk-groq-2", "model": "llama-3.1-8b-instant"},
    "custom": {"endpoint": "", "name": ""}
  })");
  // Comparing the dumps compares the whole serialised text, so an extra or missing member fails as
  // well.
  EXPECT_EQ(config->get("llm.provider_settings").dump(), Json(expected).dump());

  // On disk the keys are blanks; they live in the credential store.
  ASSERT_TRUE(config->save());
  EXPECT_EQ(slurp(file()).find("sk-openai-1"), std::string::npos);
  EXPECT_EQ(slurp(file()).find("gsk-groq-2"), std::string::npos);
  // Makes a new store on the same folder. The fixture's credential store is still the default one,
  // so the keys blanked in the file can be filled in again from there.
  auto reopened = open();
  LLMSettingsTab again;
  again.load_settings(*reopened);
  EXPECT_EQ(again.api_key_edit->text(), "sk-openai-1");
  select_provider(again, "groq");
  EXPECT_EQ(again.api_key_edit->text(), "gsk-groq-2");
}

// The flat form keeps one key and one model beside llm.provider, with no record per provider.
// Loading must file them under that provider, and saving must write records.
TEST_F(LLMTabTest, FlatFormLoadsTheKeyUnderItsProviderAndSavesARecord) {
  auto config = open();
  config->set("llm.provider", "groq", false);
  config->set("llm.api_key", "gsk-flat", false);
  config->set("llm.model", "llama-3.3-70b-versatile", false);
  config->set("llm.custom_endpoint", "http://127.0.0.1:9/v1/chat/completions", false);
  config->set("llm.custom_name", "Home LLM", false);
  LLMSettingsTab tab;
  tab.load_settings(*config);
  EXPECT_EQ(tab.provider_combo->currentData().toString(), "groq");
  EXPECT_EQ(tab.api_key_edit->text(), "gsk-flat");
  EXPECT_EQ(tab.model_combo->currentText(), "llama-3.3-70b-versatile");
  EXPECT_EQ(tab.custom_endpoint_edit->text(), "http://127.0.0.1:9/v1/chat/completions");
  EXPECT_EQ(tab.custom_name_edit->text(), "Home LLM");
  // The flat key belongs to the selected provider only.
  select_provider(tab, "openai");
  EXPECT_TRUE(tab.api_key_edit->text().isEmpty());
  select_provider(tab, "groq");

  tab.save_settings(*config);
  // Openai gets a record because it was visited above: its key is empty and its model is the
  // default "gpt-4o", not groq's flat one.
  const Json expected = Json::parse(R"({
    "openai": {"api_key": "", "model": "gpt-4o"},
    "groq": {"api_key": "gsk-flat", "model": "llama-3.3-70b-versatile"},
    "custom": {"endpoint": "http://127.0.0.1:9/v1/chat/completions", "name": "Home LLM"}
  })");
  EXPECT_EQ(config->get("llm.provider_settings").dump(), Json(expected).dump());
  EXPECT_EQ(config->get("llm.api_key"), "gsk-flat");
}

TEST_F(LLMTabTest, ProviderRecordsWinOverTheFlatKeys) {
  auto config = open();
  // The flat keys are given values that differ from the records, so that a wrong source shows up
  // in the checks below.
  config->set("llm.provider", "custom", false);
  config->set("llm.api_key", "flat-key-ignored", false);
  config->set("llm.custom_endpoint", "http://flat.example/ignored", false);
  config->set("llm.provider_settings", Json::parse(R"({
    "openai": {"api_key": "sk-rec"},
    "custom": {"api_key": "c-key", "model": "my-own-model", "endpoint": "http://127.0.0.1:1/v1", "name": "Mine"}
  })"),
              false);
  LLMSettingsTab tab;
  tab.load_settings(*config);
  EXPECT_EQ(tab.provider_combo->currentData().toString(), "custom");
  EXPECT_EQ(tab.api_key_edit->text(), "c-key");
  // A typed model name that the catalogue does not list is kept as typed text.
  EXPECT_EQ(tab.model_combo->currentText(), "my-own-model");
  // -1 shows that the name was not added to the list; it exists only as the text of the editable
  // combo.
  EXPECT_EQ(tab.model_combo->findText("my-own-model"), -1);
  EXPECT_EQ(tab.custom_endpoint_edit->text(), "http://127.0.0.1:1/v1");
  EXPECT_FALSE(tab.custom_endpoint_edit->isHidden());
  EXPECT_FALSE(tab.custom_name_label->isHidden());
  select_provider(tab, "openai");
  EXPECT_EQ(tab.api_key_edit->text(), "sk-rec");
  // The openai record has a key but no model, so the model falls back to "gpt-4o".
  EXPECT_EQ(tab.model_combo->currentText(), "gpt-4o");
  select_provider(tab, "custom");
  // The typed name has no item to select, so it has to be put back as text when the provider
  // returns.
  EXPECT_EQ(tab.model_combo->currentText(), "my-own-model");
}

TEST_F(LLMTabTest, CustomRowsShowOnlyForCustomButAreAlwaysSaved) {
  auto config = open();
  LLMSettingsTab tab;
  tab.load_settings(*config);
  select_provider(tab, "custom");
  EXPECT_FALSE(tab.custom_endpoint_edit->isHidden());
  EXPECT_FALSE(tab.custom_name_edit->isHidden());
  QTest::keyClicks(tab.custom_endpoint_edit, "http://127.0.0.1:5000/v1/chat/completions");
  QTest::keyClicks(tab.custom_name_edit, "Desk LLM");
  // Leaving custom hides its rows but must not drop their contents, which are saved below while
  // openai is selected.
  select_provider(tab, "groq");
  EXPECT_TRUE(tab.custom_endpoint_edit->isHidden());
  EXPECT_TRUE(tab.custom_name_label->isHidden());
  select_provider(tab, "openai");
  EXPECT_TRUE(tab.custom_endpoint_label->isHidden());

  tab.save_settings(*config);
  const Json settings = config->get("llm.provider_settings");
  EXPECT_EQ(settings["custom"]["endpoint"], "http://127.0.0.1:5000/v1/chat/completions");
  EXPECT_EQ(settings["custom"]["name"], "Desk LLM");
  // The endpoint and the name are written twice, into the custom record and under the flat keys,
  // whichever provider is active.
  EXPECT_EQ(config->get("llm.custom_endpoint"), "http://127.0.0.1:5000/v1/chat/completions");
  EXPECT_EQ(config->get("llm.custom_name"), "Desk LLM");
  EXPECT_EQ(config->get("llm.provider"), "openai");
}

TEST_F(LLMTabTest, TypedModelSurvivesSwitchingAwayAndBack) {
  auto config = open();
  LLMSettingsTab tab;
  tab.load_settings(*config);
  select_provider(tab, "groq");
  // Types into the combo's line edit, because a model that is not in the list cannot be chosen by
  // index.
  tab.model_combo->lineEdit()->selectAll();
  QTest::keyClicks(tab.model_combo->lineEdit(), "qwen-local-7b");
  select_provider(tab, "openai");
  select_provider(tab, "groq");
  EXPECT_EQ(tab.model_combo->currentText(), "qwen-local-7b");
  tab.save_settings(*config);
  // Groq is the current provider when saving, so the flat model and groq's record must agree.
  EXPECT_EQ(config->get("llm.model"), "qwen-local-7b");
  EXPECT_EQ(config->get("llm.provider_settings")["groq"]["model"], "qwen-local-7b");
}

TEST_F(LLMTabTest, EmptyPromptListShowsTheDefaultsOfTheInterfaceLanguage) {
  for (const char* language : {"ja", "en", "de"}) {
    // A new store for each language. Nothing in the loop is saved to disk, so no round sees the
    // language or prompts of the one before.
    auto config = open();
    config->set("ui.language", language, false);
    config->set("llm.prompts", Json::array(), false);
    LLMSettingsTab tab;
    tab.load_settings(*config);
    const Json defaults = get_default_prompts(language);
    ASSERT_EQ(tab.prompts_list->count(), 5) << language;
    for (int i = 0; i < 5; ++i) {
      EXPECT_EQ(tab.prompts_list->item(i)->text().toStdString(), defaults[i]["name"].get<std::string>());
    }
    tab.save_settings(*config);
    // The defaults that stood in for the empty list are saved as ordinary prompts, so the list in
    // the store is no longer empty.
    EXPECT_EQ(config->get("llm.prompts"), defaults) << language;
  }
}

// Three attempts must leave the list alone: Save without a name, Save with a text of only white
// space, and Cancel with both fields filled.
TEST_F(LLMTabTest, AddingAPromptNeedsANameAndAText) {
  auto config = open();
  config->set("llm.prompts", Json::array({prompt_record("Polite", "Be polite.")}), false);
  LLMSettingsTab tab;
  tab.load_settings(*config);

  QString title;
  edit_in_dialog([&] { tab.add_button->click(); }, "", "text without a name", true, &title);
  EXPECT_EQ(title, "Add");
  edit_in_dialog([&] { tab.add_button->click(); }, "No text", "   \n  ");
  edit_in_dialog([&] { tab.add_button->click(); }, "Cancelled", "Some text", false);
  EXPECT_EQ(tab.prompts().size(), 1u);
  EXPECT_EQ(rows(tab), QStringList{"Polite"});

  // Both values are trimmed, the name of its spaces and the text of its spaces and final line
  // break, and the new prompt goes to the end.
  edit_in_dialog([&] { tab.add_button->click(); }, "  Summarise ", "  Summarise the text.\n");
  EXPECT_EQ(rows(tab), (QStringList{"Polite", "Summarise"}));
  tab.save_settings(*config);
  EXPECT_EQ(config->get("llm.prompts"),
            Json::array({prompt_record("Polite", "Be polite."), prompt_record("Summarise", "Summarise the text.")}));
}

TEST_F(LLMTabTest, EditingReplacesTheSelectedPromptInPlace) {
  auto config = open();
  config->set("llm.prompts",
              Json::array({prompt_record("A", "first"), prompt_record("B", "second"), prompt_record("C", "third")}),
              false);
  LLMSettingsTab tab;
  tab.load_settings(*config);
  // Nothing is selected after loading, so the Edit button needs the selection made below.
  EXPECT_TRUE(tab.prompts_list->selectedItems().isEmpty());

  // Row 1 is "B"; its neighbours on both sides show whether the edit hit the right place.
  tab.prompts_list->item(1)->setSelected(true);
  QString title, name, text;
  edit_in_dialog([&] { tab.edit_button->click(); }, "B2", "second, edited", true, &title, &name, &text);
  EXPECT_EQ(title, "Edit");
  EXPECT_EQ(name, "B");
  EXPECT_EQ(text, "second");
  EXPECT_EQ(rows(tab), (QStringList{"A", "B2", "C"}));
  // The edit also drops the selection, so another edit needs a new one, as made below.
  EXPECT_TRUE(tab.prompts_list->selectedItems().isEmpty());

  // Emptied fields leave the prompt as it was.
  tab.prompts_list->item(2)->setSelected(true);
  edit_in_dialog([&] { tab.edit_button->click(); }, "", "");
  EXPECT_EQ(tab.prompts()[2], prompt_record("C", "third"));

  tab.save_settings(*config);
  EXPECT_EQ(config->get("llm.prompts"), Json::array({prompt_record("A", "first"), prompt_record("B2", "second, edited"),
                                                     prompt_record("C", "third")}));
}

TEST_F(LLMTabTest, DoubleClickEditsThatRow) {
  auto config = open();
  config->set("llm.prompts", Json::array({prompt_record("A", "first"), prompt_record("B", "second")}), false);
  LLMSettingsTab tab;
  tab.load_settings(*config);
  // The tab has to be shown and laid out, as the row's rectangle and the mouse events depend on
  // real geometry.
  tab.resize(600, 700);
  tab.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&tab));
  QListWidgetItem* item = tab.prompts_list->item(1);
  // visualItemRect() is in viewport coordinates, so the mouse events below go to the viewport and
  // not to the list itself.
  const QPoint centre = tab.prompts_list->visualItemRect(item).center();
  QString name;
  // A double click is a press, a release and a second press that Qt turns into the double click.
  edit_in_dialog(
      [&] {
        QTest::mouseClick(tab.prompts_list->viewport(), Qt::LeftButton, {}, centre);
        QTest::mouseDClick(tab.prompts_list->viewport(), Qt::LeftButton, {}, centre);
      },
      "Bee", "buzz", true, nullptr, &name);
  // The editor opened with "B", the row under the mouse; row 0 is checked below to be untouched.
  EXPECT_EQ(name, "B");
  EXPECT_EQ(tab.prompts()[1], prompt_record("Bee", "buzz"));
  EXPECT_EQ(tab.prompts()[0], prompt_record("A", "first"));
}

TEST_F(LLMTabTest, EditAndDeleteWithoutASelectionDoNothing) {
  auto config = open();
  config->set("llm.prompts", Json::array({prompt_record("A", "first")}), false);
  LLMSettingsTab tab;
  tab.load_settings(*config);
  tab.edit_button->click();  // would block in the editor if it opened one (nothing is automatic there)
  tab.delete_button->click();
  // Delete must stop before it asks anything: a question would have been recorded here even though
  // prompts are answered automatically.
  EXPECT_TRUE(ModalPrompts::shown().isEmpty());
  EXPECT_EQ(tab.prompts().size(), 1u);
}

TEST_F(LLMTabTest, DeleteAsksByNameAndNoKeepsThePrompt) {
  auto config = open();
  config->set("llm.prompts", Json::array({prompt_record("Keep me", "k"), prompt_record("Drop me", "d")}), false);
  LLMSettingsTab tab;
  tab.load_settings(*config);

  tab.prompts_list->item(1)->setSelected(true);
  // The answer is queued before the click, because delete_button asks and acts on the reply within
  // that click.
  ModalPrompts::set_next_answer(QMessageBox::No);
  tab.delete_button->click();
  // ASSERT, because the lines below read element 0.
  ASSERT_EQ(ModalPrompts::shown().size(), 1);
  EXPECT_EQ(ModalPrompts::shown()[0].kind, ModalPrompts::Kind::Question);
  EXPECT_EQ(ModalPrompts::shown()[0].title, "Confirm");
  EXPECT_EQ(ModalPrompts::shown()[0].text, "Delete prompt 'Drop me'?");
  EXPECT_EQ(rows(tab), (QStringList{"Keep me", "Drop me"}));

  // Selected again, so that the second press does not depend on what the refused one left
  // selected.
  tab.prompts_list->item(1)->setSelected(true);
  ModalPrompts::set_next_answer(QMessageBox::Yes);
  tab.delete_button->click();
  EXPECT_EQ(rows(tab), QStringList{"Keep me"});
  EXPECT_EQ(tab.prompts().size(), 1u);
}

// The unnamed prompt is first in the list, so row numbers and prompt positions differ by one: row
// 0 is "Shown", which is prompt 1. Using the row as a position would delete the hidden prompt.
TEST_F(LLMTabTest, UnnamedPromptsGetNoRowButRowsStillActOnTheirOwnPrompt) {
  auto config = open();
  config->set("llm.prompts",
              Json::array({prompt_record("", "hidden text"), prompt_record("Shown", "visible"),
                           prompt_record("Also shown", "visible too")}),
              false);
  LLMSettingsTab tab;
  tab.load_settings(*config);
  EXPECT_EQ(rows(tab), (QStringList{"Shown", "Also shown"}));

  tab.prompts_list->item(0)->setSelected(true);
  ModalPrompts::set_next_answer(QMessageBox::Yes);
  tab.delete_button->click();
  // The question must name the prompt that the row shows.
  EXPECT_EQ(ModalPrompts::shown().back().text, "Delete prompt 'Shown'?");

  tab.save_settings(*config);
  // The prompt without a row is still saved, in its old place; only "Shown" is gone.
  EXPECT_EQ(config->get("llm.prompts"),
            Json::array({prompt_record("", "hidden text"), prompt_record("Also shown", "visible too")}));
}

TEST_F(LLMTabTest, PromptEditorTitlesTrimsAndKeepsItsSize) {
  PromptEditDialog add;
  EXPECT_EQ(add.windowTitle(), "Add");
  EXPECT_EQ(add.minimumSize(), QSize(500, 300));
  EXPECT_EQ(add.name_edit->placeholderText(), "e.g., Make Polite");
  EXPECT_EQ(add.prompt_edit->placeholderText(), "Enter the system prompt for the LLM...");
  // The editor opened with a name and a text is titled "Edit"; the one above, opened without them,
  // "Add".
  PromptEditDialog edit(nullptr, "  Name  ", "\n text \t");
  EXPECT_EQ(edit.windowTitle(), "Edit");
  // Spaces, tabs and line breaks are cut from both ends when the values are read.
  EXPECT_EQ(edit.get_values(), std::make_pair(QString("Name"), QString("text")));
}

class LLMConnectionTest : public LLMTabTest {
 protected:
  // Points the custom provider at the loopback server and enters the key. The provider comes
  // first, since the key field belongs to whichever provider is selected.
  void prepare(LLMSettingsTab& tab, const std::string& key) {
    select_provider(tab, "custom");
    QTest::keyClicks(tab.custom_endpoint_edit, QString::fromStdString(server_.url("/v1/chat/completions")));
    type_key(tab, QString::fromStdString(key));
  }
  // A member of the fixture, so each test has its own server, with its own replies and request
  // count.
  LoopbackServer server_;
};

TEST_F(LLMConnectionTest, SuccessShowsGreenWithTheValuesAsTyped) {
  // The reply is set before the button is pressed, as the request goes out during the click.
  server_.set_reply("/v1/chat/completions",
                    Reply::json(200, R"({"choices":[{"message":{"content":"Connection successful!"}}]})"));
  // No store is opened in the connection tests: endpoint, key and model can only come from the
  // controls, so a test works on values not yet saved.
  LLMSettingsTab tab;
  prepare(tab, "local-key-123");
  tab.model_combo->setCurrentIndex(tab.model_combo->findText("gpt-5-mini"));
  tab.test_button->click();

  // Read straight after click(), so the click must not return before the outcome is in the label
  // and the button is enabled again.
  EXPECT_EQ(tab.test_result_label->text(), "✅ Connection successful!");
  EXPECT_EQ(tab.test_result_label->styleSheet(), "color: green;");
  EXPECT_TRUE(tab.test_button->isEnabled());
  const auto requests = server_.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].header("Authorization"), "Bearer local-key-123");
  EXPECT_EQ(Json::parse(requests[0].body)["model"], "gpt-5-mini");

  // Switching provider clears the outcome.
  select_provider(tab, "openai");
  EXPECT_TRUE(tab.test_result_label->text().isEmpty());
}

TEST_F(LLMConnectionTest, FailureShowsRedWithTheServiceError) {
  // The message inside the JSON error body must reach the label, not the bare status 401.
  server_.set_reply("/v1/chat/completions", Reply::json(401, R"({"error":{"message":"Invalid API key"}})"));
  LLMSettingsTab tab;
  prepare(tab, "wrong");
  tab.test_button->click();
  EXPECT_EQ(tab.test_result_label->text(), "❌ Connection failed: Invalid API key");
  EXPECT_EQ(tab.test_result_label->styleSheet(), "color: red;");
  EXPECT_TRUE(tab.test_button->isEnabled());
  EXPECT_EQ(server_.request_count(), 1u);
}

TEST_F(LLMConnectionTest, MissingKeyOrDeadServerIsReportedInRed) {
  LLMSettingsTab tab;
  // An empty key takes the Delete branch of type_key(), so the field is certainly empty.
  prepare(tab, "");
  tab.test_button->click();
  EXPECT_EQ(tab.test_result_label->text(), "❌ Connection failed: LLM API key not configured");
  // The missing key is found before anything is sent, so the server has seen no request.
  EXPECT_EQ(server_.request_count(), 0u);

  // Nothing listens on this port, so the connection itself fails. A key is typed as well, or the
  // test would stop at the missing key again.
  tab.custom_endpoint_edit->setText(QString("http://127.0.0.1:%1/v1/chat/completions").arg(unused_loopback_port()));
  type_key(tab, "k");
  tab.test_button->click();
  EXPECT_EQ(tab.test_result_label->text(), "❌ Connection failed: Connection error");
  EXPECT_EQ(tab.test_result_label->styleSheet(), "color: red;");
  EXPECT_TRUE(tab.test_button->isEnabled());
}

}  // namespace
}  // namespace voxlark::test
