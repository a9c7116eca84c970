// PortAudio start-up for Linux: one Pa_Initialize per process, ALSA's diagnostics muted.
#include "platform/audio_system.h"

#include <cstdarg>
#include <mutex>

#include <portaudio.h>
#ifdef VOXLARK_HAVE_ALSA
#include <alsa/asoundlib.h>
#endif

#include "base/helpers.h"

namespace voxlark::platform {
namespace {

#ifdef VOXLARK_HAVE_ALSA
// WORKAROUND: ALSA prints a screenful of "unknown PCM" / "cannot find card" lines on stderr
// while PortAudio probes its devices; they are noise, not errors of ours.
void quiet_alsa_handler(const char*, int, const char*, int, const char*, ...) {}
#endif

}  // namespace

std::string ensure_audio_system() {
  static std::once_flag once;
  static std::string result;
  std::call_once(once, [] {
#ifdef VOXLARK_HAVE_ALSA
    snd_lib_error_set_handler(quiet_alsa_handler);
#endif
    const PaError err = Pa_Initialize();
    // PortAudio stays up until the process ends: its audio threads may still be winding
    // down when static destructors run, so it is never terminated from here.
    result = err == paNoError ? std::string() : audio_error_text(err);
  });
  return result;
}

}  // namespace voxlark::platform
