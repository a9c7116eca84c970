// One whole dictation with the offline provider and the real whisper-cli that the build made:
// the hotkey pressed with xdotool, speech played into the virtual microphone, the engine
// found beside the program, and its text arriving in an editor in another process.
#include <gtest/gtest.h>

#include <chrono>
#include <ctime>
#include <thread>

#include "app_harness.h"
#include "test_model.h"

namespace voxlark {
namespace {

namespace fs = std::filesystem;
using test::VoxlarkProcess;

// Its own hotkey, so that no other test on the shared X server holds it.
constexpr const char* HOTKEY = "ctrl+shift+F6";

TEST(OfflineDictation, SpokenRecordingGoesThroughTheRealEngineIntoTheEditor) {
  ASSERT_FALSE(test::speech_sample().wav.empty()) << "espeak-ng and sox must be installed";
  test::TempDir dir;
  test::PasteTarget editor;
  VoxlarkProcess app(dir.path());
  fs::create_directories(app.data_folder() / "models");
  fs::create_symlink(VOXLARK_TEST_MODEL, app.data_folder() / "models" / "ggml-tiny.bin");
  app.write_config({{"config_version", 4},
                    {"api", {{"provider", "offline"}, {"models", {{"offline", "tiny"}}}}},
                    {"transcription", {{"language", "en"}, {"prompt", ""}}},
                    {"ui", {{"language", "en"}}},
                    {"recording", {{"hotkey", "ctrl+shift+f6"}}},
                    {"behavior", {{"start_with_windows", false}}},
                    {"update", {{"last_check", static_cast<double>(std::time(nullptr))}}}});
  ASSERT_TRUE(editor.wait_ready());
  app.start();
  ASSERT_TRUE(app.wait_log("initialized successfully", 60000)) << app.log();

  // A press during a display that ignores presses is repeated.
  std::optional<std::size_t> started;
  std::size_t from = 0;
  for (int attempt = 0; attempt < 40 && !started; ++attempt) {
    test::press_keys(HOTKEY);
    const auto answered = app.wait_log("toggle_recording:", 15000, from);
    ASSERT_TRUE(answered) << app.log();
    if (const auto starting = app.wait_log("Starting recording...", 500, *answered)) {
      started = app.wait_log("Recording started", 15000, *starting);
    }
    from = *answered;
  }
  ASSERT_TRUE(started) << app.log();
  ASSERT_EQ(test::run_tool("paplay", {"--device=micsink", QString::fromStdString(test::speech_sample().wav.string())}),
            0);
  test::press_keys(HOTKEY);
  ASSERT_TRUE(app.wait_log("Auto-inserted:", 120000, *started)) << app.log();
  EXPECT_EQ(editor.wait_text(test::TEST_MODEL_TEXT), test::TEST_MODEL_TEXT);

  const std::string log = app.log();
  const std::string engine = "Offline engine: " + std::string(VOXLARK_ENGINE_BINARY) + " (installed with Voxlark)";
  EXPECT_NE(log.find(engine), std::string::npos) << log;
  EXPECT_NE(log.find("Sending to API [offline]"), std::string::npos) << log;
  EXPECT_NE(log.find("Transcription complete: "), std::string::npos) << log;
  // Neither the recording nor the engine's files stay in the private temporary folder.
  for (const auto& e : fs::directory_iterator(app.temp_folder())) {
    EXPECT_NE(e.path().filename().string().rfind("voxlark_engine_", 0), 0u) << e.path();
  }

  app.interrupt();
  EXPECT_EQ(app.wait_exit(20000), 0) << app.log();
}

}  // namespace
}  // namespace voxlark
