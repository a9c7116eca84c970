// Logging format and outputs, folders, atomic writes and the JSON file form.
#include "utils/helpers.h"

#include <regex>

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

TEST(Folders, PrivateTempFolderIsClosedAndRefusesSymlinksAndForeignFolders) {
  TempDir dir;
  ScopedEnv runtime("XDG_RUNTIME_DIR", dir.path().string());
  fs::path tmp = get_temp_folder();
  EXPECT_EQ(tmp, dir / "voxlark");
  struct stat st {};
  ASSERT_EQ(::lstat(tmp.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);

  // A symbolic link planted in its place is refused.
  TempDir other;
  fs::remove(tmp);
  fs::create_directory_symlink(other.path(), tmp);
  EXPECT_THROW(get_temp_folder(), std::runtime_error);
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

TEST(Resources, PathJoinsBaseAndRelative) {
  fs::path p = get_resource_path("resources/icon.png");
  EXPECT_EQ(p, get_resource_base() / "resources" / "icon.png");
}

}  // namespace
}  // namespace voxlark
