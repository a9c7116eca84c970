// OfflineWhisper::transcribe against a fake whisper.cpp program run as a real child process.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>

#include "base/paths.h"
#include "core/offline_whisper.h"
#include "platform/child_process.h"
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
  void SetUp() override {
    appdata_.emplace("APPDATA", path_to_utf8(data_root()));
    // A temporary folder of this test's own, so the engine's private copies can be counted.
    std::filesystem::create_directories(dir_ / "run");
    std::filesystem::permissions(dir_ / "run", std::filesystem::perms::owner_all);
    runtime_.emplace("XDG_RUNTIME_DIR", path_to_utf8(dir_ / "run"));
    path_.emplace("PATH", path_to_utf8(dir_ / "empty-path"));
    record_.emplace("FAKE_WHISPER_RECORD", path_to_utf8(dir_ / "args.bin"));
    env_record_.emplace("FAKE_WHISPER_ENV", path_to_utf8(dir_ / "env.txt"));
    // The fake program takes its instructions from these variables.
    passed_.emplace("VOXLARK_ENGINE_ENVIRONMENT", "FAKE_WHISPER_*");
    const fs::path program = OfflineWhisper::get_bin_dir() / "whisper";
    fs::copy_file(test::test_bin_dir() / "fake_whisper", program);
    OfflineWhisper engine("base", "ja", options());
    test::spit(engine.get_model_path(), "");
    fs::resize_file(engine.get_model_path(), 142ull * 1048576);
    wav_ = dir_ / "recording.wav";
    test::spit(wav_, "RIFF");
  }

  // Blanks, quotes, commas and Japanese in the data folder, so every path argument has them.
  fs::path data_root() const { return dir_ / utf8_to_path("デー タ, \"q\" 'x'"); }

  OfflineWhisperOptions options() const {
    OfflineWhisperOptions o;
    o.os_family = platform::OsFamily::Linux;
    o.search_path = false;
    o.program_dir = dir_ / "program";  // no engine installed beside it
    return o;
  }

  // Arguments are split at NUL, the one byte an argument cannot contain, so blanks, quotes and
  // line breaks inside one survive. The file describes the latest run.
  std::vector<std::string> recorded_args() const { return split_nul(test::slurp(dir_ / "args.bin")); }

  TempDir dir_;
  std::optional<ScopedEnv> appdata_, runtime_, path_, record_, env_record_, passed_;
  fs::path wav_;
};

TEST_F(OfflineTranscribe, CommandLineCarriesEveryArgumentIntact) {
  struct Case {
    std::string language, prompt, wav_name;
    bool expect_prompt;
  };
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
    std::vector<std::string> expected = {"-m",    path_to_utf8(engine.get_model_path()),
                                         "-f",    path_to_utf8(wav),
                                         "-of",   path_to_utf8(wav),
                                         "-l",    c.language,
                                         "-otxt", "--no-timestamps"};
    if (c.expect_prompt) {
      expected.push_back("--prompt");
      expected.push_back(c.prompt);
    }
    // The program reads a private copy in Voxlark's temporary folder, removed after the run.
    std::vector<std::string> args = recorded_args();
    ASSERT_EQ(args.size(), expected.size()) << c.wav_name;
    const fs::path copy = utf8_to_path(args[3]);
    EXPECT_EQ(copy.parent_path(), get_temp_folder()) << args[3];
    EXPECT_FALSE(fs::exists(copy));
    // The text file is named after the same copy ("-of"), whatever form the input path takes.
    EXPECT_EQ(args[5], args[3]);
    args[3] = path_to_utf8(wav);
    args[5] = path_to_utf8(wav);
    EXPECT_EQ(args, expected) << c.wav_name;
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

// `voxlark transcribe FILE` hands the person's own file to the engine: whatever the program
// does, FILE.txt (their file, not ours) stays as it was and nothing new appears beside FILE.
TEST_F(OfflineTranscribe, FilesBesideTheRecordingAreNeverTouched) {
  const fs::path folder = dir_ / "mine";
  const fs::path wav = folder / utf8_to_path("メモ 1.wav");
  test::spit(wav, "RIFF" + std::string(5000, '\x07'));
  const fs::path notes = utf8_to_path(path_to_utf8(wav) + ".txt");
  test::spit(notes, "my own notes\n");
  ScopedEnv input("FAKE_WHISPER_INPUT", path_to_utf8(dir_ / "seen.wav"));
  ScopedEnv text("FAKE_WHISPER_TEXT", "spoken");
  for (const char* mode : {"file", "stdout", "exit", "silent_error"}) {
    ScopedEnv m("FAKE_WHISPER_MODE", mode);
    ScopedEnv err("FAKE_WHISPER_STDERR", "error: failed to read audio\n");
    const auto result = OfflineWhisper("base", "ja", options()).transcribe(path_to_utf8(wav));
    if (std::string(mode) == "file" || std::string(mode) == "stdout") {
      ASSERT_TRUE(result.success) << mode << ": " << result.error;
      EXPECT_EQ(result.text, "spoken") << mode;
      EXPECT_EQ(test::slurp(dir_ / "seen.wav"), test::slurp(wav)) << "the program read a faithful copy";
    } else {
      EXPECT_FALSE(result.success) << mode;
    }
    EXPECT_EQ(test::slurp(notes), "my own notes\n") << mode;
    std::vector<fs::path> beside;
    for (const auto& e : fs::directory_iterator(folder)) beside.push_back(e.path().filename());
    EXPECT_EQ(beside.size(), 2u) << mode;
    for (const auto& e : fs::directory_iterator(get_temp_folder())) {
      EXPECT_EQ(e.path().filename().string().rfind("voxlark_engine_", 0), std::string::npos) << e.path();
    }
  }
}

// The engine is outside code working on the person's audio: it gets what a program needs to
// run (the search path, home, temporary folder, locale) and the variables the person names
// for it, never a provider key or anything else of ours.
TEST_F(OfflineTranscribe, ProgramGetsOnlyTheVariablesItNeeds) {
  struct Case {
    const char* name;
    const char* value;
    bool seen;
  };
  const Case cases[] = {
      {"HOME", "/home/someone", true},
      {"TMPDIR", "/tmp/someone", true},
      {"LANG", "ja_JP.UTF-8", true},
      {"LC_ALL", "C.UTF-8", true},
      {"LC_MESSAGES", "ja_JP.UTF-8", true},
      {"GGML_TEST_THREADS", "2", true},  // named by the person, as "GGML_*"
      {"CUDA_VISIBLE_DEVICES", "1", true},
      {"OPENAI_API_KEY", "secret-openai", false},
      {"GROQ_API_KEY", "secret-groq", false},
      {"AZURE_OPENAI_API_KEY", "secret-azure", false},
      {"OPENROUTER_API_KEY", "secret-openrouter", false},
      {"SAKURA_AI_TOKEN", "secret-sakura", false},
      {"ANTHROPIC_API_KEY", "secret-anthropic", false},
      {"HTTPS_PROXY", "http://me:secret-proxy@proxy.invalid:3128", false},
      {"GITHUB_TOKEN", "secret-github", false},
      {"DBUS_SESSION_BUS_ADDRESS", "unix:path=/run/user/1/secret-bus", false},
      {"VOXLARK_TEST_OTHER", "secret-other", false},
  };
  std::vector<std::unique_ptr<ScopedEnv>> set;
  for (const auto& c : cases) set.push_back(std::make_unique<ScopedEnv>(c.name, c.value));
  ScopedEnv passed("VOXLARK_ENGINE_ENVIRONMENT", "FAKE_WHISPER_*, GGML_* CUDA_VISIBLE_DEVICES,OPENAI_API_KEY");
  ScopedEnv environ_file("FAKE_WHISPER_ENVIRON", path_to_utf8(dir_ / "environ.bin"));
  const auto result = OfflineWhisper("base", "ja", options()).transcribe(path_to_utf8(wav_));
  ASSERT_TRUE(result.success) << result.error;
  const std::vector<std::string> environment = split_nul(test::slurp(dir_ / "environ.bin"));
  const auto has = [&](const std::string& entry) {
    return std::find(environment.begin(), environment.end(), entry) != environment.end();
  };
  for (const auto& c : cases) {
    EXPECT_EQ(has(std::string(c.name) + "=" + c.value), c.seen) << c.name;
  }
  EXPECT_TRUE(has("PATH=" + path_to_utf8(dir_ / "empty-path")));
  for (const auto& entry : environment) {
    EXPECT_EQ(entry.find("secret-"), std::string::npos) << entry;
    const std::string name = entry.substr(0, entry.find('='));
    const bool known = name == "PATH" || name == "LD_LIBRARY_PATH" ||
                       name.rfind("FAKE_WHISPER_", 0) == 0 ||
                       std::any_of(std::begin(cases), std::end(cases), [&](const Case& c) { return name == c.name; });
    EXPECT_TRUE(known || platform::is_essential_variable(name, platform::OsFamily::Linux)) << entry;
  }
}

// Which names count as what any program needs: exact names on Linux, names without case on
// Windows, where the system's own folders matter too.
TEST(EngineEnvironment, EssentialNamesPerSystem) {
  using platform::OsFamily;
  const struct {
    const char* name;
    bool linux_keeps;
    bool windows_keeps;
  } cases[] = {
      {"PATH", true, true},          {"Path", false, true},         {"HOME", true, false},
      {"TMPDIR", true, false},       {"TEMP", true, true},          {"tmp", false, true},
      {"LANG", true, false},         {"LC_CTYPE", true, false},     {"LC_", true, false},
      {"LCX", false, false},         {"SystemRoot", false, true},   {"windir", false, true},
      {"ComSpec", false, true},      {"USERPROFILE", false, true},  {"ProgramFiles(x86)", false, true},
      {"PROCESSOR_ARCHITECTURE", false, true}, {"=C:", false, true}, {"OPENAI_API_KEY", false, false},
      {"HTTPS_PROXY", false, false}, {"PATHS", false, false},       {"", false, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(platform::is_essential_variable(c.name, OsFamily::Linux), c.linux_keeps) << c.name;
    EXPECT_EQ(platform::is_essential_variable(c.name, OsFamily::Windows), c.windows_keeps) << c.name;
  }
  // A removed name is never passed, even when essential or named for the child.
  platform::ChildProcessRequest request;
  request.essential_environment_only = true;
  request.passed_environment = {"MY_*", "OPENAI_API_KEY"};
  request.removed_environment = {"OPENAI_API_KEY", "TEMP"};
  EXPECT_TRUE(platform::child_gets_variable(request, "MY_SETTING", OsFamily::Linux));
  EXPECT_FALSE(platform::child_gets_variable(request, "my_setting", OsFamily::Linux));
  EXPECT_TRUE(platform::child_gets_variable(request, "my_setting", OsFamily::Windows));
  EXPECT_FALSE(platform::child_gets_variable(request, "OPENAI_API_KEY", OsFamily::Linux));
  EXPECT_FALSE(platform::child_gets_variable(request, "temp", OsFamily::Windows));
  EXPECT_FALSE(platform::child_gets_variable(request, "OTHER", OsFamily::Linux));
  request.essential_environment_only = false;
  EXPECT_TRUE(platform::child_gets_variable(request, "OTHER", OsFamily::Linux));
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

TEST_F(OfflineTranscribe, MissingFilesThatCannotBeDownloadedFailWithTheDownloadMessage) {
  fs::remove(OfflineWhisper::get_bin_dir() / "whisper");
  auto opts = options();
  opts.binary_url = "";  // as on Linux without a configured engine archive
  const auto result = OfflineWhisper("base", "ja", opts).transcribe(path_to_utf8(wav_));
  EXPECT_FALSE(result.success);
  EXPECT_EQ(result.duration_ms, 0);
  EXPECT_EQ(result.error.rfind("Failed to download binary: ", 0), 0u) << result.error;
  EXPECT_NE(result.error.find("whisper-cli was not found"), std::string::npos) << result.error;
  EXPECT_NE(result.error.find(path_to_utf8(OfflineWhisper::get_bin_dir() / "whisper")), std::string::npos)
      << result.error;
}

}  // namespace
}  // namespace voxlark
