// The offline branch of TranscriptionService: the process-wide engine runs the fake whisper
// program with the configured prompt plus the dictionary's words; the connection test reads
// what is on disk.
#include <gtest/gtest.h>

#include "base/paths.h"
#include "build_settings.h"
#include "core/offline_whisper.h"
#include "core/transcription.h"
#include "support/test_paths.h"
#include "utils/dictionary.h"

namespace voxlark {
namespace {
namespace fs = std::filesystem;
using test::ScopedEnv;
using test::split_nul;
using test::TempDir;

// These tests go through the service, which gets its engine from get_offline_whisper, so the
// environment steers the lookup instead of an options object. Program and model are not installed
// in SetUp, because the connection test needs to start without them.
class OfflineBranch : public ::testing::Test {
 protected:
  void SetUp() override {
    appdata_.emplace("APPDATA", path_to_utf8(dir_ / "roaming"));
    // The folder does not exist at first; ProgramOnPathCountsAsInstalled creates it to offer a
    // program through PATH.
    path_.emplace("PATH", path_to_utf8(dir_ / "no-tools"));
    record_.emplace("FAKE_WHISPER_RECORD", path_to_utf8(dir_ / "args.bin"));
    // The fake program takes its instructions from these variables.
    passed_.emplace("VOXLARK_ENGINE_ENVIRONMENT", "FAKE_WHISPER_*");
    // The dictionary is shared by the whole process, so it is tied to this test's data folder
    // before any words are added.
    init_dictionary(dir_ / "roaming" / "Voxlark");
    wav_ = dir_ / "voxlark_recording_temp.wav";
    test::spit(wav_, std::string(2048, 'R'));
  }
  // Runs while dir_ still exists and leaves the shared dictionary on a folder without entries, so
  // words added by a test do not carry over.
  void TearDown() override { init_dictionary(dir_ / "unused"); }

  // copy_file throws if the target exists, so this can be called once per test.
  void install_program() {
    fs::copy_file(test::test_bin_dir() / "fake_whisper", OfflineWhisper::get_bin_dir() / "whisper");
  }
  // Can be called again for the same file: it is emptied and then set to the new size, which is
  // what decides whether the model counts as complete.
  void install_model(const std::string& file, std::uintmax_t bytes) {
    test::spit(OfflineWhisper::get_models_dir() / file, "");
    fs::resize_file(OfflineWhisper::get_models_dir() / file, bytes);
  }
  std::unique_ptr<TranscriptionService> offline_service(const std::string& model, const std::string& language,
                                                        const std::string& prompt) {
    auto service = std::make_unique<TranscriptionService>();
    TranscriptionConfig c;
    c.provider = "offline";
    c.model = model;
    c.language = language;
    c.prompt = prompt;
    service->configure(c);
    return service;
  }
  std::vector<std::string> recorded_args() const { return split_nul(test::slurp(dir_ / "args.bin")); }

  TempDir dir_;
  std::optional<ScopedEnv> appdata_, path_, record_, passed_;
  fs::path wav_;
};

TEST_F(OfflineBranch, TranscribesWithTheConfiguredPromptAndDictionaryWords) {
  install_program();
  install_model("ggml-small.bin", 466ull * 1048576);
  get_dictionary()->add("Voxlark");
  const std::string words = get_dictionary()->get_prompt_text();
  // Without words the check of the joined prompt below would prove nothing about the dictionary.
  ASSERT_FALSE(words.empty());
  ScopedEnv text("FAKE_WHISPER_TEXT", "認識された文章");
  auto service = offline_service("small", "en", "Meeting notes.");
  // A custom prompt is for the hosted providers only.
  const TranscriptionResult result = service->transcribe(path_to_utf8(wav_), "ignored custom prompt");
  ASSERT_TRUE(result.success) << result.error;
  EXPECT_EQ(result.text, "認識された文章");
  EXPECT_EQ(result.language, "en");
  EXPECT_EQ(result.provider, "offline");
  const auto args = recorded_args();
  // Ten arguments come without a prompt, as the next test shows, and the flag and its text make
  // twelve.
  ASSERT_EQ(args.size(), 12u);
  EXPECT_EQ(args[1], path_to_utf8(OfflineWhisper::get_models_dir() / "ggml-small.bin"));
  EXPECT_EQ(args[7], "en");
  EXPECT_EQ(args[10], "--prompt");
  // The configured prompt comes first, then one blank, then the dictionary's words.
  EXPECT_EQ(args[11], "Meeting notes. " + words);
  EXPECT_EQ(get_offline_whisper("small", "en")->model_name(), "small");
}

TEST_F(OfflineBranch, FreshModelNameUsesTheBaseModelAndFailuresKeepTheEngineError) {
  install_program();
  install_model("ggml-base.bin", 142ull * 1048576);
  // Words in the dictionary would produce a prompt even though the configured one is empty, and
  // the count of ten would fail.
  get_dictionary()->clear();
  {
    auto service = offline_service("whisper-1", "ja", "");
    const auto result = service->transcribe(path_to_utf8(wav_));
    ASSERT_TRUE(result.success) << result.error;
    const auto args = recorded_args();
    EXPECT_EQ(args.at(1), path_to_utf8(OfflineWhisper::get_models_dir() / "ggml-base.bin"));
    EXPECT_EQ(args.size(), 10u);  // no prompt at all
  }
  // Set after the first run so that only the second one fails. Its empty model name also leads to
  // the base model, the only one installed.
  ScopedEnv mode("FAKE_WHISPER_MODE", "exit");
  ScopedEnv code("FAKE_WHISPER_EXIT", "3");
  ScopedEnv err("FAKE_WHISPER_STDERR", "error: failed to load model\n");
  auto service = offline_service("", "ja", "");
  const auto result = service->transcribe(path_to_utf8(wav_));
  EXPECT_FALSE(result.success);
  EXPECT_EQ(result.error, "error: failed to load model");
  EXPECT_EQ(result.provider, "offline");
  EXPECT_GE(result.duration_ms, 0);
}

// The stages build on each other: nothing installed, then a program with a model that is too
// small, then a complete model.
TEST_F(OfflineBranch, ConnectionTestReportsWhatIsOnDisk) {
  {
    auto service = offline_service("small", "ja", "");
    const auto [ok, message] = service->test_connection();
    // The build may or may not have an engine archive to download, and that decides whether a
    // missing program is a failure or just pending.
    if (*build::WHISPER_LINUX_ARCHIVE_URL == '\0') {
      EXPECT_FALSE(ok);
      EXPECT_EQ(message, get_offline_whisper("small", "ja")->missing_engine_text());
    } else {
      EXPECT_TRUE(ok);
      EXPECT_EQ(message, "Binary and model will be downloaded on first use");
    }
  }
  install_program();
  // One byte below the limit of eight tenths: 488636416 * 8 / 10 is 390909132, so the file gets
  // 390909131 bytes and counts as missing. The product before the division exceeds a 32-bit int,
  // hence ull.
  install_model("ggml-small.bin", 466ull * 1048576 * 8 / 10 - 1);
  EXPECT_EQ(offline_service("small", "ja", "")->test_connection(),
            (std::pair<bool, std::string>{true, "Model 'small' will be downloaded on first use"}));
  // An empty model name is reported as 'base', which has no file here.
  EXPECT_EQ(offline_service("", "ja", "")->test_connection(),
            (std::pair<bool, std::string>{true, "Model 'base' will be downloaded on first use"}));
  install_model("ggml-small.bin", 466ull * 1048576);
  EXPECT_EQ(offline_service("small", "ja", "")->test_connection(),
            (std::pair<bool, std::string>{true, "Model 'small' is ready"}));
}

// The bin folder stays empty, so both the connection test and the run have to find the program
// through PATH, under the name whisper-cli.
TEST_F(OfflineBranch, ProgramOnPathCountsAsInstalled) {
  fs::create_directories(dir_ / "no-tools");
  fs::copy_file(test::test_bin_dir() / "fake_whisper", dir_ / "no-tools" / "whisper-cli");
  install_model("ggml-base.bin", 142ull * 1048576);
  EXPECT_EQ(offline_service("base", "ja", "")->test_connection(),
            (std::pair<bool, std::string>{true, "Model 'base' is ready"}));
  ScopedEnv text("FAKE_WHISPER_TEXT", "from path");
  const auto result = offline_service("base", "ja", "")->transcribe(path_to_utf8(wav_));
  ASSERT_TRUE(result.success) << result.error;
  EXPECT_EQ(result.text, "from path");
}

}  // namespace
}  // namespace voxlark
