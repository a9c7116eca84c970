// OfflineWhisper::transcribe against a fake whisper.cpp program run as a real child process.
#include <gtest/gtest.h>

#include "core/offline_whisper.h"
#include "support/log_capture.h"
#include "support/test_paths.h"

namespace voxlark {
namespace {
namespace fs = std::filesystem;
using test::ScopedEnv;
using test::split_nul;
using test::TempDir;

// A data folder with the fake program installed as "whisper" and a complete base model.
class OfflineTranscribe : public ::testing::Test {
 protected:
  // APPDATA has to be set before the first get_bin_dir or get_model_path call, since the program
  // and the model are placed where those functions point. copy_file makes no parent folders, so
  // the copy relies on get_bin_dir returning a folder that exists.
  void SetUp() override {
    appdata_.emplace("APPDATA", path_to_utf8(data_root()));
    // This folder is never created, so a whisper program installed on the machine cannot be found
    // through PATH.
    path_.emplace("PATH", path_to_utf8(dir_ / "empty-path"));
    record_.emplace("FAKE_WHISPER_RECORD", path_to_utf8(dir_ / "args.bin"));
    env_record_.emplace("FAKE_WHISPER_ENV", path_to_utf8(dir_ / "env.txt"));
    const fs::path program = OfflineWhisper::get_bin_dir() / "whisper";
    fs::copy_file(test::test_bin_dir() / "fake_whisper", program);
    OfflineWhisper engine("base", "ja", options());
    test::spit(engine.get_model_path(), "");
    // Completeness is judged by size, so growing an empty file to 142 MiB (148897792 bytes) is
    // enough and no real model is needed.
    fs::resize_file(engine.get_model_path(), 142ull * 1048576);
    wav_ = dir_ / "recording.wav";
    test::spit(wav_, "RIFF");
  }

  // Blanks, quotes, commas and Japanese in the data folder, so every path argument has them.
  fs::path data_root() const { return dir_ / utf8_to_path("デー タ, \"q\" 'x'"); }

  // The search of PATH is off, so the program in the bin folder is the one that runs; tests change
  // the returned copy for a time limit or a download address.
  OfflineWhisperOptions options() const {
    OfflineWhisperOptions o;
    o.os_family = platform::OsFamily::Linux;
    o.search_path = false;
    return o;
  }

  // Arguments are split at NUL, the one byte an argument cannot contain, so blanks, quotes and
  // line breaks inside one survive. The file describes the latest run.
  std::vector<std::string> recorded_args() const { return split_nul(test::slurp(dir_ / "args.bin")); }

  // Declared first and therefore destroyed last, after the variables below that point into it have
  // been restored.
  TempDir dir_;
  // Optional because the values depend on dir_ and are set in SetUp; they then hold until the
  // fixture ends.
  std::optional<ScopedEnv> appdata_, path_, record_, env_record_;
  fs::path wav_;
};

// The list is checked twice, as the child received it and as build_arguments returns it, so a
// change made to an argument while starting the process would show up.
TEST_F(OfflineTranscribe, CommandLineCarriesEveryArgumentIntact) {
  struct Case {
    std::string language, prompt, wav_name;
    bool expect_prompt;
  };
  // The first prompt has two blanks in a row and the last one a leading blank: neither may be
  // collapsed or trimmed.
  const std::vector<Case> cases = {
      {"ja", "用語: 音声認識, \"引用\" と 'quote'  二つの空白", "録音 1, \"a\".wav", true},
      {"auto", "", "plain.wav", false},
      {"en", " leading blank", "with space.wav", true},
  };
  ScopedEnv text("FAKE_WHISPER_TEXT", "ok");
  for (const auto& c : cases) {
    const fs::path wav = dir_ / utf8_to_path(c.wav_name);
    test::spit(wav, "RIFF");
    OfflineWhisper engine("base", c.language, options());
    const auto result = engine.transcribe(path_to_utf8(wav), c.prompt);
    ASSERT_TRUE(result.success) << result.error;
    // The comparison covers order as well as content: eight entries without a prompt, ten with
    // one.
    std::vector<std::string> expected = {"-m",    path_to_utf8(engine.get_model_path()),
                                         "-f",    path_to_utf8(wav),
                                         "-l",    c.language,
                                         "-otxt", "--no-timestamps"};
    // An empty prompt drops the flag together with its value; "--prompt" is not passed with an
    // empty string.
    if (c.expect_prompt) {
      expected.push_back("--prompt");
      expected.push_back(c.prompt);
    }
    EXPECT_EQ(recorded_args(), expected) << c.wav_name;
    EXPECT_EQ(engine.build_arguments(path_to_utf8(wav), c.prompt), expected);
  }
}

TEST_F(OfflineTranscribe, TextComesFromTheOutputFileWhichIsThenDeleted) {
  struct Case {
    const char* segments;
    bool crlf;
    std::string expected;
  };
  // In the second case the carriage returns must go, while the line break stays, followed by a
  // blank that the variable's value does not have. In the last case an empty text is still a
  // success.
  for (const Case& c : std::vector<Case>{{"Hello there.", false, "Hello there."},
                                         {"こんにちは。\n今日は晴れです。", true, "こんにちは。\n 今日は晴れです。"},
                                         {"", false, ""}}) {
    ScopedEnv text("FAKE_WHISPER_TEXT", c.segments);
    // Declared outside the if so that the variable lasts until the run below; inside a block of
    // its own it would be restored too early.
    std::optional<ScopedEnv> crlf;
    if (c.crlf) crlf.emplace("FAKE_WHISPER_CRLF", "1");
    test::LogCapture log;
    const auto result = OfflineWhisper("base", "ja", options()).transcribe(path_to_utf8(wav_));
    ASSERT_TRUE(result.success) << result.error;
    EXPECT_EQ(result.text, c.expected);
    EXPECT_EQ(result.model, "base");
    EXPECT_GE(result.duration_ms, 0);
    EXPECT_FALSE(fs::exists(path_to_utf8(wav_) + ".txt"));
    EXPECT_TRUE(log.line_contains("Transcribing with whisper.cpp: " + path_to_utf8(wav_)));
    // The log counts code points, not bytes: the Japanese case has 14 characters, a line break and
    // a blank, so 16 chars, where its UTF-8 form has 44 bytes.
    EXPECT_TRUE(log.line_contains(
        "Transcription complete: " + std::to_string(QString::fromStdString(c.expected).toUcs4().size()) + " chars in "))
        << log.dump();
  }
}

TEST_F(OfflineTranscribe, UnknownModelNameRunsWithTheBaseModelAndReportsTheRequestedName) {
  ScopedEnv text("FAKE_WHISPER_TEXT", "x");
  OfflineWhisper engine("whisper-1", "ja", options());
  const auto result = engine.transcribe(path_to_utf8(wav_));
  ASSERT_TRUE(result.success) << result.error;
  EXPECT_EQ(result.model, "whisper-1");
  // Index 1 is the value after "-m". The result keeps the name that was asked for, while the file
  // is the base model from SetUp.
  EXPECT_EQ(recorded_args().at(1), path_to_utf8(OfflineWhisper::get_models_dir() / "ggml-base.bin"));
}

// Lines from standard output are joined with one blank, "one" and "two" giving "one two", unlike
// the output file, whose line breaks are kept.
TEST_F(OfflineTranscribe, WithoutAnOutputFileTheTextComesFromStandardOutput) {
  // A stale output of an earlier run must not be taken for this one's.
  test::spit(path_to_utf8(wav_) + ".txt", " stale text\n");
  ScopedEnv mode("FAKE_WHISPER_MODE", "stdout");
  ScopedEnv text("FAKE_WHISPER_TEXT", "one\ntwo");
  const auto result = OfflineWhisper("base", "ja", options()).transcribe(path_to_utf8(wav_));
  ASSERT_TRUE(result.success) << result.error;
  EXPECT_EQ(result.text, "one two");
}

TEST_F(OfflineTranscribe, FailingExitCodesGiveStandardErrorOrUnknownError) {
  struct Case {
    const char* code;
    const char* stderr_text;
    std::string expected;
  };
  // The exit code does not choose the message: standard error, trimmed at both ends, does, and
  // "Unknown error" stands in when it is empty.
  for (const Case& c : std::vector<Case>{
           {"3", "error: failed to initialize whisper context\n", "error: failed to initialize whisper context"},
           {"10", "", "Unknown error"},
           {"2", "  \n error: input file not found \n", "error: input file not found"},
           {"255", "エラー", "エラー"}}) {
    ScopedEnv mode("FAKE_WHISPER_MODE", "exit");
    ScopedEnv code("FAKE_WHISPER_EXIT", c.code);
    ScopedEnv err("FAKE_WHISPER_STDERR", c.stderr_text);
    test::LogCapture log;
    const auto result = OfflineWhisper("base", "ja", options()).transcribe(path_to_utf8(wav_));
    EXPECT_FALSE(result.success);
    EXPECT_EQ(result.error, c.expected) << c.code;
    EXPECT_TRUE(result.text.empty());
    EXPECT_TRUE(log.line_contains(" - ERROR - whisper.cpp error: " + c.expected)) << log.dump();
  }
}

// An exit code of zero is not enough for success: with no text and a complaint on standard error,
// the complaint becomes the error. An output file that is merely empty still counts as success.
TEST_F(OfflineTranscribe, ExitZeroWithNoOutputAndAnErrorIsAFailure) {
  ScopedEnv mode("FAKE_WHISPER_MODE", "silent_error");
  ScopedEnv err("FAKE_WHISPER_STDERR", "error: unknown language 'xx'\n");
  const auto result = OfflineWhisper("base", "xx", options()).transcribe(path_to_utf8(wav_));
  EXPECT_FALSE(result.success);
  EXPECT_EQ(result.error, "error: unknown language 'xx'");
}

TEST_F(OfflineTranscribe, HangingProgramIsEndedAtTheLimit) {
  ScopedEnv mode("FAKE_WHISPER_MODE", "hang");
  auto opts = options();
  // A short limit keeps the test quick; the hanging program would otherwise hold it for the
  // default one.
  opts.transcribe_timeout = std::chrono::milliseconds(300);
  const auto result = OfflineWhisper("base", "ja", opts).transcribe(path_to_utf8(wav_));
  EXPECT_FALSE(result.success);
  EXPECT_EQ(result.error, "Transcription timed out");
}

// Two different failures share one prefix. The inner block ends the bad_utf8 mode before the
// second run, so that one fails on starting the program alone.
TEST_F(OfflineTranscribe, ProgramThatCannotStartOrUnreadableOutputIsTranscriptionFailed) {
  {
    ScopedEnv mode("FAKE_WHISPER_MODE", "bad_utf8");
    const auto result = OfflineWhisper("base", "ja", options()).transcribe(path_to_utf8(wav_));
    EXPECT_FALSE(result.success);
    EXPECT_EQ(result.error.rfind("Transcription failed: ", 0), 0u) << result.error;
    EXPECT_NE(result.error.find("UTF-8"), std::string::npos) << result.error;
  }
  const fs::path program = OfflineWhisper::get_bin_dir() / "whisper";
  // Only the execute bits go. The file stays in place, so the expected message is about the
  // transcription and not about a download.
  fs::permissions(program, fs::perms::owner_exec | fs::perms::group_exec | fs::perms::others_exec,
                  fs::perm_options::remove);
  const auto result = OfflineWhisper("base", "ja", options()).transcribe(path_to_utf8(wav_));
  EXPECT_FALSE(result.success);
  EXPECT_EQ(result.error.rfind("Transcription failed: ", 0), 0u) << result.error;
}

TEST_F(OfflineTranscribe, ChildFindsItsLibrariesInTheBinFolder) {
  const auto result = OfflineWhisper("base", "ja", options()).transcribe(path_to_utf8(wav_));
  ASSERT_TRUE(result.success) << result.error;
  // The recorded text must begin with the bin folder; inherited entries may follow it but not come
  // before it.
  EXPECT_EQ(test::slurp(dir_ / "env.txt").rfind(path_to_utf8(OfflineWhisper::get_bin_dir()), 0), 0u);
}

// Only the program is removed and the model stays, so the error concerns the binary. The duration
// is 0 because the failure comes before any run.
TEST_F(OfflineTranscribe, MissingFilesThatCannotBeDownloadedFailWithTheDownloadMessage) {
  fs::remove(OfflineWhisper::get_bin_dir() / "whisper");
  auto opts = options();
  opts.binary_url = "";  // as on Linux without a configured engine archive
  const auto result = OfflineWhisper("base", "ja", opts).transcribe(path_to_utf8(wav_));
  EXPECT_FALSE(result.success);
  EXPECT_EQ(result.duration_ms, 0);
  EXPECT_EQ(result.error.rfind("Failed to download binary: ", 0), 0u) << result.error;
  EXPECT_NE(result.error.find("Install whisper-cli"), std::string::npos) << result.error;
}

}  // namespace
}  // namespace voxlark
