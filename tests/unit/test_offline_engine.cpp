// The offline engine's catalogue, folders, completeness rule, process-wide instance and the
// archive reader it extracts releases with.
#include "core/offline_whisper.h"

#include <gtest/gtest.h>

#include "build_settings.h"
#include "core/engine_archive.h"
#include "support/fake_whisper/archive_builder.h"
#include "support/log_capture.h"
#include "support/test_paths.h"

namespace voxlark {
namespace {
namespace fs = std::filesystem;
using test::ScopedEnv;
using test::TempDir;

TEST(WhisperCatalogue, KeysFilesSizesAndUnknownNamesFallBackToBase) {
  std::vector<std::string> keys;
  for (const auto& m : WHISPER_MODELS) keys.push_back(m.key);
  EXPECT_EQ(keys, (std::vector<std::string>{"tiny", "base", "small", "medium", "large"}));

  struct Case {
    std::string name, file;
    int size_mb;
  };
  for (const Case& c : std::vector<Case>{{"tiny", "ggml-tiny.bin", 75},
                                         {"base", "ggml-base.bin", 142},
                                         {"small", "ggml-small.bin", 466},
                                         {"medium", "ggml-medium.bin", 1500},
                                         {"large", "ggml-large-v3.bin", 3000},
                                         {"whisper-1", "ggml-base.bin", 142},
                                         {"", "ggml-base.bin", 142},
                                         {"Large", "ggml-base.bin", 142}}) {
    const WhisperModel& m = whisper_model(c.name);
    EXPECT_EQ(m.file, c.file) << c.name;
    EXPECT_EQ(m.size_mb, c.size_mb) << c.name;
    EXPECT_EQ(m.url, std::string(build::WHISPER_MODEL_BASE) + "/" + c.file);
    EXPECT_EQ(m.sha256.size(), 64u);
  }
  EXPECT_EQ(whisper_model("large").name, "large-v3");
  EXPECT_EQ(whisper_model("base").description, "Good balance of speed and accuracy");
}

TEST(WhisperFolders, LiveUnderTheDataFolderAndAreCreatedOnDemand) {
  TempDir dir;
  ScopedEnv appdata("APPDATA", (dir / "roaming").string());
  EXPECT_FALSE(fs::exists(dir / "roaming"));
  EXPECT_EQ(OfflineWhisper::get_models_dir(), dir / "roaming" / "Voxlark" / "models");
  EXPECT_EQ(OfflineWhisper::get_bin_dir(), dir / "roaming" / "Voxlark" / "bin");
  EXPECT_TRUE(fs::is_directory(dir / "roaming" / "Voxlark" / "models"));
  EXPECT_TRUE(fs::is_directory(dir / "roaming" / "Voxlark" / "bin"));

  OfflineWhisper large("large", "en");
  EXPECT_EQ(large.get_model_path(), dir / "roaming" / "Voxlark" / "models" / "ggml-large-v3.bin");
  OfflineWhisperOptions windows;
  windows.os_family = platform::OsFamily::Windows;
  EXPECT_EQ(OfflineWhisper("base", "ja", windows).get_binary_path(),
            dir / "roaming" / "Voxlark" / "bin" / "whisper.exe");
}

TEST(WhisperFolders, ProgramIsFoundInTheBinFolderOrAsWhisperCliOnPath) {
  TempDir dir;
  ScopedEnv appdata("APPDATA", dir.path().string());
  const fs::path tools = dir / "tools";
  ScopedEnv path("PATH", tools.string());
  fs::create_directories(tools);
  OfflineWhisperOptions linux_files;
  linux_files.os_family = platform::OsFamily::Linux;
  OfflineWhisper engine("base", "ja", linux_files);
  const fs::path in_bin = OfflineWhisper::get_bin_dir() / "whisper";
  EXPECT_EQ(engine.get_binary_path(), in_bin);
  EXPECT_FALSE(engine.is_binary_downloaded());
  EXPECT_FALSE(OfflineWhisper::is_available());

  test::spit(tools / "whisper-cli", "#!/bin/sh\n");
  fs::permissions(tools / "whisper-cli", fs::perms::owner_all);
  EXPECT_EQ(engine.get_binary_path(), tools / "whisper-cli");
  EXPECT_TRUE(engine.is_binary_downloaded());
  EXPECT_TRUE(OfflineWhisper::is_available());
  OfflineWhisperOptions no_path = linux_files;
  no_path.search_path = false;
  EXPECT_FALSE(OfflineWhisper("base", "ja", no_path).is_binary_downloaded());

  // The program in the bin folder comes first.
  test::spit(in_bin, "#!/bin/sh\n");
  EXPECT_EQ(engine.get_binary_path(), in_bin);
}

TEST(WhisperCompleteness, EightyPercentOfTheNominalSizeIsComplete) {
  TempDir dir;
  ScopedEnv appdata("APPDATA", dir.path().string());
  OfflineWhisper tiny("tiny", "ja");
  EXPECT_FALSE(tiny.is_model_downloaded());

  const fs::path model = tiny.get_model_path();
  test::spit(model, "");
  fs::resize_file(model, 62914560);  // exactly 80 % of 75 MiB (sparse, so cheap)
  {
    test::LogCapture log;
    EXPECT_TRUE(tiny.is_model_downloaded());
    EXPECT_FALSE(log.line_contains("incomplete"));
  }
  fs::resize_file(model, 62914559);
  test::LogCapture log;
  EXPECT_FALSE(tiny.is_model_downloaded());
  EXPECT_TRUE(log.line_contains(" - WARNING - Model file appears incomplete: 62914559 bytes, expected ~78643200 bytes"))
      << log.dump();
}

TEST(WhisperInstance, SameModelKeepsTheEngineAndTakesTheLanguage) {
  auto base = get_offline_whisper("base", "ja");
  auto again = get_offline_whisper("base", "en");
  EXPECT_EQ(base, again);
  EXPECT_EQ(base->language(), "en");
  auto small = get_offline_whisper("small", "ja");
  EXPECT_NE(small, base);
  EXPECT_EQ(small->model_name(), "small");
  auto small_en = get_offline_whisper("small", "fr");
  EXPECT_EQ(small_en, small);
  EXPECT_EQ(small_en->language(), "fr");
  EXPECT_EQ(base->language(), "en");  // the replaced engine is left as it was
  EXPECT_EQ(get_offline_whisper()->model_name(), "base");
  EXPECT_EQ(get_offline_whisper()->language(), "ja");
}

TEST(EngineArchive, ListsMembersInOrderAndExtractsOnlyChosenRegularFiles) {
  TempDir dir;
  const fs::path zip = dir / "a.zip";
  test::build_archive(zip, test::ArchiveFormat::Zip,
                      {{"Release/", "", "", true},
                       {"Release/whisper-cli.exe", "PROGRAM"},
                       {"Release/link.dll", "", "whisper-cli.exe"},
                       {"../escape.dll", "ESCAPE"}});
  const auto members = list_archive(zip);
  ASSERT_EQ(members.size(), 4u);
  EXPECT_EQ(members[0].name, "Release/");
  EXPECT_FALSE(members[0].regular);
  EXPECT_TRUE(members[1].regular);
  EXPECT_FALSE(members[2].regular);
  EXPECT_EQ(members[2].link_target, "whisper-cli.exe");
  EXPECT_EQ(members[3].name, "../escape.dll");
  EXPECT_EQ(member_base_name(members[3].name), "escape.dll");
  EXPECT_EQ(member_base_name("plain"), "plain");

  fs::create_directories(dir / "out");
  extract_archive_members(zip, {{1, dir / "out" / "whisper.exe"}, {3, dir / "out" / "escape.dll"}});
  EXPECT_EQ(test::slurp(dir / "out" / "whisper.exe"), "PROGRAM");
  EXPECT_EQ(test::slurp(dir / "out" / "escape.dll"), "ESCAPE");
  EXPECT_FALSE(fs::exists(dir / "escape.dll"));
  // A link is never written, whatever its name.
  EXPECT_THROW(extract_archive_members(zip, {{2, dir / "out" / "link.dll"}}), std::runtime_error);
  EXPECT_FALSE(fs::exists(fs::symlink_status(dir / "out" / "link.dll")));
}

TEST(EngineArchive, UnreadableArchiveIsAnError) {
  TempDir dir;
  test::spit(dir / "bad.zip", "this is not an archive at all");
  EXPECT_THROW(list_archive(dir / "bad.zip"), std::runtime_error);
  EXPECT_THROW(list_archive(dir / "missing.zip"), std::runtime_error);
}

TEST(ChildProcessArguments, ArgumentFileCarriesUtf8OnePerLine) {
  EXPECT_TRUE(platform::all_ascii({"-m", "C:\\Users\\a b\\m.bin", "--prompt", "a, \"b\""}));
  EXPECT_FALSE(platform::all_ascii({"-l", "ja", "--prompt", "音声"}));
  EXPECT_EQ(platform::argument_file_text({"-f", "C:\\録音 1.wav", "--prompt", "一行目\r\n二行目", ""}),
            "-f\nC:\\録音 1.wav\n--prompt\n一行目  二行目\n\n");
}

}  // namespace
}  // namespace voxlark
