// Interface texts in English and Japanese, the language lists, and the lookup t().
#pragma once

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <QObject>
#include <QString>

namespace voxlark {

// Named values for placeholders such as {hotkey}.
using NamedValues = std::map<std::string, QString>;
// Ordered (code, shown name) rows.
using LanguageList = std::vector<std::pair<std::string, QString>>;
// One translation table: (key, text) rows in catalogue order.
using TranslationTable = std::vector<std::pair<std::string, QString>>;

const LanguageList& SUPPORTED_LANGUAGES();
const LanguageList& WHISPER_LANGUAGES();

class I18n {
 public:
  explicit I18n(const std::string& language = "en");

  std::string language() const;
  // Takes a code that has a table; otherwise warns and uses "en".
  void set_language(const std::string& language);

  // The text of `key` in the current language (English fallback, then `default_text` when it
  // is not null, then the key), with placeholders filled when `values` is not empty.
  QString t(std::string_view key, const QString& default_text = QString(), const NamedValues& values = {}) const;

  LanguageList get_available_languages() const { return SUPPORTED_LANGUAGES(); }
  LanguageList get_whisper_languages() const { return WHISPER_LANGUAGES(); }

 private:
  // Index into the table list; read by worker threads, written on the GUI thread.
  std::atomic<int> table_{0};
};

std::shared_ptr<I18n> get_i18n();
std::shared_ptr<I18n> init_i18n(const std::string& language = "en");

// Told the language whose table is in force ("en" or "ja") whenever init_i18n makes a new
// process-wide object or the language of that object is set. The program uses it to load
// Qt's own translation; calls come from the thread that changed the language (the GUI thread).
using LanguageListener = std::function<void(const std::string& language)>;
void set_language_listener(LanguageListener on_change);

// Tells the interface that the language in force changed, so that widgets built before show
// their texts again in the new one (tray menu, overlay, open dialogs). Emitted, after the
// listener above was told, whenever init_i18n makes a new process-wide object or the language
// of that object is set; receivers on the GUI thread are called there (queued from another).
class LanguageNotifier : public QObject {
  Q_OBJECT

 public:
  using QObject::QObject;

 signals:
  void language_changed(const QString& language);
};

LanguageNotifier* language_notifier();

// Shorthand for get_i18n()->t(...).
QString t(std::string_view key, const QString& default_text = QString(), const NamedValues& values = {});

// The interface-language code that suits the user's locale ("en" when unknown).
std::string get_system_language();

// The interface-language code for a platform locale name such as "ja_JP" (empty: "en").
// A non-empty `error` means the locale could not be read: logged at debug level, "en".
std::string language_for_locale(const std::string& locale_name, const std::string& error = {});

// The catalogue's table for a language code ("en", "ja"); empty for a code without one.
const TranslationTable& translation_table(std::string_view language);

// Fills the {name} placeholders of `text` from `values` (see I18n::t for the rules).
QString format_placeholders(const QString& text, const NamedValues& values);

}  // namespace voxlark
