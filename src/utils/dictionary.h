// The custom dictionary: words and readings the recogniser should get right, kept in
// "dictionary.json" in the data folder and turned into prompt text for every request.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "base/json.h"

namespace voxlark {

// The category values as stored in the file; the store accepts any string as a category.
struct DictionaryCategory {
  static constexpr const char* GENERAL = "general";
  static constexpr const char* TECHNICAL = "technical";
  static constexpr const char* NAMES = "names";
  static constexpr const char* ACRONYMS = "acronyms";
  static constexpr const char* CUSTOM = "custom";
};

// One word or phrase; all texts are UTF-8.
struct DictionaryEntry {
  std::string word;
  std::string category = DictionaryCategory::GENERAL;
  std::string pronunciation;  // shown in parentheses in the prompt text when not empty
  std::string description;    // free note, never sent to the recogniser
  bool enabled = true;

  // The object of exactly five members, in field order.
  Json to_dict() const;
  // Builds an entry from such an object: "word" is required, other members default, and a
  // member of another name or a value of the wrong type throws std::runtime_error.
  static DictionaryEntry from_dict(const Json& data);

  bool operator==(const DictionaryEntry&) const = default;
};

class DictionaryManager {
 public:
  static constexpr const char* FILE_NAME = "dictionary.json";
  static constexpr const char* FILE_VERSION = "1.0";
  // Dictionary and import files larger than this are refused as unreadable.
  static constexpr std::uintmax_t MAX_FILE_BYTES = 64ull * 1024 * 1024;

  // Uses `folder` (default: the data folder), creates it and loads the file.
  explicit DictionaryManager(std::optional<std::filesystem::path> folder = std::nullopt);

  // Reads the file; a missing file is seeded with the default entries and written. An
  // unreadable one leaves the dictionary empty and is kept aside before the next write.
  void load();
  // Writes the whole dictionary; true when the file was written.
  bool save();

  // Adds (or replaces in place) the entry of the trimmed word; false for an empty word. A
  // change whose write failed stays in memory (last_error() says why).
  bool add(const std::string& word, const std::string& category = DictionaryCategory::GENERAL,
           const std::string& pronunciation = {}, const std::string& description = {});
  // The entry of a word is the one under the word's key; failing that, an entry kept under
  // a key of its own (imported files keep their keys as written) whose key or word has the
  // word's key.
  // Removes the entry of the word; false when there is none.
  bool remove(const std::string& word);
  // Flips the enabled flag of the word's entry; false when there is none.
  bool toggle(const std::string& word);
  // The entry of the word, if any.
  std::optional<DictionaryEntry> get(const std::string& word) const;

  // Entries of `category` (all when empty or none), enabled ones only unless told otherwise,
  // sorted by the lowercased word with ties in dictionary order.
  std::vector<DictionaryEntry> get_all(const std::optional<std::string>& category = std::nullopt,
                                       bool enabled_only = true) const;
  // The words of get_all(none, enabled_only).
  std::vector<std::string> get_words(bool enabled_only = true) const;
  // The sentence for the recogniser, or empty when no enabled entry contributes.
  std::string get_prompt_text() const;

  // Removes every entry and writes the file.
  bool clear();

  // Writes the whole dictionary (disabled entries too) in the file form to `path`.
  bool export_to_file(const std::filesystem::path& path) const;
  // Reads a file of the same form, all or nothing, the write of the dictionary included;
  // returns the number of entries imported (0 on any failure, with nothing changed and
  // last_error() saying why). Without `merge` the dictionary is emptied first.
  int import_from_file(const std::filesystem::path& path, bool merge = true);
  // Adds each new non-empty word with `category`; returns the number added.
  int import_word_list(const std::vector<std::string>& words,
                       const std::string& category = DictionaryCategory::GENERAL);

  // Number of entries, and of enabled entries.
  int count() const { return static_cast<int>(entries_.size()); }
  int enabled_count() const;

  // The entries under their keys, in dictionary order.
  const std::vector<std::pair<std::string, DictionaryEntry>>& entries() const { return entries_; }
  const std::filesystem::path& folder() const { return folder_; }
  const std::filesystem::path& file_path() const { return file_; }

  // The key of a word: trimmed and lowercased.
  static std::string make_key(const std::string& word);

  // Why the last save, export or import failed (empty after a success).
  const std::string& last_error() const { return last_error_; }
  // Why the file could not be read at the last load (empty when it was read or missing).
  const std::string& load_error() const { return load_error_; }

 private:
  void _add_defaults();
  void _put(const std::string& key, DictionaryEntry entry);
  void _replace(size_t position, DictionaryEntry entry);
  void _reindex();
  std::string _build_prompt_text() const;
  // The position of the word's entry (see remove).
  std::optional<size_t> _find(const std::string& word) const;
  void _index_loose(size_t position) const;
  Json _to_json() const;

  std::filesystem::path folder_;
  std::filesystem::path file_;
  std::vector<std::pair<std::string, DictionaryEntry>> entries_;
  std::unordered_map<std::string, size_t> index_;
  // Entries whose key is not the key of their word, by the key of their key and of their
  // word; rebuilt when it is next needed after a change that may move them.
  mutable std::unordered_map<std::string, size_t> loose_index_;
  mutable bool loose_stale_ = true;
  // The prompt text of the enabled entries; built when first asked for after a change.
  mutable std::optional<std::string> prompt_text_;
  mutable std::string last_error_;
  std::string load_error_;
  // The file on disk could not be read: copy it aside before writing over it.
  bool keep_unreadable_file_ = false;
};

// The process-wide dictionary, created (its file read) on first use with the folder of the
// last init_dictionary or defer_dictionary, else the default one. Callers on other threads
// wait while it is read.
std::shared_ptr<DictionaryManager> get_dictionary();
// Creates a new process-wide dictionary (reading its file) and returns it.
std::shared_ptr<DictionaryManager> init_dictionary(std::optional<std::filesystem::path> folder = std::nullopt);
// Drops the process-wide dictionary and names the folder of the next one, whose file is read
// on the next get_dictionary() (a start leaves a big file for after its windows show).
void defer_dictionary(std::optional<std::filesystem::path> folder = std::nullopt);

}  // namespace voxlark
