// The first-run setup wizard, driven through its buttons and fields over a configuration in a
// private folder; the connection test talks to a loopback server.
#include <QAbstractButton>
#include <QCheckBox>
#include <QComboBox>
#include <QDesktopServices>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QTest>
#include <QTimer>
#include <QUrl>

#include <algorithm>
#include <functional>

#include <gtest/gtest.h>

#include "base/json.h"
#include "core/transcription.h"
#include "support/loopback_server.h"
#include "support/test_paths.h"
#include "ui/common/modal_prompts.h"
#include "ui/setup_wizard/api_config_page.h"
#include "ui/setup_wizard/setup_wizard.h"
#include "ui/setup_wizard/wizard_pages.h"
#include "utils/config_manager.h"
#include "utils/i18n.h"
#include "utils/providers.h"
#include "wizard_test_support.h"

namespace voxlark {
namespace {
using ui::ModalPrompts;

// Drives a real SetupWizard with simulated clicks and field edits, then checks what its pages show
// and what reaches the disk. Widgets are looked up by object name, and results are read back
// through a second ConfigManager or as raw file bytes, so a value that only lives in memory does
// not pass. Warnings are read from the list in ModalPrompts::shown(), API keys from the fixture's
// credential store. The locale has to be set before a wizard is constructed, because its texts and
// preselected languages are fixed at that point. The later tests run the wizard modally through
// run_setup_wizard() and steer it from a timer.
template <typename T>
T* control(QWidget* parent, const char* name) {
  T* found = parent->findChild<T*>(name);
  // The ASSERT macros return from the enclosing function without a value, so they cannot be used
  // in a helper that returns a pointer. A wrong name is therefore recorded as a failure that
  // prints the name, and null goes back to the caller.
  EXPECT_NE(found, nullptr) << name;
  return found;
}

// The text of `key` in one language's own table (not through the live lookup).
QString table_text(const char* language, const char* key) {
  // Reading the table directly keeps the expected text independent of the current interface
  // language; a live lookup would agree with the wizard even if both used the wrong language.
  for (const auto& [k, text] : translation_table(language)) {
    if (k == key) return text;
  }
  // Non-fatal: the empty string returned below lets the caller's comparison run as well.
  ADD_FAILURE() << "no text " << key << " for " << language;
  return QString();
}

// Records the addresses that reach the desktop's URL handlers.
class UrlRecorder : public QObject {
  Q_OBJECT
 public:
  // Full addresses in order of arrival, kept until a test clears them.
  QStringList opened;
 public slots:
  // Called by its name through QDesktopServices::setUrlHandler, so it has to stay a slot called
  // "open" that takes one QUrl.
  void open(const QUrl& url) { opened.append(url.toString()); }
};

// Fixture of all wizard tests. The base class prepares the private folder; this class adds a
// pinned locale and helpers that act on the wizard as a person would. The helpers are static where
// they need nothing but the wizard, so the plain lambdas given to run_and_drive can call them
// without capturing the test.
class SetupWizardTest : public test::DataFolderTest {
 protected:
  void SetUp() override {
    DataFolderTest::SetUp();
    // LC_ALL takes precedence over LANG and the single LC_ variables, so the expected English
    // texts do not depend on the machine that runs the tests.
    locale_.emplace("LC_ALL", "en_US.UTF-8");
  }

  // emplace destroys the previous guard before it constructs the new one, so the two never act on
  // the variable at the same time. Call it before constructing the wizard that should see the new
  // locale.
  void use_locale(const std::string& locale) { locale_.emplace("LC_ALL", locale); }

  // Shows the wizard and moves to the API page.
  static void open_api_page(SetupWizard& wizard) {
    // Showing a QWizard starts it. Before that it has no current page, and Next would have nothing
    // to leave.
    wizard.show();
    next(wizard);
    // A fatal failure returns from this helper only; the calling test goes on.
    ASSERT_EQ(wizard.currentPage(), wizard.api_page());
  }

  // The click is delivered synchronously and QWizard validates the page inside it, so the caller
  // can check the outcome on the next line. A page that refuses leaves currentPage() unchanged.
  static void next(SetupWizard& wizard) { QTest::mouseClick(wizard.button(QWizard::NextButton), Qt::LeftButton); }

  // Selects by the provider key stored as item data, not by the displayed name. Choosing the
  // provider that is already selected emits no index change, so the page does not react to it.
  static void choose_provider(SetupWizard& wizard, const QString& key) {
    auto* combo = control<QComboBox>(wizard.api_page(), "provider_combo");
    const int index = combo->findData(key);
    ASSERT_GE(index, 0) << key.toStdString();
    combo->setCurrentIndex(index);
  }

  // Finds fields of the API page even while their group is hidden or the field is disabled, and
  // setText works on them in that state too. Some tests use this to fill in values the chosen
  // provider does not ask for.
  static QLineEdit* field(SetupWizard& wizard, const char* name) { return control<QLineEdit>(wizard.api_page(), name); }

  // The configuration as a new store reads it from the file.
  std::shared_ptr<ConfigManager> reread() const { return std::make_shared<ConfigManager>(data_dir()); }
  // Compared before and after an action to show that it changed nothing in the file, including
  // keys a test would not think of checking.
  std::string config_bytes() const { return test::slurp(config_file()); }

  // Optional so that use_locale can replace the guard in the middle of a test.
  std::optional<test::ScopedEnv> locale_;
};

// The wizard is not shown here, so titles, page order and labels must be complete after
// construction.
TEST_F(SetupWizardTest, FrameAndPageOrder) {
  SetupWizard wizard;
  EXPECT_EQ(wizard.windowTitle(), "Welcome to Voxlark");
  EXPECT_EQ(wizard.wizardStyle(), QWizard::ModernStyle);
  EXPECT_EQ(wizard.minimumSize(), QSize(600, 450));
  // pageIds() is sorted by ascending id, which is also the order in which QWizard's default
  // nextId() visits the pages.
  const QList<int> ids = wizard.pageIds();
  // Fatal, because the lines below index up to ids[3].
  ASSERT_EQ(ids.size(), 4);
  EXPECT_EQ(wizard.page(ids[0]), wizard.welcome_page());
  EXPECT_EQ(wizard.page(ids[1]), wizard.api_page());
  EXPECT_EQ(wizard.page(ids[2]), wizard.language_page());
  EXPECT_EQ(wizard.page(ids[3]), wizard.finish_page());
  EXPECT_EQ(wizard.welcome_page()->title(), "Welcome");
  EXPECT_EQ(wizard.api_page()->title(), "Transcription Service");
  EXPECT_EQ(wizard.language_page()->title(), "Languages");
  EXPECT_EQ(wizard.finish_page()->title(), "All Set!");
  EXPECT_EQ(control<QLabel>(wizard.welcome_page(), "features_label")->text(), t("wizard.welcome.features"));
  EXPECT_EQ(control<QLabel>(wizard.finish_page(), "finish_label")->text(), t("wizard.finish.content"));
}

TEST_F(SetupWizardTest, FreshRunOffersOfflineWithoutKeyAndNextWritesOfflineAndBase) {
  // Precondition: the offline preselection is checked for a folder in which no provider has been
  // stored yet.
  ASSERT_TRUE(get_config()->is_first_run());
  SetupWizard wizard;
  open_api_page(wizard);
  APIConfigPage* page = wizard.api_page();
  EXPECT_EQ(page->current_provider(), "offline");
  QLineEdit* key = field(wizard, "api_key_input");
  // The offline engine needs no key, so the field is disabled and its placeholder says why.
  EXPECT_FALSE(key->isEnabled());
  EXPECT_EQ(key->placeholderText(), "No API key is needed for this provider.");
  EXPECT_EQ(key->echoMode(), QLineEdit::Password);
  EXPECT_EQ(control<QLabel>(page, "help_label")->text(), t("wizard.api.help.offline"));
  // isHidden() reports whether the group itself was hidden. isVisible() would also be false for a
  // group whose parent is not on screen, and so would prove less.
  for (const char* group : {"azure_group", "local_group", "custom_group"}) {
    EXPECT_TRUE(control<QGroupBox>(page, group)->isHidden()) << group;
  }
  auto* models = control<QComboBox>(page, "model_combo");
  // Five sizes are offered, and "base" has to be selected explicitly because it is not the first
  // entry of the catalogue.
  ASSERT_EQ(models->count(), 5);
  EXPECT_EQ(models->currentText(), "base");
  EXPECT_TRUE(models->isEditable());

  // The model shown is the model stored, per provider and as the older single model.
  next(wizard);
  EXPECT_EQ(wizard.currentPage(), wizard.language_page());
  // A new store reads the file again; get_config() could still answer from memory.
  auto stored = reread();
  EXPECT_EQ(stored->get_string("api.provider"), "offline");
  EXPECT_EQ(stored->get_model("offline"), "base");
  EXPECT_EQ(stored->get_string("api.model"), "base");
  // Leaving the API page is enough to end the first-run state, long before Finish is pressed.
  EXPECT_FALSE(stored->is_first_run());
  EXPECT_TRUE(ModalPrompts::shown().isEmpty());

  // Going back and choosing another model must replace what the first Next wrote, not add to it.
  QTest::mouseClick(wizard.button(QWizard::BackButton), Qt::LeftButton);
  models->setCurrentIndex(models->findText("small"));
  next(wizard);
  EXPECT_EQ(wizard.currentPage(), wizard.language_page());
  stored = reread();
  EXPECT_EQ(stored->get_model("offline"), "small");
  EXPECT_EQ(stored->get_string("api.model"), "small");
  // Comparing the whole object also shows that no other provider got an entry.
  EXPECT_EQ(stored->get("api.models"), Json::parse(R"({"offline": "small"})"));
}

// One wizard goes through all the cases, moving back to the API page after each, so a value left
// over from the previous provider would show up in the stored model.
TEST_F(SetupWizardTest, EveryProviderStoresTheModelItShowed) {
  struct Case {
    const char* provider;
    const char* model;  // typed over the first catalogue model
  };
  // "my-own-model" stands for free text: for these providers a typed name is stored as it is. The
  // offline engine is tested separately because it accepts known names only.
  const Case cases[] = {
      {"groq", "whisper-large-v3"}, {"openai", "my-own-model"}, {"local", "large-v3"}, {"custom", "whisper-large-v3"}};
  SetupWizard wizard;
  open_api_page(wizard);
  for (const Case& c : cases) {
    choose_provider(wizard, c.provider);
    // Key and endpoint are filled in for each case, needed or not, so that validation passes and
    // only the model matters.
    field(wizard, "api_key_input")->setText("sk-typed");
    field(wizard, "custom_endpoint_input")->setText("https://stt.example/v1/audio/transcriptions");
    // setEditText changes the text but not the current index, so the case passes only if the page
    // stores what is written in the box rather than the selected catalogue entry.
    control<QComboBox>(wizard.api_page(), "model_combo")->setEditText(c.model);
    next(wizard);
    ASSERT_EQ(wizard.currentPage(), wizard.language_page()) << c.provider;
    auto stored = reread();
    EXPECT_EQ(stored->get_string("api.provider"), c.provider);
    EXPECT_EQ(stored->get_model(c.provider), c.model) << c.provider;
    // The older single model belongs to the offline engine; storing a model for another provider
    // must leave it empty.
    EXPECT_EQ(stored->get_string("api.model"), "") << c.provider;
    QTest::mouseClick(wizard.button(QWizard::BackButton), Qt::LeftButton);
  }
  EXPECT_TRUE(ModalPrompts::shown().isEmpty());
}

// An unknown name must not be replaced silently by a default. The test relies on the offline
// provider being preselected and on its model box being editable.
TEST_F(SetupWizardTest, UnknownOfflineModelIsRefusedNotTurnedIntoBase) {
  const std::string before = config_bytes();
  SetupWizard wizard;
  open_api_page(wizard);
  control<QComboBox>(wizard.api_page(), "model_combo")->setEditText("huge");
  next(wizard);
  EXPECT_EQ(wizard.currentPage(), wizard.api_page());
  // Fatal, because the next lines read element 0.
  ASSERT_EQ(ModalPrompts::shown().size(), 1);
  EXPECT_EQ(ModalPrompts::shown()[0].kind, ModalPrompts::Kind::Warning);
  EXPECT_EQ(ModalPrompts::shown()[0].text, t("settings.offline.unknown_model", QString(),
                                             {{"model", "huge"}, {"models", "tiny, base, small, medium, large"}}));
  // The model is checked before anything is stored, so not even the provider has been written.
  EXPECT_EQ(config_bytes(), before);
}

TEST_F(SetupWizardTest, FinishPageNamesTheConfiguredHotkey) {
  // Each part between plus signs gets a capital, and so does each word within a part: "page up"
  // becomes "Page Up". A capital that is already there stays, as in "F5".
  EXPECT_EQ(FinishPage::hotkey_display_name("ctrl+space"), "Ctrl+Space");
  EXPECT_EQ(FinishPage::hotkey_display_name("ctrl+shift+page up"), "Ctrl+Shift+Page Up");
  EXPECT_EQ(FinishPage::hotkey_display_name("alt+F5"), "Alt+F5");
  for (const char* language : {"en", "ja"}) {
    use_locale(std::string(language) == "ja" ? "ja_JP.UTF-8" : "en_US.UTF-8");
    // Stored before the wizard is built, so that the finish page can pick it up.
    get_config()->set("recording.hotkey", "alt+z");
    SetupWizard wizard;
    wizard.show();
    // The loop ends only on the finish page, so no page may refuse Next. The provider "local" asks
    // for no key and has a default host and port, which lets the API page pass.
    while (wizard.currentPage() != wizard.finish_page()) {
      if (wizard.currentPage() == wizard.api_page()) choose_provider(wizard, "local");
      next(wizard);
    }
    const QString shown = control<QLabel>(wizard.finish_page(), "hotkey_label")->text();
    // The expected text comes from the language's own table with the hotkey filled in: "alt+z"
    // must appear as "Alt+Z".
    EXPECT_EQ(shown, format_placeholders(table_text(language, "wizard.step3.description"), {{"hotkey", "Alt+Z"}}))
        << language;
    // Catches a translation without the placeholder, for which the comparison above would still
    // succeed.
    EXPECT_TRUE(shown.contains("Alt+Z"));
  }
}

// Walks through the providers within one wizard, so each case also checks that help, group and key
// state of the previous provider were taken back.
TEST_F(SetupWizardTest, EachProviderShowsItsHelpGroupsModelsAndKeyField) {
  struct Case {
    const char* provider;
    const char* help_key;  // nullptr: empty help
    // The one group box this provider shows; nullptr means that all three stay hidden.
    const char* visible_group;
    bool key_enabled;
  };
  // The order matters for "openrouter": it follows a provider with help text, so its empty help
  // shows that the label is cleared and not just left alone.
  const std::vector<Case> cases = {
      {"openai", "wizard.api.help.openai", nullptr, true},
      {"azure", "wizard.api.help.azure", "azure_group", true},
      {"groq", "wizard.api.help.groq", nullptr, true},
      {"openrouter", nullptr, nullptr, true},
      {"sakura", "wizard.api.help.sakura", nullptr, true},
      {"local", "wizard.api.help.local", "local_group", false},
      {"custom", "wizard.api.help.custom", "custom_group", true},
      {"offline", "wizard.api.help.offline", nullptr, false},
  };
  SetupWizard wizard;
  open_api_page(wizard);
  APIConfigPage* page = wizard.api_page();
  auto* combo = control<QComboBox>(page, "provider_combo");
  // Checked first so that the index used for the provider list below stays in range. The box must
  // hold the providers in list order, with the name shown and the key as data.
  ASSERT_EQ(combo->count(), static_cast<int>(API_PROVIDERS().size()));
  for (int i = 0; i < combo->count(); ++i) {
    EXPECT_EQ(combo->itemText(i).toStdString(), API_PROVIDERS()[static_cast<size_t>(i)].name);
    EXPECT_EQ(combo->itemData(i).toString().toStdString(), API_PROVIDERS()[static_cast<size_t>(i)].key);
  }
  for (const Case& c : cases) {
    choose_provider(wizard, c.provider);
    const QString help = control<QLabel>(page, "help_label")->text();
    EXPECT_EQ(help, c.help_key ? t(c.help_key) : QString()) << c.provider;
    for (const char* group : {"azure_group", "local_group", "custom_group"}) {
      // The null test comes first because a std::string must not be compared with a null pointer.
      // For "azure" this gives true for azure_group and false for the other two; for "groq" it
      // gives false three times.
      const bool expect_shown = c.visible_group && std::string(group) == c.visible_group;
      EXPECT_EQ(!control<QGroupBox>(page, group)->isHidden(), expect_shown) << c.provider << " " << group;
    }
    QLineEdit* key = field(wizard, "api_key_input");
    EXPECT_EQ(key->isEnabled(), c.key_enabled) << c.provider;
    EXPECT_EQ(key->placeholderText(),
              c.key_enabled ? "Paste your API key here" : "No API key is needed for this provider.")
        << c.provider;
    auto* models = control<QComboBox>(page, "model_combo");
    const auto& catalogue = find_provider(c.provider)->models;
    // Fatal on a wrong count, since the preselection check is meaningless with another model list.
    ASSERT_EQ(models->count(), static_cast<int>(catalogue.size())) << c.provider;
    // Each provider starts at its first model, the offline engine at "base".
    const std::string preselected = std::string(c.provider) == "offline" ? "base" : catalogue.front();
    EXPECT_EQ(models->currentText().toStdString(), preselected) << c.provider;
  }
  // Read after all providers have been selected once, so the defaults must also survive the
  // switching.
  EXPECT_EQ(field(wizard, "local_host_input")->text(), "localhost");
  auto* port = control<QSpinBox>(page, "local_port_spin");
  EXPECT_EQ(port->value(), 8000);
  // The range excludes port 0, which cannot be connected to, and ends at the highest 16-bit port.
  EXPECT_EQ(port->minimum(), 1);
  EXPECT_EQ(port->maximum(), 65535);
  EXPECT_EQ(field(wizard, "azure_resource_input")->placeholderText(), "your-resource-name");
  EXPECT_EQ(field(wizard, "azure_deployment_input")->placeholderText(), "whisper-deployment");
  EXPECT_TRUE(field(wizard, "custom_endpoint_input")->placeholderText().endsWith("/v1/audio/transcriptions"));
  EXPECT_TRUE(field(wizard, "custom_endpoint_input")->placeholderText().startsWith("https://"));
  // Unlike the settings, the custom group asks for the endpoint only.
  auto* custom = control<QGroupBox>(page, "custom_group");
  // findChildren searches recursively and would also return the inner line edit of a spin box or
  // an editable combo box, so the exact list rules out further inputs of those kinds.
  EXPECT_EQ(custom->findChildren<QLineEdit*>(), QList<QLineEdit*>{field(wizard, "custom_endpoint_input")});
  EXPECT_TRUE(custom->findChildren<QCheckBox*>().isEmpty());
}

// "openai" is chosen first because the preselected offline provider has its key field disabled.
// Two clicks check that the button is a true toggle and that its label names the next action, not
// the current state.
TEST_F(SetupWizardTest, ShowButtonRevealsAndMasksTheKey) {
  SetupWizard wizard;
  open_api_page(wizard);
  choose_provider(wizard, "openai");
  auto* toggle = control<QPushButton>(wizard.api_page(), "show_key_button");
  QLineEdit* key = field(wizard, "api_key_input");
  EXPECT_EQ(toggle->width(), 50);
  EXPECT_EQ(toggle->text(), "Show");
  EXPECT_EQ(key->echoMode(), QLineEdit::Password);
  QTest::mouseClick(toggle, Qt::LeftButton);
  EXPECT_EQ(key->echoMode(), QLineEdit::Normal);
  EXPECT_EQ(toggle->text(), "Hide");
  QTest::mouseClick(toggle, Qt::LeftButton);
  EXPECT_EQ(key->echoMode(), QLineEdit::Password);
  EXPECT_EQ(toggle->text(), "Show");
}

TEST_F(SetupWizardTest, EmptyOrBlankKeyKeepsTheUserOnThePage) {
  const std::string before = config_bytes();
  SetupWizard wizard;
  open_api_page(wizard);
  choose_provider(wizard, "openai");
  // The second value consists of spaces and a tab: the key is trimmed before it is tested for
  // being empty.
  for (const QString& blank : {QString(), QStringLiteral("  \t ")}) {
    // The list of prompts grows with each warning; clearing it lets both rounds expect exactly
    // one.
    ModalPrompts::clear();
    field(wizard, "api_key_input")->setText(blank);
    next(wizard);
    EXPECT_EQ(wizard.currentPage(), wizard.api_page());
    ASSERT_EQ(ModalPrompts::shown().size(), 1);
    EXPECT_EQ(ModalPrompts::shown()[0].kind, ModalPrompts::Kind::Warning);
    EXPECT_EQ(ModalPrompts::shown()[0].title, "Validation Error");
    EXPECT_EQ(ModalPrompts::shown()[0].text, "Please enter an API key.");
  }
  // Checked once after both rounds: a refused key leaves the file and the credential store as they
  // were.
  EXPECT_EQ(config_bytes(), before);
  EXPECT_TRUE(credentials_->entries().empty());
}

TEST_F(SetupWizardTest, CustomWithoutEndpointKeepsProviderAndKeyWrittenThenTakesTheEndpoint) {
  SetupWizard wizard;
  open_api_page(wizard);
  choose_provider(wizard, "custom");
  // The surrounding spaces must be gone when the key is stored, as checked further down.
  field(wizard, "api_key_input")->setText("  sk-custom  ");
  field(wizard, "custom_endpoint_input")->setText("   ");
  next(wizard);
  // The order of work on this page shows here: provider and key are stored first, then the
  // endpoint is checked. A refusal at that point keeps the person on the page without undoing the
  // first two writes.
  EXPECT_EQ(wizard.currentPage(), wizard.api_page());
  ASSERT_EQ(ModalPrompts::shown().size(), 1);
  EXPECT_EQ(ModalPrompts::shown()[0].text, "Please enter an endpoint URL.");
  auto stored = reread();
  EXPECT_EQ(stored->get_string("api.provider"), "custom");
  EXPECT_EQ(stored->get_api_key("custom"), "sk-custom");
  EXPECT_EQ(stored->get_string("api.custom_endpoint"), "");
  // The key reached the credential store, never the file.
  EXPECT_EQ(config_bytes().find("sk-custom"), std::string::npos);

  // The second attempt needs only the endpoint, since the key is still in its field. Spaces around
  // the URL are trimmed as well.
  field(wizard, "custom_endpoint_input")->setText(" https://stt.example/v1/audio/transcriptions ");
  next(wizard);
  EXPECT_EQ(wizard.currentPage(), wizard.language_page());
  EXPECT_EQ(reread()->get_string("api.custom_endpoint"), "https://stt.example/v1/audio/transcriptions");
}

TEST_F(SetupWizardTest, KeyTypedForOneProviderIsStoredForTheOneChosenAtNext) {
  SetupWizard wizard;
  open_api_page(wizard);
  choose_provider(wizard, "openai");
  field(wizard, "api_key_input")->setText("gsk-typed");
  choose_provider(wizard, "groq");
  // There is one key field for all providers and switching does not clear it. The text belongs to
  // whichever provider is selected when Next is pressed.
  EXPECT_EQ(field(wizard, "api_key_input")->text(), "gsk-typed");
  next(wizard);
  EXPECT_EQ(wizard.currentPage(), wizard.language_page());
  auto stored = reread();
  EXPECT_EQ(stored->get_string("api.provider"), "groq");
  EXPECT_EQ(stored->get_api_key("groq"), "gsk-typed");
  const Json keys = stored->get("api.api_keys");
  // Both a missing entry and an empty one count as "no key". The test for the entry comes first so
  // that a missing one is not looked up.
  EXPECT_TRUE(!keys.contains("openai") || keys["openai"] == "") << keys.dump();
}

TEST_F(SetupWizardTest, LocalAndAzureWriteTheirFieldsAndBackThenNextWritesAgain) {
  SetupWizard wizard;
  open_api_page(wizard);
  choose_provider(wizard, "local");
  field(wizard, "local_host_input")->setText("192.168.1.20");
  control<QSpinBox>(wizard.api_page(), "local_port_spin")->setValue(9000);
  next(wizard);
  ASSERT_EQ(wizard.currentPage(), wizard.language_page());
  auto stored = reread();
  EXPECT_EQ(stored->get_string("api.provider"), "local");
  EXPECT_EQ(stored->get_string("api.local_host"), "192.168.1.20");
  // Compared as JSON, so the port has to be stored as the number 9000 and not as the string
  // "9000".
  EXPECT_EQ(stored->get("api.local_port"), Json(9000));
  // A local server takes no key, so nothing may appear in the credential store.
  EXPECT_TRUE(credentials_->entries().empty());

  QTest::mouseClick(wizard.button(QWizard::BackButton), Qt::LeftButton);
  ASSERT_EQ(wizard.currentPage(), wizard.api_page());
  choose_provider(wizard, "azure");
  field(wizard, "api_key_input")->setText("azure-key");
  field(wizard, "azure_resource_input")->setText("my-resource");
  // An empty deployment name does not stop Next, although the connection test reports it as
  // missing.
  field(wizard, "azure_deployment_input")->setText("");
  next(wizard);
  ASSERT_EQ(wizard.currentPage(), wizard.language_page());
  stored = reread();
  EXPECT_EQ(stored->get_string("api.provider"), "azure");
  EXPECT_EQ(stored->get_api_key("azure"), "azure-key");
  EXPECT_EQ(stored->get_string("api.azure_resource"), "my-resource");
  // The exact value is an empty string, which the JSON comparison tells apart from null.
  EXPECT_EQ(stored->get("api.azure_deployment"), Json(""));
}

// The resource name becomes part of a host name: one that is no DNS label is refused before
// anything is written, and the test button says why.
TEST_F(SetupWizardTest, AzureResourceThatIsNoDnsLabelIsRefused) {
  SetupWizard wizard;
  open_api_page(wizard);
  choose_provider(wizard, "azure");
  field(wizard, "api_key_input")->setText("azure-key");
  // With a domain appended, the slash would end the host part and the question mark would start
  // the query, so the request would go to a different host than the one meant.
  field(wizard, "azure_resource_input")->setText("127.0.0.1:18443/x?");
  field(wizard, "azure_deployment_input")->setText("dep");
  const std::string before = config_bytes();
  // The test button applies the same rule as Next but reports it in the result label, quoting the
  // name as typed.
  QTest::mouseClick(control<QPushButton>(wizard.api_page(), "test_button"), Qt::LeftButton);
  EXPECT_EQ(control<QLabel>(wizard.api_page(), "test_result_label")->text(),
            "❌ Invalid Azure resource name '127.0.0.1:18443/x?': use only letters, digits and hyphens (not first or "
            "last), at most 63 characters");
  next(wizard);
  EXPECT_EQ(wizard.currentPage(), wizard.api_page());
  // Exactly one warning, although the name was refused twice: the test button raised none.
  ASSERT_EQ(ModalPrompts::shown().size(), 1);
  EXPECT_EQ(ModalPrompts::shown()[0].kind, ModalPrompts::Kind::Warning);
  EXPECT_EQ(ModalPrompts::shown()[0].text, t("settings.api.azure_resource_invalid"));
  // In contrast to a missing custom endpoint, this check runs before provider and key are stored.
  EXPECT_EQ(config_bytes(), before);
  EXPECT_TRUE(credentials_->entries().empty());

  // Correcting the name alone is enough; the other fields kept their contents through the refusal.
  field(wizard, "azure_resource_input")->setText("my-resource");
  next(wizard);
  ASSERT_EQ(wizard.currentPage(), wizard.language_page());
  EXPECT_EQ(reread()->get_string("api.azure_resource"), "my-resource");
}

TEST_F(SetupWizardTest, ConnectionTestUsesTheFieldsAsTypedAndStoresNothing) {
  test::LoopbackServer server;
  // The check of a local server is a request to /health, so that is the path that gets a reply.
  server.set_reply("/health", test::Reply::json(200, R"({"status":"ok"})"));
  SetupWizard wizard;
  open_api_page(wizard);
  choose_provider(wizard, "local");
  field(wizard, "local_host_input")->setText("127.0.0.1");
  // The port is taken from the running server, and neither it nor the host has been stored when
  // the button is clicked. The request can arrive only if the test reads the fields directly.
  control<QSpinBox>(wizard.api_page(), "local_port_spin")->setValue(server.port());
  const std::string before = config_bytes();

  auto* button = control<QPushButton>(wizard.api_page(), "test_button");
  auto* result = control<QLabel>(wizard.api_page(), "test_result_label");
  QTest::mouseClick(button, Qt::LeftButton);
  // Read straight after the click: the handler must have finished the request and set the label by
  // the time the click returns.
  EXPECT_EQ(result->text(), "✅ Local server is running");
  EXPECT_EQ(result->styleSheet(), "color: green;");
  // The button must be usable again after a success and, below, after a failure.
  EXPECT_TRUE(button->isEnabled());
  ASSERT_EQ(server.request_count(), 1u);
  EXPECT_EQ(server.requests()[0].path, "/health");

  // Nothing listens on this port, so the connection fails instead of bringing an error reply.
  control<QSpinBox>(wizard.api_page(), "local_port_spin")->setValue(test::unused_loopback_port());
  QTest::mouseClick(button, Qt::LeftButton);
  EXPECT_EQ(result->text(), "❌ Could not connect to the server");
  EXPECT_EQ(result->styleSheet(), "color: red;");
  EXPECT_TRUE(button->isEnabled());

  // Azure is checked without the network: the missing names fail in red.
  choose_provider(wizard, "azure");
  // A result belongs to the provider it was obtained for, so switching clears it.
  EXPECT_TRUE(result->text().isEmpty());
  QTest::mouseClick(button, Qt::LeftButton);
  EXPECT_EQ(result->text(), "❌ Azure resource and deployment names are required");
  EXPECT_EQ(result->styleSheet(), "color: red;");

  // Three tests with changed fields have run by now, and none of them may have stored anything.
  EXPECT_EQ(config_bytes(), before);
  EXPECT_TRUE(credentials_->entries().empty());
}

TEST_F(SetupWizardTest, CustomConnectionTestSendsARecordingToTheEndpoint) {
  test::LoopbackServer server;
  SetupWizard wizard;
  open_api_page(wizard);
  choose_provider(wizard, "custom");
  field(wizard, "api_key_input")->setText("sk-custom");
  auto* models = control<QComboBox>(wizard.api_page(), "model_combo");
  // The model is set before the first click because the request body is expected to carry it.
  models->setCurrentText("whisper-large-v3");
  auto* button = control<QPushButton>(wizard.api_page(), "test_button");
  auto* result = control<QLabel>(wizard.api_page(), "test_result_label");
  const std::string before = config_bytes();

  // Without an endpoint nothing is sent and nothing is claimed.
  QTest::mouseClick(button, Qt::LeftButton);
  EXPECT_EQ(result->text(), "❌ Enter the endpoint URL first");
  EXPECT_EQ(result->styleSheet(), "color: red;");
  EXPECT_EQ(server.request_count(), 0u);

  // One reply of the server together with the text and colour the page must make of it.
  struct Case {
    const char* name;
    test::Reply reply;
    const char* shown;
    const char* style;
  };
  // An empty transcript still counts as accepted, because what matters is that the endpoint took
  // the recording. A 401 gives a fixed text, not the server's own "bad key", and another error
  // shows its status number.
  const Case cases[] = {
      {"accepted", test::Reply::json(200, R"({"text": ""})"), "✅ Custom endpoint accepted a test recording",
       "color: green;"},
      {"key rejected", test::Reply::json(401, R"({"error": {"message": "bad key"}})"), "❌ Invalid API key",
       "color: red;"},
      {"server error", test::Reply::text(500, "oops"), "❌ API error: 500", "color: red;"},
  };
  field(wizard, "custom_endpoint_input")->setText(QString::fromStdString(server.url("/v1/audio/transcriptions")));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    server.set_reply("/v1/audio/transcriptions", c.reply);
    // The server keeps counting across the cases, so each one compares with the count just before
    // its click.
    const std::size_t seen = server.request_count();
    QTest::mouseClick(button, Qt::LeftButton);
    EXPECT_EQ(result->text(), c.shown);
    EXPECT_EQ(result->styleSheet(), c.style);
    EXPECT_TRUE(button->isEnabled());
    // Exactly one more request: an error reply, even a 500, is not tried again.
    ASSERT_EQ(server.request_count(), seen + 1);
    // Kept in a local variable because the part pointer taken from it below is used until the end
    // of the round.
    const auto request = server.requests().back();
    EXPECT_EQ(request.method, "POST");
    EXPECT_EQ(request.path, "/v1/audio/transcriptions");
    EXPECT_EQ(request.header("Authorization"), "Bearer sk-custom");
    const auto fields = request.fields();
    // The name and value are searched as a pair, so the order of the form fields does not matter.
    EXPECT_NE(
        std::find(fields.begin(), fields.end(), std::make_pair(std::string("model"), std::string("whisper-large-v3"))),
        fields.end());
    const test::RecordedPart* file = request.part("file");
    ASSERT_NE(file, nullptr);
    EXPECT_TRUE(file->is_file());
    EXPECT_EQ(file->content_type, "audio/wav");
    // A plain PCM WAV file has a 44-byte header, followed here by two bytes per sample (16 bits,
    // one channel). With 100 samples, for example, that would be 244 bytes.
    EXPECT_EQ(file->size, 44u + 2u * TranscriptionService::CUSTOM_PROBE_SAMPLES);
  }

  field(wizard, "custom_endpoint_input")
      ->setText(QString::fromStdString("http://127.0.0.1:" + std::to_string(test::unused_loopback_port()) + "/v1"));
  QTest::mouseClick(button, Qt::LeftButton);
  EXPECT_EQ(result->text(), "❌ Could not connect to the server");

  // The key was typed and sent several times, yet only Next may store it.
  EXPECT_EQ(config_bytes(), before);
  EXPECT_TRUE(credentials_->entries().empty());
}

// Checks in both languages that the pages describe the configured behaviour. Each round builds two
// wizards, one with start at login switched on and one with it off.
TEST_F(SetupWizardTest, PagesSayWhatTheSettingsDo) {
  for (const char* language : {"en", "ja"}) {
    SCOPED_TRACE(language);
    use_locale(std::string(language) == "ja" ? "ja_JP.UTF-8" : "en_US.UTF-8");
    // Set before the wizard is constructed, so that the finish page can decide about its start-up
    // note.
    get_config()->set("behavior.start_with_windows", true);
    {
      SetupWizard wizard;
      // Copying to the clipboard is off in a fresh configuration: the pages name the option
      // that turns it on instead of promising a copy.
      ASSERT_FALSE(get_config()->get_bool("behavior.copy_to_clipboard", true));
      const QString finish = control<QLabel>(wizard.finish_page(), "finish_label")->text();
      EXPECT_TRUE(finish.contains(table_text(language, "settings.behavior.copy_clipboard"))) << finish.toStdString();
      // Both phrases are looked for in both languages, which also catches a text that was left in
      // the wrong language.
      for (const char* promise : {"stays on the clipboard", "クリップボードにも残ります"}) {
        EXPECT_FALSE(finish.contains(QString::fromUtf8(promise)));
      }
      const QString welcome = control<QLabel>(wizard.welcome_page(), "features_label")->text();
      for (const char* promise : {"copied to the clipboard", "クリップボードに自動でコピー"}) {
        EXPECT_FALSE(welcome.contains(QString::fromUtf8(promise)));
      }
      // Start-up will register the start at login: the finish page says so.
      auto* autostart = control<QLabel>(wizard.finish_page(), "autostart_label");
      // The text can be read at once, but visibility means something only after the walk to the
      // finish page below: a label on a page that is not current is never visible.
      EXPECT_EQ(autostart->text(), table_text(language, "wizard.finish.autostart"));
      wizard.show();
      // As in the hotkey test, "local" is chosen because the loop would not end if a page refused
      // Next.
      while (wizard.currentPage() != wizard.finish_page()) {
        if (wizard.currentPage() == wizard.api_page()) choose_provider(wizard, "local");
        next(wizard);
      }
      EXPECT_TRUE(autostart->isVisible());
    }
    get_config()->set("behavior.start_with_windows", false);
    SetupWizard wizard;
    wizard.show();
    while (wizard.currentPage() != wizard.finish_page()) {
      if (wizard.currentPage() == wizard.api_page()) choose_provider(wizard, "local");
      next(wizard);
    }
    // The finish page is now the current one, so an invisible label means that the label itself is
    // hidden.
    EXPECT_FALSE(control<QLabel>(wizard.finish_page(), "autostart_label")->isVisible());
  }
}

TEST_F(SetupWizardTest, HelpLinksOpenOnlyWebAddresses) {
  UrlRecorder recorder;
  // Schemes that must be refused get a handler too. If one slipped through, it would be recorded
  // here instead of starting a program on the desktop.
  for (const char* scheme : {"http", "https", "file", "javascript", "smb"}) {
    QDesktopServices::setUrlHandler(scheme, &recorder, "open");
  }
  SetupWizard wizard;
  open_api_page(wizard);
  choose_provider(wizard, "groq");
  auto* help = control<QLabel>(wizard.api_page(), "help_label");
  EXPECT_EQ(help->textFormat(), Qt::RichText);
  EXPECT_TRUE(help->wordWrap());
  // Emitting the signal stands in for a click, which would depend on where the link lies in the
  // laid-out text.
  emit help->linkActivated("https://console.groq.com/keys");
  EXPECT_EQ(recorder.opened, QStringList{"https://console.groq.com/keys"});

  // Cleared so that the last comparison covers the refused links together with the accepted one.
  recorder.opened.clear();
  for (const char* refused :
       {"file:///etc/passwd", "javascript:alert(1)", "smb://host/share", "https://", "relative/page"}) {
    EXPECT_FALSE(APIConfigPage::open_help_link(refused)) << refused;
  }
  EXPECT_TRUE(APIConfigPage::open_help_link("http://example.org/page"));
  // One entry only: none of the refused addresses reached the desktop handlers.
  EXPECT_EQ(recorder.opened, QStringList{"http://example.org/page"});
  // URL handlers apply to the whole process and the recorder is a local object, so they are
  // removed before it goes away.
  for (const char* scheme : {"http", "https", "file", "javascript", "smb"}) QDesktopServices::unsetUrlHandler(scheme);
}

TEST_F(SetupWizardTest, LanguagePageOffersBothListsAndNextWritesBothCodes) {
  SetupWizard wizard;
  auto* ui_combo = control<QComboBox>(wizard.language_page(), "ui_language_combo");
  auto* stt_combo = control<QComboBox>(wizard.language_page(), "transcription_language_combo");
  // The counts are checked first because the loop below uses the same index in the combo box and
  // in the language list.
  ASSERT_EQ(ui_combo->count(), static_cast<int>(SUPPORTED_LANGUAGES().size()));
  ASSERT_EQ(stt_combo->count(), static_cast<int>(WHISPER_LANGUAGES().size()));
  for (int i = 0; i < stt_combo->count(); ++i) {
    const auto& [code, name] = WHISPER_LANGUAGES()[static_cast<size_t>(i)];
    EXPECT_EQ(stt_combo->itemText(i), name);  // the name only, no code in brackets
    EXPECT_EQ(stt_combo->itemData(i).toString().toStdString(), code);
  }
  // A first run on an English system offers English in both.
  EXPECT_EQ(ui_combo->currentData().toString(), "en");
  EXPECT_EQ(stt_combo->currentData().toString(), "en");

  wizard.show();
  // Two clicks lead from the welcome page over the API page to the languages; the preselected
  // offline provider lets the second one pass without a key.
  next(wizard);
  next(wizard);
  ASSERT_EQ(wizard.currentPage(), wizard.language_page());
  ui_combo->setCurrentIndex(ui_combo->findData("fr"));
  stt_combo->setCurrentIndex(stt_combo->findData("auto"));
  // findData returns -1 for an unknown code, and setting that index would leave the box without a
  // selection.
  ASSERT_GE(stt_combo->currentIndex(), 0);
  next(wizard);
  EXPECT_EQ(wizard.currentPage(), wizard.finish_page());
  auto stored = reread();
  EXPECT_EQ(stored->get_string("ui.language"), "fr");
  EXPECT_EQ(stored->get_string("transcription.language"), "auto");
}

// The wizards are not shown, so the preselection must be in place after construction, and no round
// writes through the pages.
TEST_F(SetupWizardTest, LanguagePagePreselectsTheSystemLanguageUnlessThePersonChoseOne) {
  // A fresh configuration holds "ja" in both; on a first run that is no choice of the person.
  struct Case {
    const char* name;
    const char* locale;
    const char* stored_ui;   // nullptr: what a fresh configuration holds
    const char* stored_stt;  // nullptr: what a fresh configuration holds
    // Passed to the wizard's constructor. When true, the stored values are shown as they are and
    // the system language plays no part.
    bool prefill;            // a set-up to complete
    const char* ui;
    const char* stt;
  };
  // The two languages are decided separately. In "stored interface only", "en" differs from the
  // fresh "ja" and is kept on a Japanese system, while the untouched transcription language
  // follows the system. For Italian, the interface falls back to "en" but the transcription
  // language becomes "it".
  const Case cases[] = {
      {"English system", "en_US.UTF-8", nullptr, nullptr, false, "en", "en"},
      {"Japanese system", "ja_JP.UTF-8", nullptr, nullptr, false, "ja", "ja"},
      {"German system", "de_DE.UTF-8", nullptr, nullptr, false, "de", "de"},
      {"Italian: no such interface, but Whisper knows it", "it_IT.UTF-8", nullptr, nullptr, false, "en", "it"},
      {"no locale", "C", nullptr, nullptr, false, "en", "en"},
      {"stored choices win", "en_US.UTF-8", "fr", "auto", false, "fr", "auto"},
      {"stored interface only", "ja_JP.UTF-8", "en", nullptr, false, "en", "ja"},
      {"set-up to complete keeps even the fresh values", "en_US.UTF-8", nullptr, nullptr, true, "ja", "ja"},
      {"set-up to complete on a Japanese system", "ja_JP.UTF-8", "en", "en", true, "en", "en"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    use_locale(c.locale);
    // Start from what a fresh configuration holds.
    get_config()->set("ui.language", "ja");
    // All rounds share one configuration, so both values are put back before a row's own choices
    // are applied.
    get_config()->set("transcription.language", "ja");
    if (c.stored_ui) get_config()->set("ui.language", c.stored_ui);
    if (c.stored_stt) get_config()->set("transcription.language", c.stored_stt);
    SetupWizard wizard(nullptr, c.prefill);
    EXPECT_EQ(control<QComboBox>(wizard.language_page(), "ui_language_combo")->currentData().toString(), c.ui);
    EXPECT_EQ(control<QComboBox>(wizard.language_page(), "transcription_language_combo")->currentData().toString(),
              c.stt);
  }
}

// The preceding test writes "ja" by hand and would still pass if the defaults changed. This one
// fails then, as a reminder that the wizard would take the new defaults for a choice of the
// person.
TEST_F(SetupWizardTest, FreshConfigurationHoldsTheValuesTheWizardTreatsAsUnchosen) {
  // The wizard offers the system language over these exact stored values on a first run.
  EXPECT_EQ(get_config()->get_string("ui.language"), "ja");
  EXPECT_EQ(get_config()->get_string("transcription.language"), "ja");
}

// Runs the wizard modally as start-up does; `drive` gets the open wizard.
bool run_and_drive(const std::function<void(SetupWizard&)>& drive) {
  // Shows afterwards that the timer's code really got hold of the wizard; without it, a wizard
  // that closed by itself could pass as a cancel.
  bool driven = false;
  // run_setup_wizard() blocks, so the steps are queued beforehand. A timer of 0 ms fires once the
  // event loop of the modal wizard runs. Capturing by reference works because this function does
  // not return before then.
  QTimer::singleShot(0, [&] {
    auto* wizard = qobject_cast<SetupWizard*>(QApplication::activeModalWidget());
    if (!wizard) {
      ADD_FAILURE() << "the wizard is not the active modal window";
      // Rejects a wizard that is open but not modal, so that the blocking call below returns and
      // the test fails instead of hanging.
      for (QWidget* w : QApplication::topLevelWidgets()) {
        if (auto* found = qobject_cast<SetupWizard*>(w)) found->reject();
      }
      return;
    }
    driven = true;
    // The steps given by the caller must end by closing the wizard, or run_setup_wizard() does not
    // return.
    drive(*wizard);
  });
  const bool result = run_setup_wizard();
  EXPECT_TRUE(driven);
  return result;
}

TEST_F(SetupWizardTest, CancelOnTheWelcomePageWritesNothingAndReturnsFalse) {
  // Taken before the wizard exists, so writes during its construction would be noticed as well.
  const std::string before = config_bytes();
  EXPECT_FALSE(run_and_drive([](SetupWizard& wizard) {
    EXPECT_EQ(wizard.currentPage(), wizard.welcome_page());
    QTest::mouseClick(wizard.button(QWizard::CancelButton), Qt::LeftButton);
  }));
  EXPECT_EQ(config_bytes(), before);
  EXPECT_TRUE(credentials_->entries().empty());
  // Unlike a cancel after the API page, this one leaves the configuration in its first-run state.
  EXPECT_TRUE(reread()->is_first_run());

  // Escape and closing the window count as cancel too.
  EXPECT_FALSE(run_and_drive([](SetupWizard& wizard) { QTest::keyClick(&wizard, Qt::Key_Escape); }));
  // QDialog turns both a close and the Escape key into a rejection, the same outcome as the Cancel
  // button.
  EXPECT_FALSE(run_and_drive([](SetupWizard& wizard) { wizard.close(); }));
}

TEST_F(SetupWizardTest, CancelAfterTheApiPageKeepsWhatItWrote) {
  EXPECT_FALSE(run_and_drive([](SetupWizard& wizard) {
    // The first click leaves the welcome page, the second leaves the API page and thereby stores
    // the offline provider.
    next(wizard);
    next(wizard);
    QTest::mouseClick(wizard.button(QWizard::CancelButton), Qt::LeftButton);
  }));
  // Pages store their values as they are left, and cancelling does not take them back: the result
  // is false, yet the configuration no longer counts as a first run.
  EXPECT_EQ(reread()->get_string("api.provider"), "offline");
  EXPECT_FALSE(reread()->is_first_run());
}

// The complete path with a provider that needs a key. Languages are set explicitly to "en" because
// a fresh configuration holds "ja", which makes the stored values distinguishable from untouched
// ones.
TEST_F(SetupWizardTest, FinishReturnsTrueWithTheLanguagePageValuesInTheFile) {
  EXPECT_TRUE(run_and_drive([](SetupWizard& wizard) {
    next(wizard);
    choose_provider(wizard, "openai");
    field(wizard, "api_key_input")->setText("sk-wizard");
    next(wizard);
    auto* ui_combo = control<QComboBox>(wizard.language_page(), "ui_language_combo");
    ui_combo->setCurrentIndex(ui_combo->findData("en"));
    auto* stt_combo = control<QComboBox>(wizard.language_page(), "transcription_language_combo");
    stt_combo->setCurrentIndex(stt_combo->findData("en"));
    next(wizard);
    EXPECT_EQ(wizard.currentPage(), wizard.finish_page());
    QTest::mouseClick(wizard.button(QWizard::FinishButton), Qt::LeftButton);
  }));
  // Read after the modal call has returned, when the wizard is done.
  auto stored = reread();
  EXPECT_EQ(stored->get_string("ui.language"), "en");
  EXPECT_EQ(stored->get_string("transcription.language"), "en");
  EXPECT_EQ(stored->get_string("api.provider"), "openai");
  EXPECT_EQ(stored->get_api_key("openai"), "sk-wizard");
  EXPECT_FALSE(stored->is_first_run());
}

TEST_F(SetupWizardTest, TextsFollowTheSystemLanguageNotTheStoredOne) {
  // The stored language and the system language differ on purpose, so each check shows which of
  // the two was used.
  get_config()->set("ui.language", "en");
  use_locale("ja_JP.UTF-8");
  {
    SetupWizard wizard;
    // Constructing the wizard switches the application-wide translation, not just its own texts.
    EXPECT_EQ(get_i18n()->language(), "ja");
    EXPECT_EQ(wizard.windowTitle(), table_text("ja", "wizard.title"));
    EXPECT_EQ(wizard.welcome_page()->title(), table_text("ja", "wizard.welcome.title"));
    EXPECT_EQ(wizard.api_page()->title(), table_text("ja", "wizard.api.title"));
    EXPECT_EQ(wizard.language_page()->subTitle(), table_text("ja", "wizard.language.subtitle"));
    EXPECT_EQ(wizard.finish_page()->title(), table_text("ja", "wizard.finish.title"));
    EXPECT_EQ(control<QLabel>(wizard.api_page(), "help_label")->text(), table_text("ja", "wizard.api.help.offline"));
    // Makes sure that the two tables differ in this text; otherwise the checks above could not
    // tell the languages apart.
    EXPECT_NE(wizard.windowTitle(), table_text("en", "wizard.title"));
    // The navigation buttons speak the same language as the pages that refer to them.
    EXPECT_EQ(wizard.button(QWizard::NextButton)->text(), table_text("ja", "wizard.next"));
    EXPECT_EQ(wizard.button(QWizard::BackButton)->text(), table_text("ja", "wizard.back"));
    EXPECT_EQ(wizard.button(QWizard::FinishButton)->text(), table_text("ja", "wizard.finish"));
    EXPECT_EQ(wizard.button(QWizard::CancelButton)->text(), table_text("ja", "button.cancel"));
    // The language page still preselects what is stored.
    EXPECT_EQ(control<QComboBox>(wizard.language_page(), "ui_language_combo")->currentData().toString(), "en");

    // The warnings stay in English.
    open_api_page(wizard);
    choose_provider(wizard, "openai");
    // Refused for lack of a key, which brings up the warning examined next.
    next(wizard);
    ASSERT_EQ(ModalPrompts::shown().size(), 1);
    EXPECT_EQ(ModalPrompts::shown()[0].title, "Validation Error");
    EXPECT_EQ(ModalPrompts::shown()[0].text, "Please enter an API key.");
  }
  // German can be chosen as interface language on the language page, but the wizard's own texts
  // exist for this purpose in Japanese or English only, so a German system gets English, as does
  // one without a locale.
  for (const char* other : {"de_DE.UTF-8", "C"}) {
    use_locale(other);
    SetupWizard wizard;
    EXPECT_EQ(wizard.windowTitle(), "Welcome to Voxlark") << other;
    EXPECT_EQ(wizard.api_page()->title(), "Transcription Service") << other;
  }
}

// Saves five pictures per language: the API page is taken twice, the other three pages once. Apart
// from reaching the last page, nothing about the pictures is compared.
TEST_F(SetupWizardTest, ScreenshotsOfEveryPageInEnglishAndJapanese) {
  for (const char* locale : {"en_US.UTF-8", "ja_JP.UTF-8"}) {
    use_locale(locale);
    // The first two characters are the language code: "ja_JP.UTF-8" gives "ja", and with it file
    // names such as "wizard_ja_api_openai".
    const std::string language = std::string(locale).substr(0, 2);
    SetupWizard wizard;
    wizard.resize(640, 720);
    wizard.show();
    const char* names[] = {"welcome", "api", "language", "finish"};
    for (int i = 0; i < 4; ++i) {
      if (i == 1) {
        test::save_screenshot(wizard, "wizard_" + language + "_api_offline");
        choose_provider(wizard, "openai");
        test::save_screenshot(wizard, "wizard_" + language + "_api_openai");
        // Back to the provider that needs no key; with "openai" and an empty key field, Next would
        // be refused and the remaining pictures would show the wrong page.
        choose_provider(wizard, "offline");
      } else {
        test::save_screenshot(wizard, "wizard_" + language + "_" + names[i]);
      }
      // Three clicks for four pages: the last page has no Next to press.
      if (i < 3) next(wizard);
    }
    // Confirms that the walk stayed in step with the names used for the pictures.
    EXPECT_EQ(wizard.currentPage(), wizard.finish_page());
  }
}

}  // namespace
}  // namespace voxlark

#include "test_setup_wizard.moc"
