// A full disk while settings, the dictionary and a recording are saved: the old files survive byte for
// byte and the saves report failure. The disk is a 64 KiB tmpfs in a private mount namespace
// (root, `unshare -m`); where mounting is impossible the same write failure comes from a
// file-size limit (RLIMIT_FSIZE), which makes write() fail in the kernel just the same.
#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <fstream>

#include <QProcess>
#include <QProcessEnvironment>

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include "base/wav.h"
#include "platform/fake/memory_credential_store.h"
#include "support/test_paths.h"
#include "utils/config_manager.h"
#include "utils/dictionary.h"

namespace voxlark {
namespace {
namespace fs = std::filesystem;

constexpr const char* DIR_VAR = "VOXLARK_FULL_DISK_DIR";
constexpr const char* MODE_VAR = "VOXLARK_FULL_DISK_MODE";

// Fills the file system of `dir` until a write fails with ENOSPC.
void fill_disk(const fs::path& dir) {
  const int fd = ::open((dir / "filler").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  ASSERT_GE(fd, 0);
  const std::string block(4096, 'x');
  int err = 0;
  while (true) {
    if (::write(fd, block.data(), block.size()) < 0) {
      err = errno;
      break;
    }
  }
  // Byte by byte into the last partial page.
  while (::write(fd, "x", 1) == 1) {
  }
  ::close(fd);
  ASSERT_EQ(err, ENOSPC);
}

std::vector<std::string> names_in(const fs::path& dir) {
  std::vector<std::string> out;
  for (const auto& e : fs::directory_iterator(dir)) out.push_back(e.path().filename().string());
  std::sort(out.begin(), out.end());
  return out;
}

// Runs inside the child: `dir` is on the small file system (or the size limit is about to hold).
void saves_on_a_full_disk(const fs::path& dir, const std::string& mode) {
  auto store = std::make_shared<platform::MemoryCredentialStore>();
  std::string config_before;
  std::string dictionary_before;
  std::string recording_before;
  {
    ConfigManager config(dir, store);
    config.set("ui.language", "en");
    config.set("recording.max_seconds", 42);
    DictionaryManager dictionary(dir);
    ASSERT_TRUE(dictionary.add("Voxlark", "technical"));
    // A file to import, written while there is room.
    DictionaryManager other(dir / "other");
    ASSERT_TRUE(other.add("Imported word"));
    ASSERT_TRUE(other.export_to_file(dir / "import.json"));
    wav::write_file(dir / "recording.wav", std::string(64, '\x11'), 16000, 1);
    config_before = test::slurp(dir / "config.json");
    dictionary_before = test::slurp(dir / "dictionary.json");
    recording_before = test::slurp(dir / "recording.wav");
    ASSERT_FALSE(config_before.empty());
    ASSERT_FALSE(dictionary_before.empty());

    if (mode == "tmpfs") {
      fill_disk(dir);
    } else {
      // Any file write past 64 bytes now fails with EFBIG (the signal is ignored).
      std::signal(SIGXFSZ, SIG_IGN);
      struct rlimit limit {
        64, 64
      };
      ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &limit), 0);
    }
    const auto before = names_in(dir);

    // Small writes (far below QSaveFile's buffer) that only fail when they reach the disk.
    config.set("transcription.prompt", "a new prompt", false);
    EXPECT_FALSE(config.save());
    EXPECT_FALSE(dictionary.add("Kubernetes operator"));
    EXPECT_FALSE(dictionary.remove("github"));
    EXPECT_FALSE(dictionary.export_to_file(dir / "export.json"));
    // An import that cannot be written takes nothing over and says why.
    const auto entries_before = dictionary.entries();
    EXPECT_EQ(dictionary.import_from_file(dir / "import.json"), 0);
    EXPECT_EQ(dictionary.entries(), entries_before);
    EXPECT_FALSE(dictionary.last_error().empty());

    // A recording written block by block that runs out of room part way (past the header and
    // the first blocks where only the size limit holds): the old file stays.
    const std::vector<std::string> blocks(48, std::string(2048, '\x22'));
    EXPECT_THROW(
        wav::write_file(dir / "recording.wav", std::vector<std::string_view>(blocks.begin(), blocks.end()), 16000, 1),
        std::runtime_error);

    EXPECT_EQ(test::slurp(dir / "config.json"), config_before);
    EXPECT_EQ(test::slurp(dir / "dictionary.json"), dictionary_before);
    EXPECT_EQ(test::slurp(dir / "recording.wav"), recording_before);
    EXPECT_EQ(names_in(dir), before) << "no temporary or half-written file is left";
  }
  // The next start, disk still full: the surviving files load as they are, nothing is
  // taken for a corrupt file and nothing is rewritten.
  ConfigManager again(dir, store);
  EXPECT_EQ(again.get_string("ui.language"), "en");
  EXPECT_EQ(again.get_int("recording.max_seconds", 0), 42);
  DictionaryManager dictionary_again(dir);
  EXPECT_TRUE(dictionary_again.get("voxlark").has_value());
  EXPECT_FALSE(dictionary_again.get("imported word").has_value());
  for (const auto& name : names_in(dir)) EXPECT_EQ(name.find(".corrupt-"), std::string::npos) << name;
  EXPECT_EQ(test::slurp(dir / "config.json"), config_before);
  EXPECT_EQ(test::slurp(dir / "dictionary.json"), dictionary_before);

  if (mode != "tmpfs") return;
  // The same disk made read-only: every save fails with its reason and nothing changes.
  QProcess remount;
  remount.start("mount", {"-o", "remount,ro", QString::fromStdString(dir.string())});
  ASSERT_TRUE(remount.waitForFinished(30000));
  ASSERT_EQ(remount.exitCode(), 0) << remount.readAllStandardError().toStdString();
  const auto entries_before = dictionary_again.entries();
  EXPECT_EQ(dictionary_again.import_from_file(dir / "import.json"), 0);
  EXPECT_EQ(dictionary_again.entries(), entries_before);
  EXPECT_NE(dictionary_again.last_error().find("for writing"), std::string::npos) << dictionary_again.last_error();
  EXPECT_FALSE(dictionary_again.add("Another word"));
  EXPECT_FALSE(dictionary_again.last_error().empty());
  again.set("transcription.prompt", "read-only", false);
  EXPECT_FALSE(again.save());
  EXPECT_EQ(test::slurp(dir / "config.json"), config_before);
  EXPECT_EQ(test::slurp(dir / "dictionary.json"), dictionary_before);
}

// Whether this process may mount a tmpfs in a private mount namespace.
bool can_mount_tmpfs(const fs::path& dir) {
  QProcess probe;
  probe.start("unshare", {"-m", "--propagation", "private", "mount", "-t", "tmpfs", "-o", "size=64k", "none",
                          QString::fromStdString(dir.string())});
  return probe.waitForFinished(30000) && probe.exitStatus() == QProcess::NormalExit && probe.exitCode() == 0;
}

TEST(FullDisk, SavesFailAndTheOldFilesSurviveByteForByte) {
  if (const char* dir = std::getenv(DIR_VAR)) {
    saves_on_a_full_disk(dir, std::getenv(MODE_VAR) ? std::getenv(MODE_VAR) : "");
    return;
  }
  test::TempDir tmp;
  const fs::path dir = tmp / "disk";
  fs::create_directories(dir);
  const bool tmpfs = can_mount_tmpfs(dir);
  const QString self = QString::fromStdString(fs::read_symlink("/proc/self/exe").string());
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  env.insert(DIR_VAR, QString::fromStdString(dir.string()));
  env.insert(MODE_VAR, tmpfs ? "tmpfs" : "fsize");
  const QStringList test_args = {"--gtest_filter=FullDisk.SavesFailAndTheOldFilesSurviveByteForByte"};
  QProcess child;
  child.setProcessEnvironment(env);
  child.setProcessChannelMode(QProcess::MergedChannels);
  if (tmpfs) {
    child.start("unshare", QStringList{"-m", "--propagation", "private", "sh", "-c",
                                       "mount -t tmpfs -o size=64k,mode=0700 none \"$VOXLARK_FULL_DISK_DIR\" && "
                                       "exec \"$0\" \"$@\"",
                                       self} +
                               test_args);
  } else {
    child.start(self, test_args);
  }
  ASSERT_TRUE(child.waitForFinished(60000));
  const std::string output = child.readAll().toStdString();
  EXPECT_EQ(child.exitCode(), 0) << "mode " << (tmpfs ? "tmpfs" : "fsize") << ":\n" << output;
  EXPECT_NE(output.find("[  PASSED  ] 1 test"), std::string::npos) << output;
}

}  // namespace
}  // namespace voxlark
