/*
 * Looks up interface texts by key and tells the rest of the program when the language changes. An
 * I18n object holds just the index of its table; t() searches that table, then the English one,
 * then falls back to the default text or the key, and finally fills in placeholders. One
 * process-wide object, guarded by a mutex together with the single listener, serves the free
 * function t(). Changes to that object go through announce(), which must be called with the mutex
 * released.
 */
#include "utils/i18n.h"

#include <array>
#include <mutex>
#include <unordered_map>

#include "base/logging.h"
#include "platform/locale.h"
#include "utils/translations.h"

namespace voxlark {

namespace {

std::shared_ptr<spdlog::logger> logger() {
  static const auto log = get_logger("voxlark.i18n");
  return log;
}

constexpr const char* FALLBACK_LANGUAGE = "en";

// The languages that have a table, by table index (index 0 is the fallback).
constexpr std::array<const char*, 2> TABLE_LANGUAGES = {"en", "ja"};

// Matches the code exactly, so "JA" or "ja_JP" gives -1, as does a language without a table.
int table_index(std::string_view language) {
  for (size_t i = 0; i < TABLE_LANGUAGES.size(); ++i) {
    if (language == TABLE_LANGUAGES[i]) return static_cast<int>(i);
  }
  return -1;
}

// A table with its key index; the tables never change after start-up, so the index is
// built once and read from any thread.
struct IndexedTable {
  const TranslationTable* rows;
  std::unordered_map<std::string_view, const QString*> by_key;

  explicit IndexedTable(const TranslationTable& table) : rows(&table) {
    by_key.reserve(table.size());
    // The map holds pointers into the table instead of copies, so the table must stay in place for
    // the life of the process. If a key occurs twice, the first row wins.
    for (const auto& [key, text] : table) by_key.emplace(key, &text);
  }
  const QString* find(std::string_view key) const {
    auto it = by_key.find(key);
    return it == by_key.end() ? nullptr : it->second;
  }
};

// The order here must match TABLE_LANGUAGES, and the index must be 0 or 1: callers replace the -1
// of table_index before they get here.
const IndexedTable& indexed(int index) {
  static const std::array<IndexedTable, 2> tables = {IndexedTable(detail::translations_en()),
                                                     IndexedTable(detail::translations_ja())};
  return tables[static_cast<size_t>(index)];
}

std::mutex& instance_mutex() {
  static std::mutex m;
  return m;
}

std::shared_ptr<I18n>& instance() {
  static std::shared_ptr<I18n> current;
  return current;
}

LanguageListener& listener() {
  static LanguageListener current;
  return current;
}

// Tells the listener and the notifier's receivers the language in force, when `changed` is
// the process-wide object.
void announce(const I18n* changed) {
  LanguageListener call;
  {
    std::lock_guard lock(instance_mutex());
    if (instance().get() != changed) return;
    // The listener is copied under the lock and called after it is released, because a listener
    // that calls t() or get_i18n() takes the same mutex and would otherwise deadlock.
    call = listener();
  }
  const std::string language = changed->language();
  if (call) call(language);
  emit language_notifier()->language_changed(QString::fromStdString(language));
}

}  // namespace

LanguageNotifier* language_notifier() {
  // Never destroyed: receivers may disconnect from it during the exit of the process.
  static auto* const notifier = new LanguageNotifier();
  return notifier;
}

// Codes with their names in their own language. A code listed here need not have a table; I18n
// uses English for one that has none.
const LanguageList& SUPPORTED_LANGUAGES() {
  static const LanguageList list = {
      {"en", QStringLiteral("English")}, {"ja", QStringLiteral("日本語")},  {"zh", QStringLiteral("中文")},
      {"ko", QStringLiteral("한국어")},  {"es", QStringLiteral("Español")}, {"fr", QStringLiteral("Français")},
      {"de", QStringLiteral("Deutsch")},
  };
  return list;
}

// Unlike the list above, the names are in English, and the first entry, "auto", stands for
// detection instead of a language.
const LanguageList& WHISPER_LANGUAGES() {
  static const LanguageList list = {
      {"auto", QStringLiteral("Auto Detect")}, {"en", QStringLiteral("English")},
      {"ja", QStringLiteral("Japanese")},      {"zh", QStringLiteral("Chinese")},
      {"ko", QStringLiteral("Korean")},        {"es", QStringLiteral("Spanish")},
      {"fr", QStringLiteral("French")},        {"de", QStringLiteral("German")},
      {"it", QStringLiteral("Italian")},       {"pt", QStringLiteral("Portuguese")},
      {"ru", QStringLiteral("Russian")},       {"ar", QStringLiteral("Arabic")},
      {"hi", QStringLiteral("Hindi")},         {"th", QStringLiteral("Thai")},
      {"vi", QStringLiteral("Vietnamese")},    {"id", QStringLiteral("Indonesian")},
      {"nl", QStringLiteral("Dutch")},         {"pl", QStringLiteral("Polish")},
      {"tr", QStringLiteral("Turkish")},       {"uk", QStringLiteral("Ukrainian")},
      {"sv", QStringLiteral("Swedish")},       {"da", QStringLiteral("Danish")},
      {"no", QStringLiteral("Norwegian")},     {"fi", QStringLiteral("Finnish")},
      {"cs", QStringLiteral("Czech")},         {"el", QStringLiteral("Greek")},
      {"he", QStringLiteral("Hebrew")},        {"hu", QStringLiteral("Hungarian")},
      {"ro", QStringLiteral("Romanian")},
  };
  return list;
}

// A language without a table gives a shared empty one, not the English table, so the returned
// reference stays valid.
const TranslationTable& translation_table(std::string_view language) {
  static const TranslationTable none;
  const int index = table_index(language);
  return index < 0 ? none : *indexed(index).rows;
}

// Replaces each "{name}" by its value: "{done} of {total}" with done=3 and total=10 gives "3 of
// 10". If one name has no value, the text comes back unchanged and a warning is logged.
QString format_placeholders(const QString& text, const NamedValues& values) {
  // First pass: every placeholder must have a value, or nothing is replaced.
  for (qsizetype open = text.indexOf(u'{'); open >= 0; open = text.indexOf(u'{', open + 1)) {
    const qsizetype close = text.indexOf(u'}', open + 1);
    if (close < 0) break;
    const std::string name = text.mid(open + 1, close - open - 1).toStdString();
    if (values.find(name) == values.end()) {
      logger()->warn("Missing format key in translation: '{}'", name);
      return text;
    }
  }
  QString out;
  out.reserve(text.size());
  qsizetype pos = 0;
  for (qsizetype open = text.indexOf(u'{'); open >= 0; open = text.indexOf(u'{', pos)) {
    const qsizetype close = text.indexOf(u'}', open + 1);
    // An opening brace that is never closed ends the replacing, and the rest is copied as it
    // stands.
    if (close < 0) break;
    out += QStringView(text).mid(pos, open - pos);
    // The first pass has checked these names, so at() finds them. Scanning goes on in the source
    // text, so braces inside an inserted value are not expanded.
    out += values.at(text.mid(open + 1, close - open - 1).toStdString());
    pos = close + 1;
  }
  out += QStringView(text).mid(pos);
  return out;
}

// An unknown language silently selects table 0, English, whereas set_language logs a warning for
// it.
I18n::I18n(const std::string& language) {
  const int index = table_index(language);
  table_.store(index < 0 ? 0 : index);
}

// Gives the language of the table in use, not the one asked for: after I18n("fr") this is "en".
std::string I18n::language() const { return TABLE_LANGUAGES[static_cast<size_t>(table_.load())]; }

void I18n::set_language(const std::string& language) {
  int index = table_index(language);
  if (index < 0) {
    logger()->warn("Language '{}' not supported, falling back to English", language);
    index = table_index(FALLBACK_LANGUAGE);
  }
  // The index is stored before announcing, so receivers that look up texts at once get the new
  // language. The announcement is made even when the language stays the same.
  table_.store(index);
  announce(this);
}

QString I18n::t(std::string_view key, const QString& default_text, const NamedValues& values) const {
  const QString* found = indexed(table_.load()).find(key);
  if (found == nullptr) found = indexed(table_index(FALLBACK_LANGUAGE)).find(key);
  QString text;
  if (found != nullptr) {
    text = *found;
  } else if (!default_text.isNull()) {
    text = default_text;
  } else {
    text = QString::fromUtf8(key.data(), static_cast<qsizetype>(key.size()));
  }
  // Without values the braces stay in the text, so a caller can fill them in later with
  // format_placeholders.
  if (values.empty()) return text;
  return format_placeholders(text, values);
}

// Creates an English object on first use, without announcing it. The caller shares ownership, so
// its object survives a later init_i18n, but it then no longer is the process-wide one.
std::shared_ptr<I18n> get_i18n() {
  std::lock_guard lock(instance_mutex());
  auto& current = instance();
  if (!current) current = std::make_shared<I18n>(FALLBACK_LANGUAGE);
  return current;
}

std::shared_ptr<I18n> init_i18n(const std::string& language) {
  auto fresh = std::make_shared<I18n>(language);
  {
    // This lock must end before announce(), which takes the same mutex and checks that the fresh
    // object is still the current one.
    std::lock_guard lock(instance_mutex());
    instance() = fresh;
  }
  announce(fresh.get());
  return fresh;
}

// Replaces the previous listener; an empty one turns the calls off. It is not called with the
// present language, only at the next change.
void set_language_listener(LanguageListener on_change) {
  std::lock_guard lock(instance_mutex());
  listener() = std::move(on_change);
}

QString t(std::string_view key, const QString& default_text, const NamedValues& values) {
  return get_i18n()->t(key, default_text, values);
}

// Reduces a locale name to a language code: "de_AT" gives "de", and "pt_BR" gives "en" because
// "pt" is not among the codes checked. A non-empty error wins over whatever the name holds.
std::string language_for_locale(const std::string& locale_name, const std::string& error) {
  if (!error.empty()) {
    logger()->debug("Could not detect system language: {}", error);
    return FALLBACK_LANGUAGE;
  }
  // Without an underscore, find gives npos and substr keeps the whole name, so plain "fr" works
  // too.
  std::string lang = QString::fromStdString(locale_name.substr(0, locale_name.find('_'))).toLower().toStdString();
  if (lang == "ja" || lang == "jp") return "ja";
  for (const char* own : {"zh", "ko", "es", "fr", "de"}) {
    if (lang == own) return own;
  }
  return FALLBACK_LANGUAGE;
}

std::string get_system_language() {
  const platform::LocaleName locale = platform::user_locale_name();
  return language_for_locale(locale.name, locale.error);
}

}  // namespace voxlark
