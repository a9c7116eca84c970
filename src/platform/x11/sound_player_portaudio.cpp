// Linux cue playback: one PortAudio output stream per cue on the default device, timed by
// the device's own clock.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <stdexcept>
#include <thread>
#include <vector>

#include <portaudio.h>

#include "base/files.h"
#include "base/wav.h"
#include "platform/audio_system.h"
#include "platform/sound_player.h"

namespace voxlark::platform {
namespace {

using Clock = std::chrono::steady_clock;

// Hang guard for a device that stops consuming audio.
constexpr double EXTRA_WAIT_SECONDS = 2.0;
// The largest output buffer asked for: longer sounds are fed as they play.
constexpr double MAX_BUFFER_SECONDS = 0.5;

struct Playback {
  std::vector<std::int16_t> samples;  // interleaved
  std::size_t channels = 1;
  double sample_rate = 0;
  std::size_t position = 0;  // in samples; audio thread only
  std::uint64_t handed = 0;  // frames given to the device so far, silence included
  // When the last sample reaches the device (stream time; 0 until known). Every callback
  // after the end renews it: the device's latest word on where that sample stands includes
  // any hiccup since.
  std::atomic<double> end_dac{0.0};
  std::atomic<bool> written{false};
};

int play_callback(const void*, void* output, unsigned long frames, const PaStreamCallbackTimeInfo* time_info,
                  PaStreamCallbackFlags, void* user_data) {
  auto* p = static_cast<Playback*>(user_data);
  auto* out = static_cast<std::int16_t*>(output);
  const std::size_t wanted = frames * p->channels;
  const std::size_t n = std::min(wanted, p->samples.size() - p->position);
  std::copy_n(p->samples.data() + p->position, n, out);
  // Past the end the stream keeps running on silence until play_files_sync has seen the last
  // sample played; that silence is never waited for.
  std::fill(out + n, out + wanted, std::int16_t{0});
  p->position += n;
  const std::uint64_t first_frame = p->handed;
  p->handed += frames;
  if (p->position >= p->samples.size()) {
    const double total_frames = static_cast<double>(p->samples.size() / p->channels);
    const double dac = time_info ? time_info->outputBufferDacTime : 0.0;
    // The buffer's first frame plays at `dac`; the sound's last frame ends total − first later.
    if (dac > 0) p->end_dac = dac + (total_frames - static_cast<double>(first_frame)) / p->sample_rate;
    p->written = true;
  }
  return paContinue;
}

std::vector<std::int16_t> read_samples(const std::filesystem::path& file, wav::WavFormat& format) {
  const wav::WavData data = wav::read_file(file);
  format = data.format;
  std::vector<std::int16_t> samples;
  samples.reserve(data.pcm.size() / 2);
  for (std::size_t i = 0; i + 1 < data.pcm.size(); i += 2) {
    samples.push_back(static_cast<std::int16_t>(wav::detail::get_u16(data.pcm, i)));
  }
  return samples;
}

class PortAudioSoundPlayer final : public SoundPlayer {
 public:
  std::optional<double> play_files_sync(const std::vector<std::filesystem::path>& wav_files) override {
    if (wav_files.empty()) return std::nullopt;
    Playback playback;
    wav::WavFormat format{};
    for (std::size_t i = 0; i < wav_files.size(); ++i) {
      wav::WavFormat f{};
      std::vector<std::int16_t> samples = read_samples(wav_files[i], f);
      if (i == 0) {
        format = f;
      } else if (f.sample_rate != format.sample_rate || f.channels != format.channels) {
        throw std::runtime_error("the sounds of one cue differ in format");
      }
      // The tones follow each other directly: one sound, one stream, no silence of ours.
      playback.samples.insert(playback.samples.end(), samples.begin(), samples.end());
    }
    playback.channels = static_cast<std::size_t>(format.channels);
    playback.sample_rate = format.sample_rate;
    if (playback.samples.empty()) return std::nullopt;

    if (const std::string err = ensure_audio_system(); !err.empty()) {
      throw std::runtime_error("audio system unavailable: " + err);
    }
    const PaDeviceIndex device = Pa_GetDefaultOutputDevice();
    if (device == paNoDevice) throw std::runtime_error("no default output device");
    const PaDeviceInfo* info = Pa_GetDeviceInfo(device);

    PaStreamParameters out{};
    out.device = device;
    out.channelCount = format.channels;
    out.sampleFormat = paInt16;
    // Room for the whole sound (it is known in advance and handed over at once, before the
    // stream starts): a busy machine that wakes the audio thread late cannot starve the device
    // mid-tone. The first sample is heard as soon as with a small buffer.
    const double length = static_cast<double>(playback.samples.size() / playback.channels) / format.sample_rate;
    out.suggestedLatency =
        std::max(info ? info->defaultLowOutputLatency : 0.05, std::min(length + 0.05, MAX_BUFFER_SECONDS));
    PaStream* stream = nullptr;
    // The first buffers are filled with the sound itself rather than silence, so it is in
    // the device before the stream starts.
    PaError err = Pa_OpenStream(&stream, nullptr, &out, format.sample_rate, paFramesPerBufferUnspecified,
                                paClipOff | paPrimeOutputBuffersUsingStreamCallback, &play_callback, &playback);
    if (err != paNoError) throw std::runtime_error("cannot open output stream: " + audio_error_text(err));
    const auto close = [&stream] {
      // Only silence of our own can still be queued, so it is dropped rather than drained.
      Pa_AbortStream(stream);
      Pa_CloseStream(stream);
    };
    err = Pa_StartStream(stream);
    if (err != paNoError) {
      Pa_CloseStream(stream);
      throw std::runtime_error("cannot play sound: " + audio_error_text(err));
    }
    const auto deadline = Clock::now() + std::chrono::duration_cast<Clock::duration>(
                                             std::chrono::duration<double>(length + EXTRA_WAIT_SECONDS));
    // Until the callback has written the last sample: the sound is still being handed over.
    while (!playback.written.load()) {
      if (Clock::now() > deadline || Pa_IsStreamActive(stream) != 1) {
        close();
        throw std::runtime_error("output device stopped playing");
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    if (playback.end_dac.load() <= 0) {
      // WORKAROUND: a host API without output timestamps: the sound is as long as it is,
      // counted from the last hand-over, with the device's own latency on top.
      const double latency = Pa_GetStreamInfo(stream) ? Pa_GetStreamInfo(stream)->outputLatency : 0.0;
      std::this_thread::sleep_for(std::chrono::duration<double>(latency));
      close();
      return std::nullopt;
    }
    // WORKAROUND: through PulseAudio's ALSA plug-in the stream would go inactive 2–10 ms
    // before its last sample is heard, so the end is judged by the device's clock instead:
    // the stream time passes the last sample's DAC time exactly when it has been played.
    const auto guard = Clock::now() + std::chrono::duration_cast<Clock::duration>(
                                          std::chrono::duration<double>(length + EXTRA_WAIT_SECONDS));
    double end_dac = 0;
    for (;;) {
      end_dac = playback.end_dac.load();
      const double now = Pa_GetStreamTime(stream);
      if (now >= end_dac || Clock::now() > guard) break;
      const double left = std::clamp(end_dac - now, 0.0005, 0.01);
      std::this_thread::sleep_for(std::chrono::duration<double>(left));
    }
    close();
    return end_dac;
  }
};

}  // namespace

std::unique_ptr<SoundPlayer> create_sound_player() { return std::make_unique<PortAudioSoundPlayer>(); }

}  // namespace voxlark::platform
