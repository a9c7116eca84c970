// The offline branch of TranscriptionService: the recording goes to the process-wide offline
// engine, which downloads a missing program or model on first use.
#include <exception>

#include "base/logging.h"
#include "core/offline_whisper.h"
#include "core/transcription.h"

namespace voxlark {
namespace {

// A fresh configuration names "whisper-1"; the engine treats unknown names as "base".
std::string offline_model_name(const std::string& model) { return model.empty() ? "base" : model; }

}  // namespace

TranscriptionResult TranscriptionService::_transcribe_offline(const std::string& audio_file_path,
                                                              std::chrono::steady_clock::time_point started,
                                                              const TranscribeControl& control) {
  TranscriptionResult result;
  result.provider = "offline";
  try {
    auto engine = get_offline_whisper(offline_model_name(model_), language_);
    const std::string prompt = _compose_prompt(prompt_, control.dictionary_text);
    const OfflineTranscriptionResult offline = engine->transcribe(audio_file_path, prompt, control.abort);
    result.duration_ms = offline.duration_ms;
    if (offline.success) {
      result.success = true;
      result.text = offline.text;
      result.language = language_;
    } else {
      result.error = offline.error;
      result.failure = offline.error == OfflineWhisper::CANCELLED ? TranscriptionFailure::Cancelled
                                                                   : TranscriptionFailure::Other;
      result.reason = offline.reason.empty() ? offline.error : offline.reason;
    }
  } catch (const std::exception& e) {
    get_logger(APP_LOGGER_NAME)->error("Offline transcription error: {}", e.what());
    result.success = false;
    result.error = std::string("Offline transcription error: ") + e.what();
    result.failure = TranscriptionFailure::Other;
    result.reason = e.what();
    result.duration_ms =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started).count();
  }
  return result;
}

std::pair<bool, std::string> TranscriptionService::_test_offline() {
  try {
    const std::string name = offline_model_name(model_);
    auto engine = get_offline_whisper(name, language_);
    if (!engine->is_binary_downloaded()) {
      // On Linux without a downloadable build the program comes with Voxlark or from the
      // person; promising a download that cannot happen would send the user into a failing dictation.
      if (!engine->can_download_binary()) return {false, engine->missing_engine_text()};
      return {true, "Binary and model will be downloaded on first use"};
    }
    if (engine->is_model_downloaded()) return {true, "Model '" + name + "' is ready"};
    return {true, "Model '" + name + "' will be downloaded on first use"};
  } catch (const std::exception& e) {
    return {false, std::string("Error: ") + e.what()};
  }
}

}  // namespace voxlark
