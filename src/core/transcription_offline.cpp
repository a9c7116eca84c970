// The offline branch of TranscriptionService: the recording goes to the process-wide
// whisper.cpp engine instead of a provider.
#include <exception>

#include "core/offline_whisper.h"
#include "core/transcription.h"
#include "utils/helpers.h"

namespace voxlark {

TranscriptionResult TranscriptionService::_transcribe_offline(const std::string& audio_file_path,
                                                              std::chrono::steady_clock::time_point started) {
  TranscriptionResult result;
  result.provider = "offline";
  try {
    auto engine = get_offline_whisper(model_.empty() ? "base" : model_, language_);
    // The offline engine always uses the configured prompt, never a per-call one.
    const OfflineTranscriptionResult run = engine->transcribe(audio_file_path, _compose_prompt(prompt_));
    result.duration_ms = run.duration_ms;
    if (run.success) {
      result.success = true;
      result.text = run.text;
      result.language = language_;
    } else {
      result.error = run.error;
    }
  } catch (const std::exception& e) {
    result.success = false;
    result.error = std::string("Offline transcription error: ") + e.what();
    result.duration_ms =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started).count();
    get_logger(APP_LOGGER_NAME)->error("Offline transcription error: {}", e.what());
  }
  return result;
}

std::pair<bool, std::string> TranscriptionService::_test_offline() {
  try {
    const std::string model_name = model_.empty() ? "base" : model_;
    auto engine = get_offline_whisper(model_name, language_);
    if (!engine->is_binary_downloaded()) return {true, "Binary and model will be downloaded on first use"};
    if (!engine->is_model_downloaded()) return {true, "Model '" + model_name + "' will be downloaded on first use"};
    return {true, "Model '" + model_name + "' is ready"};
  } catch (const std::exception& e) {
    return {false, std::string("Error: ") + e.what()};
  }
}

}  // namespace voxlark
