// Pictures of the settings dialog's General, Transcription and LLM tabs and of the prompt
// editor, in English and Japanese, light and dark, for a person to look at. They are written
// to <build>/test-screenshots/.
#include <QApplication>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPalette>
#include <QPushButton>
#include <QStyle>
#include <QStyleFactory>
#include <QTabWidget>
#include <QTest>

#include <gtest/gtest.h>

#include "settings_test_support.h"
#include "support/loopback_server.h"
#include "ui/settings/llm_settings_tab.h"
#include "ui/settings/prompt_edit_dialog.h"
#include "ui/settings/settings_dialog.h"
#include "utils/i18n.h"

namespace voxlark::test {
namespace {

// The Disabled entries come last because setColor without a group writes the colour into all three
// groups; set first, the greys would be overwritten by the normal text colour.
QPalette dark_palette() {
  QPalette p;
  const QColor window(45, 45, 48), base(30, 30, 32), text(230, 230, 230), disabled(130, 130, 130);
  p.setColor(QPalette::Window, window);
  p.setColor(QPalette::WindowText, text);
  p.setColor(QPalette::Base, base);
  p.setColor(QPalette::AlternateBase, window);
  p.setColor(QPalette::ToolTipBase, base);
  p.setColor(QPalette::ToolTipText, text);
  p.setColor(QPalette::PlaceholderText, disabled);
  p.setColor(QPalette::Text, text);
  p.setColor(QPalette::Button, window);
  p.setColor(QPalette::ButtonText, text);
  p.setColor(QPalette::BrightText, Qt::red);
  p.setColor(QPalette::Highlight, QColor(10, 132, 255));
  p.setColor(QPalette::HighlightedText, Qt::white);
  p.setColor(QPalette::Disabled, QPalette::Text, disabled);
  p.setColor(QPalette::Disabled, QPalette::ButtonText, disabled);
  p.setColor(QPalette::Disabled, QPalette::WindowText, disabled);
  return p;
}

// Each run gets a language code and a flag for dark. The style and the palette belong to the whole
// application, so SetUp remembers both and TearDown puts them back for the tests that follow.
class SettingsScreenshots : public SettingsTest, public ::testing::WithParamInterface<std::tuple<const char*, bool>> {
 protected:
  void SetUp() override {
    // The name is kept rather than the pointer, because setStyle deletes the style object it
    // replaces.
    old_style_ = QApplication::style()->name();
    old_palette_ = QApplication::palette();
    QApplication::setStyle(QStyleFactory::create("Fusion"));
    const bool dark = std::get<1>(GetParam());
    // The style must already be Fusion here: the light palette is the standard palette of
    // whichever style is current.
    QApplication::setPalette(dark ? dark_palette() : QApplication::style()->standardPalette());
    init_i18n(std::get<0>(GetParam()));
  }
  void TearDown() override {
    QApplication::setStyle(QStyleFactory::create(old_style_));
    QApplication::setPalette(old_palette_);
  }
  // Keeps the pictures of the four runs apart: ("ja", true) gives "ja_dark".
  std::string suffix() const {
    return std::string(std::get<0>(GetParam())) + "_" + (std::get<1>(GetParam()) ? "dark" : "light");
  }

  QString old_style_;
  QPalette old_palette_;
};

TEST_P(SettingsScreenshots, TabsAndPromptEditor) {
  auto config = open();
  config->set("ui.language", std::get<0>(GetParam()), false);
  config->set("recording.save_recordings", true, false);
  config->set("recording.save_folder", "/home/user/recordings", false);
  SettingsDialog dialog;
  dialog.resize(700, 680);
  dialog.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog));
  // The tab at index 1 gets no picture. The names are tied to positions only, so moving a tab in
  // the dialog would put the wrong name on a picture without failing the test.
  const std::pair<int, const char*> tabs[] = {{0, "general"}, {2, "transcription"}, {3, "llm"}};
  for (const auto& [index, name] : tabs) {
    dialog.tab_widget->setCurrentIndex(index);
    keep_screenshot(dialog, std::string("settings_") + name + "_" + suffix());
  }
  // The custom rows and a failed connection test (nothing listens on the port).
  auto* llm = dialog.llm_tab;
  // Looked up by its data and not by the text shown, so the same line works in both languages.
  llm->provider_combo->setCurrentIndex(llm->provider_combo->findData("custom"));
  llm->custom_endpoint_edit->setText(QString("http://127.0.0.1:%1/v1/chat/completions").arg(unused_loopback_port()));
  llm->custom_name_edit->setText("Desk LLM");
  llm->api_key_edit->setText("sk-local");
  llm->test_button->click();
  // The result is read straight after click(), so the connection test has to finish inside it.
  // Only the mark is compared, since the words after it may differ by language.
  ASSERT_TRUE(llm->test_result_label->text().startsWith(QStringLiteral("❌ ")));
  keep_screenshot(dialog, "settings_llm_custom_" + suffix());

  // Declared after its parent dialog, so it is destroyed first and has left the parent's list of
  // children by then.
  PromptEditDialog editor(&dialog, "Make Polite", "Please rewrite the text in a polite tone.");
  editor.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&editor));
  keep_screenshot(editor, "prompt_editor_" + suffix());
}

INSTANTIATE_TEST_SUITE_P(LanguagesAndThemes, SettingsScreenshots,
                         ::testing::Combine(::testing::Values("en", "ja"), ::testing::Bool()), [](const auto& info) {
                           // GoogleTest needs unique names made of letters, digits and
                           // underscores; two languages times two themes give four, such as
                           // "en_light".
                           return std::string(std::get<0>(info.param)) + (std::get<1>(info.param) ? "_dark" : "_light");
                         });

}  // namespace
}  // namespace voxlark::test
