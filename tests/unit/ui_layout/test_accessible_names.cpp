// Screen readers name every control that shows only a sign: each push or tool button of the
// settings dialog, the dictionary dialog and the overlay whose face has no word carries an
// accessible name, as do the overlay's prompt selector and buttons, in the interface language.
#include <QAbstractButton>
#include <QApplication>
#include <QComboBox>
#include <QPushButton>
#include <QToolButton>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "../wizard/wizard_test_support.h"
#include "ui/overlay/recording_overlay.h"
#include "ui/settings/api_settings_tab.h"
#include "ui/settings/dictionary_dialog.h"
#include "ui/settings/llm_settings_tab.h"
#include "ui/settings/settings_dialog.h"
#include "utils/config_manager.h"
#include "utils/dictionary.h"
#include "utils/i18n.h"
#include "utils/llm_providers.h"

namespace voxlark {
namespace {

// A face without a letter or digit (an emoji, a cross, an icon and nothing else) tells a
// screen reader nothing.
bool shows_only_a_sign(const QAbstractButton& button) {
  QString face = button.text();
  face.remove(u'&');
  for (const QChar c : face) {
    if (c.isLetterOrNumber()) return false;
  }
  return true;
}

// Every push and tool button under `root` that shows only a sign.
std::vector<QAbstractButton*> sign_only_buttons(QWidget& root) {
  std::vector<QAbstractButton*> out;
  for (QAbstractButton* button : root.findChildren<QAbstractButton*>()) {
    const bool push_or_tool = qobject_cast<QPushButton*>(button) || qobject_cast<QToolButton*>(button);
    if (push_or_tool && shows_only_a_sign(*button)) out.push_back(button);
  }
  return out;
}

class AccessibleNames : public test::DataFolderTest, public ::testing::WithParamInterface<const char*> {
 protected:
  void SetUp() override {
    DataFolderTest::SetUp();
    get_config()->set("ui.language", GetParam());
    init_i18n(GetParam());
  }

  // Fails for each sign-only button under `root` without a name; how many there were.
  static std::size_t expect_named(QWidget& root, const std::string& window) {
    root.show();
    QApplication::processEvents();
    const auto buttons = sign_only_buttons(root);
    for (QAbstractButton* button : buttons) {
      EXPECT_FALSE(button->accessibleName().trimmed().isEmpty())
          << window << ": " << button->metaObject()->className() << " \"" << button->text().toStdString()
          << "\" (" << button->objectName().toStdString() << ") has no accessible name";
    }
    return buttons.size();
  }
};

TEST_P(AccessibleNames, SettingsDialogNamesItsSignOnlyButtonsOnEveryTab) {
  SettingsDialog dialog;
  // The walk takes in every tab, shown or not; it finds at least the two eye buttons that
  // show a key, so it is not looking at nothing.
  EXPECT_GE(expect_named(dialog, "settings"), 2u);
  const QString show_key = std::string(GetParam()) == "ja" ? QStringLiteral("APIキーを表示") : QStringLiteral("Show the API key");
  EXPECT_EQ(dialog.api_tab->show_key_button->accessibleName(), show_key);
  EXPECT_EQ(dialog.llm_tab->show_key_button->accessibleName(), show_key);
}

TEST_P(AccessibleNames, DictionaryDialogNamesItsSignOnlyButtons) {
  get_dictionary()->add("Voxlark", DictionaryCategory::NAMES, "ボックスラーク");
  DictionaryDialog dialog;
  expect_named(dialog, "dictionary");
}

TEST_P(AccessibleNames, OverlayNamesItsSelectorAndEveryButton) {
  RecordingOverlay overlay;
  overlay.set_prompts(get_default_prompts(GetParam()));
  overlay.set_llm_enabled(true);
  EXPECT_GE(expect_named(overlay, "overlay"), 1u);  // the close cross
  // Every control of the overlay, signs or words, is named for a screen reader.
  for (QAbstractButton* button : overlay.findChildren<QAbstractButton*>()) {
    EXPECT_FALSE(button->accessibleName().isEmpty()) << "overlay button \"" << button->text().toStdString() << '"';
  }
  for (QComboBox* combo : overlay.findChildren<QComboBox*>()) {
    EXPECT_FALSE(combo->accessibleName().isEmpty()) << "overlay selector";
  }
  if (std::string(GetParam()) == "ja") {
    EXPECT_EQ(overlay.close_button->accessibleName(), QStringLiteral("オーバーレイを閉じる"));
    EXPECT_EQ(overlay.prompt_combo->accessibleName(), QStringLiteral("LLMプロンプト"));
  } else {
    EXPECT_EQ(overlay.close_button->accessibleName(), QStringLiteral("Close the overlay"));
    EXPECT_EQ(overlay.prompt_combo->accessibleName(), QStringLiteral("LLM Prompt"));
  }
}

INSTANTIATE_TEST_SUITE_P(Languages, AccessibleNames, ::testing::Values("en", "ja"),
                         [](const auto& info) { return std::string(info.param); });

}  // namespace
}  // namespace voxlark
