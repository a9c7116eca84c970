// PortAudio start-up for Linux: one Pa_Initialize per process, ALSA's diagnostics muted, and
// ALSA's device list kept to the sound server's plug-in.
#include "platform/audio_system.h"

#include <cstdarg>
#include <cstdlib>
#include <exception>
#include <fstream>
#include <iterator>
#include <mutex>
#include <string>
#include <string_view>

#include <unistd.h>

#include <portaudio.h>
#ifdef VOXLARK_HAVE_ALSA
#include <alsa/asoundlib.h>
#endif

#include "base/logging.h"
#include "base/paths.h"

namespace voxlark::platform {
namespace {

#ifdef VOXLARK_HAVE_ALSA
// WORKAROUND: ALSA prints a screenful of "unknown PCM" / "cannot find card" lines on stderr
// while PortAudio probes its devices; they are noise, not errors of ours.
void quiet_alsa_handler(const char*, int, const char*, int, const char*, ...) {}

std::string read_all(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

bool file_exists(const std::filesystem::path& p) {
  std::error_code ec;
  return std::filesystem::exists(p, ec);
}

// True when ALSA's default devices are PulseAudio's (or PipeWire's Pulse service): a sound
// server answers on its socket and no ALSA configuration of the user or the system
// administrator could have pointed "default" elsewhere. (Debian routes "default" to the
// server through a configuration hook, so the parsed configuration cannot tell.)
bool default_is_sound_server() {
  if (std::getenv("ALSA_CONFIG_PATH") != nullptr) return false;  // the user chose a configuration
  if (file_exists("/etc/asound.conf")) return false;
  if (const char* home = std::getenv("HOME"); home && file_exists(std::filesystem::path(home) / ".asoundrc")) {
    return false;
  }
  const char* config_home = std::getenv("XDG_CONFIG_HOME");
  const char* home = std::getenv("HOME");
  const std::filesystem::path user_conf = config_home && *config_home ? std::filesystem::path(config_home)
                                          : home                      ? std::filesystem::path(home) / ".config"
                                                                      : std::filesystem::path();
  if (!user_conf.empty() && file_exists(user_conf / "alsa" / "asoundrc")) return false;
  if (const char* server = std::getenv("PULSE_SERVER"); server && *server) return true;
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  return runtime && *runtime && file_exists(std::filesystem::path(runtime) / "pulse" / "native");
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
    try {
      if (!default_is_sound_server()) return;
      static constexpr std::string_view CONTENT = "pcm.!default { type pulse }\nctl.!default { type pulse }\n";
      const std::filesystem::path file = private_temp_folder() / "alsa-default.conf";
      // Other Voxlark processes (a second start, the command line) read the same file while
      // they start: it is replaced whole, never rewritten in place, or one of them could read
      // it empty and PortAudio would abort on a device list without "default".
      if (read_all(file) != CONTENT) {
        const std::filesystem::path part = file.string() + "." + std::to_string(::getpid()) + ".part";
        {
          std::ofstream out(part, std::ios::binary | std::ios::trunc);
          out << CONTENT;
          if (!out.flush()) return;
        }
        std::error_code ec;
        std::filesystem::rename(part, file, ec);
        if (ec) {
          std::filesystem::remove(part, ec);
          return;
        }
      }
      snd_config_update_free_global();
      if (::setenv("ALSA_CONFIG_PATH", path_to_utf8(file).c_str(), 1) == 0) active_ = true;
    } catch (const std::exception& e) {
      get_logger("voxlark.audio")->debug("Full ALSA configuration kept: {}", e.what());
    }
  }
  ~LeanAlsaConfig() { restore(); }
  // Back to the user's full configuration; the next open reads it again.
  void restore() {
    if (!active_) return;
    active_ = false;
    ::unsetenv("ALSA_CONFIG_PATH");
    snd_config_update_free_global();
  }
  bool active() const { return active_; }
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
    PaError err = Pa_Initialize();
    if (lean.active() && (err != paNoError || Pa_GetDefaultInputDevice() == paNoDevice)) {
      // The sound server's plug-in is missing or refused: start again with everything.
      if (err == paNoError) Pa_Terminate();
      lean.restore();
      err = Pa_Initialize();
    }
#else
    const PaError err = Pa_Initialize();
#endif
    // PortAudio stays up until the process ends: its audio threads may still be winding
    // down when static destructors run, so it is never terminated from here.
    result = err == paNoError ? std::string() : audio_error_text(err);
  });
  return result;
}

}  // namespace voxlark::platform
