// PortAudio start-up for Windows: one Pa_Initialize per process.
#include "platform/audio_system.h"

#include <mutex>

#include <portaudio.h>

namespace voxlark::platform {

std::string ensure_audio_system() {
  static std::once_flag once;
  static std::string result;
  std::call_once(once, [] {
    // Never terminated: capture threads may still be closing their streams at exit.
    const PaError err = Pa_Initialize();
    result = err == paNoError ? std::string() : audio_error_text(err);
  });
  return result;
}

}  // namespace voxlark::platform
