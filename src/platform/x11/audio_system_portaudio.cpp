// PortAudio start-up for Linux: one Pa_Initialize per process, ALSA's diagnostics muted, and
// ALSA's device list kept to the sound server's plug-in.
#include "platform/audio_system.h"

#include <cstdarg>
#include <cstdlib>
#include <exception>
#include <fstream>
#include <mutex>
#include <optional>
#include <string>

#include <portaudio.h>
#ifdef VOXLARK_HAVE_ALSA
#include <alsa/asoundlib.h>
#endif

#include "platform/paths.h"
#include "utils/helpers.h"

namespace voxlark::platform {
namespace {

#ifdef VOXLARK_HAVE_ALSA
// WORKAROUND: ALSA prints a screenful of "unknown PCM" / "cannot find card" lines on stderr
// while PortAudio probes its devices; they are noise, not errors of ours.
void quiet_alsa_handler(const char*, int, const char*, int, const char*, ...) {}

// The plug-in type of ALSA's "default" PCM when it is a sound server's ("pulse" for
// PulseAudio, "pipewire"); nothing for anything else (a card, dmix, a user's own chain).
std::optional<std::string> sound_server_default_type() {
  if (snd_config_update() < 0 || snd_config == nullptr) return std::nullopt;
  snd_config_t* type_node = nullptr;
  std::optional<std::string> type;
  const char* text = nullptr;
  if (snd_config_search(snd_config, "pcm.default.type", &type_node) >= 0 &&
      snd_config_get_string(type_node, &text) >= 0 && text != nullptr) {
    const std::string value = text;
    if (value == "pulse" || value == "pipewire") type = value;
  }
  return type;
}

// WORKAROUND: PortAudio's ALSA host API opens every PCM the configuration defines while it
// builds its device list, which loads every installed plug-in (a52 pulls in libavcodec, jack,
// upmix, speex, oss, usb_stream …): tens of milliseconds and ~20 MB that no dictation uses.
// Voxlark only ever opens the default devices, so when those are a sound server's plug-in,
// PortAudio starts against a configuration that defines only them. The variable is set just
// for Pa_Initialize and restored afterwards, so later opens and child programs see the
// user's full configuration again.
class LeanAlsaConfig {
 public:
  LeanAlsaConfig() {
    if (std::getenv("ALSA_CONFIG_PATH") != nullptr) return;  // the user chose a configuration
    try {
      const std::optional<std::string> type = sound_server_default_type();
      if (!type) return;
      const std::filesystem::path file = private_temp_folder() / "alsa-default.conf";
      {
        std::ofstream out(file, std::ios::binary | std::ios::trunc);
        out << "pcm.!default { type " << *type << " }\nctl.!default { type " << *type << " }\n";
        if (!out.flush()) return;
      }
      snd_config_update_free_global();
      if (::setenv("ALSA_CONFIG_PATH", path_to_utf8(file).c_str(), 1) == 0) active_ = true;
    } catch (const std::exception& e) {
      get_logger("voxlark.audio")->debug("Full ALSA configuration kept: {}", e.what());
    }
  }
  ~LeanAlsaConfig() {
    if (!active_) return;
    ::unsetenv("ALSA_CONFIG_PATH");
    // The next open reads the full configuration again.
    snd_config_update_free_global();
  }
  LeanAlsaConfig(const LeanAlsaConfig&) = delete;
  LeanAlsaConfig& operator=(const LeanAlsaConfig&) = delete;

 private:
  bool active_ = false;
};
#endif

}  // namespace

std::string ensure_audio_system() {
  static std::once_flag once;
  static std::string result;
  std::call_once(once, [] {
#ifdef VOXLARK_HAVE_ALSA
    snd_lib_error_set_handler(quiet_alsa_handler);
    LeanAlsaConfig lean;
#endif
    const PaError err = Pa_Initialize();
    // PortAudio stays up until the process ends: its audio threads may still be winding
    // down when static destructors run, so it is never terminated from here.
    result = err == paNoError ? std::string() : audio_error_text(err);
  });
  return result;
}

}  // namespace voxlark::platform
