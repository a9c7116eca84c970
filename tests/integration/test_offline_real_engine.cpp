// The real whisper-cli, built from pinned source, on the model that make_whisper_model
// generates: `voxlark transcribe` with provider "offline" end to end, and the engine's own
// errors coming back as the transcription error.
#include <gtest/gtest.h>

#include <QProcess>
#include <QProcessEnvironment>

#include "app_harness.h"
#include "base/json.h"
#include "base/paths.h"
#include "core/offline_whisper.h"
#include "support/log_capture.h"
#include "support/test_paths.h"
#include "test_model.h"

namespace voxlark {
namespace {
namespace fs = std::filesystem;

struct Outcome {
  int exit_code = -1;
  std::string out;
  std::string err;
};

class RealEngine : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(test::speech_sample().wav.empty()) << "espeak-ng and sox must be installed";
    ASSERT_TRUE(fs::exists(VOXLARK_ENGINE_BINARY));
    ASSERT_GE(fs::file_size(VOXLARK_TEST_MODEL), 75ull * 1048576 * 8 / 10) << "must count as a complete tiny model";
    fs::create_directories(run_dir());
    fs::permissions(run_dir(), fs::perms::owner_all);
    fs::create_directories(dir_ / "home");
    fs::create_directories(models_dir());
    fs::create_symlink(VOXLARK_TEST_MODEL, models_dir() / "ggml-tiny.bin");
    write_config("", "en");
  }

  // A blank and Japanese in the data folder, so the model path the engine gets has them.
  fs::path appdata() const { return dir_ / utf8_to_path("デー タ") / "appdata"; }
  fs::path data_folder() const { return appdata() / "Voxlark"; }
  fs::path models_dir() const { return data_folder() / "models"; }
  fs::path run_dir() const { return dir_ / "run"; }

  void write_config(const std::string& prompt, const std::string& language) {
    const Json config = {{"config_version", 4},
                         {"api", {{"provider", "offline"}, {"models", {{"offline", "tiny"}}}}},
                         {"transcription", {{"language", language}, {"prompt", prompt}}}};
    test::spit(data_folder() / "config.json", config.dump(2));
  }

  // A copy of the recording at `relative` under the test folder.
  fs::path recording(const std::string& relative, const std::string& data = {}) const {
    const fs::path wav = dir_ / utf8_to_path(relative);
    test::spit(wav, data.empty() ? test::slurp(test::speech_sample().wav) : data);
    return wav;
  }

  Outcome transcribe(const fs::path& wav) {
    QProcess p;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("APPDATA", QString::fromStdString(path_to_utf8(appdata())));
    env.insert("XDG_RUNTIME_DIR", QString::fromStdString(path_to_utf8(run_dir())));
    env.insert("HOME", QString::fromStdString(path_to_utf8(dir_ / "home")));
    env.insert("PATH", "/usr/bin:/bin");  // no other whisper-cli
    env.remove("DISPLAY");
    p.setProcessEnvironment(env);
    p.start(QString::fromStdString(std::string(VOXLARK_BINARY_DIR) + "/voxlark"),
            {"transcribe", QString::fromStdString(path_to_utf8(wav))});
    EXPECT_TRUE(p.waitForStarted(30000));
    EXPECT_TRUE(p.waitForFinished(240000));
    Outcome r;
    r.exit_code = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    r.out = p.readAllStandardOutput().toStdString();
    r.err = p.readAllStandardError().toStdString();
    return r;
  }

  // Nothing of the run stays in Voxlark's temporary folder.
  void expect_no_engine_files() const {
    const fs::path temp = run_dir() / "voxlark";
    if (!fs::exists(temp)) return;
    for (const auto& e : fs::directory_iterator(temp)) {
      EXPECT_NE(e.path().filename().string().rfind("voxlark_engine_", 0), 0u) << e.path();
    }
  }

  test::TempDir dir_;
};

// Out of the box: an empty offline folder, so the engine installed with the program (the
// build tree's libexec/voxlark/whisper-cli) runs; then one the person put into the offline
// folder, with a Japanese prompt and a recording whose path has blanks and Japanese.
TEST_F(RealEngine, TranscribePrintsTheEnginesText) {
  struct Case {
    const char* name;
    std::string wav, prompt, language;
    bool engine_in_offline_folder;
  };
  const std::vector<Case> cases = {
      {"installed with the program", "speech.wav", "", "en", false},
      {"Japanese prompt, odd path", "録音 フォルダ/声 の テスト 1.wav", "用語: 音声認識、日本語の「引用」", "ja", true},
      {"automatic language", "auto lang.wav", "", "auto", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.engine_in_offline_folder) {
      fs::create_directories(data_folder() / "bin");
      fs::copy_file(VOXLARK_ENGINE_BINARY, data_folder() / "bin" / "whisper", fs::copy_options::overwrite_existing);
    }
    write_config(c.prompt, c.language);
    const fs::path wav = recording(c.wav);
    const fs::path mine = utf8_to_path(path_to_utf8(wav) + ".txt");
    test::spit(mine, "the person's own notes");
    const Outcome r = transcribe(wav);
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.out, std::string(test::TEST_MODEL_TEXT) + "\n") << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(test::slurp(mine), "the person's own notes");
    expect_no_engine_files();
  }
}

// The engine's own complaint is the transcription error, never an empty success.
TEST_F(RealEngine, EngineErrorsComeBackAsTheTranscriptionError) {
  const std::string model = test::slurp(VOXLARK_TEST_MODEL);
  struct Case {
    const char* name;
    std::string model;  // empty: the generated model
    std::string wav_data;
    std::vector<std::string> expected;  // each must appear in the error
  };
  std::string not_ggml = model;
  not_ggml.replace(0, 4, "GGUF");
  // A RIFF/WAVE header (voxlark transcribe refuses anything else) and no audio behind it.
  std::string not_audio = std::string("RIFF\x24\x4e\0\0WAVE", 12);
  for (int i = 0; i < 20000; ++i) not_audio += static_cast<char>((i * 7919) % 251);
  const std::vector<Case> cases = {
      {"truncated model", model.substr(0, model.size() * 9 / 10), "", {"not all tensors loaded"}},
      {"model of another format", not_ggml, "", {"bad magic", "failed to initialize whisper context"}},
      {"recording that is not audio", "", not_audio, {"failed to read audio"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove(models_dir() / "ggml-tiny.bin");
    if (c.model.empty()) {
      fs::create_symlink(VOXLARK_TEST_MODEL, models_dir() / "ggml-tiny.bin");
    } else {
      test::spit(models_dir() / "ggml-tiny.bin", c.model);
    }
    const Outcome r = transcribe(recording("case.wav", c.wav_data));
    EXPECT_EQ(r.exit_code, 1) << r.out;
    EXPECT_EQ(r.out, "");
    for (const auto& e : c.expected) EXPECT_NE(r.err.find(e), std::string::npos) << r.err;
    expect_no_engine_files();
  }
}

// In-process: the engine found is logged once, with where it came from.
TEST_F(RealEngine, TheEngineInUseIsLoggedOnceAtFirstUse) {
  test::ScopedEnv appdata_env("APPDATA", path_to_utf8(appdata()));
  test::ScopedEnv path("PATH", "/usr/bin:/bin");
  OfflineWhisperOptions o;
  o.os_family = platform::OsFamily::Linux;
  o.program_dir = fs::path(VOXLARK_ENGINE_BINARY).parent_path().parent_path().parent_path();
  OfflineWhisper engine("tiny", "en", o);
  ASSERT_EQ(engine.locate_binary().source, EngineSource::BesideProgram);
  test::LogCapture log;
  const std::string wav = path_to_utf8(recording("in process.wav"));
  for (int run = 0; run < 2; ++run) {
    const auto result = engine.transcribe(wav);
    ASSERT_TRUE(result.success) << result.error;
    EXPECT_EQ(result.text, test::TEST_MODEL_TEXT);
  }
  const std::string records = log.dump();
  const std::string line = "Offline engine: " + std::string(VOXLARK_ENGINE_BINARY) + " (installed with Voxlark)";
  const auto first = records.find(line);
  EXPECT_NE(first, std::string::npos) << records;
  EXPECT_EQ(records.find("Offline engine: ", first + 1), std::string::npos) << records;
}

}  // namespace
}  // namespace voxlark
