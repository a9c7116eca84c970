// Logging format and outputs, folders, atomic writes and the JSON file form.
#include "base/files.h"
#include "base/json.h"
#include "base/logging.h"
#include "base/paths.h"

#include <algorithm>
#include <regex>
#include <vector>

#include <functional>

#include <gtest/gtest.h>
#include <spdlog/sinks/ostream_sink.h>
#include <sys/stat.h>
#include <unistd.h>

#include "support/test_paths.h"

namespace voxlark {
namespace {
namespace fs = std::filesystem;
using test::ScopedEnv;
using test::TempDir;

TEST(Logging, RecordFormatFileOutputAndIdempotence) {
  TempDir dir;
  auto logger = setup_logging(spdlog::level::info, dir.path());
  ASSERT_EQ(logger->name(), "voxlark_app");
  logger->debug("dropped debug line");
  logger->warn("careful {}", 1);
  // A second call adds no outputs: every record appears once in the file.
  setup_logging(spdlog::level::info, dir.path());
  logger->info("once");
  get_logger("voxlark.module")->error("module line");
  std::string text = test::slurp(dir / "voxlark_app.log");
  EXPECT_EQ(text.find("dropped debug line"), std::string::npos);
  const std::regex record(R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d,\d{3} - voxlark_app - WARNING - careful 1\n)");
  EXPECT_TRUE(std::regex_search(text, record)) << text;
  EXPECT_NE(text.find("Logging initialized. Log file: " + path_to_utf8(dir / "voxlark_app.log")), std::string::npos);
  size_t first = text.find(" - INFO - once\n");
  ASSERT_NE(first, std::string::npos);
  EXPECT_EQ(text.find(" - INFO - once\n", first + 1), std::string::npos);
  EXPECT_NE(text.find(" - voxlark.module - ERROR - module line\n"), std::string::npos);
  struct stat st {};
  ASSERT_EQ(::stat((dir / "voxlark_app.log").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u) << "the log is the owner's alone";
}

// The log file is owner only however it was left and whatever the umask, and rotation keeps
// a few files of bounded size, each owner only, the newest records in the current file.
TEST(Logging, LogFileIsOwnerOnlyAndRotatedWithinItsBound) {
  const mode_t old_umask = ::umask(022);
  struct Case {
    const char* name;
    const char* earlier;  // content of a file left by an earlier run (nullptr: none)
  };
  const Case cases[] = {{"fresh file", nullptr}, {"file left open to all", "older run\n"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const fs::path file = dir / "voxlark_app.log";
    if (c.earlier) {
      test::spit(file, c.earlier);
      fs::permissions(file, fs::perms(0644), fs::perm_options::replace);
    }
    constexpr std::size_t max_bytes = 2000;
    auto sink = make_log_file_sink(file, max_bytes, 2);
    spdlog::logger logger("rotation", sink);
    const std::string filler(90, 'x');
    for (int i = 0; i < 200; ++i) logger.info("record {:03} {}", i, filler);
    logger.flush();

    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir.path())) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"voxlark_app.1.log", "voxlark_app.2.log", "voxlark_app.log"}));
    for (const auto& name : names) {
      struct stat st {};
      ASSERT_EQ(::stat((dir / name).c_str(), &st), 0) << name;
      EXPECT_EQ(st.st_mode & 0777, 0600u) << name;
      EXPECT_LE(fs::file_size(dir / name), max_bytes) << name;
    }
    EXPECT_NE(test::slurp(file).find("record 199 "), std::string::npos);
    EXPECT_EQ(test::slurp(dir / "voxlark_app.2.log").find("record 000 "), std::string::npos) << "the oldest went";
  }
  // An earlier file's records stay until rotation takes them: the file is appended to.
  {
    TempDir dir;
    test::spit(dir / "voxlark_app.log", "older run\n");
    fs::permissions(dir / "voxlark_app.log", fs::perms(0644), fs::perm_options::replace);
    spdlog::logger logger("append", make_log_file_sink(dir / "voxlark_app.log", 100000, 2));
    logger.info("newer run");
    logger.flush();
    const std::string text = test::slurp(dir / "voxlark_app.log");
    EXPECT_EQ(text.rfind("older run\n", 0), 0u) << text;
    EXPECT_NE(text.find("newer run"), std::string::npos) << text;
    struct stat st {};
    ASSERT_EQ(::stat((dir / "voxlark_app.log").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
  }
  ::umask(old_umask);
}

TEST(Folders, DataFolderFromAppdataOrXdgConfig) {
  {
    ScopedEnv appdata("APPDATA", "/x/roaming");
    EXPECT_EQ(get_data_folder(), fs::path("/x/roaming/Voxlark"));
  }
  ScopedEnv appdata("APPDATA", std::nullopt);
  {
    ScopedEnv xdg("XDG_CONFIG_HOME", "/x/cfg");
    EXPECT_EQ(get_data_folder(), fs::path("/x/cfg/Voxlark"));
  }
  ScopedEnv xdg("XDG_CONFIG_HOME", std::nullopt);
  ScopedEnv home("HOME", "/x/home");
  EXPECT_EQ(get_data_folder(), fs::path("/x/home/.config/Voxlark"));
}

TEST(Folders, PrivateTempFolderIsClosedAndARefusedOneGivesWayToAFolderOfOurOwn) {
  TempDir dir;
  fs::create_directory(dir / "tmp");
  ScopedEnv runtime("XDG_RUNTIME_DIR", dir.path().string());
  ScopedEnv tmpdir("TMPDIR", (dir / "tmp").string());
  fs::path tmp = get_temp_folder();
  EXPECT_EQ(tmp, dir / "voxlark");
  struct stat st {};
  ASSERT_EQ(::lstat(tmp.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);

  // Something planted where the folder should be is refused, never used; the shared
  // temporary folder's "voxlark-<uid>" comes next, then a folder of our own with a name
  // nobody can take from us (0700, the same one for every later call).
  const std::string name = "voxlark-" + std::to_string(::geteuid());
  struct Case {
    const char* what;
    std::function<void(const fs::path& at)> plant;
    bool needs_root;
  };
  TempDir other;
  const std::vector<Case> cases = {
      {"symbolic link to another folder", [&](const fs::path& at) { fs::create_directory_symlink(other.path(), at); },
       false},
      {"plain file", [](const fs::path& at) { test::spit(at, "x"); }, false},
      {"folder of another user",
       [](const fs::path& at) {
         fs::create_directory(at);
         ASSERT_EQ(::chown(at.c_str(), 65534, 65534), 0);
       },
       true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.needs_root && ::geteuid() != 0) continue;  // only root can give a folder away
    TempDir base;
    ScopedEnv no_runtime("XDG_RUNTIME_DIR", base.path().string());
    ScopedEnv shared_tmp("TMPDIR", (base / "tmp").string());
    fs::create_directory(base / "tmp");
    c.plant(base / "voxlark");
    // The runtime folder's is refused: the shared one is used.
    EXPECT_EQ(get_temp_folder(), base / "tmp" / name);

    ScopedEnv without_runtime("XDG_RUNTIME_DIR", std::nullopt);
    fs::remove_all(base / "tmp" / name);
    c.plant(base / "tmp" / name);
    // Decoys of the fallback's form that are not ours to use: open to others, or a link.
    fs::create_directory(base / "tmp" / (name + "-AAAAAA"));
    fs::permissions(base / "tmp" / (name + "-AAAAAA"), fs::perms(0755));
    fs::create_directory_symlink(other.path(), base / "tmp" / (name + "-AAAAAB"));
    const fs::path fallback = get_temp_folder();
    EXPECT_EQ(fallback.parent_path(), base / "tmp");
    EXPECT_EQ(fallback.filename().string().rfind(name + "-", 0), 0u) << fallback;
    EXPECT_EQ(fallback.filename().string().size(), name.size() + 7) << fallback;
    EXPECT_NE(fallback.filename().string(), name + "-AAAAAA");
    EXPECT_NE(fallback.filename().string(), name + "-AAAAAB");
    ASSERT_EQ(::lstat(fallback.c_str(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    EXPECT_EQ(st.st_uid, ::geteuid());
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    EXPECT_EQ(get_temp_folder(), fallback) << "every later call (and process) finds the same folder";
    EXPECT_TRUE(fs::is_empty(other.path())) << "nothing is made in a planted link's target";
  }

  // When no folder can be had at all, the reason is given.
  TempDir base;
  ScopedEnv without_runtime("XDG_RUNTIME_DIR", std::nullopt);
  // The usual name is taken by a file, and a path of the fallback's length is too long.
  fs::path deep = base.path();
  for (std::size_t need = 4095 - (name.size() + 1) - 3 - deep.string().size(); need > 0;) {
    std::size_t take = std::min<std::size_t>(need, 201);
    if (need - take == 1) --take;
    deep /= std::string(take - 1, 'd');
    need -= take;
  }
  fs::create_directories(deep);
  test::spit(deep / name, "x");
  ScopedEnv long_tmp("TMPDIR", deep.string());
  try {
    get_temp_folder();
    ADD_FAILURE() << "a folder was found";
  } catch (const std::runtime_error& e) {
    const std::string what = e.what();
    EXPECT_NE(what.find("is not a folder"), std::string::npos) << what;
    EXPECT_NE(what.find("File name too long"), std::string::npos) << what;
  }
}

TEST(Files, AtomicWriteReplacesAndReportsFailure) {
  TempDir dir;
  write_file_atomic(dir / "a.json", "first");
  write_file_atomic(dir / "a.json", "second");
  EXPECT_EQ(test::slurp(dir / "a.json"), "second");
  EXPECT_THROW(write_file_atomic(dir / "missing" / "a.json", "x"), std::runtime_error);
  // No temporary files are left beside the target.
  int n = 0;
  for ([[maybe_unused]] auto& e : fs::directory_iterator(dir.path())) ++n;
  EXPECT_EQ(n, 1);
}

TEST(Files, JsonFileFormat) {
  Json v = parse_json(R"({"b": {}, "a": [], "n": 0.95, "s": "日本語", "l": [1, {"x": null}]})");
  EXPECT_EQ(dump_json(v),
            "{\n  \"b\": {},\n  \"a\": [],\n  \"n\": 0.95,\n  \"s\": \"日本語\",\n  \"l\": [\n    1,\n    {\n"
            "      \"x\": null\n    }\n  ]\n}");
  EXPECT_THROW(parse_json("{\"a\": \"\xff\"}"), std::runtime_error);
  EXPECT_THROW(parse_json("{nope"), std::runtime_error);
}

TEST(Files, CorruptFileIsCopiedAside) {
  TempDir dir;
  test::spit(dir / "config.json", "{broken");
  auto copy = preserve_corrupt_file(dir / "config.json");
  ASSERT_TRUE(copy.has_value());
  EXPECT_EQ(test::slurp(*copy), "{broken");
  EXPECT_NE(copy->filename().string().find("config.json.corrupt-"), std::string::npos);
  EXPECT_TRUE(fs::exists(dir / "config.json"));
}

TEST(Files, CorruptCopyIsNotMadeOfAnEmptyFile) {
  TempDir dir;
  test::spit(dir / "config.json", "");
  EXPECT_FALSE(preserve_corrupt_file(dir / "config.json").has_value());
  EXPECT_FALSE(has_content(dir / "config.json"));
  int n = 0;
  for ([[maybe_unused]] auto& e : fs::directory_iterator(dir.path())) ++n;
  EXPECT_EQ(n, 1);
}

TEST(Files, AtomicWriteGivesPrivatePermissionsWhenAsked) {
  TempDir dir;
  const auto mode = [](const fs::path& p) {
    struct stat st {};
    EXPECT_EQ(::stat(p.c_str(), &st), 0);
    return st.st_mode & 0777;
  };
  const mode_t old_mask = ::umask(022);
  write_file_atomic(dir / "new.json", "x", PRIVATE_FILE_PERMS);
  EXPECT_EQ(mode(dir / "new.json"), 0600u);
  // An existing world-readable file is tightened when it is rewritten.
  test::spit(dir / "old.json", "old");
  fs::permissions(dir / "old.json", fs::perms(0644));
  write_file_atomic(dir / "old.json", "new", PRIVATE_FILE_PERMS);
  EXPECT_EQ(mode(dir / "old.json"), 0600u);
  EXPECT_EQ(test::slurp(dir / "old.json"), "new");
  // Without a request the target's permissions are kept.
  fs::permissions(dir / "old.json", fs::perms(0640));
  write_file_atomic(dir / "old.json", "again");
  EXPECT_EQ(mode(dir / "old.json"), 0640u);
  ::umask(old_mask);
}

TEST(Files, AtomicWriteRefusesTargetsThatAreNotRegularFiles) {
  TempDir dir;
  ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);
  fs::create_symlink(dir / "fifo", dir / "link-to-fifo");
  fs::create_directory(dir / "folder");
  for (const char* name : {"fifo", "link-to-fifo", "folder"}) {
    EXPECT_THROW(write_file_atomic(dir / name, "x"), std::runtime_error) << name;
  }
  EXPECT_TRUE(fs::is_fifo(dir / "fifo"));
  EXPECT_TRUE(fs::is_symlink(dir / "link-to-fifo"));
}

TEST(Files, ReadsOnlyRegularFilesUpToTheCap) {
  TempDir dir;
  test::spit(dir / "real.json", "{}");
  fs::create_symlink(dir / "real.json", dir / "link.json");
  EXPECT_EQ(read_file(dir / "link.json", 2), "{}");
  EXPECT_THROW(read_file(dir / "real.json", 1), std::runtime_error);

  // A device whose size is 0 and never ends, a FIFO nobody writes to, a folder: each is
  // refused at once rather than read for ever or waited on.
  fs::create_symlink("/dev/zero", dir / "zero.json");
  ASSERT_EQ(::mkfifo((dir / "fifo.json").c_str(), 0600), 0);
  fs::create_directory(dir / "folder.json");
  for (const char* name : {"zero.json", "fifo.json", "folder.json", "missing.json"}) {
    try {
      read_file(dir / name, 1024);
      ADD_FAILURE() << name << " was read";
    } catch (const std::runtime_error& e) {
      if (std::string(name) != "missing.json") {
        EXPECT_NE(std::string(e.what()).find("not a regular file"), std::string::npos) << e.what();
      }
    }
  }
}

TEST(Folders, PrivateFolderIsCreatedOwnerOnlyAndOnlyOursIsTightened) {
  TempDir dir;
  const auto mode = [](const fs::path& p) {
    struct stat st {};
    EXPECT_EQ(::stat(p.c_str(), &st), 0);
    return st.st_mode & 0777;
  };
  std::error_code ec;
  create_private_folder(dir / "a" / "b" / "Voxlark", ec);
  ASSERT_FALSE(ec) << ec.message();
  EXPECT_EQ(mode(dir / "a" / "b" / "Voxlark"), 0700u);
  // An existing data folder of an older version (0755) is closed; a folder of another name
  // (one the person chose) is left as it is.
  fs::create_directory(dir / "Voxlark2");
  fs::permissions(dir / "Voxlark2", fs::perms(0755));
  fs::permissions(dir / "a" / "b" / "Voxlark", fs::perms(0755));
  create_private_folder(dir / "a" / "b" / "Voxlark", ec);
  EXPECT_EQ(mode(dir / "a" / "b" / "Voxlark"), 0700u);
  create_private_folder(dir / "Voxlark2", ec);
  EXPECT_FALSE(ec);
  EXPECT_EQ(mode(dir / "Voxlark2"), 0755u);
  // A file in the way is an error.
  test::spit(dir / "file", "x");
  create_private_folder(dir / "file" / "Voxlark", ec);
  EXPECT_TRUE(ec);
}

TEST(Json, NestingBeyondTheLimitIsRefusedWithoutCrashing) {
  const auto nested = [](std::size_t depth, char open, char close, const std::string& inner) {
    std::string text;
    for (std::size_t i = 0; i < depth; ++i) text += open == '{' ? std::string("{\"a\":") : std::string(1, open);
    text += inner;
    text += std::string(depth, close);
    return text;
  };
  EXPECT_NO_THROW(parse_json(nested(MAX_JSON_DEPTH, '[', ']', "1")));
  EXPECT_NO_THROW(parse_json(nested(MAX_JSON_DEPTH - 1, '{', '}', "{}")));
  for (const std::string& text :
       {nested(MAX_JSON_DEPTH + 1, '[', ']', "1"), nested(MAX_JSON_DEPTH, '{', '}', "[]"), nested(200000, '[', ']', ""),
        nested(100000, '{', '}', "null"), std::string(400000, '[')}) {
    try {
      parse_json(text);
      ADD_FAILURE() << "accepted " << text.size() << " bytes of nesting";
    } catch (const std::runtime_error& e) {
      EXPECT_NE(std::string(e.what()).find("nested deeper than 256 levels"), std::string::npos) << e.what();
    }
  }
  // A caller may ask for less.
  EXPECT_THROW(parse_json("[[1]]", 1), std::runtime_error);
  EXPECT_NO_THROW(parse_json("[1]", 1));
}

TEST(Json, ObjectsKeepFileOrderAndRepeatedNamesKeepTheirFirstPlace) {
  const Json v = parse_json(R"({"z": 1, "a": {"y": [true, null, 2.5, -3, "s"]}, "z": 7, "m": {}})");
  std::vector<std::string> keys;
  for (const auto& [k, value] : v.items()) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"z", "a", "m"}));
  EXPECT_EQ(v, Json::parse(R"({"z": 1, "a": {"y": [true, null, 2.5, -3, "s"]}, "z": 7, "m": {}})"));
  EXPECT_EQ(v["z"], 7);
  EXPECT_EQ(parse_json("18446744073709551615"), Json(18446744073709551615ull));
  EXPECT_EQ(parse_json("\"\\u65e5\""), Json("日"));
  for (const char* bad : {"", "[1,]", "{\"a\" 1}", "[1] 2", "\"\\ud800\"", "nul"}) {
    EXPECT_THROW(parse_json(bad), std::runtime_error) << bad;
  }
}

TEST(Resources, PathJoinsBaseAndRelative) {
  fs::path p = get_resource_path("resources/icon.png");
  EXPECT_EQ(p, get_resource_base() / "resources" / "icon.png");
}

}  // namespace
}  // namespace voxlark
