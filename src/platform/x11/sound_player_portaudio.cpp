// Linux cue playback: a blocking PortAudio output stream on the default device.
#include <cstdint>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <vector>

#include <portaudio.h>

#include "core/wav.h"
#include "platform/audio_system.h"
#include "platform/sound_player.h"
#include "utils/helpers.h"

namespace voxlark::platform {
namespace {

// WORKAROUND: a blocking stream does not drain on Pa_StopStream, and the first frames after
// Pa_StartStream can be swallowed while the device wakes up. Silence before and after the
// sound keeps the whole tone audible.
constexpr double LEAD_IN_SECONDS = 0.05;
constexpr double TAIL_SECONDS = 0.10;

class PortAudioSoundPlayer final : public SoundPlayer {
 public:
  void play_sync(const std::filesystem::path& wav_file) override {
    std::ifstream in(wav_file, std::ios::binary);
    if (!in) throw std::runtime_error("cannot open " + path_to_utf8(wav_file));
    std::ostringstream ss;
    ss << in.rdbuf();
    const wav::WavData data = wav::parse(ss.str());
    if (const std::string err = ensure_audio_system(); !err.empty()) {
      throw std::runtime_error("audio system unavailable: " + err);
    }
    const PaDeviceIndex device = Pa_GetDefaultOutputDevice();
    if (device == paNoDevice) throw std::runtime_error("no default output device");
    const PaDeviceInfo* info = Pa_GetDeviceInfo(device);

    PaStreamParameters out{};
    out.device = device;
    out.channelCount = data.format.channels;
    out.sampleFormat = paInt16;
    out.suggestedLatency = info ? info->defaultLowOutputLatency : 0.05;
    PaStream* stream = nullptr;
    PaError err = Pa_OpenStream(&stream, nullptr, &out, data.format.sample_rate, paFramesPerBufferUnspecified,
                                paClipOff, nullptr, nullptr);
    if (err != paNoError) throw std::runtime_error("cannot open output stream: " + audio_error_text(err));

    const auto channels = static_cast<std::size_t>(data.format.channels);
    const auto silence_frames = [&](double seconds) {
      return static_cast<std::size_t>(seconds * data.format.sample_rate);
    };
    std::vector<std::int16_t> samples((silence_frames(LEAD_IN_SECONDS)) * channels, 0);
    const std::size_t sound_samples = data.pcm.size() / 2;
    for (std::size_t i = 0; i < sound_samples; ++i) {
      samples.push_back(static_cast<std::int16_t>(wav::detail::get_u16(data.pcm, 2 * i)));
    }
    samples.resize(samples.size() + silence_frames(TAIL_SECONDS) * channels, 0);

    err = Pa_StartStream(stream);
    if (err == paNoError) {
      err = Pa_WriteStream(stream, samples.data(), static_cast<unsigned long>(samples.size() / channels));
      // An underflow only means the device ran dry for a moment; the sound was still played.
      if (err == paOutputUnderflowed) err = paNoError;
    }
    const PaError stop_err = Pa_StopStream(stream);
    Pa_CloseStream(stream);
    if (err != paNoError) throw std::runtime_error("cannot play sound: " + audio_error_text(err));
    if (stop_err != paNoError && stop_err != paStreamIsStopped) {
      throw std::runtime_error("cannot stop output stream: " + audio_error_text(stop_err));
    }
  }
};

}  // namespace

std::unique_ptr<SoundPlayer> create_sound_player() { return std::make_unique<PortAudioSoundPlayer>(); }

}  // namespace voxlark::platform
