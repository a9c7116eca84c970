// Whole dictations with the real program: the hotkey pressed with xdotool on the X server,
// speech played into the virtual microphone, a loopback provider (and chat-completions
// server), and the text arriving in an editor that runs in another process.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <regex>
#include <thread>

#include "base/json.h"
#include "app_harness.h"
#include "platform/fake/memory_credential_store.h"
#include "support/loopback_server.h"
#include "utils/dictionary.h"

namespace voxlark {
namespace {

namespace fs = std::filesystem;
using test::LoopbackServer;
using test::Reply;
using test::VoxlarkProcess;

std::uint32_t le32(const std::string& data, std::size_t at) {
  std::uint32_t v = 0;
  std::memcpy(&v, data.data() + at, 4);
  return v;
}
std::uint16_t le16(const std::string& data, std::size_t at) {
  std::uint16_t v = 0;
  std::memcpy(&v, data.data() + at, 2);
  return v;
}

// Not the default, so that nothing else on the X server holds it.
constexpr const char* HOTKEY = "ctrl+shift+F9";

// Polls `done` until it holds; the time-out only ends a hung test.
template <typename Pred>
bool wait_until(Pred done, int timeout_ms = 30000) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  while (!done()) {
    if (std::chrono::steady_clock::now() >= end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(25));
  }
  return true;
}

class Dictation : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(test::speech_sample().wav.empty()) << "espeak-ng and sox must be installed";
    app_ = std::make_unique<VoxlarkProcess>(dir_.path());
    platform::set_default_credential_store(std::make_shared<platform::MemoryCredentialStore>());
    auto dictionary = init_dictionary(app_->data_folder());
    dictionary->clear();
    dictionary->add("Voxlark");
    dictionary_prompt_ = dictionary->get_prompt_text();
    server_.set_reply("/v1/audio/transcriptions", Reply::json(200, R"({"text": "  Hello from Voxlark.  "})"));
  }

  void TearDown() override {
    if (app_) app_->stop(10000);
  }

  Json base_config() const { return test::loopback_config(server_.port(), "ctrl+shift+f9"); }

  // Starts the editor and the program; false when either did not come up.
  bool start(const Json& config) {
    app_->write_config(config);
    if (!editor_.wait_ready()) return false;
    app_->start();
    return app_->wait_log("initialized successfully", 30000).has_value();
  }

  // One press: start a recording and wait until capture runs; the log position after it.
  // A press during the outcome display is ignored by design; such a press is repeated.
  std::optional<std::size_t> press_start(std::size_t from) {
    for (int attempt = 0; attempt < 40; ++attempt) {
      test::press_keys(HOTKEY);
      const auto answered = app_->wait_log("toggle_recording:", 15000, from);
      if (!answered) return std::nullopt;
      const auto ignored = app_->wait_log("Currently processing, ignoring hotkey", 200, *answered);
      const auto starting = app_->wait_log("Starting recording...", 200, *answered);
      if (starting && (!ignored || *starting < *ignored)) return app_->wait_log("Recording started", 15000, *starting);
      from = *answered;
      std::this_thread::sleep_for(std::chrono::milliseconds(250));
    }
    return std::nullopt;
  }

  void speak() {
    ASSERT_EQ(
        test::run_tool("paplay", {"--device=micsink", QString::fromStdString(test::speech_sample().wav.string())}), 0);
  }

  // A whole dictation with speech; the log position after the outcome line `outcome`.
  std::optional<std::size_t> dictate(const std::string& outcome, std::size_t from = 0) {
    auto started = press_start(from);
    if (!started) return std::nullopt;
    speak();
    test::press_keys(HOTKEY);
    return app_->wait_log(outcome, 30000, *started);
  }

  bool temp_file_gone(int timeout_ms = 10000) const {
    const fs::path temp = app_->temp_folder() / "voxlark_recording_temp.wav";
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    while (fs::exists(temp) && std::chrono::steady_clock::now() < end)
      std::this_thread::sleep_for(std::chrono::milliseconds(25));
    return !fs::exists(temp);
  }

  // What `voxlark status` answers ("idle", "recording" or "processing").
  std::string status() const {
    std::string out;
    app_->run_command({"status"}, &out);
    return out.substr(0, out.find('\n'));
  }

  std::string clipboard() const {
    std::string out;
    test::run_tool("xclip", {"-o", "-selection", "clipboard"}, 10000, &out);
    return out;
  }

  test::TempDir dir_;
  LoopbackServer server_;
  test::PasteTarget editor_;
  std::unique_ptr<VoxlarkProcess> app_;
  std::string dictionary_prompt_;
};

TEST_F(Dictation, SpokenRecordingIsTranscribedAndPastedIntoTheFocusedEditor) {
  ASSERT_TRUE(start(base_config()));
  auto done = dictate("Auto-inserted: 19 chars");
  ASSERT_TRUE(done) << app_->log();
  EXPECT_EQ(editor_.wait_text("Hello from Voxlark."), "Hello from Voxlark.");

  // The provider got one well-formed request.
  const auto requests = server_.requests();
  ASSERT_EQ(requests.size(), 1u);
  const auto& request = requests[0];
  EXPECT_EQ(request.method, "POST");
  EXPECT_EQ(request.path, "/v1/audio/transcriptions");
  const auto fields = request.fields();
  auto field = [&](const std::string& name) -> std::string {
    for (const auto& [k, v] : fields) {
      if (k == name) return v;
    }
    return "<missing>";
  };
  EXPECT_NE(field("model"), "<missing>");
  EXPECT_EQ(field("response_format"), "json");
  EXPECT_EQ(field("language"), "en");
  ASSERT_FALSE(dictionary_prompt_.empty());
  EXPECT_NE(field("prompt").find(dictionary_prompt_), std::string::npos) << field("prompt");
  const auto* file = request.part("file");
  ASSERT_NE(file, nullptr);
  const std::string& wav = file->data;
  ASSERT_GT(wav.size(), 44u);
  EXPECT_EQ(wav.substr(0, 4), "RIFF");
  EXPECT_EQ(wav.substr(8, 4), "WAVE");
  EXPECT_EQ(le16(wav, 20), 1);       // PCM
  EXPECT_EQ(le16(wav, 22), 1);       // mono
  EXPECT_EQ(le32(wav, 24), 16000u);  // sample rate
  EXPECT_EQ(le16(wav, 34), 16);      // bits per sample
  const double seconds = static_cast<double>(le32(wav, 40)) / 32000.0;
  EXPECT_GE(seconds, test::speech_sample().seconds * 0.8);
  EXPECT_LE(seconds, test::speech_sample().seconds + 8.0);

  // The pipeline's records, in order.
  const std::string log = app_->log();
  std::size_t at = 0;
  for (const char* line : {"Hotkey registered: ctrl+shift+f9", "Persistent overlay created and shown",
                           "Voxlark v3.0.0 initialized successfully", "Starting recording...", "Stopping recording...",
                           "Processing recording...", "Recording audio level:", "Sending to API [local]:",
                           "Transcription successful: 19 chars", "Auto-inserted: 19 chars"}) {
    const auto pos = log.find(line, at);
    ASSERT_NE(pos, std::string::npos) << "missing or out of order: " << line << "\n" << log;
    at = pos;
  }
  EXPECT_EQ(log.find("Copied to clipboard"), std::string::npos) << "the default leaves the clipboard alone";
  // What was said stays out of the log, which only counts it.
  EXPECT_EQ(log.find("Hello from Voxlark"), std::string::npos) << log;
  EXPECT_TRUE(temp_file_gone());
  // The cues were written into the private temporary folder.
  EXPECT_TRUE(fs::exists(app_->temp_folder() / "voxlark_start2.wav"));
  EXPECT_TRUE(fs::exists(app_->temp_folder() / "voxlark_stop.wav"));
}

TEST_F(Dictation, EscapeCancelsTheRecordingWithoutARequest) {
  ASSERT_TRUE(start(base_config()));
  auto started = press_start(0);
  ASSERT_TRUE(started);
  test::press_keys("Escape");
  ASSERT_TRUE(app_->wait_log("ESC pressed during recording - cancelling", 10000, *started)) << app_->log();
  ASSERT_TRUE(app_->wait_log("Recording cancelled", 10000, *started));
  ASSERT_TRUE(app_->wait_log("Overlay: Recording cancelled", 10000, *started));
  // A new recording can start at once and is processed normally.
  auto done = dictate("Auto-inserted:", *started);
  ASSERT_TRUE(done) << app_->log();
  EXPECT_EQ(server_.request_count(), 1u);
}

// Escape pressed in the editor while the provider holds its answer cancels the dictation:
// the overlay says so at once, nothing is pasted, the late answer is not used, and the next
// dictation goes through as usual.
TEST_F(Dictation, EscapeDuringProcessingCancelsItAndNothingIsPasted) {
  Reply slow = Reply::json(200, R"({"text": "too late"})");
  slow.delay_ms = 20000;
  server_.set_reply("/v1/audio/transcriptions", slow);
  ASSERT_TRUE(start(base_config()));
  auto started = press_start(0);
  ASSERT_TRUE(started);
  speak();
  test::press_keys(HOTKEY);
  auto sent = app_->wait_log("Sending to API [local]:", 15000, *started);
  ASSERT_TRUE(sent) << app_->log();
  // Escape is armed again for the time the request runs.
  auto sending = app_->wait_log("ESC hotkey registered via RegisterHotKey API", 15000, *sent);
  ASSERT_TRUE(sending) << app_->log();
  ASSERT_TRUE(wait_until([&] { return server_.request_count() == 1; })) << app_->log();
  test::press_keys("Escape");
  ASSERT_TRUE(app_->wait_log("ESC pressed during processing - cancelling", 10000, *sending)) << app_->log();
  ASSERT_TRUE(app_->wait_log("Overlay: Processing cancelled", 10000, *sending)) << app_->log();
  EXPECT_TRUE(wait_until([&] { return status() == "idle"; })) << app_->log();
  auto dropped = app_->wait_log("The result of a cancelled dictation is dropped", 15000, *sending);
  ASSERT_TRUE(dropped) << app_->log();
  EXPECT_TRUE(temp_file_gone());
  EXPECT_EQ(editor_.text(), "");
  // The next dictation is answered at once and pasted.
  server_.set_reply("/v1/audio/transcriptions", Reply::json(200, R"({"text": "in time"})"));
  ASSERT_TRUE(dictate("Auto-inserted:", *dropped)) << app_->log();
  EXPECT_EQ(editor_.wait_text("in time"), "in time");
  EXPECT_EQ(app_->log().find("Auto-inserted:", *sending), app_->log().rfind("Auto-inserted:"))
      << "only the second dictation was pasted";
}

TEST_F(Dictation, TooShortAndSilentRecordingsSendNoRequest) {
  // Without the cues, so that nothing but the two presses decides how long the recording is.
  Json config = base_config();
  config["behavior"]["play_sound"] = false;
  ASSERT_TRUE(start(config));
  auto started = press_start(0);
  ASSERT_TRUE(started);
  // A stop before the first block has come in is "no audio" instead; on a loaded machine
  // that block can come well after "Recording started".
  ASSERT_TRUE(app_->wait_log("First sample captured", 15000)) << app_->log();
  test::press_keys(HOTKEY);
  auto short_done = app_->wait_log("Recording too short:", 15000, *started);
  ASSERT_TRUE(short_done) << app_->log();

  // Nothing played into the microphone: a second of silence, counted from the first block.
  started = press_start(*short_done);
  ASSERT_TRUE(started);
  ASSERT_TRUE(app_->wait_log("First sample captured", 15000, *short_done)) << app_->log();
  std::this_thread::sleep_for(std::chrono::milliseconds(1500));
  test::press_keys(HOTKEY);
  ASSERT_TRUE(app_->wait_log("Recording appears to be silent: level=0.0000", 15000, *started)) << app_->log();
  EXPECT_EQ(server_.request_count(), 0u);
  EXPECT_EQ(editor_.text(), "");
}

TEST_F(Dictation, ProviderErrorIsShownAndNothingIsPasted) {
  server_.set_reply("/v1/audio/transcriptions", Reply::json(500, R"({"error": {"message": "model overloaded"}})"));
  Json config = base_config();
  config["recording"]["save_recordings"] = true;
  config["recording"]["save_folder"] = (dir_ / "saved").string();
  fs::create_directories(dir_ / "saved");
  ASSERT_TRUE(start(config));
  auto failed = dictate("Transcription failed:");
  ASSERT_TRUE(failed) << app_->log();
  ASSERT_TRUE(app_->wait_log("Recording saved to:", 10000, *failed)) << app_->log();
  EXPECT_EQ(server_.request_count(), 1u);
  EXPECT_EQ(editor_.text(), "");
  EXPECT_TRUE(temp_file_gone());

  // The next dictation succeeds and its copy is marked ok.
  server_.set_reply("/v1/audio/transcriptions", Reply::json(200, R"({"text": "second try"})"));
  auto succeeded = dictate("Auto-inserted: 10 chars", *failed);
  ASSERT_TRUE(succeeded) << app_->log();
  ASSERT_TRUE(app_->wait_log("Recording saved to:", 10000, *succeeded));
  EXPECT_EQ(editor_.wait_text("second try"), "second try");
  int ok = 0, bad = 0;
  for (const auto& entry : fs::directory_iterator(dir_ / "saved")) {
    const std::string name = entry.path().filename().string();
    EXPECT_EQ(name.rfind("recording_", 0), 0u) << name;
    EXPECT_TRUE(std::regex_match(name, std::regex(R"(recording_\d{8}_\d{6}_(ok|failed)\.wav)"))) << name;
    if (name.find("_ok.wav") != std::string::npos) ++ok;
    if (name.find("_failed.wav") != std::string::npos) ++bad;
    EXPECT_EQ(test::slurp(entry.path()).substr(0, 4), "RIFF");
  }
  EXPECT_EQ(ok, 1);
  EXPECT_EQ(bad, 1);
}

TEST_F(Dictation, SelectedPromptRewritesTheTextThroughTheChatServer) {
  LoopbackServer chat;
  chat.set_reply(
      "/v1/chat/completions",
      Reply::json(200, R"({"choices": [{"message": {"role": "assistant", "content": "Formatted: hello."}}]})"));
  Json config = base_config();
  config["llm"] = {{"provider", "custom"},
                   {"provider_settings",
                    {{"custom",
                      {{"api_key", "sk-loopback"},
                       {"model", "tiny-model"},
                       {"endpoint", chat.url("/v1/chat/completions")},
                       {"name", "Loopback"}}}}},
                   {"prompts", Json::array({{{"name", "Polite"}, {"prompt", "Make it polite."}}})},
                   {"selected_prompt", "Polite"}};
  ASSERT_TRUE(start(config));
  ASSERT_TRUE(dictate("Auto-inserted: 17 chars")) << app_->log();
  EXPECT_EQ(editor_.wait_text("Formatted: hello."), "Formatted: hello.");
  ASSERT_EQ(chat.request_count(), 1u);
  const std::string body = chat.requests()[0].body;
  EXPECT_NE(body.find("Make it polite."), std::string::npos) << body;
  EXPECT_NE(body.find("Hello from Voxlark."), std::string::npos) << body;
  EXPECT_NE(body.find("tiny-model"), std::string::npos) << body;
  const std::string log = app_->log();
  EXPECT_NE(log.find("Applying LLM formatting with prompt: Polite"), std::string::npos);
  EXPECT_NE(log.find("LLM formatting successful: 17 chars"), std::string::npos);
}

// The transcription survives: it is left on the clipboard, but not pasted.
TEST_F(Dictation, FormattingFailurePastesNothingAndKeepsTheTranscriptionOnTheClipboard) {
  LoopbackServer chat;
  chat.set_reply("/v1/chat/completions", Reply::json(401, R"({"error": {"message": "bad key"}})"));
  Json config = base_config();
  config["llm"] = {
      {"provider", "custom"},
      {"provider_settings",
       {{"custom", {{"api_key", "sk-wrong"}, {"model", "m"}, {"endpoint", chat.url("/v1/chat/completions")}}}}},
      {"prompts", Json::array({{{"name", "Polite"}, {"prompt", "Make it polite."}}})},
      {"selected_prompt", "Polite"}};
  ASSERT_TRUE(start(config));
  ASSERT_TRUE(dictate("LLM formatting failed:")) << app_->log();
  ASSERT_TRUE(app_->wait_log("unformatted transcription was left on the clipboard", 10000)) << app_->log();
  EXPECT_EQ(clipboard(), "Hello from Voxlark.");
  EXPECT_EQ(editor_.text(), "");
  EXPECT_EQ(app_->log().find("Auto-inserted"), std::string::npos);
  EXPECT_TRUE(fs::exists(app_->temp_folder() / "voxlark_recording_temp.wav"));
}

TEST_F(Dictation, RecordingAtItsTimeLimitIsFinishedWithoutTheHotkey) {
  Json config = base_config();
  config["recording"]["max_seconds"] = 1;
  ASSERT_TRUE(start(config));
  auto started = press_start(0);
  ASSERT_TRUE(started);
  speak();  // longer than the limit; no second press
  ASSERT_TRUE(app_->wait_log("Recording ended by itself", 15000, *started)) << app_->log();
  ASSERT_TRUE(app_->wait_log("Auto-inserted: 19 chars", 20000, *started)) << app_->log();
  EXPECT_EQ(editor_.wait_text("Hello from Voxlark."), "Hello from Voxlark.");
  // Keep the copy of the recorded requests alive while a part of it is read.
  const auto requests = server_.requests();
  ASSERT_FALSE(requests.empty());
  const auto* file = requests.front().part("file");
  ASSERT_NE(file, nullptr);
  const double seconds = static_cast<double>(le32(file->data, 40)) / 32000.0;
  // The limit counts from the start of capture; the first block arrives a little later.
  EXPECT_GE(seconds, 0.7);
  EXPECT_LE(seconds, 1.5);
}

TEST_F(Dictation, PressesWhileProcessingAreIgnored) {
  Reply slow = Reply::json(200, R"({"text": "slow answer"})");
  slow.delay_ms = 2500;
  server_.set_reply("/v1/audio/transcriptions", slow);
  ASSERT_TRUE(start(base_config()));
  auto started = press_start(0);
  ASSERT_TRUE(started);
  speak();
  test::press_keys(HOTKEY);
  auto sending = app_->wait_log("Sending to API [local]:", 15000, *started);
  ASSERT_TRUE(sending);
  test::press_keys(HOTKEY);  // handled while the request runs, and ignored
  ASSERT_TRUE(app_->wait_log("Auto-inserted: 11 chars", 20000, *sending)) << app_->log();
  ASSERT_TRUE(app_->wait_log("Currently processing, ignoring hotkey", 10000, *sending)) << app_->log();
  EXPECT_EQ(editor_.wait_text("slow answer"), "slow answer");
  // The ignored press was not remembered: once the outcome display is over the program is
  // idle, and stays so when asked again (after anything it had queued for that moment).
  ASSERT_TRUE(wait_until([&] { return status() == "idle"; })) << app_->log();
  EXPECT_EQ(status(), "idle");
  const std::string log = app_->log();
  EXPECT_EQ(log.find("Starting recording...", *sending), std::string::npos) << log;
  EXPECT_EQ(server_.request_count(), 1u);
}

// Consecutive dictations into one field stay apart: one space follows the text in the editor
// and on the clipboard, while the log still counts the text as it was recognised.
TEST_F(Dictation, TrailingSpaceSettingDeliversTheTextFollowedByOneSpace) {
  Json config = base_config();
  config["behavior"]["copy_to_clipboard"] = true;
  config["behavior"]["add_trailing_space"] = true;
  ASSERT_TRUE(start(config));
  ASSERT_TRUE(dictate("Auto-inserted: 19 chars")) << app_->log();
  EXPECT_EQ(editor_.wait_text("Hello from Voxlark. "), "Hello from Voxlark. ");
  EXPECT_EQ(clipboard(), "Hello from Voxlark. ");
  EXPECT_NE(app_->log().find("Copied to clipboard: 19 chars"), std::string::npos) << app_->log();
}

struct DeliveryCase {
  const char* name;
  bool copy;
  bool insert;
  const char* editor;     // the editor's text afterwards
  const char* clipboard;  // the clipboard afterwards
};

class DeliveryCombinations : public Dictation, public ::testing::WithParamInterface<DeliveryCase> {};

TEST_P(DeliveryCombinations, ClipboardAndEditorAsTheSettingsSay) {
  const DeliveryCase& c = GetParam();
  // Something of the user's own on the clipboard before the dictation.
  QProcess owner;
  owner.start("xclip", {"-i", "-selection", "clipboard", "-loops", "0"});
  ASSERT_TRUE(owner.waitForStarted(5000));
  owner.write("earlier text");
  owner.closeWriteChannel();
  owner.waitForFinished(5000);
  // xclip claims the clipboard only once it has gone into the background.
  ASSERT_TRUE(wait_until([&] { return clipboard() == "earlier text"; })) << clipboard();

  Json config = base_config();
  config["behavior"]["copy_to_clipboard"] = c.copy;
  config["behavior"]["auto_insert"] = c.insert;
  ASSERT_TRUE(start(config));
  ASSERT_TRUE(dictate("Transcription successful:")) << app_->log();
  if (c.insert) {
    ASSERT_TRUE(app_->wait_log("Auto-inserted: 19 chars", 20000)) << app_->log();
    EXPECT_EQ(editor_.wait_text(c.editor), c.editor);
  }
  EXPECT_TRUE(temp_file_gone());
  EXPECT_EQ(editor_.text(), c.editor);
  EXPECT_EQ(clipboard(), c.clipboard);
  EXPECT_EQ(app_->log().find("Copied to clipboard: 19 chars") != std::string::npos, c.copy);
  EXPECT_EQ(app_->log().find("Hello from Voxlark"), std::string::npos) << "the dictated text is not logged";
}

INSTANTIATE_TEST_SUITE_P(
    Settings, DeliveryCombinations,
    ::testing::Values(DeliveryCase{"CopyAndInsert", true, true, "Hello from Voxlark.", "Hello from Voxlark."},
                      DeliveryCase{"InsertOnly", false, true, "Hello from Voxlark.", "earlier text"},
                      DeliveryCase{"CopyOnly", true, false, "", "Hello from Voxlark."},
                      DeliveryCase{"Neither", false, false, "", "earlier text"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace voxlark
