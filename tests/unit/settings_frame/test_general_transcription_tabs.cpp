// The General and Transcription tabs, driven through their controls over a real store.
#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QSpinBox>
#include <QTest>

#include <gtest/gtest.h>

#include "base/json.h"
#include "settings_test_support.h"
#include "ui/common/modal_prompts.h"
#include "ui/settings/general_settings_tab.h"
#include "ui/settings/transcription_settings_tab.h"

namespace voxlark::test {
namespace {

using ui::ModalPrompts;

// The two empty fixtures only give each tab its own suite name for output and filters; all set-up
// comes from SettingsTest.
class GeneralTabTest : public SettingsTest {};
class TranscriptionTabTest : public SettingsTest {};

// The keys the General tab writes on saving. The saving test sets each of them to null first and
// looks each one up in its table of expected values, so a key added here needs an entry there as
// well.
const char* const GENERAL_KEYS[] = {"ui.language",
                                    "ui.theme",
                                    "behavior.start_minimized",
                                    "behavior.start_with_windows",
                                    "behavior.show_notification",
                                    "behavior.auto_insert",
                                    "behavior.copy_to_clipboard",
                                    "behavior.play_sound",
                                    "behavior.add_trailing_space"};
// The keys the Transcription tab writes. SavingWritesAllSixKeysAsEntered nulls them through this
// list but checks them one by one, so a new key also needs its own expectation there.
const char* const TRANSCRIPTION_KEYS[] = {"transcription.language",    "transcription.prompt",
                                          "recording.max_seconds",     "recording.sample_rate",
                                          "recording.save_recordings", "recording.save_folder"};

TEST_F(GeneralTabTest, OffersLanguagesAndThemesInOrderWithTheirStoredValues) {
  // No store is opened and nothing is loaded: the entries have to be there as soon as the tab is
  // constructed.
  GeneralSettingsTab tab;
  const std::vector<std::pair<QString, QString>> languages = {{"English", "en"}, {"日本語", "ja"},  {"中文", "zh"},
                                                              {"한국어", "ko"},  {"Español", "es"}, {"Français", "fr"},
                                                              {"Deutsch", "de"}};
  // ASSERT rather than EXPECT, because the loop below indexes `languages` by the combo's own count
  // and would run past its end if the combo had more entries.
  ASSERT_EQ(tab.ui_lang_combo->count(), static_cast<int>(languages.size()));
  for (int i = 0; i < tab.ui_lang_combo->count(); ++i) {
    EXPECT_EQ(tab.ui_lang_combo->itemText(i), languages[i].first);
    // The item data is the code that goes into the store, while the text is only for show; each
    // language is listed under its own name whatever the interface language is.
    EXPECT_EQ(tab.ui_lang_combo->itemData(i).toString(), languages[i].second);
  }
  const QStringList themes = {"system", "light", "dark"};
  const QStringList theme_texts = {"System", "Light", "Dark"};
  ASSERT_EQ(tab.theme_combo->count(), 3);
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(tab.theme_combo->itemData(i).toString(), themes[i]);
    EXPECT_EQ(tab.theme_combo->itemText(i), theme_texts[i]);
  }
  EXPECT_EQ(tab.start_minimized_check->text(), "Start minimized");
  EXPECT_EQ(tab.play_sound_check->text(), "Play sound effects");
  EXPECT_EQ(tab.add_trailing_space_check->text(), "Add a space after each dictation");
  // The session start is named as the system names it.
#ifdef _WIN32
  EXPECT_EQ(tab.start_with_windows_check->text(), "Start with Windows");
#else
  EXPECT_EQ(tab.start_with_windows_check->text(), "Start at login");
#endif
}

TEST_F(GeneralTabTest, LoadsStoredValuesAndFallsBackForAbsentKeys) {
  // The store's defaults lack behavior.play_sound: the tab shows it ticked.
  auto config = open();
  GeneralSettingsTab tab;
  tab.load_settings(*config);
  // "ja" is the store's default and not the combo's first entry, which is "en", so this also shows
  // that loading really moved the selection.
  EXPECT_EQ(tab.ui_lang_combo->currentData().toString(), "ja");
  EXPECT_EQ(tab.theme_combo->currentData().toString(), "system");
  EXPECT_TRUE(tab.play_sound_check->isChecked());
  // These come from the store's own defaults, which differ from the tab's fallbacks.
  EXPECT_FALSE(tab.copy_clipboard_check->isChecked());
  EXPECT_TRUE(tab.start_minimized_check->isChecked());
  EXPECT_TRUE(tab.start_with_windows_check->isChecked());
  EXPECT_TRUE(tab.auto_insert_check->isChecked());
  EXPECT_TRUE(tab.show_notifications_check->isChecked());
  EXPECT_FALSE(tab.add_trailing_space_check->isChecked()) << "the text is delivered unchanged by default";

  // The last argument, false, keeps the change in memory, so config.json is not touched. The
  // values differ from those loaded above, so a second load that did nothing would fail the checks
  // below.
  config->set("ui.language", "fr", false);
  config->set("ui.theme", "dark", false);
  config->set("behavior.play_sound", false, false);
  config->set("behavior.show_notification", false, false);
  config->set("behavior.copy_to_clipboard", true, false);
  tab.load_settings(*config);
  EXPECT_EQ(tab.ui_lang_combo->currentText(), "Français");
  EXPECT_EQ(tab.theme_combo->currentData().toString(), "dark");
  EXPECT_FALSE(tab.play_sound_check->isChecked());
  EXPECT_FALSE(tab.show_notifications_check->isChecked());
  EXPECT_TRUE(tab.copy_clipboard_check->isChecked());
}

// Each combo is first moved off its default with a known value; only then does an unknown one show
// that the entry is kept and not reset to the first or the default one.
TEST_F(GeneralTabTest, UnknownLanguageOrThemeKeepsTheCurrentEntryAndSavesIt) {
  auto config = open();
  GeneralSettingsTab tab;
  config->set("ui.language", "ko", false);
  config->set("ui.theme", "light", false);
  tab.load_settings(*config);
  config->set("ui.language", "xx", false);
  config->set("ui.theme", "purple", false);
  tab.load_settings(*config);
  EXPECT_EQ(tab.ui_lang_combo->currentData().toString(), "ko");
  EXPECT_EQ(tab.theme_combo->currentData().toString(), "light");
  // Saving writes what the combos show, so the unknown "xx" and "purple" in the store are replaced
  // by "ko" and "light".
  tab.save_settings(*config);
  EXPECT_EQ(config->get("ui.language"), "ko");
  EXPECT_EQ(config->get("ui.theme"), "light");
}

TEST_F(GeneralTabTest, SavingWritesAllNineKeysIntoMemoryOnly) {
  auto config = open();
  const std::string file_before = slurp(file());
  GeneralSettingsTab tab;
  tab.load_settings(*config);
  // Nulled after loading, so that the tab still holds the real values. A key that save_settings()
  // skipped would stay null and fail the comparison below.
  for (const char* key : GENERAL_KEYS) config->set(key, nullptr, false);

  tab.ui_lang_combo->setCurrentIndex(tab.ui_lang_combo->findData("en"));
  tab.theme_combo->setCurrentIndex(tab.theme_combo->findData("light"));
  // Both boxes were ticked by the load, so one click each turns them off: the expected table has
  // false for these two, and the loaded values for the other boxes.
  tab.start_with_windows_check->click();
  tab.play_sound_check->click();
  tab.save_settings(*config);

  const Json expected = {{"ui.language", "en"},
                         {"ui.theme", "light"},
                         {"behavior.start_minimized", true},
                         {"behavior.start_with_windows", false},
                         {"behavior.show_notification", true},
                         {"behavior.auto_insert", true},
                         {"behavior.copy_to_clipboard", false},
                         {"behavior.play_sound", false},
                         {"behavior.add_trailing_space", false}};
  for (const char* key : GENERAL_KEYS) EXPECT_EQ(config->get(key), expected[key]) << key;
  // Saving the tab changes the store only; the file keeps its bytes until something calls save()
  // on the store.
  EXPECT_EQ(slurp(file()), file_before);
}

TEST_F(TranscriptionTabTest, OffersRecognitionLanguagesAsNameAndCode) {
  TranscriptionSettingsTab tab;
  ASSERT_GT(tab.language_combo->count(), 3);
  EXPECT_EQ(tab.language_combo->itemText(0), "Auto Detect (auto)");
  EXPECT_EQ(tab.language_combo->itemData(0).toString(), "auto");
  // findData() gives -1 for a code that is not listed, so the index is checked before it is used.
  const int ja = tab.language_combo->findData("ja");
  ASSERT_GE(ja, 0);
  EXPECT_EQ(tab.language_combo->itemText(ja), "Japanese (ja)");
  EXPECT_EQ(tab.max_duration_spin->suffix(), " seconds");
  EXPECT_EQ(tab.max_duration_spin->minimum(), 10);
  EXPECT_EQ(tab.max_duration_spin->maximum(), 600);
  const QStringList rates = {"16000 Hz", "22050 Hz", "44100 Hz", "48000 Hz"};
  ASSERT_EQ(tab.sample_rate_combo->count(), 4);
  for (int i = 0; i < 4; ++i) EXPECT_EQ(tab.sample_rate_combo->itemText(i), rates[i]);
  EXPECT_EQ(tab.save_folder_edit->placeholderText(), "Select Folder");
  EXPECT_LE(tab.prompt_edit->maximumHeight(), 100);
}

TEST_F(TranscriptionTabTest, MaximumDurationIsClampedToTheSpinBoxRange) {
  // `stored` is what the configuration holds; `shown` is what the spin box must display and then
  // write back.
  struct Case {
    Json stored;
    int shown;
  };
  // Below the range goes to 10 (5 and -3), above it to 600 (1000), and the limits themselves pass
  // unchanged. A number with a fraction part of zero, 120.0, is taken as 120. Text and null are
  // not numbers and give the fallback of 300.
  const std::vector<Case> cases = {{5, 10},  {1000, 600},  {10, 10},      {600, 600},    {45, 45},
                                   {-3, 10}, {120.0, 120}, {"long", 300}, {nullptr, 300}};
  auto config = open();
  for (const auto& c : cases) {
    // A new tab for each case, so that a value left from the case before cannot pass for the
    // result of this load.
    TranscriptionSettingsTab tab;
    config->set("recording.max_seconds", c.stored, false);
    tab.load_settings(*config);
    EXPECT_EQ(tab.max_duration_spin->value(), c.shown) << c.stored.dump();
    tab.save_settings(*config);
    // The corrected value is what gets saved: a stored 1000 becomes 600 in the configuration, and
    // "long" becomes 300.
    EXPECT_EQ(config->get("recording.max_seconds"), c.shown) << c.stored.dump();
  }
}

TEST_F(TranscriptionTabTest, UnlistedSampleRateKeepsTheCurrentEntry) {
  auto config = open();
  {
    // In a fresh tab the current entry is the first one, so the unlisted 12345 ends up shown and
    // saved as 16000.
    TranscriptionSettingsTab fresh;
    config->set("recording.sample_rate", 12345, false);
    fresh.load_settings(*config);
    EXPECT_EQ(fresh.sample_rate_combo->currentText(), "16000 Hz");
    fresh.save_settings(*config);
    EXPECT_EQ(config->get("recording.sample_rate"), 16000);
  }
  // The same rule with another current entry: after 44100 has been loaded, the unlisted 8000
  // leaves it in place. This tells "keep the current entry" apart from "fall back to the first".
  TranscriptionSettingsTab tab;
  config->set("recording.sample_rate", 44100, false);
  tab.load_settings(*config);
  EXPECT_EQ(tab.sample_rate_combo->currentText(), "44100 Hz");
  config->set("recording.sample_rate", 8000, false);
  tab.load_settings(*config);
  EXPECT_EQ(tab.sample_rate_combo->currentText(), "44100 Hz");
  tab.save_settings(*config);
  EXPECT_EQ(config->get("recording.sample_rate"), 44100);
}

TEST_F(TranscriptionTabTest, FolderRowIsUsableExactlyWhileRecordingsAreKept) {
  auto config = open();
  TranscriptionSettingsTab tab;
  // Loading "false" into a box that is already unticked emits no toggle: still disabled.
  tab.load_settings(*config);
  EXPECT_FALSE(tab.save_recordings_check->isChecked());
  EXPECT_FALSE(tab.save_folder_edit->isEnabled());
  EXPECT_FALSE(tab.browse_button->isEnabled());

  // A click goes through the toggle signal, as a user's does, and must switch the edit field and
  // the button together in both directions.
  tab.save_recordings_check->click();
  EXPECT_TRUE(tab.save_folder_edit->isEnabled());
  EXPECT_TRUE(tab.browse_button->isEnabled());
  tab.save_recordings_check->click();
  EXPECT_FALSE(tab.save_folder_edit->isEnabled());

  // The box is unticked after the second click, so loading true has to bring the row back without
  // a click.
  config->set("recording.save_recordings", true, false);
  tab.load_settings(*config);
  EXPECT_TRUE(tab.save_folder_edit->isEnabled());
  EXPECT_TRUE(tab.browse_button->isEnabled());
}

TEST_F(TranscriptionTabTest, BrowseTakesTheChosenFolderAndIgnoresACancel) {
  auto config = open();
  config->set("recording.save_recordings", true, false);
  config->set("recording.save_folder", "/old/place", false);
  TranscriptionSettingsTab tab;
  tab.load_settings(*config);

  // An empty path stands for a cancelled folder dialog. The queued answer must be set before the
  // click, because the click asks for the folder at once.
  ModalPrompts::set_next_file("");
  tab.browse_button->click();
  EXPECT_EQ(tab.save_folder_edit->text(), "/old/place");

  // Spaces, an umlaut and Japanese characters check that the path survives the way from the dialog
  // through the edit field into the UTF-8 string in the store. The folder need not exist, since
  // the prompt only hands back the text.
  const QString chosen = QString::fromStdString((dir_ / "Aufnahmen ünd 録音").string());
  ModalPrompts::set_next_file(chosen);
  tab.browse_button->click();
  EXPECT_EQ(tab.save_folder_edit->text(), chosen);
  tab.save_settings(*config);
  EXPECT_EQ(config->get("recording.save_folder"), chosen.toStdString());
}

TEST_F(TranscriptionTabTest, SavingWritesAllSixKeysAsEntered) {
  auto config = open();
  TranscriptionSettingsTab tab;
  tab.load_settings(*config);
  // As in the General tab's saving test, nulling after the load exposes a key that saving leaves
  // out.
  for (const char* key : TRANSCRIPTION_KEYS) config->set(key, nullptr, false);

  tab.language_combo->setCurrentIndex(tab.language_combo->findData("auto"));
  tab.prompt_edit->setFocus();
  QTest::keyClicks(tab.prompt_edit, "Voxlark, PortAudio");
  // Return has to put a line break into the prompt and not be taken for anything else, which is
  // why the saved text contains "\n" between the two parts.
  QTest::keyClick(tab.prompt_edit, Qt::Key_Return);
  QTest::keyClicks(tab.prompt_edit, "second line");
  tab.max_duration_spin->setValue(90);
  // Index 3 is the last of the four rates, so 48000 is expected below, saved as a number without
  // the " Hz" of the text.
  tab.sample_rate_combo->setCurrentIndex(3);
  // Ticked with an empty folder: accepted as it is (the controller skips copying then).
  tab.save_recordings_check->click();
  tab.save_settings(*config);

  EXPECT_EQ(config->get("transcription.language"), "auto");
  EXPECT_EQ(config->get("transcription.prompt"), "Voxlark, PortAudio\nsecond line");
  EXPECT_EQ(config->get("recording.max_seconds"), 90);
  EXPECT_EQ(config->get("recording.sample_rate"), 48000);
  EXPECT_EQ(config->get("recording.save_recordings"), true);
  EXPECT_EQ(config->get("recording.save_folder"), "");
}

TEST_F(TranscriptionTabTest, UnknownRecognitionLanguageKeepsTheCurrentEntry) {
  auto config = open();
  TranscriptionSettingsTab tab;
  config->set("transcription.language", "de", false);
  tab.load_settings(*config);
  EXPECT_EQ(tab.language_combo->currentText(), "German (de)");
  // "tlh" is not among the entries, so the combo stays on German, the entry chosen by the load
  // before it.
  config->set("transcription.language", "tlh", false);
  tab.load_settings(*config);
  EXPECT_EQ(tab.language_combo->currentData().toString(), "de");
}

}  // namespace
}  // namespace voxlark::test
