// The custom dictionary: file form, default entries, editing, listing, prompt text, import and
// export, and what happens to unreadable files.
#include "base/json.h"
#include "base/paths.h"
#include "utils/dictionary.h"

#include <functional>
#include <optional>

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "support/log_capture.h"
#include "support/test_paths.h"

namespace voxlark {
namespace {

namespace fs = std::filesystem;
using test::fixture_path;
using test::LogCapture;
using test::ScopedEnv;
using test::slurp;
using test::spit;
using test::TempDir;

// Built from the 24 default entries: 15 technical terms, then 9 acronyms. No default has the
// category "names", so that group and its label are absent. Within a group the order ignores case,
// which puts "GitHub" before "GPT-4" and "Visual Studio Code" before "VS Code" ('i' sorts before
// 'p' and 's'). A pronunciation follows its word in brackets. Changing a default entry means
// changing this text too.
const char* const DEFAULT_PROMPT =
    "Please recognize these terms correctly: Technical terms: Anthropic, Azure, ChatGPT, Claude, Docker, GitHub, "
    "GPT-4, JavaScript, Kubernetes (クーバネティス), OpenAI, Python, TypeScript, Visual Studio Code, VS Code, "
    "Whisper. Acronyms: API (エーピーアイ), AWS, GCP, HTTP, HTTPS, IDE, JSON (ジェイソン), LLM, URL.";

// Keeps the order of entries(), so a comparison with the result checks the positions as well as
// the set of keys.
std::vector<std::string> keys_of(const DictionaryManager& d) {
  std::vector<std::string> keys;
  for (const auto& [key, entry] : d.entries()) keys.push_back(key);
  return keys;
}

// Keeps the order of the list it is given, so tests can use it to check sorting.
std::vector<std::string> words_of(const std::vector<DictionaryEntry>& entries) {
  std::vector<std::string> words;
  for (const auto& e : entries) words.push_back(e.word);
  return words;
}

// Finds copies by the start of their name and leaves the suffix open. Directory iteration has no
// fixed order, so callers should rely on the number of copies, or on kept[0] once they know there
// is exactly one.
std::vector<fs::path> corrupt_copies(const fs::path& folder) {
  std::vector<fs::path> out;
  for (const auto& item : fs::directory_iterator(folder)) {
    // rfind with start position 0 can match only at the very beginning, which makes it a "starts
    // with" test.
    if (item.path().filename().string().rfind("dictionary.json.corrupt-", 0) == 0) out.push_back(item.path());
  }
  return out;
}

// A dictionary that starts empty (its file written with no entries).
std::unique_ptr<DictionaryManager> empty_dictionary(const TempDir& dir) {
  // The file has to exist before the manager is constructed. Without it the constructor would seed
  // the 24 default entries.
  spit(dir / "dictionary.json", R"({"version": "1.0", "entries": {}})");
  return std::make_unique<DictionaryManager>(dir.path());
}

TEST(DictionaryFile, FirstStartWritesTheDefaultEntries) {
  TempDir dir;
  // Created before the manager because the defaults are saved, and the message logged, inside the
  // constructor.
  LogCapture log;
  // Neither "nested" nor "Voxlark" exists yet, so the constructor has to create the whole path
  // before it can write the file.
  DictionaryManager d(dir / "nested" / "Voxlark");
  ASSERT_TRUE(fs::exists(dir / "nested" / "Voxlark" / "dictionary.json"));
  EXPECT_TRUE(log.dump_contains(" - INFO - Dictionary saved: 24 entries\n")) << log.dump();

  // This is the order of the entries in the file, not an alphabetical one. The loop below compares
  // by index, so a reordered default fails here even though the prompt, which is sorted, would
  // stay the same.
  const std::vector<std::string> words = {
      "GitHub", "Python",    "JavaScript", "TypeScript",         "API",    "JSON",    "HTTP",  "HTTPS",
      "URL",    "IDE",       "VS Code",    "Visual Studio Code", "OpenAI", "ChatGPT", "GPT-4", "Whisper",
      "Claude", "Anthropic", "LLM",        "Kubernetes",         "Docker", "AWS",     "Azure", "GCP"};
  // Must be an ASSERT: the loop indexes entries() up to 23, and a shorter list would be read out
  // of bounds.
  ASSERT_EQ(d.count(), 24);
  EXPECT_EQ(d.enabled_count(), 24);
  for (size_t i = 0; i < words.size(); ++i) {
    const auto& [key, entry] = d.entries()[i];
    EXPECT_EQ(entry.word, words[i]);
    // The key is the word in Unicode lowercase with its inner spaces kept: "VS Code" is stored
    // under "vs code".
    EXPECT_EQ(key, QString::fromStdString(words[i]).toLower().toStdString());
    EXPECT_TRUE(entry.enabled);
    EXPECT_EQ(entry.description, "");
  }
  // get() is given a key in lowercase here and the word's own capitals two lines below; both
  // spellings reach their entry.
  EXPECT_EQ(d.get("api")->pronunciation, "エーピーアイ");
  EXPECT_EQ(d.get("api")->category, "acronyms");
  EXPECT_EQ(d.get("Kubernetes")->pronunciation, "クーバネティス");
  EXPECT_EQ(d.get("vs code")->category, "technical");

  // The file form: two members, five per entry in field order, 2-space indent, characters
  // outside ASCII as they are, no line break at the end.
  const std::string text = slurp(d.file_path());
  // rfind from position 0 returns 0 if the text starts with this literal and npos otherwise, so
  // the indentation, the member order and the first entry are all pinned byte for byte.
  EXPECT_EQ(text.rfind("{\n  \"version\": \"1.0\",\n  \"entries\": {\n    \"github\": {\n      \"word\": \"GitHub\",\n"
                       "      \"category\": \"technical\",\n      \"pronunciation\": \"\",\n"
                       "      \"description\": \"\",\n      \"enabled\": true\n    },\n",
                       0),
            0u)
      << text.substr(0, 300);
  EXPECT_NE(text.find("\"pronunciation\": \"ジェイソン\""), std::string::npos);
  EXPECT_EQ(text.back(), '}');
  const Json data = parse_json(text);
  EXPECT_EQ(data.size(), 2u);
  EXPECT_EQ(data["entries"].size(), 24u);
}

TEST(DictionaryFile, ReloadKeepsEntriesKeysAndOrder) {
  TempDir dir;
  {
    // The inner scope ends this manager before the second one reads the folder, so what the second
    // one sees can have come only from the file.
    DictionaryManager d(dir.path());
    ASSERT_TRUE(d.toggle("python"));
    ASSERT_TRUE(d.add("Sato", "names", "さとう", "colleague"));
  }
  LogCapture log;
  DictionaryManager again(dir.path());
  EXPECT_TRUE(log.dump_contains(" - INFO - Dictionary loaded: 25 entries\n")) << log.dump();
  // 24 defaults plus Sato make 25. With python switched off, 24 of them stay enabled.
  EXPECT_EQ(again.count(), 25);
  EXPECT_EQ(again.enabled_count(), 24);
  EXPECT_FALSE(again.get("Python")->enabled);
  EXPECT_EQ(again.entries().back().first, "sato");
  EXPECT_EQ(again.entries().back().second, (DictionaryEntry{"Sato", "names", "さとう", "colleague", true}));
}

TEST(DictionaryEntryForm, ToDictAndFromDict) {
  const DictionaryEntry e{"Word", "custom", "ワード", "note", false};
  const Json dict = e.to_dict();
  std::vector<std::string> members;
  for (const auto& [name, value] : dict.items()) members.push_back(name);
  // The order matters as well as the names, because the file lists an entry's fields in this same
  // order.
  EXPECT_EQ(members, (std::vector<std::string>{"word", "category", "pronunciation", "description", "enabled"}));
  EXPECT_EQ(DictionaryEntry::from_dict(dict), e);
  // "word" is the one required member. The others fall back to category "general", empty texts and
  // enabled.
  EXPECT_EQ(DictionaryEntry::from_dict(Json::parse(R"({"word": "Only"})")),
            (DictionaryEntry{"Only", "general", "", "", true}));
  // Any string is a category.
  EXPECT_EQ(DictionaryEntry::from_dict(Json::parse(R"({"word": "X", "category": "mine"})")).category, "mine");
  // One input per reason to refuse: no word, an unknown member, a null word, a number as
  // pronunciation, 1 in place of true, and a value that is not an object. Types are not converted,
  // and unknown members are not dropped silently.
  for (const char* bad : {R"({"category": "names"})", R"({"word": "X", "extra": 1})", R"({"word": null})",
                          R"({"word": "X", "pronunciation": 5})", R"({"word": "X", "enabled": 1})", R"("X")"}) {
    EXPECT_THROW(DictionaryEntry::from_dict(Json::parse(bad)), std::runtime_error) << bad;
  }
}

TEST(DictionaryEdit, AddTrimsLowercasesAndReplacesInPlace) {
  TempDir dir;
  DictionaryManager d(dir.path());
  // Spaces and tabs at both ends go, while the space inside the phrase stays in both the word and
  // the key.
  ASSERT_TRUE(d.add("  Voxlark Pro \t", "technical", "ヴォックスラーク", "product"));
  EXPECT_EQ(d.entries().back().first, "voxlark pro");
  EXPECT_EQ(d.get("VOXLARK PRO")->word, "Voxlark Pro");
  ASSERT_TRUE(d.add("Zebra"));
  // Switched off first, so that the replacement below can show that adding a phrase again enables
  // it.
  ASSERT_TRUE(d.toggle("voxlark pro"));
  EXPECT_FALSE(d.get("voxlark pro")->enabled);

  // Adding the phrase again in capitals replaces the entry where it stands, enabled, with
  // only the new fields.
  ASSERT_TRUE(d.add("VOXLARK PRO"));
  // 24 defaults plus two added phrases. The replaced entry stays at index 24, ahead of "zebra" at
  // 25; removing and appending it would have swapped the two.
  ASSERT_EQ(d.count(), 26);
  EXPECT_EQ(d.entries()[24].first, "voxlark pro");
  EXPECT_EQ(d.entries()[24].second, (DictionaryEntry{"VOXLARK PRO", "general", "", "", true}));
  EXPECT_EQ(d.entries()[25].first, "zebra");
  // A new manager on the same folder reads the file, so equality shows that the edits reached the
  // disk in the same order.
  EXPECT_EQ(DictionaryManager(dir.path()).entries(), d.entries());

  // Unicode lowercasing of keys.
  ASSERT_TRUE(d.add(" ÄRGER ", "general"));
  EXPECT_EQ(d.entries().back().first, "ärger");
  EXPECT_EQ(d.get("Ärger")->word, "ÄRGER");

  // Empty after trimming: refused, nothing written.
  const std::string before = slurp(d.file_path());
  EXPECT_FALSE(d.add("   \t "));
  EXPECT_FALSE(d.add(""));
  EXPECT_EQ(slurp(d.file_path()), before);
}

TEST(DictionaryEdit, RemoveToggleAndUnknownWords) {
  TempDir dir;
  DictionaryManager d(dir.path());
  // Lookups normalize the word as add() does: "GITHUB " is trimmed and lowercased to "github".
  ASSERT_TRUE(d.remove("GITHUB "));
  EXPECT_FALSE(d.get("github"));
  EXPECT_EQ(d.count(), 23);
  EXPECT_EQ(DictionaryManager(dir.path()).count(), 23);
  // Of the 23 entries left, switching docker off gives 22 enabled, and the second call switches it
  // back on for 23. toggle() flips the state and takes no target value.
  ASSERT_TRUE(d.toggle(" docker"));
  EXPECT_EQ(d.enabled_count(), 22);
  ASSERT_TRUE(d.toggle("DOCKER"));
  EXPECT_EQ(d.enabled_count(), 23);

  // Taken after the successful edits, so the comparison below covers just the calls with words
  // that are not there.
  const std::string before = slurp(d.file_path());
  EXPECT_FALSE(d.remove("github"));
  EXPECT_FALSE(d.toggle("no such word"));
  EXPECT_FALSE(d.get("no such word"));
  EXPECT_EQ(slurp(d.file_path()), before);

  ASSERT_TRUE(d.clear());
  EXPECT_EQ(d.count(), 0);
  EXPECT_EQ(parse_json(slurp(d.file_path())), Json::parse(R"({"version": "1.0", "entries": {}})"));
  // A cleared dictionary stays empty: the defaults come only when there is no file.
  EXPECT_EQ(DictionaryManager(dir.path()).count(), 0);
}

TEST(DictionaryList, FilterAndSort) {
  TempDir dir;
  auto d = empty_dictionary(dir);
  // Two entries with the same lowercased word under different keys keep their map order.
  spit(dir / "ties.json", R"({"entries": {"k1": {"word": "go"}, "k2": {"word": "Go", "category": "names"},
                                          "k3": {"word": "Beta", "enabled": false}, "k4": {"word": "alpha"},
                                          "k5": {"word": "Éclair"}, "k6": {"word": "zulu", "category": "names"}}})");
  // Import is the way to get this state: it keeps k1 and k2 as separate keys, whereas adding "go"
  // and then "Go" would leave a single entry.
  ASSERT_EQ(d->import_from_file(dir / "ties.json"), 6);
  // Sorting compares lowercased words by character value, not by a language's alphabet, so
  // "Éclair" comes after "zulu". "Beta" is missing because disabled entries are left out by
  // default.
  EXPECT_EQ(words_of(d->get_all()), (std::vector<std::string>{"alpha", "go", "Go", "zulu", "Éclair"}));
  // nullopt means no category filter, and false brings the disabled entries in: "Beta" now takes
  // its place between "alpha" and "go".
  EXPECT_EQ(words_of(d->get_all(std::nullopt, false)),
            (std::vector<std::string>{"alpha", "Beta", "go", "Go", "zulu", "Éclair"}));
  EXPECT_EQ(words_of(d->get_all("names")), (std::vector<std::string>{"Go", "zulu"}));
  // An empty category counts as no filter, not as a search for entries whose category is empty.
  EXPECT_EQ(words_of(d->get_all("")), words_of(d->get_all()));
  EXPECT_TRUE(d->get_all("technical").empty());
  EXPECT_EQ(d->get_words(), (std::vector<std::string>{"alpha", "go", "Go", "zulu", "Éclair"}));
  EXPECT_EQ(d->get_words(false).size(), 6u);
}

TEST(DictionaryPrompt, DefaultEntriesGiveTheExactSentence) {
  TempDir dir;
  DictionaryManager d(dir.path());
  EXPECT_EQ(d.get_prompt_text(), DEFAULT_PROMPT);
}

TEST(DictionaryPrompt, GroupsAndOrder) {
  struct Item {
    const char* word;
    const char* category;
    const char* pronunciation;
    bool enabled;
  };
  struct Case {
    const char* name;
    std::vector<Item> items;
    std::string expected;
  };
  // The groups come as Names, Technical terms, Acronyms, Words. "Words" joins two categories that
  // are sorted separately, general first, so "Mid, Zed" stands ahead of "aaa". Groups with nothing
  // enabled lose their label, and if no group is left the whole prompt is empty, without the lead
  // sentence.
  const Case cases[] = {
      {"only custom",
       {{"Zeta", "custom", "", true}, {"alpha", "custom", "アルファ", true}},
       "Please recognize these terms correctly: Words: alpha (アルファ), Zeta."},
      {"general before custom",
       {{"aaa", "custom", "", true}, {"Zed", "general", "", true}, {"Mid", "general", "", true}},
       "Please recognize these terms correctly: Words: Mid, Zed, aaa."},
      {"names first",
       {{"GPU", "acronyms", "", true},
        {"Rust", "technical", "", true},
        {"Tanaka", "names", "たなか", true},
        {"hello", "general", "", true}},
       "Please recognize these terms correctly: Names: Tanaka (たなか). Technical terms: Rust. Acronyms: GPU. "
       "Words: hello."},
      {"all disabled", {{"Tanaka", "names", "", false}, {"Rust", "technical", "", false}}, ""},
      {"other categories left out",
       {{"Thing", "mine", "", true}, {"Rust", "technical", "", true}},
       "Please recognize these terms correctly: Technical terms: Rust."},
      {"only other categories", {{"Thing", "mine", "", true}}, ""},
      {"disabled entries left out",
       {{"Off", "names", "", false}, {"On", "names", "", true}},
       "Please recognize these terms correctly: Names: On."},
      {"empty", {}, ""},
  };
  for (const auto& c : cases) {
    TempDir dir;
    // Each case gets a fresh folder and an empty dictionary, so neither the defaults nor the
    // entries of an earlier case can slip into the expected text.
    auto d = empty_dictionary(dir);
    for (const auto& item : c.items) {
      ASSERT_TRUE(d->add(item.word, item.category, item.pronunciation));
      if (!item.enabled) {
        // add() has no parameter for the state and creates enabled entries, so a disabled one
        // takes a second step.
        ASSERT_TRUE(d->toggle(item.word));
      }
    }
    EXPECT_EQ(d->get_prompt_text(), c.expected) << c.name;
  }
}

// The prompt is kept between requests: every change shows in the next one.
TEST(DictionaryPrompt, FollowsEveryChange) {
  TempDir dir;
  auto d = empty_dictionary(dir);
  const std::string lead = "Please recognize these terms correctly: ";
  // Asked for before the first change, so that an empty prompt has already been produced when
  // "Rust" arrives. The calls between the later steps do the same: a prompt kept too long would
  // show the previous step's text.
  EXPECT_EQ(d->get_prompt_text(), "");
  ASSERT_TRUE(d->add("Rust", "technical"));
  EXPECT_EQ(d->get_prompt_text(), lead + "Technical terms: Rust.");
  ASSERT_TRUE(d->add("rust", "technical", "ラスト"));  // the same word again, replaced
  EXPECT_EQ(d->get_prompt_text(), lead + "Technical terms: rust (ラスト).");
  ASSERT_TRUE(d->add("Tanaka", "names"));
  EXPECT_EQ(d->get_prompt_text(), lead + "Names: Tanaka. Technical terms: rust (ラスト).");
  ASSERT_TRUE(d->toggle("Tanaka"));
  EXPECT_EQ(d->get_prompt_text(), lead + "Technical terms: rust (ラスト).");
  ASSERT_TRUE(d->toggle("Tanaka"));
  // Tanaka is back on and rust is gone before the next request, so two changes in a row have to
  // show up together.
  ASSERT_TRUE(d->remove("rust"));
  EXPECT_EQ(d->get_prompt_text(), lead + "Names: Tanaka.");
  spit(dir / "more.json", R"({"entries": {"gpu": {"word": "GPU", "category": "acronyms"}}})");
  ASSERT_EQ(d->import_from_file(dir / "more.json"), 1);
  EXPECT_EQ(d->get_prompt_text(), lead + "Names: Tanaka. Acronyms: GPU.");
  // Writes the file behind the manager's back. load() then has to replace the entries in memory
  // and the prompt made from them. "Zed" has no category, so it counts as general and appears
  // under "Words".
  spit(d->file_path(), R"({"version": "1.0", "entries": {"zed": {"word": "Zed"}}})");
  d->load();
  EXPECT_EQ(d->get_prompt_text(), lead + "Words: Zed.");
  ASSERT_TRUE(d->clear());
  EXPECT_EQ(d->get_prompt_text(), "");
}

TEST(DictionaryImport, BadFilesChangeNothing) {
  TempDir dir;
  DictionaryManager d(dir.path());
  // Moves the dictionary away from its default state first. An import that fell back to the
  // defaults, or rewrote the file from them, would otherwise go unnoticed.
  ASSERT_TRUE(d.add("Mine", "names"));
  ASSERT_TRUE(d.toggle("python"));
  const auto entries = d.entries();
  const std::string file = slurp(d.file_path());

  const fs::path huge = dir / "huge.json";
  {
    spit(huge, "{\"entries\": {}}");
    // Growing the file pads it with zero bytes, to one byte over the limit, the smallest size that
    // is too large.
    fs::resize_file(huge, DictionaryManager::MAX_FILE_BYTES + 1);
  }
  // These are only paths: deep.json, zero.json, fifo.json and folder.json are created below,
  // before the loop runs, while missing.json is not created at all.
  const std::vector<fs::path> bad = {fixture_path("dictionary/not_json.json"),
                                     fixture_path("dictionary/entries_not_object.json"),
                                     fixture_path("dictionary/entry_without_word.json"),
                                     fixture_path("dictionary/entry_unknown_member.json"),
                                     fixture_path("dictionary/word_not_string.json"),
                                     fixture_path("dictionary/enabled_not_boolean.json"),
                                     fixture_path("dictionary/top_level_array.json"),
                                     fixture_path("dictionary/not_utf8.json"),
                                     fixture_path("dictionary/bad_entry_in_middle.json"),
                                     fixture_path("dictionary/no_entries.json"),
                                     dir / "missing.json",
                                     huge,
                                     dir / "deep.json",
                                     dir / "zero.json",
                                     dir / "fifo.json",
                                     dir / "folder.json"};
  // Nested 100,000 deep (a stack overflow in any recursive walk), a symbolic link to
  // /dev/zero (size 0, never ends), a FIFO nobody writes to (would block the open), a folder.
  spit(dir / "deep.json", "{\"entries\": " + std::string(100000, '[') + std::string(100000, ']') + "}");
  fs::create_symlink("/dev/zero", dir / "zero.json");
  ASSERT_EQ(::mkfifo((dir / "fifo.json").c_str(), 0600), 0);
  fs::create_directory(dir / "folder.json");
  for (const auto& path : bad) {
    // Both modes count, because a replacing import that emptied the dictionary before checking the
    // file would lose entries that a merging one keeps.
    for (bool merge : {true, false}) {
      // A new capture for each attempt, so the error line has to come from this import and not
      // from an earlier one.
      LogCapture log;
      EXPECT_EQ(d.import_from_file(path, merge), 0) << path;
      EXPECT_TRUE(log.dump_contains(" - ERROR - Error importing dictionary: ")) << path << log.dump();
      EXPECT_FALSE(d.last_error().empty()) << path;
      EXPECT_EQ(d.entries(), entries) << path;
      EXPECT_EQ(slurp(d.file_path()), file) << path;
    }
  }
}

TEST(DictionaryImport, KeysAsWrittenMergeAndReplace) {
  TempDir dir;
  DictionaryManager d(dir.path());
  const fs::path file = fixture_path("dictionary/mixed_case_keys.json");
  LogCapture log;
  ASSERT_EQ(d.import_from_file(file), 3);
  EXPECT_TRUE(log.dump_contains(" - INFO - Imported 3 dictionary entries from " + path_to_utf8(file) + "\n"))
      << log.dump();
  // Merged: appended under the keys exactly as the file writes them.
  ASSERT_EQ(d.count(), 27);
  // Keys are compared exactly when merging. The file's "Kubernetes" is therefore appended next to
  // the default "kubernetes" instead of replacing it, and 24 + 3 gives 27.
  const auto keys = keys_of(d);
  EXPECT_EQ(std::vector<std::string>(keys.end() - 3, keys.end()),
            (std::vector<std::string>{"Kubernetes", "TeamLead", "zed"}));
  EXPECT_EQ(d.entries()[25].second, (DictionaryEntry{"Sato Hanako", "names", "さとう はなこ", "team lead", false}));
  // remove() takes the entry under the word's key before one kept under a key of its own.
  EXPECT_TRUE(d.remove("Kubernetes"));  // the default entry "kubernetes"
  // "kubernetes" stood at index 19, so "docker" moves up from 20. Had the imported entry been
  // taken instead, index 19 would still hold "kubernetes".
  EXPECT_EQ(d.entries()[19].first, "docker");
  EXPECT_EQ(d.count(), 26);
  EXPECT_EQ(DictionaryManager(dir.path()).entries(), d.entries());

  // An entry of the same key is replaced where it stands.
  spit(dir / "again.json", R"({"entries": {"zed": {"word": "ZED", "category": "custom"}, "python": {"word": "Py"}}})");
  // The result counts replaced entries as well as new ones: 2 here, while the dictionary stays at
  // 26.
  ASSERT_EQ(d.import_from_file(dir / "again.json"), 2);
  EXPECT_EQ(d.count(), 26);
  // Replacing does not mix old and new fields. The file gives just a word, so the category goes
  // from "technical" to the default "general".
  EXPECT_EQ(d.entries()[1], (std::pair<std::string, DictionaryEntry>{"python", {"Py", "general", "", "", true}}));
  EXPECT_EQ(d.entries().back().second.word, "ZED");

  // Without merge only the file's entries remain.
  ASSERT_EQ(d.import_from_file(file, false), 3);
  EXPECT_EQ(keys_of(d), (std::vector<std::string>{"Kubernetes", "TeamLead", "zed"}));
  EXPECT_EQ(keys_of(DictionaryManager(dir.path())), keys_of(d));

  // A file without "entries" is no dictionary file: nothing is imported, nothing emptied.
  spit(dir / "bare.json", R"({"version": "1.0"})");
  // Tried in both modes: merging must not report success, and replacing must not treat the file as
  // an empty dictionary and wipe the three entries.
  EXPECT_EQ(d.import_from_file(dir / "bare.json", true), 0);
  EXPECT_EQ(d.count(), 3);
  EXPECT_EQ(d.import_from_file(dir / "bare.json", false), 0);
  EXPECT_EQ(d.count(), 3);
  EXPECT_NE(d.last_error().find("no \"entries\""), std::string::npos) << d.last_error();
}

// Imported entries keep their keys as the file writes them; the dialog still reaches them,
// by their key or by their word (what a table row passes), and adding the word again
// replaces the entry instead of making a second one.
TEST(DictionaryImport, EntriesUnderKeysOfTheirOwnAreFoundByKeyAndByWord) {
  struct Case {
    const char* what;
    std::function<bool(DictionaryManager&)> change;
    std::vector<std::string> keys_after;
    std::optional<DictionaryEntry> team_lead_after;  // the entry under "TeamLead", if any
  };
  // The entry that the fixture keeps under "TeamLead", a key that is not its lowercased word. It
  // starts disabled, so toggling it or adding it again visibly enables it.
  const DictionaryEntry team_lead{"Sato Hanako", "names", "さとう はなこ", "team lead", false};
  const std::vector<std::string> all = {"Kubernetes", "TeamLead", "zed"};
  const std::vector<std::string> without_team_lead = {"Kubernetes", "zed"};
  const std::vector<Case> cases = {
      {"remove by the key as written", [](auto& d) { return d.remove("TeamLead"); }, without_team_lead, {}},
      {"remove by the key in other case", [](auto& d) { return d.remove(" teamlead "); }, without_team_lead, {}},
      {"remove by the word", [](auto& d) { return d.remove("Sato Hanako"); }, without_team_lead, {}},
      {"remove another by its word", [](auto& d) { return d.remove("KUBERNETES"); }, {"TeamLead", "zed"}, team_lead},
      {"toggle by the word", [](auto& d) { return d.toggle("sato hanako"); }, all,
       DictionaryEntry{"Sato Hanako", "names", "さとう はなこ", "team lead", true}},
      {"add the word again", [](auto& d) { return d.add("SATO HANAKO", "general"); }, all,
       DictionaryEntry{"SATO HANAKO", "general", "", "", true}},
      {"word list with the word",
       [](auto& d) {
         // The first word matches the entry's word and the second its key, both ignoring case, so
         // nothing is new and the count is 0. The comparison turns that into the true that the
         // loop expects from a change.
         return d.import_word_list({"sato hanako", "TeamLead"}) == 0;
       },
       all, team_lead},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    // Starts without the defaults; with them, removing "KUBERNETES" would take the default entry
    // under "kubernetes" instead of the imported one.
    auto d = empty_dictionary(dir);
    ASSERT_EQ(d->import_from_file(fixture_path("dictionary/mixed_case_keys.json")), 3);
    EXPECT_EQ(d->get("Sato Hanako"), team_lead);
    EXPECT_TRUE(c.change(*d));
    EXPECT_EQ(keys_of(*d), c.keys_after);
    // Stays empty if the key is gone, which matches the {} in the removal cases. The key is
    // compared exactly here, so an entry moved to "sato hanako" would not count as found.
    std::optional<DictionaryEntry> under_key;
    for (const auto& [key, entry] : d->entries()) {
      if (key == "TeamLead") under_key = entry;
    }
    EXPECT_EQ(under_key, c.team_lead_after);
    EXPECT_EQ(DictionaryManager(dir.path()).entries(), d->entries()) << "written as it is";
  }
}

TEST(DictionaryImport, ExportThenReplaceRestoresTheMap) {
  TempDir dir;
  DictionaryManager d(dir / "a");
  ASSERT_TRUE(d.add("Sato", "names", "さとう", "boss"));
  ASSERT_TRUE(d.toggle("aws"));
  ASSERT_EQ(d.import_from_file(fixture_path("dictionary/mixed_case_keys.json")), 3);
  // 24 defaults, Sato and three imported entries: 28 in all. They include a disabled default and
  // keys with capitals, the details an export could most easily lose.
  const auto original = d.entries();

  LogCapture log;
  const fs::path exported = dir / "out" / "export.json";
  // Exporting does not create folders. The parent has to exist first, and the last export in this
  // test fails because its folder does not.
  fs::create_directories(exported.parent_path());
  ASSERT_TRUE(d.export_to_file(exported));
  EXPECT_TRUE(log.dump_contains(" - INFO - Dictionary exported to " + path_to_utf8(exported) + "\n"));
  EXPECT_EQ(slurp(exported), slurp(d.file_path()));

  DictionaryManager other(dir / "b");
  // An entry that is not in the export. Together with this manager's own defaults it has to be
  // gone after the replacing import.
  ASSERT_TRUE(other.add("Throwaway"));
  ASSERT_EQ(other.import_from_file(exported, false), static_cast<int>(original.size()));
  EXPECT_EQ(other.entries(), original);
  EXPECT_EQ(other.get_prompt_text(), d.get_prompt_text());

  EXPECT_FALSE(d.export_to_file(dir / "no" / "such" / "folder" / "x.json"));
  EXPECT_TRUE(log.dump_contains(" - ERROR - Error exporting dictionary: ")) << log.dump();
}

TEST(DictionaryImport, WordList) {
  TempDir dir;
  DictionaryManager d(dir.path());
  const int before = d.count();
  // Of the seven items " Foo " and "Bar" are new. The two blank ones are skipped, "github" exists
  // already, and "FOO" and "foo" repeat the first word, whose spelling is the one kept.
  EXPECT_EQ(d.import_word_list({" Foo ", "", "  ", "github", "FOO", "Bar", "foo"}, "technical"), 2);
  ASSERT_EQ(d.count(), before + 2);
  // New words go to the end, so the old count is the index of the first one.
  EXPECT_EQ(d.entries()[static_cast<size_t>(before)].second, (DictionaryEntry{"Foo", "technical", "", "", true}));
  EXPECT_EQ(d.entries().back().first, "bar");
  EXPECT_EQ(d.get("GitHub")->category, "technical");  // left alone
  EXPECT_EQ(DictionaryManager(dir.path()).count(), before + 2);
  EXPECT_EQ(d.import_word_list({"Baz"}), 1);
  EXPECT_EQ(d.get("baz")->category, "general");

  // Nothing new: the file is not written.
  fs::remove(d.file_path());
  EXPECT_EQ(d.import_word_list({"foo", "BAR", " "}), 0);
  EXPECT_FALSE(fs::exists(d.file_path()));
}

TEST(DictionaryFailures, UnreadableFileIsKeptAsideBeforeTheNextWrite) {
  struct Case {
    const char* name;
    std::string content;
  };
  const Case cases[] = {
      {"not json", slurp(fixture_path("dictionary/not_json.json"))},
      {"bad entry", slurp(fixture_path("dictionary/bad_entry_in_middle.json"))},
      {"entries not object", slurp(fixture_path("dictionary/entries_not_object.json"))},
      {"not utf-8", slurp(fixture_path("dictionary/not_utf8.json"))},
      {"no \"entries\"", slurp(fixture_path("dictionary/no_entries.json"))},
  };
  for (const auto& c : cases) {
    TempDir dir;
    spit(dir / "dictionary.json", c.content);
    LogCapture log;
    // A file that exists but cannot be read gives an empty dictionary and a load error. The
    // defaults are not put in its place, so the count below is 0 and not 24.
    DictionaryManager d(dir.path());
    EXPECT_TRUE(log.dump_contains(" - ERROR - Error loading dictionary: ")) << c.name << log.dump();
    EXPECT_EQ(d.count(), 0) << c.name;
    EXPECT_EQ(d.get_prompt_text(), "") << c.name;
    EXPECT_FALSE(d.load_error().empty()) << c.name;
    // Loading leaves the file alone.
    EXPECT_EQ(slurp(dir / "dictionary.json"), c.content) << c.name;
    EXPECT_TRUE(corrupt_copies(dir.path()).empty()) << c.name;

    // The first change has to write over the unreadable file, so this is the moment when the copy
    // is made.
    ASSERT_TRUE(d.add("Fresh")) << c.name;
    const auto kept = corrupt_copies(dir.path());
    ASSERT_EQ(kept.size(), 1u) << c.name;
    EXPECT_EQ(slurp(kept[0]), c.content) << c.name;
    EXPECT_TRUE(log.dump_contains("Unreadable dictionary kept as " + path_to_utf8(kept[0]))) << log.dump();
    // Read back by a new manager: the file is valid again and holds the added word alone, with
    // neither old content nor defaults.
    EXPECT_EQ(keys_of(DictionaryManager(dir.path())), (std::vector<std::string>{"fresh"})) << c.name;
    // Only the first write after the failed load keeps a copy.
    ASSERT_TRUE(d.add("Second"));
    EXPECT_EQ(corrupt_copies(dir.path()).size(), 1u) << c.name;
  }
}

TEST(DictionaryFailures, DevicesAndFifosInPlaceOfTheFileAreUnreadable) {
  for (const char* kind : {"zero", "fifo"}) {
    TempDir dir;
    if (std::string(kind) == "zero") {
      fs::create_symlink("/dev/zero", dir / "dictionary.json");
    } else {
      ASSERT_EQ(::mkfifo((dir / "dictionary.json").c_str(), 0600), 0);
    }
    LogCapture log;
    // Getting past this line is part of the test. Reading /dev/zero to its end would not finish,
    // and a plain blocking open of a FIFO without a writer would hang.
    DictionaryManager d(dir.path());
    EXPECT_TRUE(log.dump_contains(" - ERROR - Error loading dictionary: ")) << kind << log.dump();
    EXPECT_EQ(d.count(), 0) << kind;
    EXPECT_TRUE(corrupt_copies(dir.path()).empty()) << kind;
  }
}

TEST(DictionaryFile, FolderIsOwnerOnlyAndTheFileIsWritten0600) {
  TempDir dir;
  // With this mask, ordinary creation would give 0755 for folders and 0644 for files. The stricter
  // modes below can therefore come only from the code that creates them. The mask belongs to the
  // whole process, so the old value is put back at the end.
  const mode_t old_mask = ::umask(022);
  DictionaryManager d(dir / "roaming" / "Voxlark");
  struct stat st {};
  ASSERT_EQ(::stat((dir / "roaming" / "Voxlark").c_str(), &st), 0);
  // Masking with 0777 drops the file type bits that st_mode also carries.
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  ASSERT_EQ(::stat(d.file_path().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  ::umask(old_mask);
}

TEST(DictionaryFile, LargeDictionariesLoadAndSaveInFileOrder) {
  // 40,000 entries: loading and saving stay linear (the figures are in bench_dictionary).
  TempDir dir;
  Json entries = Json::object();
  std::string text = "{\"version\": \"1.0\", \"entries\": {";
  for (int i = 0; i < 40000; ++i) {
    // 7919 shares no factor with 40000, so the products modulo 40000 hit each number from 0 to
    // 39999 once, in scrambled order: w0, w7919, w15838 and so on. The keys stay unique and the
    // largest product, about 317 million, fits an int.
    const std::string key = "w" + std::to_string((i * 7919) % 40000);
    if (i) text += ", ";
    text += "\"" + key + "\": {\"word\": \"" + key + "\"}";
  }
  text += "}}";
  spit(dir / "dictionary.json", text);
  DictionaryManager d(dir.path());
  ASSERT_EQ(d.count(), 40000);
  // The second key in the file. A container sorted by key would have "w1" here.
  EXPECT_EQ(d.entries()[1].first, "w7919");
  ASSERT_TRUE(d.save());
  DictionaryManager again(dir.path());
  EXPECT_EQ(again.entries(), d.entries());
}

TEST(DictionaryFailures, FailedWriteKeepsTheChangeInMemory) {
  TempDir dir;
  DictionaryManager d(dir / "data");
  // The folder disappears and a plain file takes its place: every write fails.
  fs::remove_all(dir / "data");
  spit(dir / "data", "not a folder");
  LogCapture log;
  // False means that the change was not written, not that it was refused: the entry is in memory,
  // as the lookup below shows. remove() behaves the same way.
  EXPECT_FALSE(d.add("Kept"));
  EXPECT_TRUE(log.dump_contains(" - ERROR - Error saving dictionary: ")) << log.dump();
  EXPECT_TRUE(d.get("kept"));
  EXPECT_FALSE(d.remove("github"));
  EXPECT_FALSE(d.get("github"));
  EXPECT_FALSE(d.save());
  EXPECT_FALSE(d.last_error().empty());
  // An import is all or nothing, its write included: nothing is taken over that the file
  // would not have at the next start.
  const auto before = d.entries();
  // The fixture is valid, as other tests import it with a result of 3, so the 0 here comes from
  // the failed write.
  EXPECT_EQ(d.import_from_file(fixture_path("dictionary/mixed_case_keys.json")), 0);
  EXPECT_EQ(d.entries(), before);
  EXPECT_FALSE(d.last_error().empty());
}

TEST(DictionaryInstance, DefaultFolderAndProcessWideObject) {
  TempDir dir;
  // Has to be set before the manager is constructed without a folder, since that constructor
  // derives the folder from APPDATA and writes the defaults there.
  ScopedEnv appdata("APPDATA", (dir / "roaming").string());
  DictionaryManager d;
  EXPECT_EQ(d.folder(), dir / "roaming" / "Voxlark");
  EXPECT_EQ(d.file_path(), dir / "roaming" / "Voxlark" / "dictionary.json");
  EXPECT_TRUE(fs::exists(d.file_path()));

  auto first = init_dictionary(dir / "one");
  EXPECT_EQ(get_dictionary(), first);
  EXPECT_EQ(first->folder(), dir / "one");
  ASSERT_TRUE(first->add("OnlyHere"));
  // The same folder still gives a new object, which becomes the process-wide one. The first stays
  // usable for whoever holds it, but the two share nothing except the file.
  auto second = init_dictionary(dir / "one");
  EXPECT_NE(second, first);
  EXPECT_EQ(get_dictionary(), second);
  EXPECT_TRUE(second->get("onlyhere"));  // read from the file
}

// A deferred process-wide dictionary reads nothing until it is first asked for, then reads
// the named folder's file; init_dictionary afterwards names a folder of its own.
TEST(DictionaryInstance, DeferredDictionaryIsReadOnFirstUse) {
  TempDir dir;
  const fs::path folder = dir / "data";
  fs::create_directories(folder);
  // Written before the dictionary is deferred, with a single entry, so that the later "1 entries"
  // message can be told from a seeded dictionary with 24.
  spit(folder / "dictionary.json",
       R"({"version": "1.0", "entries": {"voxlark": {"word": "Voxlark", "category": "names"}}})");
  LogCapture log;
  defer_dictionary(folder);
  EXPECT_FALSE(log.contains("Dictionary loaded")) << "nothing is read before it is needed";
  // The first request constructs the dictionary and loads the file. The check further down that a
  // second request returns the same object shows that the deferral is used up by this call.
  auto dictionary = get_dictionary();
  EXPECT_TRUE(log.contains("Dictionary loaded: 1 entries")) << log.dump();
  EXPECT_EQ(dictionary->file_path(), folder / "dictionary.json");
  EXPECT_EQ(dictionary->get_prompt_text(), "Please recognize these terms correctly: Names: Voxlark.");
  EXPECT_EQ(get_dictionary(), dictionary) << "read once";

  init_dictionary(dir / "other");
  // Deferring also works when a dictionary is already in place: the next request gives the one for
  // "third", not the one for "other".
  defer_dictionary(dir / "third");
  EXPECT_EQ(get_dictionary()->folder(), dir / "third");
  EXPECT_TRUE(fs::exists(dir / "third" / "dictionary.json")) << "a missing file is seeded on first use";
  init_dictionary(dir / "unused");
}

}  // namespace
}  // namespace voxlark
