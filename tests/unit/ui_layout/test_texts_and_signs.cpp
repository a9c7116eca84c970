// Qt's own translation follows the interface language (and English stays when no file is
// found); emoji give way to plain signs where no font can draw them.
#include <QDir>
#include <QFile>
#include <QFontDatabase>
#include <QMessageBox>
#include <QPushButton>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include "ui/common/mnemonics.h"
#include "ui/common/qt_translation.h"
#include "ui/common/signs.h"
#include "utils/i18n.h"

namespace voxlark {
namespace {

QString yes_button_text() {
  QMessageBox box(QMessageBox::Question, "t", "q", QMessageBox::Yes | QMessageBox::No);
  return box.button(QMessageBox::Yes)->text();
}

class QtTranslation : public ::testing::Test {
 protected:
  void TearDown() override {
    set_language_listener({});
    ui::install_qt_translation("en");
    init_i18n("en");
  }
};

TEST_F(QtTranslation, FollowsEveryChangeOfTheInterfaceLanguage) {
  ASSERT_TRUE(QDir(ui::qt_translation_folders().front()).exists(QStringLiteral("qtbase_ja.qm")))
      << "qt6-translations-l10n is not installed";
  std::vector<std::string> told;
  set_language_listener([&](const std::string& language) {
    told.push_back(language);
    ui::install_qt_translation(language);
  });
  auto i18n = init_i18n("ja");
  EXPECT_EQ(ui::installed_qt_translation(), "ja");
  EXPECT_TRUE(yes_button_text().contains(QStringLiteral("はい"))) << yes_button_text().toStdString();
  i18n->set_language("en");
  EXPECT_EQ(yes_button_text(), "&Yes");
  EXPECT_EQ(ui::installed_qt_translation(), "");
  // A language without a table of its own gives English texts, and English Qt buttons.
  i18n->set_language("de");
  EXPECT_EQ(yes_button_text(), "&Yes");
  i18n->set_language("ja");
  EXPECT_TRUE(yes_button_text().contains(QStringLiteral("はい")));
  EXPECT_EQ(told, (std::vector<std::string>{"ja", "en", "en", "ja"}));
  // An object that is no longer the process-wide one tells nobody.
  init_i18n("ja");
  told.clear();
  i18n->set_language("en");
  EXPECT_TRUE(told.empty());
}

TEST_F(QtTranslation, WithoutTheFileQtStaysEnglish) {
  QTemporaryDir empty;
  EXPECT_FALSE(ui::install_qt_translation("ja", {empty.path()}));
  EXPECT_EQ(ui::installed_qt_translation(), "");
  EXPECT_EQ(yes_button_text(), "&Yes");
  // A copy beside the program (as the Windows build ships it) is found there.
  ASSERT_TRUE(QFile::copy(QDir(ui::qt_translation_folders().front()).filePath("qtbase_ja.qm"),
                          QDir(empty.path()).filePath("qtbase_ja.qm")));
  EXPECT_TRUE(ui::install_qt_translation("ja", {QStringLiteral("/nonexistent"), empty.path()}));
  EXPECT_TRUE(yes_button_text().contains(QStringLiteral("はい")));
}

TEST(Signs, EmojiWhereAFontHasThemPlainSignsElsewhere) {
  // A private-use character no font draws, and characters every desktop font has.
  const QString undrawable = QString::fromUcs4(U"\U0010FFFD");
  EXPECT_FALSE(ui::can_draw(undrawable));
  EXPECT_TRUE(ui::can_draw(QStringLiteral("✓ OK")));
  EXPECT_TRUE(ui::can_draw(QStringLiteral("設定")));  // through the Japanese fallback font

  const bool emoji_font = QFontDatabase::families().contains(QStringLiteral("Noto Color Emoji"));
  for (const auto& [sign, emoji, plain] :
       {std::tuple{ui::Sign::Success, "✅", "✓"}, {ui::Sign::Failure, "❌", "✗"}, {ui::Sign::Eye, "👁", "◉"}}) {
    const QString shown = ui::sign(sign);
    EXPECT_TRUE(shown == QString::fromUtf8(emoji) || shown == QString::fromUtf8(plain)) << shown.toStdString();
    EXPECT_TRUE(ui::can_draw(shown)) << shown.toStdString();
    if (emoji_font) {
      EXPECT_EQ(shown, QString::fromUtf8(emoji));
    }
  }
  // In rich text, an emoji that cannot be drawn is replaced; the rest stays as it is.
  const QString heading = QStringLiteral("<h2>🎉 Voxlark</h2>");
  EXPECT_EQ(ui::with_available_signs(heading), emoji_font ? heading : QStringLiteral("<h2> Voxlark</h2>"));
}

TEST(Mnemonics, WordStartFirstThenAnyLetterThenTheAppendedForm) {
  struct Case {
    const char* text;
    char letter;
    bool appended;
    const char* expected;
  };
  const Case cases[] = {
      {"Settings", 'S', false, "&Settings"},
      {"Start Recording", 'R', false, "Start &Recording"},  // the word's start, not the r of "Start"
      {"Refresh Hotkey", 'h', false, "Refresh &Hotkey"},    // either case names the letter
      {"Exit", 'X', false, "E&xit"},                        // no word starts with it: the first one
      {"Copy & Paste", 'P', false, "Copy && &Paste"},       // the text's own ampersand stays one
      {"R&D", 'D', false, "R&&&D"},
      {"Dictionary", 'Q', false, "Dictionary(&Q)"},  // a text without the letter
      {"設定", 'S', true, "設定(&S)"},
      {"ホットキー更新", 'h', true, "ホットキー更新(&H)"},
      {"LLM設定", 'L', true, "LLM設定(&L)"},  // the Japanese form even with a Latin word inside
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ui::with_mnemonic(QString::fromUtf8(c.text), QLatin1Char(c.letter), c.appended),
              QString::fromUtf8(c.expected))
        << c.text;
  }
}

}  // namespace
}  // namespace voxlark
