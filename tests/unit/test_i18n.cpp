// The translation catalogue (both tables, language lists) and the lookup rules of t().
#include "utils/i18n.h"

#include <atomic>
#include <set>
#include <thread>

#include <QRegularExpression>

#include <gtest/gtest.h>

#include "base/logging.h"
#include "build_settings.h"
#include "support/log_capture.h"
#include "support/test_paths.h"

namespace voxlark {
namespace {

using test::LogCapture;
using test::ScopedEnv;

// Every key of the catalogue, in table order.
const std::vector<std::string> ALL_KEYS = {
    "app.name",
    "app.ready",
    "app.version",
    "update.title",
    "update.available_message",
    "tray.start_recording",
    "tray.settings",
    "tray.dictionary",
    "tray.refresh_hotkey",
    "tray.hotkey_refreshed",
    "tray.hotkey_refresh_failed",
    "tray.about",
    "tray.exit",
    "notice.already_running",
    "recording.title",
    "recording.stop_hint",
    "recording.processing",
    "recording.transcribing",
    "recording.success",
    "recording.error",
    "recording.cancelled",
    "recording.no_audio",
    "recording.too_short",
    "recording.too_quiet",
    "recording.timeout",
    "recording.inserted",
    "recording.paste_unconfirmed",
    "recording.paste_not_seen_yet",
    "recording.clipboard_taken_typed",
    "recording.clipboard_taken",
    "recording.own_window_focused",
    "recording.not_delivered",
    "recording.delivery_failed",
    "recording.formatting_failed_on_clipboard",
    "recording.key_rejected",
    "recording.unreachable",
    "recording.secure_connection_failed",
    "recording.connection_lost",
    "recording.request_timed_out",
    "recording.provider_error",
    "recording.unreadable_answer",
    "recording.no_microphone",
    "recording.microphone_failed",
    "settings.title",
    "settings.save_failed",
    "settings.language",
    "settings.start_minimized",
    "settings.start_with_windows",
    "settings.start_at_login",
    "settings.show_notifications",
    "settings.tab.general",
    "settings.tab.api",
    "settings.tab.transcription",
    "settings.tab.hotkey",
    "settings.tab.advanced",
    "settings.tab.llm",
    "settings.theme",
    "settings.theme.system",
    "settings.theme.light",
    "settings.theme.dark",
    "settings.api.provider",
    "settings.api.key",
    "settings.api.key_placeholder",
    "settings.api.model",
    "settings.api.endpoint",
    "settings.api.test",
    "settings.api.test_success",
    "settings.api.test_failed",
    "settings.azure.title",
    "settings.azure.resource",
    "settings.azure.deployment",
    "settings.azure.api_version",
    "settings.local.title",
    "settings.local.host",
    "settings.local.port",
    "settings.custom.title",
    "settings.custom.endpoint",
    "settings.custom.endpoint_placeholder",
    "settings.custom.name",
    "settings.custom.supports_prompt",
    "settings.offline.download_title",
    "settings.offline.download_prompt",
    "settings.offline.preparing",
    "settings.offline.downloading_binary",
    "settings.offline.downloading_model",
    "settings.offline.download_complete",
    "settings.offline.download_failed",
    "settings.offline.ready",
    "settings.offline.unknown_model",
    "settings.transcription.language",
    "settings.transcription.auto_detect",
    "settings.transcription.prompt",
    "settings.transcription.prompt_hint",
    "settings.behavior.title",
    "settings.behavior.auto_insert",
    "settings.behavior.copy_clipboard",
    "settings.behavior.play_sound",
    "settings.recording.title",
    "settings.recording.max_duration",
    "settings.recording.seconds_suffix",
    "settings.recording.sample_rate",
    "settings.recording.save_recordings",
    "settings.recording.save_folder",
    "settings.recording.browse",
    "settings.recording.select_folder",
    "settings.hotkey.current",
    "settings.hotkey.change",
    "settings.hotkey.press_new",
    "settings.hotkey.help",
    "settings.hotkey.key_not_allowed",
    "settings.hotkey.needs_main_key",
    "settings.hotkey.needs_modifier",
    "settings.api.azure_required",
    "settings.api.azure_resource_invalid",
    "dictionary.title",
    "dictionary.description",
    "dictionary.add",
    "dictionary.remove",
    "dictionary.word",
    "dictionary.pronunciation",
    "dictionary.pronunciation_hint",
    "dictionary.category",
    "dictionary.categories.general",
    "dictionary.categories.technical",
    "dictionary.categories.names",
    "dictionary.categories.acronyms",
    "dictionary.import",
    "dictionary.export",
    "dictionary.clear",
    "wizard.title",
    "wizard.welcome.title",
    "wizard.welcome.subtitle",
    "wizard.welcome.features",
    "wizard.api.title",
    "wizard.api.subtitle",
    "wizard.api.provider",
    "wizard.api.key",
    "wizard.api.key_placeholder",
    "wizard.api.key_not_required",
    "wizard.api.model",
    "wizard.api.show",
    "wizard.api.hide",
    "wizard.api.test",
    "wizard.api.testing",
    "wizard.api.help.openai",
    "wizard.api.help.groq",
    "wizard.api.help.azure",
    "wizard.api.help.sakura",
    "wizard.api.help.local",
    "wizard.api.help.custom",
    "wizard.api.help.offline",
    "wizard.api.azure.title",
    "wizard.api.azure.resource",
    "wizard.api.azure.deployment",
    "wizard.api.local.host",
    "wizard.api.local.port",
    "wizard.api.custom.endpoint",
    "wizard.api.validation_error",
    "wizard.api.enter_key",
    "wizard.api.enter_endpoint",
    "wizard.language.title",
    "wizard.language.subtitle",
    "wizard.language.ui",
    "wizard.language.transcription",
    "wizard.language.transcription_desc",
    "wizard.finish.title",
    "wizard.finish.subtitle",
    "wizard.finish.content",
    "wizard.finish.autostart",
    "download.failure.not_available",
    "download.failure.unreachable",
    "download.failure.connection",
    "download.failure.timed_out",
    "download.failure.server",
    "download.failure.corrupt",
    "download.failure.incomplete",
    "download.failure.disk",
    "download.transfer.of_total",
    "download.transfer.no_total",
    "wizard.offline.title",
    "wizard.offline.download_title",
    "wizard.offline.download_prompt",
    "wizard.offline.downloading",
    "wizard.offline.downloading_binary",
    "wizard.offline.downloading_model",
    "wizard.offline.cancel",
    "wizard.offline.cancelled",
    "wizard.offline.error",
    "wizard.offline.continue",
    "wizard.offline.choose_provider",
    "wizard.offline.start_without",
    "wizard.step1.title",
    "wizard.step1.description",
    "wizard.step2.title",
    "wizard.step2.description",
    "wizard.step3.title",
    "wizard.step3.description",
    "wizard.next",
    "wizard.back",
    "wizard.finish",
    "wizard.skip",
    "button.ok",
    "button.cancel",
    "button.close",
    "button.save",
    "button.apply",
    "button.reset",
    "message.saved",
    "message.error",
    "message.confirm",
    "message.confirm_reset",
    "about.title",
    "about.description",
    "about.credits",
    "about.website",
    "about.based_on",
    "about.original1",
    "about.original2",
    "about.icon_credit",
    "about.third_party",
    "about.third_party_note",
    "about.view_licenses",
    "about.license",
    "settings.llm.title",
    "settings.llm.description",
    "settings.llm.provider",
    "settings.llm.api_key",
    "settings.llm.api_key_placeholder",
    "settings.llm.model",
    "settings.llm.custom_endpoint",
    "settings.llm.custom_endpoint_placeholder",
    "settings.llm.custom_name",
    "settings.llm.test",
    "settings.llm.test_success",
    "settings.llm.test_failed",
    "settings.llm.prompts",
    "settings.llm.prompts_description",
    "settings.llm.prompt_name",
    "settings.llm.prompt_content",
    "settings.llm.add_prompt",
    "settings.llm.edit_prompt",
    "settings.llm.delete_prompt",
    "settings.llm.prompt_none",
    "settings.llm.formatting",
    "settings.llm.formatting_done",
    "settings.llm.formatting_failed",
    "overlay.prompt_select",
    "overlay.prompt_none",
    "settings.behavior.add_trailing_space",
    "accessible.show_key",
    "accessible.close_overlay",
    "overlay.ready",
    "overlay.please_wait",
    "overlay.hint_idle",
    "overlay.hint_recording",
    "overlay.hotkey_inactive",
    "overlay.cancelled",
    "overlay.formatting",
    "overlay.timeout",
    "overlay.done",
    "overlay.processing_failed",
    "overlay.transcription_failed",
    "overlay.not_pasted",
    "overlay.not_pasted_yet",
    "overlay.clipboard_taken",
    "overlay.not_delivered",
    "overlay.delivery_failed",
};

// One catalogue key with its exact English and Japanese text, held as UTF-8 bytes. The rows of
// GIVEN_TEXTS also decide which keys may carry placeholders in the placeholder test, while those
// of SHOWN_BEFORE are just compared, so the array a row goes into matters.
struct GivenText {
  const char* key;
  const char* en;
  const char* ja;
};

// The texts the catalogue must hold word for word.
const GivenText GIVEN_TEXTS[] = {
    {"app.name", "Voxlark", "Voxlark"},
    {"settings.tab.api", "Whisper", "Whisper"},
    {"app.ready", "Ready! Press {hotkey} to start recording.", "準備完了！{hotkey}を押して録音を開始"},
    {"app.version", "Version {version}", "バージョン{version}"},
    {"update.title", "Update Available", "アップデートのお知らせ"},
    {"update.available_message",
     "A new version is available!\n\nCurrent: {current}\nNew: {new}\n\nWould you like to download the update?",
     "新しいバージョンが利用可能です！\n\n現在: {current}\n最新: {new}\n\nアップデートをダウンロードしますか？"},
    {"tray.start_recording", "Start Recording", "録音開始"},
    {"tray.settings", "Settings", "設定"},
    {"tray.dictionary", "Dictionary", "辞書"},
    {"tray.refresh_hotkey", "Refresh Hotkey", "ホットキー更新"},
    {"tray.hotkey_refreshed", "Hotkey refreshed", "ホットキーを更新しました"},
    {"tray.hotkey_refresh_failed", "Failed to refresh hotkey", "ホットキーの更新に失敗しました"},
    {"tray.about", "About", "このアプリについて"},
    {"tray.exit", "Exit", "終了"},
    {"notice.already_running", "Voxlark is already running: its icon is in the notification area.",
     "Voxlarkはすでに起動しています。通知領域のアイコンから使えます。"},
    {"recording.stop_hint", "Press {hotkey} or click to stop", "{hotkey}またはクリックで停止"},
    {"recording.success", "Copied to clipboard!", "クリップボードにコピーしました！"},
    {"recording.error", "Error: {error}", "エラー: {error}"},
    {"recording.no_audio", "No audio detected", "音声が検出されませんでした"},
    {"recording.too_short", "Recording too short", "録音が短すぎます"},
    {"recording.too_quiet", "Recording too quiet (silence detected)", "録音が静かすぎます（無音が検出されました）"},
    {"recording.timeout", "Processing timed out", "処理がタイムアウトしました"},
    {"settings.theme.system", "System", "システム設定に従う"},
    {"settings.theme.light", "Light", "ライト"},
    {"settings.theme.dark", "Dark", "ダーク"},
    {"settings.api.test_failed", "Connection failed: {error}", "接続失敗: {error}"},
    {"settings.offline.download_prompt", "The following components need to be downloaded:\n{items}\n\nDownload now?",
     "以下のコンポーネントをダウンロードする必要があります:\n{items}\n\n今すぐダウンロードしますか？"},
    {"settings.hotkey.press_new", "Press new hotkey combination...", "新しいホットキーを押してください..."},
    {"settings.hotkey.help",
     "Recommended: Ctrl+Shift+Space, Alt+Z, etc.\nNote: Some keys (Win+, Ctrl+Shift+S, etc.) may be reserved by "
     "Windows or other applications.",
     "推奨: Ctrl+Shift+Space、Alt+Zなど\n注意: 一部のキー（Win+、Ctrl+Shift+Sなど）は"
     "Windowsや他のアプリに予約されている場合があります。"},
    {"wizard.title", "Welcome to Voxlark", "Voxlarkへようこそ"},
    {"wizard.offline.download_prompt",
     "Offline mode requires downloading whisper.cpp and a model (~{size}MB).\n\nDownload now?",
     "オフラインモードにはwhisper.cppとモデルのダウンロードが必要です（約{size}MB）。\n\n今すぐダウンロードしますか？"},
    {"wizard.offline.error", "Failed to download: {error}", "ダウンロードに失敗しました: {error}"},
    {"wizard.step3.description", "You're all set! Press {hotkey} to start recording.",
     "設定が完了しました！{hotkey}を押して録音を開始できます。"},
    {"message.confirm_reset", "Are you sure you want to reset all settings to defaults?",
     "すべての設定を初期値に戻しますか？"},
    {"settings.llm.test_failed", "Connection failed: {error}", "接続失敗: {error}"},
    {"settings.llm.prompts_description",
     "Define prompts for text formatting. Select 'None' in overlay to skip LLM processing.",
     "文章整形用のプロンプトを定義します。オーバーレイで「なし」を選択するとLLM処理をスキップします。"},
    {"settings.llm.prompt_none", "None (No formatting)", "なし（整形しない）"},
    {"settings.llm.formatting", "Formatting with {model}...", "{model}で整形中..."},
    {"settings.llm.formatting_failed", "Formatting failed", "整形に失敗"},
    {"overlay.prompt_select", "LLM Prompt", "LLMプロンプト"},
    {"overlay.prompt_none", "None", "なし"},
    {"settings.behavior.add_trailing_space", "Add a space after each dictation", "ディクテーションの後にスペースを追加"},
};

// The overlay's and the settings window's texts that were fixed English before they came from
// the catalogue: the English rows are exactly what the English interface showed.
const GivenText SHOWN_BEFORE[] = {
    {"settings.behavior.title", "Behavior", "動作"},
    {"settings.recording.title", "Recording", "録音"},
    {"settings.recording.seconds_suffix", " seconds", "秒"},
    {"settings.azure.title", "Azure OpenAI Settings", "Azure OpenAIの設定"},
    {"settings.local.title", "Local Server Settings", "ローカルサーバーの設定"},
    {"settings.custom.title", "Custom API Settings", "カスタムAPIの設定"},
    {"wizard.api.azure.title", "Azure Settings", "Azureの設定"},
    {"recording.title", "Recording", "録音中"},
    {"recording.processing", "Processing...", "処理中..."},
    {"recording.transcribing", "Transcribing...", "文字起こし中..."},
    {"message.error", "Error", "エラー"},
    {"overlay.ready", "Ready", "準備完了"},
    {"overlay.please_wait", "Please wait", "お待ちください"},
    {"overlay.hint_idle", "{hotkey} to record", "{hotkey}で録音"},
    {"overlay.hint_recording", "{hotkey} to finish | ESC to cancel", "{hotkey}で終了 | ESCでキャンセル"},
    {"overlay.hotkey_inactive", "{hotkey} may be inactive", "{hotkey}が効かない可能性があります"},
    {"overlay.cancelled", "Cancelled", "キャンセルしました"},
    {"overlay.formatting", "Formatting...", "整形中..."},
    {"overlay.timeout", "Timeout", "タイムアウト"},
    {"overlay.done", "Done!", "完了！"},
    {"overlay.processing_failed", "Processing failed", "処理に失敗"},
    {"overlay.transcription_failed", "Transcription failed", "文字起こしに失敗"},
    {"overlay.not_pasted", "Not pasted: on clipboard", "未貼り付け: クリップボードにあります"},
    {"overlay.not_delivered", "Not delivered", "どこにも送られていません"},
    {"overlay.delivery_failed", "Delivery failed", "送れませんでした"},
};

// Copies the keys in row order and keeps duplicates, so comparing the result with ALL_KEYS catches
// a missing, extra, doubled or moved row.
std::vector<std::string> keys_of(const TranslationTable& table) {
  std::vector<std::string> keys;
  for (const auto& row : table) keys.push_back(row.first);
  return keys;
}

// Walks the rows and returns the text of the first one with this key. A missing key marks the test
// as failed and gives an empty text, so the caller carries on with its next checks instead of
// stopping.
QString text_of(const TranslationTable& table, const std::string& key) {
  for (const auto& [k, text] : table) {
    if (k == key) return text;
  }
  ADD_FAILURE() << "no row " << key;
  return {};
}

// The {name} placeholders of a text; fails on any other brace.
std::multiset<QString> placeholders(const QString& text, const std::string& key) {
  // A multiset ignores order, since Japanese may put its placeholders elsewhere in the sentence,
  // but counts repeats, so a text that uses {hotkey} twice doesn't match one that uses it once.
  std::multiset<QString> out;
  qsizetype pos = 0;
  while (true) {
    // Both searches start at pos, just past the last placeholder. In "Press {hotkey} or click to
    // stop" open is 6 and close 13, the name is the 6 characters from 7, and the next round starts
    // at 14.
    const qsizetype open = text.indexOf(u'{', pos);
    const qsizetype stray = text.indexOf(u'}', pos);
    if (open < 0) {
      EXPECT_LT(stray, 0) << key << ": closing brace without placeholder";
      return out;
    }
    EXPECT_FALSE(stray >= 0 && stray < open) << key;
    const qsizetype close = text.indexOf(u'}', open + 1);
    // Leaving here is needed for the loop to end: with close at -1, pos would become 0 and the
    // scan would start again from the front without end.
    if (close < 0) {
      ADD_FAILURE() << key << ": unclosed brace";
      return out;
    }
    const QString name = text.mid(open + 1, close - open - 1);
    // Built once and reused across calls. It rejects an empty {}, capitals, digits and blanks, and
    // also a nested "{a{b}", whose name is read as "a{b".
    static const QRegularExpression word(QStringLiteral("^[a-z_]+$"));
    EXPECT_TRUE(word.match(name).hasMatch()) << key << ": odd placeholder " << name.toStdString();
    out.insert(name);
    pos = close + 1;
  }
}

// True as soon as one UTF-16 unit lies in the blocks for Japanese punctuation and kana (3000 to
// 30FF), common kanji (4E00 to 9FFF) or full-width forms (FF00 to FFEF). One such character is
// enough, so a mixed text such as "LLMプロンプト" passes, and so would a Latin text with a full-width
// bracket.
bool has_japanese(const QString& text) {
  for (const QChar c : text) {
    const char16_t u = c.unicode();
    if ((u >= 0x3000 && u <= 0x30FF) || (u >= 0x4E00 && u <= 0x9FFF) || (u >= 0xFF00 && u <= 0xFFEF)) return true;
  }
  return false;
}

// A new or moved catalogue row must be entered in ALL_KEYS at the same place. The placeholder test
// relies on this order too, as it pairs the two tables by index.
TEST(Catalogue, BothTablesHoldEveryKeyInTheSameOrder) {
  // A set drops repeats, so its size falls below the vector's when a key is listed twice. Without
  // this, the same doubled row in the list and in both tables would go through the comparisons
  // below.
  EXPECT_EQ(std::set<std::string>(ALL_KEYS.begin(), ALL_KEYS.end()).size(), ALL_KEYS.size()) << "a key listed twice";
  EXPECT_EQ(keys_of(translation_table("en")), ALL_KEYS);
  EXPECT_EQ(keys_of(translation_table("ja")), ALL_KEYS);
  // zh is a listed interface language but has no table of its own. The table lookup answers with
  // an empty table instead of the English one; the fallback to English belongs to I18n.
  EXPECT_TRUE(translation_table("zh").empty());
  EXPECT_TRUE(translation_table("").empty());
}

TEST(Catalogue, GivenTextsAreExact) {
  for (const auto& g : GIVEN_TEXTS) {
    EXPECT_EQ(text_of(translation_table("en"), g.key), QString::fromUtf8(g.en)) << g.key;
    EXPECT_EQ(text_of(translation_table("ja"), g.key), QString::fromUtf8(g.ja)) << g.key;
  }
  for (const auto& g : SHOWN_BEFORE) {
    EXPECT_EQ(text_of(translation_table("en"), g.key), QString::fromUtf8(g.en)) << g.key;
    EXPECT_EQ(text_of(translation_table("ja"), g.key), QString::fromUtf8(g.ja)) << g.key;
  }
}

// Japanese texts write a Latin word, a number or a placeholder right beside the Japanese
// around it ("Voxlarkへようこそ", "{hotkey}を押して"); spaces stay only between Latin words.
TEST(Catalogue, JapaneseHasNoSpaceBetweenLatinAndJapanese) {
  // Two mirrored patterns: a Latin letter, digit, closing brace or similar, then blanks, then kana
  // or an ideograph; or the reverse, with an opening brace or bracket on the Latin side. In a raw
  // string the \x{...} ranges reach the regex engine untouched. Full-width punctuation lies
  // outside these ranges.
  static const QRegularExpression spaced(QStringLiteral(
      R"([A-Za-z0-9}.)+] +[\x{3040}-\x{30FF}\x{3400}-\x{9FFF}]|[\x{3040}-\x{30FF}\x{3400}-\x{9FFF}] +[A-Za-z0-9{(])"));
  for (const auto& [key, text] : translation_table("ja")) {
    const auto found = spaced.match(text);
    EXPECT_FALSE(found.hasMatch()) << key << ": \"" << found.captured().toStdString() << "\"";
  }
  // The rule's own check catches the forms it forbids.
  for (const char* bad : {"Voxlark へようこそ", "{hotkey} を押して", "アイコン Voxlark", "63 文字"}) {
    // The bad texts cover a letter before kana, a brace before kana, kana before a letter and a
    // digit before kanji. If an edit of the pattern made it match nothing, the loop above would
    // pass for the wrong reason, and this one would fail.
    EXPECT_TRUE(spaced.match(QString::fromUtf8(bad)).hasMatch()) << bad;
  }
  EXPECT_FALSE(spaced.match(QStringLiteral("（AI Engine）で発行")).hasMatch());
}

// A translation that drops a placeholder loses the value, and one that misspells it shows the user
// a raw {name}, so the names must agree row by row. The test then pins the exact set of keys that
// carry placeholders, so a brace that appears in or vanishes from another row is noticed too.
TEST(Catalogue, PlaceholdersMatchAcrossLanguagesAndNoStrayBraces) {
  const auto& en = translation_table("en");
  const auto& ja = translation_table("ja");
  // An ASSERT, since the loop uses the index of en for ja as well: a shorter Japanese table would
  // be read past its end.
  ASSERT_EQ(en.size(), ja.size());
  std::set<std::string> with_placeholders;
  for (size_t i = 0; i < en.size(); ++i) {
    const auto p_en = placeholders(en[i].second, en[i].first);
    EXPECT_EQ(p_en, placeholders(ja[i].second, ja[i].first)) << en[i].first;
    if (!p_en.empty()) with_placeholders.insert(en[i].first);
  }
  // Only the rows whose texts are given carry placeholders, and Voxlark's own messages that
  // name a file or a model, say why a dictation failed or give a download's figures.
  std::set<std::string> given_with = {"download.transfer.of_total",  "download.transfer.no_total",
                                      "settings.save_failed",        "settings.offline.unknown_model",
                                      "recording.key_rejected",      "recording.provider_error",
                                      "recording.microphone_failed", "overlay.hint_idle",
                                      "overlay.hint_recording",      "overlay.hotkey_inactive"};
  // Adds the keys from GIVEN_TEXTS whose English text has a brace, such as app.ready. SHOWN_BEFORE
  // isn't read here, which is why its three placeholder rows, overlay.hint_idle,
  // overlay.hint_recording and overlay.hotkey_inactive, are named in the list above.
  for (const auto& g : GIVEN_TEXTS) {
    if (std::string(g.en).find('{') != std::string::npos) given_with.insert(g.key);
  }
  // Equality works both ways: a new row with a placeholder fails until its key is listed, and a
  // listed key fails once its text has none.
  EXPECT_EQ(with_placeholders, given_with);
}

// Catches a row left in English in the Japanese table. A key is either listed as the same in both
// languages, and then its texts must be equal, or its Japanese text has to contain Japanese
// script.
TEST(Catalogue, TextsAreNonEmptyAndJapaneseTableIsJapanese) {
  // Rows that are the same proper name, acronym or address in every language.
  const std::set<std::string> same_everywhere = {"app.name",
                                                 "settings.tab.api",
                                                 "settings.tab.llm",
                                                 "button.ok",
                                                 "settings.custom.endpoint_placeholder",
                                                 "settings.llm.custom_endpoint_placeholder",
                                                 "about.website"};
  // trimmed() is used for the check alone, so a text made of blanks fails, while " seconds" with
  // its leading blank passes.
  for (const auto& [key, text] : translation_table("en")) EXPECT_FALSE(text.trimmed().isEmpty()) << key;
  for (const auto& [key, text] : translation_table("ja")) {
    EXPECT_FALSE(text.trimmed().isEmpty()) << key;
    // The exemption is as strict as the rule: a listed key whose Japanese text gets translated
    // fails here and must leave the list.
    if (same_everywhere.count(key) != 0) {
      EXPECT_EQ(text, text_of(translation_table("en"), key)) << key;
    } else {
      EXPECT_TRUE(has_japanese(text)) << key << ": " << text.toStdString();
    }
  }
  // The Sakura AI Engine help is Japanese in both tables.
  EXPECT_TRUE(has_japanese(text_of(translation_table("en"), "wizard.api.help.sakura")));
  EXPECT_EQ(text_of(translation_table("en"), "wizard.api.help.sakura"),
            text_of(translation_table("ja"), "wizard.api.help.sakura"));
}

// Checks rows with markup or addresses by their shape instead of word for word, so the prose can
// be reworded while headings, list items, links and fixed names must stay.
TEST(Catalogue, RichTextRowsLinksAndAddresses) {
  for (const char* lang : {"en", "ja"}) {
    const auto& table = translation_table(lang);
    for (const char* page : {"wizard.welcome.features", "wizard.finish.content"}) {
      const QString text = text_of(table, page);
      EXPECT_TRUE(text.startsWith(QStringLiteral("<h2>"))) << lang << page;
      EXPECT_TRUE(text.contains(QStringLiteral("Voxlark"))) << lang << page;
      // Four list items in either language, so a bullet added to one translation alone fails. The
      // next line matches opening against closing tags, since a lost closing tag leaves this count
      // unchanged.
      EXPECT_EQ(text.count(QStringLiteral("<li>")), 4) << lang << page;
      EXPECT_EQ(text.count(QStringLiteral("<li>")), text.count(QStringLiteral("</li>"))) << lang << page;
      EXPECT_TRUE(text.endsWith(QStringLiteral("</p>"))) << lang << page;
    }
    const std::pair<const char*, const char*> links[] = {{"wizard.api.help.openai", "https://platform.openai.com/"},
                                                         {"wizard.api.help.groq", "https://console.groq.com/"},
                                                         {"wizard.api.help.sakura", "https://secure.sakura.ad.jp/"}};
    for (const auto& [key, site] : links) {
      const QString text = text_of(table, key);
      // Looks for the link's start up to the host, so a deeper path on the same site is fine but
      // another host isn't.
      EXPECT_TRUE(text.contains(QStringLiteral("<a href=\"") + QString::fromUtf8(site))) << lang << key;
      EXPECT_TRUE(text.contains(QStringLiteral("</a>"))) << lang << key;
    }
    // The sample endpoints must lie under .example, a top-level domain reserved for documentation,
    // so a sample typed in as it stands reaches no real server. The anchors make the path count to
    // its last character, and the two samples have to end differently.
    const QRegularExpression stt(QStringLiteral(R"(^https://[a-z0-9.-]+\.example/v1/audio/transcriptions$)"));
    const QRegularExpression llm(QStringLiteral(R"(^https://[a-z0-9.-]+\.example/v1/chat/completions$)"));
    EXPECT_TRUE(stt.match(text_of(table, "settings.custom.endpoint_placeholder")).hasMatch()) << lang;
    EXPECT_TRUE(llm.match(text_of(table, "settings.llm.custom_endpoint_placeholder")).hasMatch()) << lang;
    EXPECT_EQ(text_of(table, "about.website"), QString::fromUtf8(build::WEBSITE_URL));
    EXPECT_TRUE(text_of(table, "about.original1").contains(QStringLiteral("whisper.cpp"))) << lang;
    EXPECT_TRUE(text_of(table, "about.original2").startsWith(QStringLiteral("Qt"))) << lang;
    EXPECT_TRUE(text_of(table, "about.license").contains(QStringLiteral("MIT"))) << lang;
    EXPECT_TRUE(text_of(table, "about.third_party_note").contains(QStringLiteral("THIRD_PARTY_LICENSES.txt"))) << lang;
    EXPECT_TRUE(text_of(table, "about.credits").contains(QStringLiteral("Voxlark"))) << lang;
  }
}

TEST(Catalogue, LanguageLists) {
  const std::vector<std::string> supported = {"en", "ja", "zh", "ko", "es", "fr", "de"};
  std::vector<std::string> codes;
  for (const auto& row : SUPPORTED_LANGUAGES()) codes.push_back(row.first);
  EXPECT_EQ(codes, supported);
  // Indexes 1, 3 and 5 are ja, ko and fr: Japanese script, Hangul and an accented Latin letter
  // show that the names are given in their own language and come through undamaged.
  EXPECT_EQ(SUPPORTED_LANGUAGES()[1].second, QStringLiteral("日本語"));
  EXPECT_EQ(SUPPORTED_LANGUAGES()[3].second, QStringLiteral("한국어"));
  EXPECT_EQ(SUPPORTED_LANGUAGES()[5].second, QStringLiteral("Français"));

  const std::vector<std::pair<std::string, QString>> whisper = {
      {"auto", "Auto Detect"}, {"en", "English"}, {"ja", "Japanese"},  {"zh", "Chinese"}, {"ko", "Korean"},
      {"es", "Spanish"},       {"fr", "French"},  {"de", "German"},    {"it", "Italian"}, {"pt", "Portuguese"},
      {"ru", "Russian"},       {"ar", "Arabic"},  {"hi", "Hindi"},     {"th", "Thai"},    {"vi", "Vietnamese"},
      {"id", "Indonesian"},    {"nl", "Dutch"},   {"pl", "Polish"},    {"tr", "Turkish"}, {"uk", "Ukrainian"},
      {"sv", "Swedish"},       {"da", "Danish"},  {"no", "Norwegian"}, {"fi", "Finnish"}, {"cs", "Czech"},
      {"el", "Greek"},         {"he", "Hebrew"},  {"hu", "Hungarian"}, {"ro", "Romanian"}};
  EXPECT_EQ(WHISPER_LANGUAGES(), whisper);
  I18n i18n;
  EXPECT_EQ(i18n.get_available_languages(), SUPPORTED_LANGUAGES());
  EXPECT_EQ(i18n.get_whisper_languages(), WHISPER_LANGUAGES());
}

// The text comes from the table first, then from the caller's default, then from the key itself;
// after that the values are filled in. With no values the text comes back with its braces and no
// warning. If a value is missing, nothing is filled: given just current, the update message keeps
// both {current} and {new}, and the warning names new. Values the text doesn't use are ignored.
TEST(Lookup, KeysDefaultsAndPlaceholderRules) {
  struct Case {
    const char* lang;
    const char* key;
    // Used when the catalogue lacks the key; a default goes through the same filling as a table
    // text, as "Hi {who}" shows.
    QString default_text;
    // Filled in a single pass: a value that itself reads {version} is shown as it is and not
    // looked up again.
    NamedValues values;
    QString expected;
    const char* warning;  // expected "Missing format key" name, or nullptr for no log line
  };
  // tray.hotkey_inactive isn't among the catalogue keys, so this text has to come from the
  // default, and stays English under ja too.
  const QString inactive = QStringLiteral("Hotkey may be inactive. Try 'Refresh Hotkey' from tray menu.");
  const Case cases[] = {
      {"en", "app.ready", {}, {}, "Ready! Press {hotkey} to start recording.", nullptr},
      {"en", "app.ready", {}, {{"hotkey", "CTRL+SPACE"}}, "Ready! Press CTRL+SPACE to start recording.", nullptr},
      {"ja", "app.ready", {}, {{"hotkey", "CTRL+SPACE"}}, "準備完了！CTRL+SPACEを押して録音を開始", nullptr},
      {"en", "app.ready", {}, {{"hotkey", "{version}"}}, "Ready! Press {version} to start recording.", nullptr},
      {"en",
       "update.available_message",
       {},
       {{"current", "1.0"}},
       "A new version is available!\n\nCurrent: {current}\nNew: {new}\n\nWould you like to download the update?",
       "new"},
      {"en",
       "update.available_message",
       {},
       {{"current", "1.0"}, {"new", "2.0"}},
       "A new version is available!\n\nCurrent: 1.0\nNew: 2.0\n\nWould you like to download the update?",
       nullptr},
      {"en", "recording.success", {}, {{"error", "boom"}}, "Copied to clipboard!", nullptr},
      {"ja", "recording.error", {}, {{"error", "x"}}, "エラー: x", nullptr},
      {"ja", "wizard.offline.error", {}, {}, "ダウンロードに失敗しました: {error}", nullptr},
      {"en", "no.such.key", {}, {}, "no.such.key", nullptr},
      {"ja", "no.such.key", {}, {}, "no.such.key", nullptr},
      {"en", "no.such.key", "", {}, "", nullptr},
      {"en", "tray.hotkey_inactive", inactive, {}, inactive, nullptr},
      {"ja", "tray.hotkey_inactive", inactive, {}, inactive, nullptr},
      {"ja", "tray.exit", "ignored default", {}, "終了", nullptr},
      {"en", "no.such.key", "Hi {who}", {{"x", "1"}}, "Hi {who}", "who"},
      {"en", "no.such.key", "Hi {who}", {{"who", "you"}}, "Hi you", nullptr},
  };
  for (const auto& c : cases) {
    I18n i18n(c.lang);
    // A fresh capture per case, made after the object, leaves dump() with what this one lookup
    // logged. The cases that expect no log line depend on that.
    LogCapture log;
    EXPECT_EQ(i18n.t(c.key, c.default_text, c.values), c.expected) << c.lang << " " << c.key;
    if (c.warning != nullptr) {
      // Searches for part of the line, since a prefix stands before the level. The newline that
      // closes the pattern makes sure that nothing follows the quoted name.
      EXPECT_NE(log.dump().find(std::string(" - WARNING - Missing format key in translation: '") + c.warning + "'\n"),
                std::string::npos)
          << log.dump();
    } else {
      EXPECT_EQ(log.dump(), "") << c.key;
    }
  }
}

// Called without values, t() returns the raw text with its braces, so it can be compared directly
// with the table row. A key that fell back to English would differ here unless both texts are the
// same.
TEST(Lookup, JapaneseCoversEveryEnglishKey) {
  I18n ja("ja");
  for (const auto& [key, text] : translation_table("en")) {
    EXPECT_EQ(ja.t(key), text_of(translation_table("ja"), key)) << key;
  }
}

// An unsupported language falls back to English in both ways, but just the setter logs it. The
// test uses the same code, zh, for both, so the difference in logging comes from the path and not
// from the language.
TEST(Lookup, LanguageRuleConstructorSilentSetterWarns) {
  LogCapture log;
  auto i18n = init_i18n("zh");
  EXPECT_EQ(i18n->language(), "en");
  EXPECT_EQ(t("tray.exit"), QStringLiteral("Exit"));
  EXPECT_EQ(log.dump(), "");

  // Moving to ja first makes the later fallback visible: the language has to change back to
  // English, and not merely stay there.
  i18n->set_language("ja");
  EXPECT_EQ(i18n->language(), "ja");
  EXPECT_EQ(t("tray.exit"), QStringLiteral("終了"));
  EXPECT_EQ(log.dump(), "");

  i18n->set_language("zh");
  EXPECT_EQ(i18n->language(), "en");
  EXPECT_EQ(t("tray.exit"), QStringLiteral("Exit"));
  EXPECT_NE(log.dump().find(" - voxlark.i18n - WARNING - Language 'zh' not supported, falling back to English\n"),
            std::string::npos)
      << log.dump();
}

// init_i18n installs a new process-wide object and doesn't change the old one in place. An earlier
// test may have left its own object behind, which is why a test that uses the free t() calls
// init_i18n first.
TEST(Lookup, ProcessWideObject) {
  auto first = init_i18n("ja");
  EXPECT_EQ(get_i18n(), first);
  EXPECT_EQ(t("tray.settings"), QStringLiteral("設定"));
  auto second = init_i18n();
  EXPECT_NE(second, first);
  EXPECT_EQ(get_i18n(), second);
  EXPECT_EQ(second->language(), "en");
  EXPECT_EQ(t("tray.settings"), QStringLiteral("Settings"));
  // A holder of the replaced object can go on using it, and it keeps its own language instead of
  // following the new one.
  EXPECT_EQ(first->t("tray.settings"), QStringLiteral("設定"));
}

// A reader must see one of the two whole texts while another thread switches the language. The
// worker just counts odd results, and the check runs after the join, when the counter is final.
TEST(Lookup, WorkerThreadsReadWhileTheLanguageChanges) {
  auto i18n = init_i18n("en");
  std::atomic<bool> stop{false};
  std::atomic<int> odd{0};
  std::atomic<int> seen{0};
  std::thread worker([&] {
    while (!stop.load()) {
      const QString text = t("wizard.offline.downloading");
      // Either text is right, as the switch may fall on either side of the read; the bare key or a
      // mixed text counts as odd.
      if (text != QStringLiteral("Downloading...") && text != QStringLiteral("ダウンロード中...")) ++odd;
      ++seen;
    }
  });
  // Even rounds set ja, odd ones en. The loop makes at least 2000 switches and goes on until the
  // worker has read once; otherwise a slow thread start could let the test pass with nothing read.
  for (int i = 0; i < 2000 || seen.load() == 0; ++i) i18n->set_language(i % 2 == 0 ? "ja" : "en");
  stop = true;
  // The worker uses the locals by reference, so it has to end before they go; a std::thread
  // destroyed while still joinable would also terminate the program.
  worker.join();
  EXPECT_EQ(odd.load(), 0);
}

// get_system_language takes the first of LC_ALL, LC_MESSAGES and LANG that is set and maps its
// language part, in any letter case, to a code: "zh_CN.GB18030" gives zh, "JA_jp" gives ja. A
// language outside the supported list, such as pt, gives en. The result may be zh although zh has
// no table; I18n then shows English.
TEST(SystemLanguage, LocaleNamesMapToInterfaceLanguages) {
  struct Case {
    std::optional<std::string> lc_all, lc_messages, lang;
    const char* expected;
  };
  const Case cases[] = {
      {std::nullopt, std::nullopt, "ja_JP.UTF-8", "ja"},
      {std::nullopt, std::nullopt, "de_DE.UTF-8", "de"},
      {std::nullopt, std::nullopt, "pt_BR.UTF-8", "en"},
      {std::nullopt, std::nullopt, "en_US.UTF-8", "en"},
      {std::nullopt, std::nullopt, "C", "en"},
      {std::nullopt, std::nullopt, "POSIX", "en"},
      {std::nullopt, std::nullopt, std::nullopt, "en"},
      {std::nullopt, std::nullopt, "zh_CN.GB18030", "zh"},
      {std::nullopt, std::nullopt, "ko_KR", "ko"},
      {std::nullopt, std::nullopt, "es_ES@euro", "es"},
      {std::nullopt, std::nullopt, "fr", "fr"},
      {std::nullopt, std::nullopt, "JA_jp", "ja"},
      // LC_ALL wins over LC_MESSAGES, which wins over LANG; empty values count as unset.
      {"ja_JP.UTF-8", "de_DE.UTF-8", "fr_FR.UTF-8", "ja"},
      {std::nullopt, "de_DE.UTF-8", "ja_JP.UTF-8", "de"},
      {"", "", "ja_JP.UTF-8", "ja"},
      {"C", std::nullopt, "ja_JP.UTF-8", "en"},
  };
  for (const auto& c : cases) {
    // All three are given in each round, as a value from the machine running the test could
    // otherwise decide the result. They need names: an unnamed object would end with its own
    // statement, before the check below.
    ScopedEnv all("LC_ALL", c.lc_all);
    ScopedEnv messages("LC_MESSAGES", c.lc_messages);
    ScopedEnv lang("LANG", c.lang);
    EXPECT_EQ(get_system_language(), c.expected)
        << c.lc_all.value_or("-") << " " << c.lc_messages.value_or("-") << " " << c.lang.value_or("-");
  }
}

// Calls the mapping directly, without the environment. jp, a country code, is accepted for
// Japanese beside ja.
TEST(SystemLanguage, MappingRulesAndFailure) {
  EXPECT_EQ(language_for_locale("jp_JP"), "ja");
  EXPECT_EQ(language_for_locale("ja"), "ja");
  EXPECT_EQ(language_for_locale("de_DE"), "de");
  EXPECT_EQ(language_for_locale("pt_BR"), "en");
  EXPECT_EQ(language_for_locale(""), "en");

  // The failure is logged at debug level, which the logger may drop by its current setting. The
  // old level goes back afterwards because the logger is shared with the code under test, and
  // other tests expect an empty log.
  auto logger = get_logger("voxlark.i18n");
  const auto old_level = logger->level();
  logger->set_level(spdlog::level::debug);
  LogCapture log;
  // A failure text as second argument overrules the locale: ja_JP alone would give ja, but here
  // the answer is en and the text ends up in the log.
  EXPECT_EQ(language_for_locale("ja_JP", "GetLocaleInfoEx failed with error 87"), "en");
  logger->set_level(old_level);
  EXPECT_NE(log.dump().find(" - DEBUG - Could not detect system language: GetLocaleInfoEx failed with error 87\n"),
            std::string::npos)
      << log.dump();
}

}  // namespace
}  // namespace voxlark
