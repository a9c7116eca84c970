// What saving config.json and dictionary.json leaves on disk: a symbolic link in their place
// is replaced, never written through; the copy of an unreadable file is owner only; the
// temporary copies that a killed save left behind are cleaned at the next start.
#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "platform/fake/memory_credential_store.h"
#include "support/log_capture.h"
#include "support/test_paths.h"
#include "utils/config_manager.h"
#include "utils/dictionary.h"

namespace voxlark {
namespace {
namespace fs = std::filesystem;
using test::slurp;
using test::spit;
using test::TempDir;

mode_t mode_of(const fs::path& p) {
  struct stat st {};
  EXPECT_EQ(::lstat(p.c_str(), &st), 0) << p;
  return st.st_mode & 0777;
}

std::vector<fs::path> named(const fs::path& folder, const std::string& prefix) {
  std::vector<fs::path> out;
  for (const auto& e : fs::directory_iterator(folder)) {
    if (e.path().filename().string().rfind(prefix, 0) == 0) out.push_back(e.path());
  }
  return out;
}

// The two stores, each opened on a folder and made to write its file once.
struct Store {
  const char* file;
  std::function<void(const fs::path& folder)> open_and_save;
};

const std::vector<Store>& stores() {
  static const std::vector<Store> all = {
      {"config.json",
       [](const fs::path& folder) {
         ConfigManager config(folder, std::make_shared<platform::MemoryCredentialStore>());
         EXPECT_TRUE(config.save());
       }},
      {"dictionary.json",
       [](const fs::path& folder) {
         DictionaryManager dictionary(folder);
         EXPECT_TRUE(dictionary.add("Voxlark"));
       }},
  };
  return all;
}

TEST(SavedFiles, ALinkInPlaceOfTheFileIsReplacedAndItsTargetLeftAlone) {
  // The link's target: another of the person's files, readable by others, holding valid
  // content (the link is followed for reading) or content that cannot be read.
  struct Target {
    const char* what;
    std::string content;
  };
  const Target targets[] = {
      {"readable", ""},  // filled per store with what that store reads
      {"unreadable", "this is not JSON {"},
  };
  for (const Store& store : stores()) {
    for (const Target& target : targets) {
      SCOPED_TRACE(std::string(store.file) + ", " + target.what);
      TempDir dir;
      const fs::path folder = dir / "data";
      fs::create_directories(folder);
      const fs::path other = dir / "elsewhere.txt";
      std::string content = target.content;
      if (content.empty()) {
        content = std::string(store.file) == "config.json"
                      ? R"({"config_version": 4, "ui": {"language": "en"}})"
                      : R"({"version": "1.0", "entries": {"mine": {"word": "Mine"}}})";
      }
      spit(other, content);
      fs::permissions(other, fs::perms(0644));
      fs::create_symlink(other, folder / store.file);

      test::LogCapture log;
      store.open_and_save(folder);

      EXPECT_TRUE(log.contains((folder / store.file).string() + " is a symbolic link (to " + other.string() + ")"))
          << log.text();
      EXPECT_EQ(slurp(other), content) << "the target is never written";
      EXPECT_EQ(mode_of(other), 0644u) << "nor are its permissions changed";
      ASSERT_FALSE(fs::is_symlink(folder / store.file));
      EXPECT_TRUE(fs::is_regular_file(folder / store.file));
      EXPECT_EQ(mode_of(folder / store.file), 0600u);
      EXPECT_NE(slurp(folder / store.file), content);
      const auto copies = named(folder, std::string(store.file) + ".corrupt-");
      if (std::string(target.what) == "unreadable") {
        // What was there (the link) is kept as it was; nothing is copied out of the target.
        ASSERT_EQ(copies.size(), 1u);
        EXPECT_TRUE(fs::is_symlink(copies[0]));
        EXPECT_EQ(fs::read_symlink(copies[0]), other);
      } else {
        EXPECT_TRUE(copies.empty());
      }
      // Nothing but the file and its kept copy is left in the folder (no temporary file).
      std::size_t items = 0;
      for ([[maybe_unused]] const auto& e : fs::directory_iterator(folder)) ++items;
      EXPECT_EQ(items, 1 + copies.size());
    }
  }
}

TEST(SavedFiles, TheCopyOfAnUnreadableFileIsOwnerOnly) {
  for (const Store& store : stores()) {
    SCOPED_TRACE(store.file);
    TempDir dir;
    const fs::path folder = dir / "data";
    fs::create_directories(folder);
    spit(folder / store.file, "this is not JSON {");
    fs::permissions(folder / store.file, fs::perms(0644));
    store.open_and_save(folder);
    const auto copies = named(folder, std::string(store.file) + ".corrupt-");
    ASSERT_EQ(copies.size(), 1u);
    EXPECT_EQ(slurp(copies[0]), "this is not JSON {");
    EXPECT_EQ(mode_of(copies[0]), 0600u);
  }
}

TEST(SavedFiles, TemporaryCopiesLeftByAKilledSaveAreCleanedAtTheNextStart) {
  struct Leftover {
    const char* suffix;
    bool old;
    bool cleaned;
  };
  const Leftover leftovers[] = {
      {".aBcDeF", true, true},                               // the form of a save's temporary copy, left long ago
      {".QxZmwp", true, true},   {".kLmNoP", false, false},  // just written: may be another process's save in progress
      {".backup", true, false},                              // the person's own names are never taken for one
      {".BACKUP", true, false},  {".Backup", true, false},
      {".aBcDeFg", true, false},  // not six letters
      {".aBc1eF", true, false},  {".corrupt-20261221-120000", true, false},
  };
  for (const Store& store : stores()) {
    SCOPED_TRACE(store.file);
    TempDir dir;
    const fs::path folder = dir / "data";
    fs::create_directories(folder);
    const auto long_ago = fs::file_time_type::clock::now() - std::chrono::hours(1);
    for (const auto& l : leftovers) {
      const fs::path p = folder / (std::string(store.file) + l.suffix);
      spit(p, "{\"a full copy\": true}");
      if (l.old) fs::last_write_time(p, long_ago);
    }
    // A link of that form is not followed, and not removed.
    spit(dir / "target", "kept");
    fs::create_symlink(dir / "target", folder / (std::string(store.file) + ".zYxWvU"));

    store.open_and_save(folder);

    for (const auto& l : leftovers) {
      EXPECT_EQ(fs::exists(folder / (std::string(store.file) + l.suffix)), !l.cleaned) << l.suffix;
    }
    EXPECT_TRUE(fs::is_symlink(folder / (std::string(store.file) + ".zYxWvU")));
    EXPECT_EQ(slurp(dir / "target"), "kept");
  }
}

}  // namespace
}  // namespace voxlark
