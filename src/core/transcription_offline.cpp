// The offline branch of TranscriptionService. It hands the recording to the offline engine;
// this build has no engine yet, so both operations report that plainly.
#include "core/transcription.h"

#include "utils/helpers.h"

namespace voxlark {

TranscriptionResult TranscriptionService::_transcribe_offline(const std::string& /*audio_file_path*/,
                                                              std::chrono::steady_clock::time_point started) {
  TranscriptionResult result;
  result.provider = "offline";
  result.error = "Offline engine is not available in this build";
  result.duration_ms =
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started).count();
  get_logger(APP_LOGGER_NAME)->error("{}", result.error);
  return result;
}

std::pair<bool, std::string> TranscriptionService::_test_offline() {
  return {false, "Offline engine is not available in this build"};
}

}  // namespace voxlark
