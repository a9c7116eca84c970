// The speech-to-text provider tab driven through its controls over a real store: per-provider
// keys and models, the groups shown per provider, the offline questions, loading and saving.
#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>

#include "base/json.h"
#include "core/offline_whisper.h"
#include "model_server.h"
#include "panel_test_support.h"
#include "ui/settings/api_settings_tab.h"
#include "ui/settings/offline_download_dialog.h"
#include "utils/providers.h"

namespace voxlark {
namespace {
namespace fs = std::filesystem;
using ui::ModalPrompts;

// The assertion stops an unknown key from becoming index -1. It returns from this helper only, so
// the calling test would carry on after the failure.
void select_provider(APISettingsTab& tab, const char* key) {
  const int index = tab.provider_combo->findData(QString::fromLatin1(key));
  ASSERT_GE(index, 0) << key;
  tab.provider_combo->setCurrentIndex(index);
}

// Keys go in at the cursor, so text already in the field stays: typing "2" after a loaded "dep"
// gives "dep2".
void type_into(QLineEdit* field, const QString& text) { QTest::keyClicks(field, text); }

// Picks a model from the drop-down's list, as a click on its entry does.
void choose_model(APISettingsTab& tab, const char* name) {
  const int index = tab.model_combo->findText(QString::fromLatin1(name));
  ASSERT_GE(index, 0) << name;
  tab.model_combo->setCurrentIndex(index);
  // Qt sends activated only for a choice made by the user, not for setCurrentIndex, so it is sent
  // by hand here. Without it the tab would see a changed index but no pick.
  emit tab.model_combo->activated(index);
}

// Goes through key events as a user would, so the field reports an edit, which a call to clear()
// would not do in the same way (no textEdited).
void clear_field(QLineEdit* field) {
  QTest::keyClick(field, Qt::Key_A, Qt::ControlModifier);
  QTest::keyClick(field, Qt::Key_Backspace);
}

// Builds the expected question from the same translation entry as the application, so the tests
// pin down the list of items and not the sentence around it.
QString download_prompt(const QString& items) { return t("settings.offline.download_prompt", {}, {{"items", items}}); }

class APITab : public test::PanelTest {
 protected:
  // A fixed system and no search path make the outcome independent of the machine: a program
  // installed there must not count as downloaded. A test may replace offline_ afterwards, but only
  // before open_tab().
  APITab() {
    offline_.os_family = platform::OsFamily::Linux;
    offline_.search_path = false;
  }

  // A tab loaded from the store, shown the way the settings dialog shows it.
  std::unique_ptr<APISettingsTab> open_tab() {
    // The options go in before load_settings, because loading with "offline" stored already looks
    // for the files and may ask a question.
    auto tab = std::make_unique<APISettingsTab>();
    tab->set_offline_options(offline_);
    tab->load_settings(*config_);
    tab->show();
    return tab;
  }

  // Built anew from the current offline_ on each call, so the helpers below follow a test that has
  // swapped the options.
  OfflineWhisper engine(const std::string& model) const { return OfflineWhisper(model, "ja", offline_); }
  // The content does not matter to these tests, only that a file is there; it is used with other
  // models than base too.
  void put_program() const { test::spit(engine("base").get_binary_path(), "program"); }
  // A model file of full nominal size (sparse), which the engine counts as complete.
  void put_model(const std::string& model) const {
    // resize_file needs an existing file, so an empty one is written first. The cast comes before
    // the multiplication because a model of 2048 MB or more would overflow an int. A size of 142
    // gives 142 * 1048576 = 148897792 bytes.
    const fs::path path = engine(model).get_model_path();
    test::spit(path, "");
    fs::resize_file(path, static_cast<std::uintmax_t>(whisper_model(model).size_mb) * 1048576);
  }

  // Shared by open_tab() and engine(), so the tab under test and the files planted by the helpers
  // refer to the same places.
  OfflineWhisperOptions offline_;
};

// Goes back and forth between two providers before saving, so each key must be remembered by the
// tab itself; the store has seen neither of them yet.
TEST_F(APITab, KeysTypedForEachProviderComeBackAndAreSavedPerProvider) {
  auto tab = open_tab();
  EXPECT_EQ(tab->provider_combo->currentData().toString(), "openai");
  EXPECT_EQ(tab->api_key_input->echoMode(), QLineEdit::Password);
  type_into(tab->api_key_input, "sk-openai");
  select_provider(*tab, "groq");
  EXPECT_EQ(tab->api_key_input->text(), "");
  type_into(tab->api_key_input, "gsk-groq");
  select_provider(*tab, "openai");
  EXPECT_EQ(tab->api_key_input->text(), "sk-openai");
  select_provider(*tab, "groq");
  EXPECT_EQ(tab->api_key_input->text(), "gsk-groq");

  // Planted after loading to show that saving blanks the old single-key entry once the keys are
  // stored per provider.
  config_->set("api.api_key", "legacy-single-key", false);
  tab->save_settings(*config_);
  EXPECT_EQ(config_->get("api.provider"), "groq");
  // Only the two providers that were visited have an entry.
  EXPECT_EQ(config_->get("api.api_keys"), Json::parse(R"({"openai": "sk-openai", "groq": "gsk-groq"})"));
  EXPECT_EQ(config_->get("api.api_key"), "");
  EXPECT_EQ(config_->get("api.model"), "");

  // Saved for real, the keys live in the credential store, not in the file.
  ASSERT_TRUE(config_->save());
  const std::string file = test::slurp(config_->config_file());
  EXPECT_EQ(file.find("sk-openai"), std::string::npos);
  EXPECT_EQ(file.find("gsk-groq"), std::string::npos);
  // The new store shares the credential store with the first one, so it can give back the keys
  // that are absent from the file.
  auto again = reopen();
  EXPECT_EQ(again->get_api_key("openai"), "sk-openai");
  EXPECT_EQ(again->get_api_key("groq"), "gsk-groq");
}

// The button toggles: the first click shows the key, the second masks it again.
TEST_F(APITab, EyeButtonShowsAndMasksTheKey) {
  auto tab = open_tab();
  EXPECT_EQ(tab->show_key_button->width(), 40);
  QTest::mouseClick(tab->show_key_button, Qt::LeftButton);
  EXPECT_EQ(tab->api_key_input->echoMode(), QLineEdit::Normal);
  QTest::mouseClick(tab->show_key_button, Qt::LeftButton);
  EXPECT_EQ(tab->api_key_input->echoMode(), QLineEdit::Password);
}

// Three sources compete here. The stored key wins over the variable on loading, and an emptied
// field must then win over both, so "empty" has to be remembered as a value and not taken for
// "nothing known".
TEST_F(APITab, AClearedKeyStaysEmptyOverStoredAndEnvironmentKeys) {
  test::ScopedEnv env("GROQ_API_KEY", "env-groq");
  config_->set("api.api_keys", Json::parse(R"({"groq": "stored-groq"})"), false);
  auto tab = open_tab();
  select_provider(*tab, "groq");
  EXPECT_EQ(tab->api_key_input->text(), "stored-groq");
  clear_field(tab->api_key_input);
  // Leaving and coming back makes the tab refill the field, which is when a stored or environment
  // key could creep back in.
  select_provider(*tab, "openai");
  select_provider(*tab, "groq");
  EXPECT_EQ(tab->api_key_input->text(), "");
  tab->save_settings(*config_);
  // The "openai" entry is there, though empty, because the tab has been on that provider;
  // providers it never showed get none.
  EXPECT_EQ(config_->get("api.api_keys"), Json::parse(R"({"groq": "", "openai": ""})"));
}

TEST_F(APITab, KeyFromTheEnvironmentIsShownAndSavedAsThatProvidersKey) {
  // The fixture has removed the provider variables, so this is the only key the environment offers
  // while the test runs.
  test::ScopedEnv env("OPENROUTER_API_KEY", "or-from-env");
  auto tab = open_tab();
  select_provider(*tab, "openrouter");
  EXPECT_EQ(tab->api_key_input->text(), "or-from-env");
  // The key is saved although it was never typed and its provider is no longer the selected one:
  // having been shown is enough.
  select_provider(*tab, "openai");
  tab->save_settings(*config_);
  EXPECT_EQ(config_->get("api.api_keys"), Json::parse(R"({"openai": "", "openrouter": "or-from-env"})"));
}

TEST_F(APITab, GroupsAndKeyFieldFollowTheProvider) {
  struct Row {
    const char* provider;
    bool key_enabled, azure, local, custom;
  };
  // After the provider come four flags: key field enabled, then the Azure, local and custom groups
  // visible. At most one group shows at a time, and none for the providers without fields of their
  // own.
  const Row rows[] = {
      {"openai", true, false, false, false}, {"azure", true, true, false, false},
      {"groq", true, false, false, false},   {"openrouter", true, false, false, false},
      {"sakura", true, false, false, false}, {"local", false, false, true, false},
      {"custom", true, false, false, true},  {"offline", false, false, false, false},
  };
  auto tab = open_tab();
  type_into(tab->api_key_input, "kept");
  for (const auto& row : rows) {
    // Nothing is downloaded in the fresh data folder, so only this row brings up a question and
    // needs an answer ready.
    if (std::string(row.provider) == "offline") ModalPrompts::set_next_answer(QMessageBox::No);
    select_provider(*tab, row.provider);
    EXPECT_EQ(tab->api_key_input->isEnabled(), row.key_enabled) << row.provider;
    EXPECT_EQ(tab->azure_group->isVisible(), row.azure) << row.provider;
    EXPECT_EQ(tab->local_group->isVisible(), row.local) << row.provider;
    EXPECT_EQ(tab->custom_group->isVisible(), row.custom) << row.provider;
    // The tab's own placeholder, whether or not the provider takes a key.
    EXPECT_EQ(tab->api_key_input->placeholderText(), "Enter your API key") << row.provider;
    // The provider's catalogue models, in order.
    const auto& models = find_provider(row.provider)->models;
    // Asserted rather than expected, since the loop below indexes the catalogue by the combo box's
    // positions.
    ASSERT_EQ(tab->model_combo->count(), static_cast<int>(models.size())) << row.provider;
    for (int i = 0; i < tab->model_combo->count(); ++i) {
      EXPECT_EQ(tab->model_combo->itemText(i).toStdString(), models[static_cast<std::size_t>(i)]) << row.provider;
    }
  }
  // The custom group holds the settings' name and prompt switch besides the endpoint.
  EXPECT_EQ(tab->custom_name_input->parentWidget(), tab->custom_group);
  EXPECT_EQ(tab->custom_supports_prompt_check->parentWidget(), tab->custom_group);
  EXPECT_EQ(tab->findChild<QLabel*>("help_label"), nullptr);
  // Catalogue order, display names shown, keys stored.
  ASSERT_EQ(tab->provider_combo->count(), 8);
  EXPECT_EQ(tab->provider_combo->itemText(0), "OpenAI");
  EXPECT_EQ(tab->provider_combo->itemData(7).toString(), "offline");
}

// Saves while on a provider that takes no key. The key typed for OpenAI and the one stored for
// Groq must both survive, and "local" must not gain an entry from the disabled field.
TEST_F(APITab, LocalDisablesTheKeyAndLeavesOtherKeysAlone) {
  config_->set("api.api_keys", Json::parse(R"({"groq": "gsk"})"), false);
  auto tab = open_tab();
  type_into(tab->api_key_input, "sk-typed");
  select_provider(*tab, "local");
  EXPECT_FALSE(tab->api_key_input->isEnabled());
  EXPECT_TRUE(tab->local_group->isVisible());
  EXPECT_EQ(tab->local_host_input->text(), "localhost");
  EXPECT_EQ(tab->local_port_spin->value(), 8000);
  clear_field(tab->local_host_input);
  type_into(tab->local_host_input, "127.0.0.1");
  tab->local_port_spin->setValue(9001);
  tab->save_settings(*config_);
  EXPECT_EQ(config_->get("api.provider"), "local");
  // The Groq key was never shown in the tab, so saving has to merge with the stored keys and not
  // replace them.
  EXPECT_EQ(config_->get("api.api_keys"), Json::parse(R"({"groq": "gsk", "openai": "sk-typed"})"));
  EXPECT_EQ(config_->get("api.local_host"), "127.0.0.1");
  EXPECT_EQ(config_->get("api.local_port"), 9001);
  // Saved without the model having been touched.
  EXPECT_EQ(config_->get("api.models")["local"], "default");

  // Leaving "local" remembers no key for it either.
  select_provider(*tab, "groq");
  EXPECT_EQ(tab->api_key_input->text(), "gsk");
  tab->save_settings(*config_);
  EXPECT_EQ(config_->get("api.api_keys"), Json::parse(R"({"groq": "gsk", "openai": "sk-typed"})"));
}

// A name outside the list is shown when it comes from the store, but changing provider and
// returning falls back to an entry of the list.
TEST_F(APITab, ModelsAreRememberedPerProviderAndTypedNamesSurviveOnlyLoading) {
  config_->set("api.provider", "groq", false);
  config_->set("api.models", Json::parse(R"({"groq": "my-own-groq-model", "openai": "whisper-1"})"), false);
  auto tab = open_tab();
  EXPECT_EQ(tab->model_combo->currentText(), "my-own-groq-model");
  EXPECT_EQ(tab->model_combo->count(), 3);

  select_provider(*tab, "openai");
  EXPECT_EQ(tab->model_combo->currentText(), "whisper-1");
  select_provider(*tab, "groq");
  EXPECT_EQ(tab->model_combo->currentText(), "whisper-large-v3");  // the typed name is not restored

  // The name typed for the custom provider equals a Groq entry on purpose. If the two memories
  // were mixed, Groq would come back with that name and not with the turbo model picked here.
  tab->model_combo->setCurrentIndex(tab->model_combo->findText("whisper-large-v3-turbo"));
  select_provider(*tab, "custom");
  tab->model_combo->lineEdit()->selectAll();
  type_into(tab->model_combo->lineEdit(), "whisper-large-v3");
  select_provider(*tab, "groq");
  EXPECT_EQ(tab->model_combo->currentText(), "whisper-large-v3-turbo");
  select_provider(*tab, "custom");
  EXPECT_EQ(tab->model_combo->currentText(), "whisper-large-v3");

  tab->save_settings(*config_);
  // One save writes the models of all three providers visited, not just the current one.
  EXPECT_EQ(config_->get("api.models"), Json::parse(R"({"groq": "whisper-large-v3-turbo", "openai": "whisper-1",
                                                         "custom": "whisper-large-v3"})"));
  // As with the keys, the old single entry is left empty.
  EXPECT_EQ(config_->get("api.model"), "");
}

// OpenAI is the provider throughout, so the Azure, custom and local fields are loaded and written
// back while their groups are hidden. Saving only visible fields would lose them.
TEST_F(APITab, ProviderFieldsAreLoadedAndSavedWhateverTheProvider) {
  config_->set("api.azure_resource", "res", false);
  config_->set("api.azure_deployment", "dep", false);
  config_->set("api.custom_endpoint", "http://stt.example/v1/audio/transcriptions", false);
  config_->set("api.custom_name", "Mine", false);
  config_->set("api.custom_supports_prompt", false, false);
  config_->set("api.local_port", 8123, false);
  auto tab = open_tab();
  EXPECT_EQ(tab->azure_resource_input->text(), "res");
  EXPECT_EQ(tab->azure_deployment_input->text(), "dep");
  EXPECT_EQ(tab->custom_endpoint_input->text(), "http://stt.example/v1/audio/transcriptions");
  EXPECT_EQ(tab->custom_name_input->text(), "Mine");
  EXPECT_FALSE(tab->custom_supports_prompt_check->isChecked());
  EXPECT_EQ(tab->local_port_spin->value(), 8123);
  EXPECT_FALSE(tab->azure_group->isVisible());

  // One text and one switch are edited and the rest left alone, so the checks below tell changed
  // values from those passed through: "dep" becomes "dep2" and the switch turns from false to
  // true.
  type_into(tab->azure_deployment_input, "2");
  tab->custom_supports_prompt_check->click();
  tab->save_settings(*config_);
  EXPECT_EQ(config_->get("api.provider"), "openai");
  EXPECT_EQ(config_->get("api.azure_resource"), "res");
  EXPECT_EQ(config_->get("api.azure_deployment"), "dep2");
  EXPECT_EQ(config_->get("api.custom_endpoint"), "http://stt.example/v1/audio/transcriptions");
  EXPECT_EQ(config_->get("api.custom_name"), "Mine");
  EXPECT_EQ(config_->get("api.custom_supports_prompt"), true);
  EXPECT_EQ(config_->get("api.local_port"), 8123);
  EXPECT_EQ(config_->get("api.local_host"), "localhost");
}

// Both the program and the model are missing, and both must be named in a single question. After
// No the tab stays on the offline provider with its stored model.
TEST_F(APITab, SwitchingToOfflineWithNothingDownloadedAsksOnce) {
  config_->set("api.models", Json::parse(R"({"offline": "base"})"), false);
  auto tab = open_tab();
  ModalPrompts::set_next_answer(QMessageBox::No);
  select_provider(*tab, "offline");
  const auto asked = questions();
  ASSERT_EQ(asked.size(), 1u);
  EXPECT_EQ(asked[0].title, t("settings.offline.download_title"));
  EXPECT_EQ(asked[0].text, download_prompt("whisper.cpp, base model (~142MB)"));
  EXPECT_EQ(tab->current_provider(), "offline");
  EXPECT_EQ(tab->model_combo->currentText(), "base");
}

TEST_F(APITab, OfflineQuestionNamesOnlyWhatIsMissing) {
  struct Case {
    bool program, model;
    const char* items;  // nullptr: no question
  };
  // The flags say what is present, the text what is missing: with the model there and no program,
  // only "whisper.cpp" is asked for; with both there, nothing is.
  const Case cases[] = {{false, true, "whisper.cpp"}, {true, false, "base model (~142MB)"}, {true, true, nullptr}};
  config_->set("api.models", Json::parse(R"({"offline": "base"})"), false);
  for (const auto& c : cases) {
    // Removes the files of the previous case. The configuration lies in another folder beside this
    // one and is kept.
    fs::remove_all(dir_ / "roaming");
    if (c.program) put_program();
    if (c.model) put_model("base");
    auto tab = open_tab();
    // Drops what earlier steps recorded, so that questions() counts only those raised by the
    // switch below.
    ModalPrompts::clear();
    ModalPrompts::set_next_answer(QMessageBox::No);
    select_provider(*tab, "offline");
    const auto asked = questions();
    if (c.items) {
      ASSERT_EQ(asked.size(), 1u) << c.items;
      EXPECT_EQ(asked[0].text, download_prompt(c.items));
    } else {
      EXPECT_TRUE(asked.empty());
      ModalPrompts::clear();  // the unused answer
    }
  }
}

TEST_F(APITab, PickingAMissingModelAsksAndNoRevertsToADownloadedOne) {
  struct Case {
    std::vector<std::string> present;
    const char* reverted_to;
  };
  // No leads to the first downloaded model in list order, not to the one selected before: with
  // medium and base present and medium selected, the result is base. With only large it is large,
  // and with none it is the first entry, tiny.
  const Case cases[] = {{{"medium", "base"}, "base"}, {{"large"}, "large"}, {{}, "tiny"}};
  for (const auto& c : cases) {
    fs::remove_all(dir_ / "roaming");
    put_program();
    for (const auto& m : c.present) put_model(m);
    config_->set("api.provider", "offline", false);
    config_->set("api.models", Json::parse(R"({"offline": "medium"})"), false);
    ModalPrompts::clear();
    ModalPrompts::set_next_answer(QMessageBox::No);  // the load's question, when one is asked
    auto tab = open_tab();
    // In the last two cases the stored medium model is missing and loading has already asked; in
    // the first it asks nothing and the answer is left over. Clearing removes both traces before
    // the pick is measured.
    ModalPrompts::clear();
    ModalPrompts::set_next_answer(QMessageBox::No);
    // The small model is absent in all the cases and the program is present, so the question names
    // the model alone.
    choose_model(*tab, "small");
    const auto asked = questions();
    ASSERT_EQ(asked.size(), 1u) << c.reverted_to;
    EXPECT_EQ(asked[0].text, download_prompt("small model (~466MB)"));
    EXPECT_EQ(tab->model_combo->currentText(), c.reverted_to);
  }
}

TEST_F(APITab, PickingADownloadedModelAsksNothingAndOtherProvidersNeverAsk) {
  put_program();
  put_model("small");
  config_->set("api.provider", "offline", false);
  config_->set("api.models", Json::parse(R"({"offline": "small"})"), false);
  auto tab = open_tab();
  EXPECT_TRUE(questions().empty());
  ModalPrompts::set_next_answer(QMessageBox::No);
  choose_model(*tab, "tiny");
  // Questions add up until the next clear(), which is why the second pick below expects two.
  ASSERT_EQ(questions().size(), 1u);                    // tiny is missing
  EXPECT_EQ(tab->model_combo->currentText(), "small");  // the downloaded one, after No
  ModalPrompts::set_next_answer(QMessageBox::No);
  choose_model(*tab, "base");
  ASSERT_EQ(questions().size(), 2u);  // base is missing too
  EXPECT_EQ(tab->model_combo->currentText(), "small");
  ModalPrompts::clear();
  // Added while the tab is open: the files have to be looked up at the moment of the pick and not
  // once at loading.
  put_model("medium");
  // An answer is queued although no question is expected. If one were asked after all, No would
  // turn the choice back to small and the checks below would fail.
  ModalPrompts::set_next_answer(QMessageBox::No);
  choose_model(*tab, "medium");
  EXPECT_TRUE(questions().empty());
  EXPECT_EQ(tab->model_combo->currentText(), "medium");
  ModalPrompts::clear();
  select_provider(*tab, "groq");
  ModalPrompts::clear();
  // The same kind of pick under another provider, to show that the download check belongs to
  // "offline" alone.
  choose_model(*tab, "whisper-large-v3-turbo");
  EXPECT_TRUE(questions().empty());
}

// The model box can be typed into, and "s", "sm" and so on are not choices yet. The tab must wait
// for the end of the edit, then ask exactly once.
TEST_F(APITab, TypingAModelAsksOnceWhenTheEditIsFinished) {
  put_program();
  put_model("base");
  config_->set("api.provider", "offline", false);
  config_->set("api.models", Json::parse(R"({"offline": "base"})"), false);
  auto tab = open_tab();
  ASSERT_TRUE(questions().empty());
  // Focus moves between widgets only in the active window. Without this the second case could not
  // end the edit by taking the focus away.
  tab->activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(tab.get()));
  QLineEdit* edit = tab->model_combo->lineEdit();

  struct Case {
    const char* how;
    std::function<void()> finish;
  };
  // The two ways in which a line edit reports that editing is finished.
  const Case cases[] = {
      {"Enter", [&] { QTest::keyClick(edit, Qt::Key_Return); }},
      {"focus leaving the field", [&] { tab->test_button->setFocus(); }},
  };
  for (const Case& c : cases) {
    ModalPrompts::clear();
    edit->setFocus();
    edit->selectAll();
    type_into(edit, "small");
    // Five letters have been typed and the box already shows them, yet nothing may have been
    // asked.
    EXPECT_TRUE(questions().empty()) << c.how << ": asked while typing";
    EXPECT_EQ(tab->model_combo->currentText(), "small") << c.how;
    // Queued before the edit ends, because the question comes up inside finish() and needs its
    // answer there.
    ModalPrompts::set_next_answer(QMessageBox::No);
    c.finish();
    const auto asked = questions();
    ASSERT_EQ(asked.size(), 1u) << c.how;
    EXPECT_EQ(asked[0].text, download_prompt("small model (~466MB)")) << c.how;
    // No brings back the downloaded model, once, after the edit.
    EXPECT_EQ(tab->model_combo->currentText(), "base") << c.how;
    EXPECT_EQ(tab->model_combo->findText("smal"), -1) << c.how;  // nothing typed joins the list
    // The same choice reported again (Enter, then focus) asks nothing more.
    emit edit->editingFinished();
    EXPECT_EQ(questions().size(), 1u) << c.how;
  }
}

// An unknown name must bring a warning, not a download question. Small is the stored choice and
// base is downloaded too, so the fallback is seen to be the first downloaded model and not the
// previous one.
TEST_F(APITab, UnknownOfflineModelIsRefusedNotTakenForBase) {
  put_program();
  put_model("base");
  put_model("small");
  config_->set("api.provider", "offline", false);
  config_->set("api.models", Json::parse(R"({"offline": "small"})"), false);
  auto tab = open_tab();
  QLineEdit* edit = tab->model_combo->lineEdit();
  edit->selectAll();
  type_into(edit, "huge");
  QTest::keyClick(edit, Qt::Key_Return);
  EXPECT_TRUE(questions().empty());  // no download question about "base" in disguise
  // Counts prompts of every kind, so the warning must be the only one.
  ASSERT_EQ(ModalPrompts::shown().size(), 1);
  EXPECT_EQ(ModalPrompts::shown()[0].kind, ModalPrompts::Kind::Warning);
  EXPECT_EQ(ModalPrompts::shown()[0].text, t("settings.offline.unknown_model", QString(),
                                             {{"model", "huge"}, {"models", "tiny, base, small, medium, large"}}));
  EXPECT_EQ(tab->model_combo->currentText(), "base");  // the first downloaded one
  // The refused name must not reach the store either; the fallback is saved in its place.
  tab->save_settings(*config_);
  EXPECT_EQ(config_->get_model("offline"), "base");
}

// The tab is never shown here: the question has to come from load_settings itself, so the answer
// is queued before that call.
TEST_F(APITab, LoadingWithOfflineStoredAsksWhileLoading) {
  config_->set("api.provider", "offline", false);
  config_->set("api.models", Json::parse(R"({"offline": "base"})"), false);
  APISettingsTab tab;
  tab.set_offline_options(offline_);
  ModalPrompts::set_next_answer(QMessageBox::No);
  tab.load_settings(*config_);
  const auto asked = questions();
  ASSERT_EQ(asked.size(), 1u);
  EXPECT_EQ(asked[0].text, download_prompt("whisper.cpp, base model (~142MB)"));
  EXPECT_FALSE(tab.api_key_input->isEnabled());
  EXPECT_EQ(tab.model_combo->currentText(), "base");
}

TEST_F(APITab, AnsweringYesRunsTheDownloadDialogForThatModel) {
  test::ModelServer server;
  server.set_model(test::pattern_bytes(70000));
  // Comes after set_model, because options() takes the digest of the data held at that moment, and
  // before the helpers and open_tab(), which read offline_.
  offline_ = server.options("ggml-small.bin");
  put_program();
  // With the program and the stored base model in place, loading asks nothing, and the only
  // question left is the one for small.
  put_model("base");
  config_->set("api.provider", "offline", false);
  config_->set("api.models", Json::parse(R"({"offline": "base"})"), false);
  auto tab = open_tab();
  EXPECT_TRUE(questions().empty());

  QString outcome;
  QString dialog_model;
  // Must be arranged before the pick: choose_model() does not return until the modal dialog has
  // closed. The timer started here fires inside the dialog's own event loop, waits for the
  // download to end and presses the button that lets the test go on.
  test::when_modal<OfflineDownloadDialog>([&](OfflineDownloadDialog* dialog) {
    dialog_model = dialog->model_name();
    EXPECT_EQ(dialog->parentWidget(), tab.get());
    ASSERT_TRUE(test::wait_for([&] { return dialog->close_button->isVisible(); }));
    // Copied out while the dialog is still open; the checks after the pick use the copies.
    outcome = dialog->status_label->text();
    QTest::mouseClick(dialog->close_button, Qt::LeftButton);
  });
  ModalPrompts::set_next_answer(QMessageBox::Yes);
  choose_model(*tab, "small");
  EXPECT_EQ(dialog_model, "small");
  EXPECT_EQ(outcome, QStringLiteral("✅ ") + t("settings.offline.download_complete"));
  // Compared byte by byte with what the server sent, at the path where the engine looks for the
  // model.
  EXPECT_EQ(test::slurp(engine("small").get_model_path()), test::pattern_bytes(70000));
  EXPECT_EQ(tab->model_combo->currentText(), "small");  // kept whatever the outcome
}

// Save is refused for a provider that could not dictate, with the reason on the tab; the
// wizard's rule: a key (typed or in the provider's variable), and Azure's names.
TEST_F(APITab, RefusesToSaveAProviderThatCouldNotDictate) {
  struct Case {
    const char* provider;
    const char* key;
    std::optional<std::string> env;  // the provider's key variable
    const char* resource;
    const char* deployment;
    const char* message;  // "" = may be saved
  };
  const char* need_key = "Please enter an API key.";
  const char* need_azure = "Please enter the Azure resource and deployment names.";
  const char* bad_resource =
      "The Azure resource name may hold only letters, digits and hyphens (not first or last), at most 63 "
      "characters.";
  // Rows for one provider differ in one point at a time. A key of three spaces counts as none,
  // while an empty field passes if the provider's variable is set. For Azure, "my-res-2" is
  // accepted, but " res" is refused and not trimmed, and "-res" fails for its leading hyphen.
  const std::vector<Case> cases = {
      {"groq", "", std::nullopt, "", "", need_key},
      {"groq", "   ", std::nullopt, "", "", need_key},
      {"groq", "", "gsk-from-env", "", "", ""},
      {"openai", "sk-typed", std::nullopt, "", "", ""},
      {"openrouter", "", std::nullopt, "", "", need_key},
      {"sakura", "", std::nullopt, "", "", need_key},
      {"custom", "", std::nullopt, "", "", need_key},
      {"azure", "az-key", std::nullopt, "", "", need_azure},
      {"azure", "az-key", std::nullopt, "res", "", need_azure},
      {"azure", "", std::nullopt, "res", "dep", need_key},
      {"azure", "az-key", std::nullopt, "res", "dep", ""},
      {"azure", "az-key", std::nullopt, "my-res-2", "dep", ""},
      {"azure", "az-key", std::nullopt, "127.0.0.1:18443/x?", "dep", bad_resource},
      {"azure", "az-key", std::nullopt, "evil.example", "dep", bad_resource},
      {"azure", "az-key", std::nullopt, " res", "dep", bad_resource},
      {"azure", "az-key", std::nullopt, "-res", "dep", bad_resource},
      {"local", "", std::nullopt, "", "", ""},
  };
  for (const auto& c : cases) {
    const std::string what = std::string(c.provider) + " key '" + c.key + "'";
    const ProviderInfo* info = find_provider(c.provider);
    ASSERT_NE(info, nullptr);
    std::optional<test::ScopedEnv> env;
    // Set before the tab is opened, since loading may read it. An empty optional removes the
    // variable, and a provider without one is skipped. The old value returns at the end of each
    // round.
    if (info->key_env_var) env.emplace(*info->key_env_var, c.env);
    auto tab = open_tab();
    select_provider(*tab, c.provider);
    // Replaces whatever selecting the provider has filled in. In the Groq row with a variable the
    // field therefore ends up empty, and the provider may be saved on the strength of the variable
    // alone.
    tab->api_key_input->setText(QString::fromLatin1(c.key));
    tab->azure_resource_input->setText(QString::fromLatin1(c.resource));
    tab->azure_deployment_input->setText(QString::fromLatin1(c.deployment));
    // An empty message stands for "may be saved", so one column gives the expected result, the
    // text and whether the label is visible.
    EXPECT_EQ(tab->validate_settings(), *c.message == '\0') << what;
    EXPECT_EQ(tab->validation_label->text(), c.message) << what;
    EXPECT_EQ(tab->validation_label->isVisible(), *c.message != '\0') << what;
  }
  // Picking another provider clears the reason.
  auto tab = open_tab();
  select_provider(*tab, "groq");
  // No Groq variable is set any more, so the empty field is enough to be refused and to put a
  // reason on the label.
  tab->api_key_input->clear();
  EXPECT_FALSE(tab->validate_settings());
  select_provider(*tab, "local");
  EXPECT_TRUE(tab->validation_label->text().isEmpty());
}

}  // namespace
}  // namespace voxlark
