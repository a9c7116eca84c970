/*
 * Keeps a user's word list in memory, mirrors it to a JSON file and turns the enabled words into a
 * recognition prompt. The entries sit in a vector in file order; one index maps stored keys to
 * positions, and a second, rebuilt on demand, finds entries whose stored key differs from their
 * normalized word. Changes go through _put, _replace or _reindex, which keep indexes and cached
 * prompt in step, and are then written by save(). A file that cannot be read leaves the list empty
 * and is set aside before the next write. Free functions at the end manage one shared instance
 * behind a mutex.
 */
#include "utils/dictionary.h"
#include "base/files.h"
#include "base/json.h"
#include "base/logging.h"
#include "base/paths.h"

#include <algorithm>
#include <mutex>
#include <stdexcept>
#include <system_error>

#include <QString>

namespace voxlark {

namespace fs = std::filesystem;

namespace {

std::shared_ptr<spdlog::logger> logger() {
  static const auto log = get_logger("voxlark.dictionary");
  return log;
}

struct DefaultEntry {
  const char* word;
  const char* category;
  const char* pronunciation;
};

// Seeded in this order on first use.
constexpr DefaultEntry DEFAULT_ENTRIES[] = {
    {"GitHub", DictionaryCategory::TECHNICAL, ""},
    {"Python", DictionaryCategory::TECHNICAL, ""},
    {"JavaScript", DictionaryCategory::TECHNICAL, ""},
    {"TypeScript", DictionaryCategory::TECHNICAL, ""},
    {"API", DictionaryCategory::ACRONYMS, "エーピーアイ"},
    {"JSON", DictionaryCategory::ACRONYMS, "ジェイソン"},
    {"HTTP", DictionaryCategory::ACRONYMS, ""},
    {"HTTPS", DictionaryCategory::ACRONYMS, ""},
    {"URL", DictionaryCategory::ACRONYMS, ""},
    {"IDE", DictionaryCategory::ACRONYMS, ""},
    {"VS Code", DictionaryCategory::TECHNICAL, ""},
    {"Visual Studio Code", DictionaryCategory::TECHNICAL, ""},
    {"OpenAI", DictionaryCategory::TECHNICAL, ""},
    {"ChatGPT", DictionaryCategory::TECHNICAL, ""},
    {"GPT-4", DictionaryCategory::TECHNICAL, ""},
    {"Whisper", DictionaryCategory::TECHNICAL, ""},
    {"Claude", DictionaryCategory::TECHNICAL, ""},
    {"Anthropic", DictionaryCategory::TECHNICAL, ""},
    {"LLM", DictionaryCategory::ACRONYMS, ""},
    {"Kubernetes", DictionaryCategory::TECHNICAL, "クーバネティス"},
    {"Docker", DictionaryCategory::TECHNICAL, ""},
    {"AWS", DictionaryCategory::ACRONYMS, ""},
    {"Azure", DictionaryCategory::TECHNICAL, ""},
    {"GCP", DictionaryCategory::ACRONYMS, ""},
};

// Goes through QString because lowercasing must cover letters outside ASCII. Unlike make_key it
// does not trim.
std::string lower(const std::string& text) { return QString::fromUtf8(text).toLower().toUtf8().toStdString(); }

// `at` throws when the member is absent, so optional members are tested with contains() before
// this is called.
std::string string_member(const Json& data, const char* name) {
  const Json& value = data.at(name);
  if (!value.is_string()) throw std::runtime_error(std::string("entry member '") + name + "' is not a string");
  return value.get<std::string>();
}

// Reads a dictionary file and builds every entry, without touching any dictionary.
std::vector<std::pair<std::string, DictionaryEntry>> read_dictionary_file(const fs::path& path) {
  // read_file refuses devices and FIFOs, whose size says nothing, and stops at the cap.
  const Json data = parse_json(read_file(path, DictionaryManager::MAX_FILE_BYTES));
  if (!data.is_object()) throw std::runtime_error("the file does not hold a JSON object");
  std::vector<std::pair<std::string, DictionaryEntry>> out;
  // Without "entries" the file is no dictionary file (a misspelt member, another program's
  // JSON): reading it as an empty dictionary would let the next save write over it.
  auto it = data.find("entries");
  if (it == data.end()) throw std::runtime_error("the file has no \"entries\" object");
  if (!it->is_object()) throw std::runtime_error("\"entries\" is not an object");
  out.reserve(it->size());
  // One bad entry fails the whole file. The rethrow adds the entry's key, so the message tells the
  // user where to look.
  for (const auto& [key, value] : it->items()) {
    try {
      out.emplace_back(key, DictionaryEntry::from_dict(value));
    } catch (const std::exception& e) {
      throw std::runtime_error("entry '" + key + "': " + e.what());
    }
  }
  return out;
}

std::mutex& instance_mutex() {
  static std::mutex m;
  return m;
}

// The reference is to shared state: callers hold instance_mutex() while they read or replace it,
// and likewise for instance_folder().
std::shared_ptr<DictionaryManager>& instance() {
  static std::shared_ptr<DictionaryManager> current;
  return current;
}

// The folder of the process-wide dictionary that get_dictionary() creates (none: the default).
std::optional<fs::path>& instance_folder() {
  static std::optional<fs::path> folder;
  return folder;
}

}  // namespace

// Writes all five members, empty ones included. from_dict refuses names it does not know, so a
// member added here must be added there too, or the next load would reject the file just saved.
Json DictionaryEntry::to_dict() const {
  Json out = Json::object();
  out["word"] = word;
  out["category"] = category;
  out["pronunciation"] = pronunciation;
  out["description"] = description;
  out["enabled"] = enabled;
  return out;
}

// Strict on purpose of safety for the file: an unknown member or a wrong type throws instead of
// being dropped, since a dropped member would vanish at the next save. Only "word" is required;
// the others keep the defaults of DictionaryEntry.
DictionaryEntry DictionaryEntry::from_dict(const Json& data) {
  if (!data.is_object()) throw std::runtime_error("entry is not an object");
  if (!data.contains("word")) throw std::runtime_error("entry has no \"word\"");
  for (const auto& [name, value] : data.items()) {
    if (name != "word" && name != "category" && name != "pronunciation" && name != "description" && name != "enabled") {
      throw std::runtime_error("unexpected entry member '" + name + "'");
    }
  }
  DictionaryEntry entry;
  entry.word = string_member(data, "word");
  if (data.contains("category")) entry.category = string_member(data, "category");
  if (data.contains("pronunciation")) entry.pronunciation = string_member(data, "pronunciation");
  if (data.contains("description")) entry.description = string_member(data, "description");
  if (data.contains("enabled")) {
    if (!data.at("enabled").is_boolean()) throw std::runtime_error("entry member 'enabled' is not a boolean");
    entry.enabled = data.at("enabled").get<bool>();
  }
  return entry;
}

// file_ is built from folder_, so folder_ must be declared before it in the class. A folder that
// cannot be created is only logged, and construction goes on to load().
DictionaryManager::DictionaryManager(std::optional<fs::path> folder)
    : folder_(folder ? *folder : get_data_folder()), file_(folder_ / FILE_NAME) {
  std::error_code ec;
  create_private_folder(folder_, ec);
  if (ec) logger()->error("Error creating dictionary folder {}: {}", path_to_utf8(folder_), ec.message());
  // A save interrupted by a killed process leaves its full temporary copy behind.
  for (const auto& stale : remove_stale_write_copies(file_)) {
    logger()->info("Removed a temporary copy left by an interrupted save: {}", path_to_utf8(stale));
  }
  load();
}

// The normal form for lookups: trimmed and lowercased, so " GitHub " and "github" both give
// "github". Applying it twice changes nothing, which lets callers pass a finished key to _find.
std::string DictionaryManager::make_key(const std::string& word) {
  return QString::fromUtf8(word).trimmed().toLower().toUtf8().toStdString();
}

void DictionaryManager::load() {
  keep_unreadable_file_ = false;
  load_error_.clear();
  std::error_code ec;
  const bool exists = fs::exists(file_, ec);
  // Defaults are seeded only when the file is known to be absent. A failed check falls through to
  // the error path below, because seeding then could write over a file that does exist.
  if (!ec && !exists) {
    entries_.clear();
    _reindex();
    _add_defaults();
    save();
    return;
  }
  try {
    if (ec) throw std::runtime_error("cannot check " + path_to_utf8(file_) + ": " + ec.message());
    // The assignment happens after the whole file has been read and checked, so entries_ never
    // holds half a file. _reindex must follow, as the old positions mean nothing for the new
    // vector.
    entries_ = read_dictionary_file(file_);
    _reindex();
    logger()->info("Dictionary loaded: {} entries", entries_.size());
  } catch (const std::exception& e) {
    logger()->error("Error loading dictionary: {}", e.what());
    entries_.clear();
    _reindex();
    // The list is now empty while the file still holds the user's data. This flag makes save() set
    // that file aside before writing.
    keep_unreadable_file_ = true;
    load_error_ = e.what();
  }
}

bool DictionaryManager::save() {
  try {
    if (keep_unreadable_file_) {
      // The user's unreadable file is kept beside the new one, never overwritten.
      if (has_content(file_)) {
        auto kept = preserve_corrupt_file(file_);
        if (!kept) throw std::runtime_error("cannot keep a copy of the unreadable " + path_to_utf8(file_));
        logger()->warn("Unreadable dictionary kept as {}", path_to_utf8(*kept));
      }
      // Reached only when the content was kept or there was none. If keeping it throws, the flag
      // stays set and the next save tries again before writing anything.
      keep_unreadable_file_ = false;
    }
    write_file_atomic(file_, dump_json(_to_json()), PRIVATE_FILE_PERMS);
    logger()->info("Dictionary saved: {} entries", entries_.size());
    last_error_.clear();
    return true;
  } catch (const std::exception& e) {
    logger()->error("Error saving dictionary: {}", e.what());
    last_error_ = e.what();
    return false;
  }
}

// Adding a word that is already there overwrites its category, pronunciation and description and
// enables it again. A blank word returns false with last_error_ empty, while a failed save returns
// false with the reason in last_error_.
bool DictionaryManager::add(const std::string& word, const std::string& category, const std::string& pronunciation,
                            const std::string& description) {
  last_error_.clear();
  const QString trimmed = QString::fromUtf8(word).trimmed();
  if (trimmed.isEmpty()) return false;
  DictionaryEntry entry;
  entry.word = trimmed.toUtf8().toStdString();
  entry.category = category;
  entry.pronunciation = pronunciation;
  entry.description = description;
  entry.enabled = true;
  // An entry imported under a key of its own is replaced where it stands, not doubled.
  if (auto found = _find(entry.word)) {
    // The entry keeps its stored key and its place in the file; only its contents change.
    _replace(*found, std::move(entry));
  } else {
    _put(trimmed.toLower().toUtf8().toStdString(), std::move(entry));
  }
  return save();
}

bool DictionaryManager::remove(const std::string& word) {
  last_error_.clear();
  const auto found = _find(word);
  if (!found) return false;
  entries_.erase(entries_.begin() + static_cast<std::ptrdiff_t>(*found));
  // Erasing moves every later entry down by one, so the stored positions must be rebuilt before
  // the next lookup.
  _reindex();
  return save();
}

bool DictionaryManager::toggle(const std::string& word) {
  last_error_.clear();
  const auto found = _find(word);
  if (!found) return false;
  auto& entry = entries_[*found].second;
  entry.enabled = !entry.enabled;
  // The entry is changed in place, without _replace, so the cached prompt has to be dropped here.
  // The indexes depend on key and word alone and stay valid.
  prompt_text_.reset();
  return save();
}

std::optional<DictionaryEntry> DictionaryManager::get(const std::string& word) const {
  const auto found = _find(word);
  if (!found) return std::nullopt;
  return entries_[*found].second;
}

// An empty category string filters nothing, just like no category.
std::vector<DictionaryEntry> DictionaryManager::get_all(const std::optional<std::string>& category,
                                                        bool enabled_only) const {
  // Holds the lowercase word beside a pointer, so each word is lowered once and entries are copied
  // only after sorting. The pointers are good because entries_ does not change in this method.
  std::vector<std::pair<std::string, const DictionaryEntry*>> picked;
  for (const auto& [key, entry] : entries_) {
    if (enabled_only && !entry.enabled) continue;
    if (category && !category->empty() && entry.category != *category) continue;
    picked.emplace_back(lower(entry.word), &entry);
  }
  // UTF-8 byte order is code point order; stable keeps dictionary order for ties.
  std::stable_sort(picked.begin(), picked.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  std::vector<DictionaryEntry> out;
  out.reserve(picked.size());
  for (const auto& p : picked) out.push_back(*p.second);
  return out;
}

std::vector<std::string> DictionaryManager::get_words(bool enabled_only) const {
  std::vector<std::string> words;
  for (const auto& entry : get_all(std::nullopt, enabled_only)) words.push_back(entry.word);
  return words;
}

std::string DictionaryManager::get_prompt_text() const {
  // Built once per change: a big dictionary's prompt goes out with every request.
  if (!prompt_text_) prompt_text_ = _build_prompt_text();
  return *prompt_text_;
}

// Groups the enabled words by category, in the sorted order of get_all. With Docker and AWS alone
// the result is "Please recognize these terms correctly: Technical terms: Docker. Acronyms: AWS."
// An entry whose category is none of the five tested here does not appear in the prompt.
std::string DictionaryManager::_build_prompt_text() const {
  const auto entries = get_all(std::nullopt, true);
  if (entries.empty()) return {};
  std::vector<std::string> names, technical, acronyms, general, custom;
  for (const auto& entry : entries) {
    std::string shown = entry.word;
    if (!entry.pronunciation.empty()) shown += " (" + entry.pronunciation + ")";
    if (entry.category == DictionaryCategory::NAMES) {
      names.push_back(std::move(shown));
    } else if (entry.category == DictionaryCategory::TECHNICAL) {
      technical.push_back(std::move(shown));
    } else if (entry.category == DictionaryCategory::ACRONYMS) {
      acronyms.push_back(std::move(shown));
    } else if (entry.category == DictionaryCategory::GENERAL) {
      general.push_back(std::move(shown));
    } else if (entry.category == DictionaryCategory::CUSTOM) {
      custom.push_back(std::move(shown));
    }
  }
  // Custom words share the "Words:" group and come after the general ones, so the two runs are
  // each sorted but the group as a whole is not.
  general.insert(general.end(), custom.begin(), custom.end());
  const auto join = [](const std::vector<std::string>& items, const char* sep) {
    std::string out;
    for (size_t i = 0; i < items.size(); ++i) {
      if (i > 0) out += sep;
      out += items[i];
    }
    return out;
  };
  std::vector<std::string> parts;
  if (!names.empty()) parts.push_back("Names: " + join(names, ", "));
  if (!technical.empty()) parts.push_back("Technical terms: " + join(technical, ", "));
  if (!acronyms.empty()) parts.push_back("Acronyms: " + join(acronyms, ", "));
  if (!general.empty()) parts.push_back("Words: " + join(general, ", "));
  if (parts.empty()) return {};
  return "Please recognize these terms correctly: " + join(parts, ". ") + ".";
}

// The file is written with an empty "entries" object, not deleted, so the next load finds it and
// does not seed the defaults again.
bool DictionaryManager::clear() {
  last_error_.clear();
  entries_.clear();
  _reindex();
  return save();
}

// Writes the same shape as the dictionary's own file, so import_from_file can read it back. Being
// const, it can set last_error_ only because that member is mutable.
bool DictionaryManager::export_to_file(const fs::path& path) const {
  try {
    write_file_atomic(path, dump_json(_to_json()));
    logger()->info("Dictionary exported to {}", path_to_utf8(path));
    last_error_.clear();
    return true;
  } catch (const std::exception& e) {
    logger()->error("Error exporting dictionary: {}", e.what());
    last_error_ = e.what();
    return false;
  }
}

// Returns the number of entries read from the file, including those that replaced an existing one.
// Zero can mean a failure or an empty "entries" object; last_error_ tells them apart.
int DictionaryManager::import_from_file(const fs::path& path, bool merge) {
  last_error_.clear();
  std::vector<std::pair<std::string, DictionaryEntry>> imported;
  try {
    imported = read_dictionary_file(path);
  } catch (const std::exception& e) {
    logger()->error("Error importing dictionary: {}", e.what());
    last_error_ = e.what();
    return 0;
  }
  // All or nothing, the write included: entries that never reached the file would be gone
  // at the next start although the import was reported.
  auto before = entries_;
  if (!merge) {
    entries_.clear();
    _reindex();
  }
  // Keys are taken as they stand in the file, without make_key. A key already present has its
  // entry replaced in place; the others are appended in file order.
  for (auto& [key, entry] : imported) _put(key, std::move(entry));
  if (!save()) {
    entries_ = std::move(before);
    // Puts the indexes back in line with the restored vector; they still describe the imported
    // state.
    _reindex();
    logger()->error("Error importing dictionary: the dictionary could not be saved; nothing was imported");
    return 0;
  }
  const int count = static_cast<int>(imported.size());
  logger()->info("Imported {} dictionary entries from {}", count, path_to_utf8(path));
  return count;
}

// Adds only new words and leaves existing entries untouched, unlike add().
int DictionaryManager::import_word_list(const std::vector<std::string>& words, const std::string& category) {
  last_error_.clear();
  int added = 0;
  for (const auto& word : words) {
    const QString trimmed = QString::fromUtf8(word).trimmed();
    if (trimmed.isEmpty()) continue;
    const std::string key = trimmed.toLower().toUtf8().toStdString();
    // Each added word is indexed at once, so repeats within the list are caught as well: "API"
    // followed by " api " adds one entry.
    if (_find(key)) continue;
    DictionaryEntry entry;
    entry.word = trimmed.toUtf8().toStdString();
    entry.category = category;
    _put(key, std::move(entry));
    ++added;
  }
  if (added > 0) save();
  return added;
}

int DictionaryManager::enabled_count() const {
  return static_cast<int>(
      std::count_if(entries_.begin(), entries_.end(), [](const auto& e) { return e.second.enabled; }));
}

void DictionaryManager::_add_defaults() {
  for (const auto& d : DEFAULT_ENTRIES) {
    DictionaryEntry entry;
    entry.word = d.word;
    entry.category = d.category;
    entry.pronunciation = d.pronunciation;
    const std::string key = lower(entry.word);
    _put(key, std::move(entry));
  }
}

// Adds or replaces by the exact stored key; it does not normalize, so callers decide the key's
// form.
void DictionaryManager::_put(const std::string& key, DictionaryEntry entry) {
  auto it = index_.find(key);
  if (it != index_.end()) {
    _replace(it->second, std::move(entry));
    return;
  }
  prompt_text_.reset();
  // The new entry's position is the size before the append: with 24 entries it becomes 24.
  const size_t position = entries_.size();
  index_.emplace(key, position);
  entries_.emplace_back(key, std::move(entry));
  // A stale loose index is rebuilt in full by the next _find that needs it, so adding to it now
  // would be wasted.
  if (!loose_stale_) _index_loose(position);
}

void DictionaryManager::_replace(size_t position, DictionaryEntry entry) {
  prompt_text_.reset();
  auto& slot = entries_[position];
  // The word decides where a loose entry is found: a changed word renews that index.
  if (make_key(slot.second.word) != slot.first || make_key(entry.word) != slot.first) loose_stale_ = true;
  slot.second = std::move(entry);
}

// Registers an entry that the main index alone would not find by its word. Key "K8s" with word
// "Kubernetes" becomes reachable as "k8s" and "kubernetes". emplace keeps what is already there,
// so when two entries claim a name the earlier position wins.
void DictionaryManager::_index_loose(size_t position) const {
  const auto& [key, entry] = entries_[position];
  const std::string word_key = make_key(entry.word);
  if (word_key == key) return;
  loose_index_.emplace(make_key(key), position);
  loose_index_.emplace(word_key, position);
}

// Must run after anything that replaces entries_ or shifts its positions. The loose index is only
// marked stale, which spares normalizing each word until a lookup misses the main index.
void DictionaryManager::_reindex() {
  prompt_text_.reset();
  index_.clear();
  index_.reserve(entries_.size());
  for (size_t i = 0; i < entries_.size(); ++i) index_.emplace(entries_[i].first, i);
  loose_index_.clear();
  loose_stale_ = true;
}

// An exact match on the stored key wins over a loose one. The returned position is valid only
// until entries_ next changes.
std::optional<size_t> DictionaryManager::_find(const std::string& word) const {
  const std::string key = make_key(word);
  if (auto it = index_.find(key); it != index_.end()) return it->second;
  if (loose_stale_) {
    loose_index_.clear();
    for (size_t i = 0; i < entries_.size(); ++i) _index_loose(i);
    loose_stale_ = false;
  }
  if (auto it = loose_index_.find(key); it != loose_index_.end()) return it->second;
  return std::nullopt;
}

Json DictionaryManager::_to_json() const {
  Json entries = Json::object();
  // Keys are unique in the map: append to the member list directly (ordered_json's own
  // insertion searches every member, which made large dictionaries quadratic).
  auto& members = static_cast<Json::object_t::Container&>(entries.get_ref<Json::object_t&>());
  members.reserve(entries_.size());
  for (const auto& [key, entry] : entries_) members.emplace_back(key, entry.to_dict());
  Json out = Json::object();
  out["version"] = FILE_VERSION;
  out["entries"] = std::move(entries);
  return out;
}

// The instance is created while the lock is held, so two threads asking first get the same
// dictionary and the file is loaded once.
std::shared_ptr<DictionaryManager> get_dictionary() {
  std::lock_guard lock(instance_mutex());
  auto& current = instance();
  if (!current) current = std::make_shared<DictionaryManager>(instance_folder());
  return current;
}

std::shared_ptr<DictionaryManager> init_dictionary(std::optional<fs::path> folder) {
  // Built before the lock is taken, so loading does not block other callers, and an exception
  // leaves the current instance in place. Holders of the old pointer keep the old object.
  auto fresh = std::make_shared<DictionaryManager>(folder);
  std::lock_guard lock(instance_mutex());
  instance_folder() = std::move(folder);
  instance() = fresh;
  return fresh;
}

// Drops the current instance and notes the folder without touching the disk; the next
// get_dictionary() creates and loads the new one.
void defer_dictionary(std::optional<fs::path> folder) {
  std::lock_guard lock(instance_mutex());
  instance_folder() = std::move(folder);
  instance().reset();
}

}  // namespace voxlark
