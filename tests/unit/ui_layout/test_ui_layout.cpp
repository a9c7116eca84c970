// Every window of the interface, in English and Japanese, dark and light, shows each of its
// texts whole (labels, buttons, check boxes, group titles, placeholders), the overlay in each
// of its states with the prompt selector shown. Screenshots of each go to
// <build>/test-screenshots/layout/ for a person to look at.
#include <QApplication>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QSpinBox>
#include <QStyle>
#include <QTabWidget>
#include <QTest>

#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <tuple>

#include <gtest/gtest.h>

#include "../wizard/wizard_test_support.h"
#include "layout_check.h"
#include "platform/fake/fake_keyboard_hook.h"
#include "support/loopback_server.h"
#include "support/test_paths.h"
#include "ui/common/modal_prompts.h"
#include "ui/common/qt_translation.h"
#include "ui/overlay/recording_overlay.h"
#include "ui/settings/api_settings_tab.h"
#include "ui/settings/dictionary_dialog.h"
#include "ui/settings/hotkey_record_dialog.h"
#include "ui/settings/llm_settings_tab.h"
#include "ui/settings/offline_download_dialog.h"
#include "ui/settings/prompt_edit_dialog.h"
#include "ui/settings/settings_dialog.h"
#include "ui/setup_wizard/api_config_page.h"
#include "ui/setup_wizard/setup_wizard.h"
#include "ui/setup_wizard/wizard_pages.h"
#include "utils/config_manager.h"
#include "utils/dictionary.h"
#include "utils/i18n.h"
#include "utils/llm_providers.h"
#include "utils/providers.h"

namespace voxlark {
namespace {
using test::clipped_texts;
using test::describe;
using ui::ModalPrompts;

// Builds the program's windows and overlay for one language and theme, measures whether their
// texts fit, and saves a picture of each state. SetUp puts the theme, locale, configured language,
// texts and Qt translation in place before a test creates a window, because those settings are
// process-wide. A test then brings a window into some state and hands it to expect_whole, which
// lays it out, checks it and files the screenshot under the state's name plus language and theme.
// OverlayLayout adds checks on shortened labels, their tooltips and the painted selector. The
// suites at the end run each test in all four combinations.
class LayoutTest : public test::DataFolderTest, public ::testing::WithParamInterface<std::tuple<const char*, bool>> {
 protected:
  // The style and palette are read before use_desktop_theme replaces them, or TearDown would
  // restore the test theme. The language goes to three places: the config, the program's own texts
  // and Qt's button texts.
  void SetUp() override {
    DataFolderTest::SetUp();
    old_style_ = QApplication::style()->name();
    old_palette_ = QApplication::palette();
    test::use_desktop_theme(dark());
    locale_.emplace("LC_ALL", language() == "ja" ? "ja_JP.UTF-8" : "en_US.UTF-8");
    get_config()->set("ui.language", language());
    init_i18n(language());
    ui::install_qt_translation(language());
  }
  // Style, palette and translator belong to the application object, so they would leak into the
  // next test. The base class goes last, mirroring SetUp, where it goes first.
  void TearDown() override {
    ui::install_qt_translation("en");
    QApplication::setStyle(old_style_);
    QApplication::setPalette(old_palette_);
    DataFolderTest::TearDown();
  }

  // The parameter is a (language, dark) pair: ("ja", true) gives language() "ja", theme() "dark"
  // and suffix() "ja_dark".
  std::string language() const { return std::get<0>(GetParam()); }
  bool dark() const { return std::get<1>(GetParam()); }
  std::string theme() const { return dark() ? "dark" : "light"; }
  std::string suffix() const { return language() + "_" + theme(); }

  // Fails for every text of `window` that does not fit, and keeps a picture of it.
  void expect_whole(QWidget& window, const std::string& name) {
    // Pending layout and resize events must run first, since the check measures the widgets as
    // they are currently laid out.
    QApplication::processEvents();
    const auto clipped = clipped_texts(&window);
    // A non-fatal check, so the screenshot below is written for a failing window too, where it is
    // needed most.
    EXPECT_TRUE(clipped.empty()) << name << " (" << suffix() << "):" << describe(clipped);
    test::write_screenshot(window, name + "_" + suffix());
  }

  // The fatal assertion needs a void function and leaves only this helper; the calling test
  // carries on after a failure here.
  static void show(QWidget& window) {
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
  }

  // Both addresses point at loopback ports with no listener, so a started download fails without
  // leaving the machine. The system family is fixed so that the result does not vary with the
  // host.
  OfflineWhisperOptions offline_options() const {
    OfflineWhisperOptions options;
    options.os_family = platform::OsFamily::Linux;
    options.search_path = false;
    options.binary_url = "http://127.0.0.1:" + std::to_string(test::unused_loopback_port()) + "/engine.zip";
    options.model_base_url = "http://127.0.0.1:" + std::to_string(test::unused_loopback_port()) + "/models/";
    return options;
  }

  // The name is kept rather than the pointer, because QApplication::setStyle deletes the style it
  // replaces.
  QString old_style_;
  QPalette old_palette_;
  // Optional because its value depends on the test parameter and is set in SetUp. It lives until
  // the fixture is destroyed, which is after TearDown.
  std::optional<test::ScopedEnv> locale_;
};

// Goes through the tabs first, then returns to the API tab for each provider and to the LLM tab
// for the custom one, since a provider choice can change what a tab has to fit.
TEST_P(LayoutTest, SettingsDialogEveryTabAndProvider) {
  // Set before the dialog is created, so the value is in place when the dialog takes its settings
  // from the config.
  get_config()->set("recording.save_recordings", true);
  SettingsDialog dialog;
  show(dialog);
  // These names follow the tab order and become part of the picture names. The loop below takes
  // its bound from the widget, so a new tab needs a name here as well.
  const char* tabs[] = {"general", "api", "transcription", "llm", "hotkey"};
  for (int i = 0; i < dialog.tab_widget->count(); ++i) {
    dialog.tab_widget->setCurrentIndex(i);
    expect_whole(dialog, std::string("settings_") + tabs[i]);
  }

  // Index 1 is the "api" entry of the list above; index 3 further down is "llm".
  dialog.tab_widget->setCurrentIndex(1);
  // Must precede the provider loop, so that choosing the offline provider works with the local
  // addresses and not the real download sources.
  dialog.api_tab->set_offline_options(offline_options());
  for (const ProviderInfo& provider : API_PROVIDERS()) {
    // Queued before the index changes, because the question would come up inside setCurrentIndex.
    // It is queued for every provider, whether or not that one asks.
    ModalPrompts::set_next_answer(QMessageBox::No);  // the offline download question
    auto* combo = dialog.api_tab->provider_combo;
    combo->setCurrentIndex(combo->findData(QString::fromStdString(provider.key)));
    expect_whole(dialog, "settings_api_" + provider.key);
  }
  // Drops an answer that no provider used, so it cannot reply to a later question.
  ModalPrompts::clear();

  dialog.tab_widget->setCurrentIndex(3);
  auto* llm = dialog.llm_tab;
  llm->provider_combo->setCurrentIndex(llm->provider_combo->findData("custom"));
  expect_whole(dialog, "settings_llm_custom");
}

// Shows each small dialog both empty or waiting and filled or failed, as the two states have
// different texts to fit.
TEST_P(LayoutTest, SmallerDialogs) {
  PromptEditDialog add_prompt;
  show(add_prompt);
  expect_whole(add_prompt, "prompt_editor_empty");
  PromptEditDialog edit_prompt(nullptr, "Make Polite", "Please rewrite the text in a polite tone.");
  show(edit_prompt);
  expect_whole(edit_prompt, "prompt_editor");

  // The test keeps its own share of the hook, so it can send keys to the dialog that listens on
  // it.
  auto hook = std::make_shared<platform::FakeKeyboardHook>();
  HotkeyRecordDialog capture(nullptr, {}, {}, hook);
  show(capture);
  expect_whole(capture, "hotkey_capture_empty");
  // Three presses without a release: the combination is still held when the picture is taken, so
  // the dialog has a long name to show.
  hook->send("left ctrl", true);
  hook->send("left shift", true);
  hook->send("page down", true);
  QApplication::processEvents();
  expect_whole(capture, "hotkey_capture");
  // Ends the capture before the other dialogs open.
  capture.reject();

  // Stored before the dialog is built, so the table has rows from the start: one with a Japanese
  // pronunciation, one without.
  get_dictionary()->add("Voxlark", DictionaryCategory::NAMES, "ボックスラーク");
  get_dictionary()->add("whisper.cpp", DictionaryCategory::TECHNICAL);
  DictionaryDialog dictionary;
  show(dictionary);
  expect_whole(dictionary, "dictionary");

  // The download is never started here, which keeps the dialog in its first state for the picture.
  OfflineDownloadDialog preparing("base", nullptr, offline_options());
  show(preparing);
  expect_whole(preparing, "offline_download_preparing");
  OfflineDownloadDialog failing("small", nullptr, offline_options());
  // Started against ports where nothing listens, so it is bound to fail.
  failing.start_download();
  show(failing);
  // The close button becoming visible marks the end of the attempt. qWaitFor keeps the event loop
  // running and returns as soon as the condition holds; 60000 ms is only the upper limit.
  ASSERT_TRUE(QTest::qWaitFor([&] { return failing.close_button->isVisible(); }, 60000));
  expect_whole(failing, "offline_download_failed");
}

// Walks the wizard with real clicks on Next, trying every provider on the API page on the way.
TEST_P(LayoutTest, WizardEveryPageAndProvider) {
  SetupWizard wizard;
  show(wizard);
  expect_whole(wizard, "wizard_welcome");
  QTest::mouseClick(wizard.button(QWizard::NextButton), Qt::LeftButton);
  auto* providers = wizard.api_page()->findChild<QComboBox*>("provider_combo");
  for (const ProviderInfo& provider : API_PROVIDERS()) {
    providers->setCurrentIndex(providers->findData(QString::fromStdString(provider.key)));
    expect_whole(wizard, "wizard_api_" + provider.key);
  }
  // The loop ends on whichever provider is last in the list, so the local one is chosen again
  // before its host and port are filled in.
  providers->setCurrentIndex(providers->findData("local"));
  wizard.api_page()->findChild<QLineEdit*>("local_host_input")->setText("127.0.0.1");
  wizard.api_page()->findChild<QSpinBox*>("local_port_spin")->setValue(test::unused_loopback_port());
  wizard.api_page()->findChild<QPushButton*>("test_button")->click();  // fails: nothing listens
  expect_whole(wizard, "wizard_api_tested");
  // Next works although the connection test failed: the assertion below expects the language page.
  QTest::mouseClick(wizard.button(QWizard::NextButton), Qt::LeftButton);
  // Stops the test if the wizard stayed behind, so no picture is filed under the wrong page's
  // name. The cast gives both sides of the comparison the same pointer type.
  ASSERT_EQ(wizard.currentPage(), static_cast<QWizardPage*>(wizard.language_page()));
  expect_whole(wizard, "wizard_language");
  QTest::mouseClick(wizard.button(QWizard::NextButton), Qt::LeftButton);
  ASSERT_EQ(wizard.currentPage(), static_cast<QWizardPage*>(wizard.finish_page()));
  expect_whole(wizard, "wizard_finish");
}

// The title and message come from the program's own texts, the button texts from Qt's translation;
// both must be in the chosen language.
TEST_P(LayoutTest, QuestionBoxesSpeakTheInterfaceLanguage) {
  QMessageBox question(QMessageBox::Question, t("settings.offline.download_title"),
                       t("settings.offline.download_prompt", QString(), {{"items", "whisper.cpp, base model (~142MB)"}}),
                       QMessageBox::Yes | QMessageBox::No);
  show(question);
  expect_whole(question, "question_download");
  const QString yes = question.button(QMessageBox::Yes)->text();
  const QString no = question.button(QMessageBox::No)->text();
  if (language() == "ja") {
    // Tested with contains, since a translated button may carry an appended mnemonic such as
    // "(&Y)".
    EXPECT_TRUE(yes.contains(QStringLiteral("はい"))) << yes.toStdString();
    EXPECT_TRUE(no.contains(QStringLiteral("いいえ"))) << no.toStdString();
  } else {
    EXPECT_EQ(yes, "&Yes");
    EXPECT_EQ(no, "&No");
  }
  QMessageBox error(QMessageBox::Critical, t("message.error"),
                    t("settings.save_failed", QString(), {{"file", "/home/user/.config/Voxlark/config.json"}}),
                    QMessageBox::Ok);
  show(error);
  expect_whole(error, "error_save_failed");
  EXPECT_EQ(error.button(QMessageBox::Ok)->text().contains(QStringLiteral("OK")), true);
}

// Tests of the recording overlay, where the hint, the prompt selector and the provider name share
// limited width. It inherits the language and theme setup.
class OverlayLayout : public LayoutTest {
 protected:
  // Returns an idle overlay that has not been shown. with_selector reaches it through
  // set_llm_enabled, which decides whether the prompt selector takes up room.
  std::unique_ptr<RecordingOverlay> open_overlay(bool with_selector, const QString& provider) {
    auto overlay = std::make_unique<RecordingOverlay>(0.95, theme());
    overlay->set_hotkey("ctrl+space");
    overlay->set_prompts(get_default_prompts(language()));
    overlay->set_llm_enabled(with_selector);
    overlay->set_provider(provider);
    return overlay;
  }

  // The overlay's texts are whole, and so is its hint (which may shorten only when nothing
  // else can give way).
  void expect_overlay_whole(RecordingOverlay& overlay, const std::string& name) {
    // Lays the overlay out at once instead of with a later event, so the elision checks below see
    // the final widths.
    overlay.layout()->activate();
    expect_whole(overlay, "overlay_" + name);
    EXPECT_FALSE(overlay.hint_label->is_elided()) << name << ": hint \"" << overlay.hint_label->text().toStdString()
                                                  << "\" is cut to " << overlay.hint_label->shown_text().toStdString();
    // A tooltip appears only on a shortened label: a whole hint has none, while a shortened
    // provider name must offer its full text.
    EXPECT_TRUE(overlay.hint_label->toolTip().isEmpty()) << name;
    if (overlay.provider_label->is_elided()) {
      EXPECT_EQ(overlay.provider_label->toolTip(), overlay.provider_label->text()) << name;
    }
  }
};

// Takes one overlay per provider through its states in the order of use, since the provider's name
// competes with each state's texts for width.
TEST_P(OverlayLayout, EveryStateWithTheSelectorShown) {
  for (const ProviderInfo& provider : API_PROVIDERS()) {
    const QString name = QString::fromStdString(provider.name);
    // A new overlay for each provider, so no state or text is carried over from the previous one.
    auto overlay = open_overlay(true, name);
    const std::string key = provider.key;
    expect_overlay_whole(*overlay, "idle_" + key);
    overlay->set_hotkey_status(false);
    expect_overlay_whole(*overlay, "inactive_" + key);
    overlay->set_hotkey_status(true);
    overlay->start_recording();
    // A fixed time, so the picture does not depend on how long the test has been running.
    overlay->timer_label->setText("0:07");
    expect_overlay_whole(*overlay, "recording_" + key);
    overlay->finish_recording();
    overlay->show_processing(name);
    expect_overlay_whole(*overlay, "processing_" + key);
    overlay->show_llm_processing("gpt-4o-mini");
    expect_overlay_whole(*overlay, "formatting_" + key);
    overlay->show_error(t("settings.llm.formatting_failed"));
    expect_overlay_whole(*overlay, "formatting_failed_" + key);
    overlay->show_success();
    expect_overlay_whole(*overlay, "done_" + key);
    // Back to idle, so that the cancelled state is reached from a fresh recording and not from the
    // finished one.
    overlay->set_state(RecordingOverlay::STATE_IDLE);
    overlay->start_recording();
    overlay->cancel_recording();
    expect_overlay_whole(*overlay, "cancelled_" + key);
    overlay->set_state(RecordingOverlay::STATE_PROCESSING);
    overlay->show_error("Timeout");
    expect_overlay_whole(*overlay, "timeout_" + key);
  }
}

// Pins the order in which texts lose room: first the provider name is shortened, then it vanishes
// and the hint is shortened.
TEST_P(OverlayLayout, ProviderGivesWayFirstThenTheHint) {
  auto overlay = open_overlay(true, "Custom (OpenAI Compatible)");
  overlay->layout()->activate();
  // The hint is whole; the provider name is shortened, with the full name as its tooltip.
  EXPECT_FALSE(overlay->hint_label->is_elided());
  ASSERT_TRUE(overlay->provider_label->is_elided());
  EXPECT_EQ(overlay->provider_label->toolTip(), "Custom (OpenAI Compatible)");
  EXPECT_TRUE(overlay->provider_label->shown_text().endsWith(QStringLiteral("…")));
  // Hint, selector and provider stand from left to right. QRect::right() is left + width - 1, so a
  // hint at 10 that is 100 wide ends at 109, and a selector starting at 110 passes.
  EXPECT_LE(overlay->hint_label->geometry().right(), overlay->prompt_combo->geometry().left());
  EXPECT_LE(overlay->prompt_combo->geometry().right(), overlay->provider_label->geometry().left());
  expect_whole(*overlay, "overlay_provider_gives_way");

  // A hotkey so long that its hint cannot fit even alone beside the selector: now the hint
  // is shortened too, with its full text in the tooltip.
  overlay->start_recording();
  // Set while recording, when the hint names two actions, finish and cancel, and is therefore at
  // its longest.
  overlay->set_hotkey("ctrl+shift+alt+page down");
  overlay->layout()->activate();
  const QString full = language() == "ja" ? QStringLiteral("CTRL+SHIFT+ALT+PAGE DOWNで終了 | ESCでキャンセル")
                                          : QStringLiteral("CTRL+SHIFT+ALT+PAGE DOWN to finish | ESC to cancel");
  EXPECT_EQ(overlay->hint_label->text(), full);
  ASSERT_TRUE(overlay->hint_label->is_elided());
  EXPECT_EQ(overlay->hint_label->toolTip(), full);
  EXPECT_TRUE(overlay->hint_label->shown_text().endsWith(QStringLiteral("…")));
  // The provider label has folded away to make room.
  EXPECT_EQ(overlay->provider_label->width(), 0);
  // Written directly and not through expect_whole, because the hint is meant to be cut here.
  test::write_screenshot(*overlay, "overlay_hint_gives_way_" + suffix());

  // Without the selector, there is room for everything again.
  overlay->set_hotkey("ctrl+space");
  // The overlay is still recording, so the two-part hint has to fit together with the provider
  // name once the selector is gone.
  overlay->set_llm_enabled(false);
  overlay->set_provider("Offline (whisper.cpp)");
  overlay->layout()->activate();
  EXPECT_FALSE(overlay->hint_label->is_elided());
  EXPECT_FALSE(overlay->provider_label->is_elided());
  EXPECT_TRUE(overlay->provider_label->toolTip().isEmpty());
  expect_whole(*overlay, "overlay_without_selector");
}

// Reads single pixels of the rendered overlay, as neither the contrast nor the shape of the arrow
// can be seen from widget properties.
TEST_P(OverlayLayout, SelectorStandsOutFromThePanelWithAPaintedArrow) {
  auto overlay = open_overlay(true, "Offline (whisper.cpp)");
  overlay->layout()->activate();
  QApplication::processEvents();
  // grab() renders the widget without it being on screen. Widget positions are used as pixel
  // positions below, which holds at a device pixel ratio of 1.
  const QImage picture = overlay->grab().toImage();
  const QRect box = overlay->prompt_combo->geometry();
  const auto grey = [&](QPoint at) { return qGray(picture.pixel(at)); };
  // A point of the selector's background (right of its text, left of the arrow), and the panel
  // just above the selector.
  const int inside = grey(QPoint(box.right() - 30, box.center().y()));
  const int panel = grey(QPoint(box.right() - 30, box.top() - 3));
  // Signed so that the right direction is positive: 50 on a panel of 40 in dark and 230 on 240 in
  // light both give 10. Contrast the wrong way round is negative and fails the lower bound.
  const int step = dark() ? inside - panel : panel - inside;  // lighter on dark, darker on light
  EXPECT_GE(step, 4) << "selector " << inside << " on panel " << panel;
  EXPECT_LE(step, 40) << "selector " << inside << " on panel " << panel;
  // The arrow: a triangle, wider at the top than at its point, in the tertiary text colour.
  const QPolygonF arrow = overlay->prompt_combo->arrow_triangle().translated(box.topLeft());
  // The triangle is given in the selector's coordinates; translated() has moved it into the
  // overlay's, which the picture uses.
  const QRectF bounds = arrow.boundingRect();
  EXPECT_DOUBLE_EQ(bounds.width(), PromptSelector::ARROW_WIDTH);
  EXPECT_DOUBLE_EQ(bounds.height(), PromptSelector::ARROW_HEIGHT);
  // The centre just below the top edge lies within a triangle that points down, so it must differ
  // from the background. The lower left corner of the bounds lies outside it and must match the
  // background; a filled bar would colour both points.
  const int top_row = grey(QPoint(int(bounds.center().x()), int(bounds.top()) + 1));
  const int off_point = grey(QPoint(int(bounds.left()) + 1, int(bounds.bottom()) - 1));
  EXPECT_GE(std::abs(top_row - inside), 20) << "no arrow drawn";
  EXPECT_LE(std::abs(off_point - inside), 12) << "the arrow is a bar, not a triangle";
  test::write_screenshot(*overlay, "overlay_selector_" + suffix());
}

// Two languages times two themes: every parameterised test runs four times.
const auto LANGUAGES_AND_THEMES = ::testing::Combine(::testing::Values("en", "ja"), ::testing::Bool());
// Gives readable test names such as "ja_dark". GoogleTest accepts only letters, digits and
// underscores here, and each name must be unique.
std::string param_name(const ::testing::TestParamInfo<std::tuple<const char*, bool>>& info) {
  return std::string(std::get<0>(info.param)) + (std::get<1>(info.param) ? "_dark" : "_light");
}
INSTANTIATE_TEST_SUITE_P(LanguagesAndThemes, LayoutTest, LANGUAGES_AND_THEMES, param_name);
// A derived fixture needs its own instantiation. It runs only the OverlayLayout tests, not those
// of LayoutTest again.
INSTANTIATE_TEST_SUITE_P(LanguagesAndThemes, OverlayLayout, LANGUAGES_AND_THEMES, param_name);

}  // namespace
}  // namespace voxlark
