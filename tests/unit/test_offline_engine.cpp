// The offline engine's catalogue, folders, completeness rule, process-wide instance and the
// archive reader it extracts releases with.
#include "core/offline_whisper.h"

#include <gtest/gtest.h>

#include <map>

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

// Pins the model table as other code sees it: the order of the keys, then what a lookup by name
// returns. A name that matches no key exactly gets the base model instead of an error, so a caller
// always has a usable entry.
TEST(WhisperCatalogue, KeysFilesSizesAndUnknownNamesFallBackToBase) {
  std::vector<std::string> keys;
  for (const auto& m : WHISPER_MODELS) keys.push_back(m.key);
  EXPECT_EQ(keys, (std::vector<std::string>{"tiny", "base", "small", "medium", "large"}));

  struct Case {
    std::string name, file;
    int size_mb;
  };
  // The last three rows are the fallback cases. "Large" is among them because the match is
  // case-sensitive: it yields ggml-base.bin at 142, not the 3000 of "large".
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
    // The address is the build setting, one slash and the file name, so the setting itself must
    // not end in a slash.
    EXPECT_EQ(m.url, std::string(build::WHISPER_MODEL_BASE) + "/" + c.file);
    // A SHA-256 digest is 32 bytes, so its hex form has 64 characters. Only the length is checked
    // here; a wrong digest of the right length would pass.
    EXPECT_EQ(m.sha256.size(), 64u);
  }
  // The key and the name can differ: callers ask for "large", while the name carries the version.
  EXPECT_EQ(whisper_model("large").name, "large-v3");
  EXPECT_EQ(whisper_model("base").description, "Good balance of speed and accuracy");
}

TEST(WhisperFolders, LiveUnderTheDataFolderAndAreCreatedOnDemand) {
  TempDir dir;
  ScopedEnv appdata("APPDATA", (dir / "roaming").string());
  // Checked before the getters run, so that the two is_directory checks below prove that asking
  // for a folder is what creates it.
  EXPECT_FALSE(fs::exists(dir / "roaming"));
  EXPECT_EQ(OfflineWhisper::get_models_dir(), dir / "roaming" / "Voxlark" / "models");
  EXPECT_EQ(OfflineWhisper::get_bin_dir(), dir / "roaming" / "Voxlark" / "bin");
  EXPECT_TRUE(fs::is_directory(dir / "roaming" / "Voxlark" / "models"));
  EXPECT_TRUE(fs::is_directory(dir / "roaming" / "Voxlark" / "bin"));

  OfflineWhisper large("large", "en");
  EXPECT_EQ(large.get_model_path(), dir / "roaming" / "Voxlark" / "models" / "ggml-large-v3.bin");
  // The OS is an option rather than a compile-time choice, which lets the Windows file name be
  // tested on any host.
  OfflineWhisperOptions windows;
  windows.os_family = platform::OsFamily::Windows;
  EXPECT_EQ(OfflineWhisper("base", "ja", windows).get_binary_path(),
            dir / "roaming" / "Voxlark" / "bin" / "whisper.exe");
}

// On Linux the engine is, in order: the offline folder's bin/whisper, the one installed with
// the program (libexec/voxlark/whisper-cli beside it, or for a program in a "bin" folder the
// one under the folder above), whisper-cli on PATH.
TEST(WhisperFolders, LookupOrderIsOfflineFolderThenBesideTheProgramThenPath) {
  // Candidates are added from the lowest priority to the highest, and the earlier ones stay in
  // place. Each step therefore proves that the new file wins over those already there, not merely
  // that it is found.
  TempDir dir;
  ScopedEnv appdata("APPDATA", dir.path().string());
  const fs::path tools = dir / "tools";
  // PATH is reduced to one folder of the test, so a whisper-cli installed on the host cannot
  // change the result.
  ScopedEnv path("PATH", tools.string());
  auto program = [](const fs::path& p) {
    test::spit(p, "#!/bin/sh\n");
    fs::permissions(p, fs::perms::owner_all);
  };
  const fs::path prefix = dir / "usr";
  const fs::path installed = prefix / "libexec" / "voxlark" / "whisper-cli";
  OfflineWhisperOptions o;
  o.os_family = platform::OsFamily::Linux;
  o.program_dir = prefix / "bin";
  // One engine object serves all the steps up to the offline folder, so locate_binary must look at
  // the disk on each call. A result cached at construction or at the first call would fail the
  // next step.
  const OfflineWhisper engine("base", "ja", o);
  const fs::path in_bin = OfflineWhisper::get_bin_dir() / "whisper";
  EXPECT_EQ(engine.locate_binary().source, EngineSource::None);
  // With nothing found, the path still names the place in the offline folder where the program
  // would be, so callers must use the source, not an empty path, to tell that it is missing.
  EXPECT_EQ(engine.get_binary_path(), in_bin);

  program(tools / "whisper-cli");
  EXPECT_EQ(engine.locate_binary().source, EngineSource::Path);
  program(installed);  // <prefix>/bin/voxlark with <prefix>/libexec/voxlark/whisper-cli
  EXPECT_EQ(engine.locate_binary().program, installed);
  EXPECT_EQ(engine.locate_binary().source, EngineSource::BesideProgram);
  const fs::path build_tree = prefix / "bin" / "libexec" / "voxlark" / "whisper-cli";
  program(build_tree);  // build/voxlark with build/libexec/voxlark/whisper-cli comes first
  EXPECT_EQ(engine.get_binary_path(), build_tree);
  program(in_bin);
  EXPECT_EQ(engine.locate_binary().program, in_bin);
  EXPECT_EQ(engine.locate_binary().source, EngineSource::OfflineFolder);

  // The folder above counts only for a program in a "bin" folder (a build tree's test
  // programs in build/tests must not pick up build/libexec).
  fs::remove(in_bin);
  OfflineWhisperOptions other = o;
  other.program_dir = prefix / "tests";
  // tools/whisper-cli still exists, so without this the lookup would end at PATH and return Path
  // instead of None. <prefix>/libexec also still exists, which makes None prove that a program in
  // "tests" does not look there.
  other.search_path = false;
  EXPECT_EQ(OfflineWhisper("base", "ja", other).locate_binary().source, EngineSource::None);
  // Windows: the offline folder's whisper.exe, then the installer's
  // libexec/voxlark/whisper-cli.exe beside voxlark.exe; never PATH.
  OfflineWhisperOptions windows = o;
  // The copy keeps the other options of the Linux case; only the OS and the program's folder
  // change.
  windows.os_family = platform::OsFamily::Windows;
  windows.program_dir = dir / "Programs" / "Voxlark";
  const OfflineWhisper windows_engine("base", "ja", windows);
  EXPECT_EQ(windows_engine.locate_binary().source, EngineSource::None);
  program(windows.program_dir.value() / "libexec" / "voxlark" / "whisper-cli");  // the Linux name does not count
  EXPECT_EQ(windows_engine.locate_binary().source, EngineSource::None);
  const fs::path installed_exe = windows.program_dir.value() / "libexec" / "voxlark" / "whisper-cli.exe";
  program(installed_exe);
  EXPECT_EQ(windows_engine.locate_binary().program, installed_exe);
  EXPECT_EQ(windows_engine.locate_binary().source, EngineSource::BesideProgram);
  program(OfflineWhisper::get_bin_dir() / "whisper.exe");
  EXPECT_EQ(windows_engine.locate_binary().source, EngineSource::OfflineFolder);
}

TEST(WhisperFolders, ProgramIsFoundInTheBinFolderOrAsWhisperCliOnPath) {
  TempDir dir;
  ScopedEnv appdata("APPDATA", dir.path().string());
  const fs::path tools = dir / "tools";
  ScopedEnv path("PATH", tools.string());
  fs::create_directories(tools);
  OfflineWhisperOptions linux_files;
  linux_files.os_family = platform::OsFamily::Linux;
  linux_files.program_dir = dir / "program";
  OfflineWhisper engine("base", "ja", linux_files);
  const fs::path in_bin = OfflineWhisper::get_bin_dir() / "whisper";
  EXPECT_EQ(engine.get_binary_path(), in_bin);
  EXPECT_FALSE(engine.is_binary_downloaded());
  // This call takes no options, so the test can steer it only through the environment: APPDATA for
  // the offline folder and PATH for the installed program.
  EXPECT_FALSE(OfflineWhisper::is_available());

  test::spit(tools / "whisper-cli", "#!/bin/sh\n");
  fs::permissions(tools / "whisper-cli", fs::perms::owner_all);
  EXPECT_EQ(engine.get_binary_path(), tools / "whisper-cli");
  EXPECT_TRUE(engine.is_binary_downloaded());
  EXPECT_TRUE(OfflineWhisper::is_available());
  // The file on PATH is still there; turning the search off alone makes the engine count as
  // missing.
  OfflineWhisperOptions no_path = linux_files;
  no_path.search_path = false;
  EXPECT_FALSE(OfflineWhisper("base", "ja", no_path).is_binary_downloaded());

  // The program in the bin folder comes first.
  test::spit(in_bin, "#!/bin/sh\n");
  // The test sets no execute permission on this file, unlike the one on PATH, and it is still
  // chosen.
  EXPECT_EQ(engine.get_binary_path(), in_bin);
}

// Checks both sides of the threshold: 75 MiB is 78643200 bytes and 80 % of it is 62914560, which
// still counts as complete. One byte less does not. The model's content plays no part, since the
// file is all zeros.
TEST(WhisperCompleteness, EightyPercentOfTheNominalSizeIsComplete) {
  TempDir dir;
  ScopedEnv appdata("APPDATA", dir.path().string());
  OfflineWhisper tiny("tiny", "ja");
  EXPECT_FALSE(tiny.is_model_downloaded());

  const fs::path model = tiny.get_model_path();
  test::spit(model, "");
  fs::resize_file(model, 62914560);  // exactly 80 % of 75 MiB (sparse, so cheap)
  {
    // The block ends this capture before the next one starts, so the warning found later can only
    // come from the second check.
    test::LogCapture log;
    EXPECT_TRUE(tiny.is_model_downloaded());
    EXPECT_FALSE(log.line_contains("incomplete"));
  }
  fs::resize_file(model, 62914559);
  test::LogCapture log;
  EXPECT_FALSE(tiny.is_model_downloaded());
  // The warning gives the full nominal size as the expected one, not the 80 % limit that was
  // applied.
  EXPECT_TRUE(log.line_contains(" - WARNING - Model file appears incomplete: 62914559 bytes, expected ~78643200 bytes"))
      << log.dump();
}

// The engine is shared by the whole process, so the test starts by asking for a model and assumes
// nothing about the one in place before. A new language changes the shared object, and everyone
// holding it sees the change; a new model makes another object.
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
  // Without arguments the call means "base" and "ja", not "whatever is current": the engine in
  // place here is "small" with "fr", and it is replaced.
  EXPECT_EQ(get_offline_whisper()->model_name(), "base");
  EXPECT_EQ(get_offline_whisper()->language(), "ja");
}

// Members are chosen by their position in the list, and the caller gives the destination of each.
// The name stored in the archive never decides where a file is written.
TEST(EngineArchive, ListsMembersInOrderAndExtractsOnlyChosenRegularFiles) {
  TempDir dir;
  const fs::path zip = dir / "a.zip";
  test::build_archive(zip, test::ArchiveFormat::Zip,
                      {{"Release/", "", "", true},
                       {"Release/whisper-cli.exe", "PROGRAM"},
                       {"Release/link.dll", "", "whisper-cli.exe"},
                       {"../escape.dll", "ESCAPE"}});
  const auto members = list_archive(zip);
  // Folders and links are listed too, though they cannot be extracted. Leaving them out would
  // shift the positions that extraction uses.
  ASSERT_EQ(members.size(), 4u);
  EXPECT_EQ(members[0].name, "Release/");
  EXPECT_FALSE(members[0].regular);
  EXPECT_TRUE(members[1].regular);
  EXPECT_FALSE(members[2].regular);
  EXPECT_EQ(members[2].link_target, "whisper-cli.exe");
  // The listed name is kept as stored, "../" included; a caller that builds a path from it has to
  // take the base name first.
  EXPECT_EQ(members[3].name, "../escape.dll");
  EXPECT_EQ(member_base_name(members[3].name), "escape.dll");
  EXPECT_EQ(member_base_name("plain"), "plain");

  fs::create_directories(dir / "out");
  extract_archive_members(zip, {{1, dir / "out" / "whisper.exe"}, {3, dir / "out" / "escape.dll"}});
  EXPECT_EQ(test::slurp(dir / "out" / "whisper.exe"), "PROGRAM");
  EXPECT_EQ(test::slurp(dir / "out" / "escape.dll"), "ESCAPE");
  // This is where "../escape.dll" would land if the stored name were applied to the "out" folder.
  EXPECT_FALSE(fs::exists(dir / "escape.dll"));
  // A link is never written, whatever its name.
  EXPECT_THROW(extract_archive_members(zip, {{2, dir / "out" / "link.dll"}}), std::runtime_error);
  // The link's target is not in "out", so a link written there would dangle, and a plain exists,
  // which follows links, would miss it. symlink_status looks at the link itself.
  EXPECT_FALSE(fs::exists(fs::symlink_status(dir / "out" / "link.dll")));
}

// Each member and all of them together are capped by what is really decompressed; a refused
// extraction leaves the files that were there before as they were.
TEST(EngineArchive, OversizedMembersAreRefusedAndNothingIsReplaced) {
  TempDir dir;
  const fs::path tgz = dir / "big.tar.gz";
  test::build_archive(tgz, test::ArchiveFormat::TarGz,
                      {{"top/whisper-cli", std::string(40000, 'p')},
                       {"top/libwhisper.so.1", std::string(70000, 'w')},
                       {"top/libggml.so", std::string(50000, 'g')}});
  fs::create_directories(dir / "out");
  const fs::path program = dir / "out" / "whisper";
  const fs::path library = dir / "out" / "libwhisper.so.1";
  const fs::path ggml = dir / "out" / "libggml.so";
  test::spit(program, "OLD PROGRAM");
  // The old program is the first member, so in both cases it has passed its own limit before a
  // later member fails. Finding it unchanged shows that nothing is put in place until all members
  // have been accepted.
  const std::map<std::size_t, fs::path> all = {{0, program}, {1, library}, {2, ggml}};
  struct Case {
    const char* name;
    ExtractLimits limits;
    const char* message;
  };
  // In the first case 40000 bytes fit under 65536 and the library's 70000 do not. In the second
  // each member fits, and so do the first two together (110000), but the third brings the sum to
  // 160000, over 150000.
  for (const Case& c :
       std::vector<Case>{{"one member too big", {65536, 1 << 20}, "top/libwhisper.so.1 is larger than 65536"},
                         {"all together too big", {1 << 20, 150000}, "larger than 150000 bytes together"}}) {
    try {
      extract_archive_members(tgz, all, c.limits);
      ADD_FAILURE() << c.name << ": no error";
    } catch (const std::runtime_error& e) {
      EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << c.name << ": " << e.what();
    }
    EXPECT_EQ(test::slurp(program), "OLD PROGRAM") << c.name;
    EXPECT_FALSE(fs::exists(library)) << c.name;
    std::size_t files = 0;
    // Only the old program may remain, so a temporary file left under any name would raise the
    // count.
    for ([[maybe_unused]] const auto& e : fs::directory_iterator(dir / "out")) ++files;
    EXPECT_EQ(files, 1u) << c.name << ": no partial file stays";
  }
  // Both limits are inclusive: the largest member is exactly 70000 bytes and the three together
  // exactly 160000. The same call now replaces the old program.
  extract_archive_members(tgz, all, {70000, 160000});
  EXPECT_EQ(test::slurp(program), std::string(40000, 'p'));
  EXPECT_EQ(test::slurp(library).size(), 70000u);
}

// Unreadable content and a missing file both surface as std::runtime_error, so a caller needs one
// handler for the two.
TEST(EngineArchive, UnreadableArchiveIsAnError) {
  TempDir dir;
  test::spit(dir / "bad.zip", "this is not an archive at all");
  EXPECT_THROW(list_archive(dir / "bad.zip"), std::runtime_error);
  EXPECT_THROW(list_archive(dir / "missing.zip"), std::runtime_error);
}

TEST(ChildProcessArguments, ArgumentFileCarriesUtf8OnePerLine) {
  // Spaces, backslashes, quotes and commas are all ASCII; the check is about the characters, not
  // about quoting.
  EXPECT_TRUE(platform::all_ascii({"-m", "C:\\Users\\a b\\m.bin", "--prompt", "a, \"b\""}));
  EXPECT_FALSE(platform::all_ascii({"-l", "ja", "--prompt", "音声"}));
  // A line break ends an argument, so one inside an argument would split it in two. Each such
  // character becomes a space, which turns "\r\n" into two spaces. An empty argument keeps its own
  // empty line, so the number of arguments does not change.
  EXPECT_EQ(platform::argument_file_text({"-f", "C:\\録音 1.wav", "--prompt", "一行目\r\n二行目", ""}),
            "-f\nC:\\録音 1.wav\n--prompt\n一行目  二行目\n\n");
}

}  // namespace
}  // namespace voxlark
