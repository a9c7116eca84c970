// Linux cue playback: a blocking PortAudio output stream on the default device.
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>
#include <vector>

#include <portaudio.h>

#include "base/wav.h"
#include "platform/audio_system.h"
#include "platform/sound_player.h"
#include "base/helpers.h"

namespace voxlark::platform {
namespace {

// WORKAROUND: the first frames after Pa_StartStream can be swallowed while the device wakes
// up, so a short silence leads the sound in. The end is not padded by guesswork: the callback
// returns paComplete after the last frame, and PortAudio drains the device before the stream
// goes inactive, so play_sync returns once the tail has actually been played.
constexpr double LEAD_IN_SECONDS = 0.05;
// A little silence after the sound covers devices that report the drain a touch early.
constexpr double TAIL_SECONDS = 0.02;
// Hang guard for a device that stops consuming audio.
constexpr double EXTRA_WAIT_SECONDS = 2.0;

struct Playback {
  std::vector<std::int16_t> samples;  // interleaved
  std::size_t channels = 1;
  std::size_t position = 0;  // in samples
};

int play_callback(const void*, void* output, unsigned long frames, const PaStreamCallbackTimeInfo*,
                  PaStreamCallbackFlags, void* user_data) {
  auto* p = static_cast<Playback*>(user_data);
  auto* out = static_cast<std::int16_t*>(output);
  const std::size_t wanted = frames * p->channels;
  const std::size_t n = std::min(wanted, p->samples.size() - p->position);
  std::copy_n(p->samples.data() + p->position, n, out);
  std::fill(out + n, out + wanted, std::int16_t{0});
  p->position += n;
  return p->position >= p->samples.size() ? paComplete : paContinue;
}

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

    Playback playback;
    playback.channels = static_cast<std::size_t>(data.format.channels);
    const auto silence = [&](double seconds) {
      return static_cast<std::size_t>(seconds * data.format.sample_rate) * playback.channels;
    };
    playback.samples.assign(silence(LEAD_IN_SECONDS), 0);
    for (std::size_t i = 0; i + 1 < data.pcm.size(); i += 2) {
      playback.samples.push_back(static_cast<std::int16_t>(wav::detail::get_u16(data.pcm, i)));
    }
    playback.samples.resize(playback.samples.size() + silence(TAIL_SECONDS), 0);

    PaStreamParameters out{};
    out.device = device;
    out.channelCount = data.format.channels;
    out.sampleFormat = paInt16;
    out.suggestedLatency = info ? info->defaultLowOutputLatency : 0.05;
    PaStream* stream = nullptr;
    PaError err = Pa_OpenStream(&stream, nullptr, &out, data.format.sample_rate, paFramesPerBufferUnspecified,
                                paClipOff, &play_callback, &playback);
    if (err != paNoError) throw std::runtime_error("cannot open output stream: " + audio_error_text(err));

    err = Pa_StartStream(stream);
    if (err != paNoError) {
      Pa_CloseStream(stream);
      throw std::runtime_error("cannot play sound: " + audio_error_text(err));
    }
    const double length = static_cast<double>(playback.samples.size() / playback.channels) / data.format.sample_rate;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(length + EXTRA_WAIT_SECONDS);
    PaError active = 1;
    while ((active = Pa_IsStreamActive(stream)) == 1 && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    if (active == 1) {
      Pa_AbortStream(stream);
      Pa_CloseStream(stream);
      throw std::runtime_error("output device stopped playing");
    }
    Pa_StopStream(stream);
    Pa_CloseStream(stream);
    if (active < 0) throw std::runtime_error("cannot play sound: " + audio_error_text(active));
  }
};

}  // namespace

std::unique_ptr<SoundPlayer> create_sound_player() { return std::make_unique<PortAudioSoundPlayer>(); }

}  // namespace voxlark::platform
