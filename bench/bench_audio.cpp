// Audio figures, each against its limit measured in the same run:
//  1. start_recording → first captured block, against PortAudio's own open + start → first
//     callback for the same stream;
//  2. the audio callback's work per 1024-frame block (conversion, level, append);
//  3. memory held by a 600 s recording at 48 kHz in the recorder's block list, against its raw size;
//  4. a cue's synchronous playback time against the tone's own length;
//  5. saving a 600 s recording (16 kHz, as the recorder holds it): time and peak memory growth
//     of save_wav's way (the header, then each block straight to the file) against the way it
//     went before (the joined blocks, then header and samples in one more string).
// Needs a default input and output device (run inside tests/support/run-with-env).
#include <cmath>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <malloc.h>
#include <numeric>
#include <string>
#include <thread>
#include <vector>

#include <portaudio.h>

#include "base/files.h"
#include "base/wav.h"
#include "core/audio_recorder.h"
#include "core/tones.h"
#include "platform/audio_system.h"
#include "platform/sound_player.h"

using namespace voxlark;
using Clock = std::chrono::steady_clock;

namespace {

double ms_since(Clock::time_point t) { return std::chrono::duration<double, std::milli>(Clock::now() - t).count(); }

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

std::atomic<bool> g_first_callback{false};
int raw_callback(const void*, void*, unsigned long, const PaStreamCallbackTimeInfo*, PaStreamCallbackFlags, void*) {
  g_first_callback = true;
  return paContinue;
}

// PortAudio alone: open + start the same stream and wait for its first callback.
double raw_first_block_ms() {
  const PaDeviceIndex dev = Pa_GetDefaultInputDevice();
  if (dev == paNoDevice) return -1;
  PaStreamParameters in{};
  in.device = dev;
  in.channelCount = 1;
  in.sampleFormat = paFloat32;
  in.suggestedLatency = Pa_GetDeviceInfo(dev)->defaultLowInputLatency;
  g_first_callback = false;
  const auto t0 = Clock::now();
  PaStream* s = nullptr;
  if (Pa_OpenStream(&s, &in, nullptr, 16000, 1024, paNoFlag, raw_callback, nullptr) != paNoError) return -1;
  Pa_StartStream(s);
  while (!g_first_callback && ms_since(t0) < 5000) std::this_thread::sleep_for(std::chrono::microseconds(200));
  const double ms = ms_since(t0);
  Pa_AbortStream(s);
  Pa_CloseStream(s);
  return ms;
}

double recorder_first_block_ms(AudioRecorder& rec) {
  const auto t0 = Clock::now();
  if (!rec.start_recording()) return -1;
  while (rec.frame_count() == 0 && ms_since(t0) < 5000) std::this_thread::sleep_for(std::chrono::microseconds(200));
  const double ms = ms_since(t0);
  rec.stop_recording();
  return ms;
}

std::size_t heap_in_use() { return mallinfo2().uordblks; }

// A "VmRSS" / "VmHWM" figure of this process, in kB.
long status_kb(const std::string& key) {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind(key + ":", 0) == 0) return std::stol(line.substr(key.size() + 1));
  }
  return -1;
}

// Starts the peak resident size (VmHWM) afresh from the current one.
bool reset_peak() {
  std::ofstream out("/proc/self/clear_refs");
  out << "5";
  return static_cast<bool>(out.flush());
}

}  // namespace

int main() {
  if (const auto err = platform::ensure_audio_system(); !err.empty()) {
    std::fprintf(stderr, "audio system unavailable: %s\n", err.c_str());
    return 1;
  }

  // 1. Capture start-up.
  {
    AudioRecorder rec;
    rec.pre_initialize();
    std::vector<double> raw, ours;
    for (int i = 0; i < 8; ++i) {
      raw.push_back(raw_first_block_ms());
      ours.push_back(recorder_first_block_ms(rec));
    }
    const double r = median(raw), o = median(ours);
    std::printf("capture start: start_recording -> first block %.1f ms, PortAudio open+start -> first callback %.1f ms: "
                "+%.1f ms, ratio %.3f (limit +10 ms)\n",
                o, r, o - r, r > 0 ? o / r : 0);
  }

  // 2. Callback work per block (the same steps the callback runs).
  {
    std::vector<float> block(1024);
    for (std::size_t i = 0; i < block.size(); ++i) block[i] = static_cast<float>(std::sin(i * 0.05) * 0.4);
    std::vector<std::string> frames;
    frames.reserve(20000);
    std::mutex m;
    double sink = 0;
    const int n = 20000;
    const auto t0 = Clock::now();
    for (int i = 0; i < n; ++i) {
      std::string bytes = AudioRecorder::_convert_block(block.data(), block.size());
      sink += AudioRecorder::_calculate_audio_level(bytes);
      std::lock_guard lock(m);
      frames.push_back(std::move(bytes));
    }
    const double us = ms_since(t0) * 1000.0 / n;
    std::printf("callback work: %.2f us per 1024-frame block: ratio %.3f of the 50 us limit (check %.1f)\n", us,
                us / 50.0, sink > 0 ? 1.0 : 0.0);
  }

  // 3. Memory of a 600 s recording at 48 kHz, held as the recorder holds it (one 2048-byte
  //    block per 1024-frame callback in its block list).
  {
    const std::size_t blocks = 600 * 48000 / 1024;
    const std::size_t raw = blocks * 2048;
    const std::size_t before = heap_in_use();
    auto* frames = new std::vector<std::string>();
    for (std::size_t i = 0; i < blocks; ++i) frames->push_back(std::string(2048, static_cast<char>(i)));
    const std::size_t held = heap_in_use() - before;
    std::printf("memory: 600 s at 48 kHz holds %.1f MB for %.1f MB of samples: ratio %.3f (limit 1.1)\n", held / 1e6,
                raw / 1e6, static_cast<double>(held) / static_cast<double>(raw));
    delete frames;
  }

  // 4. Cue playback time against the tone's length.
  {
    const auto dir = std::filesystem::temp_directory_path() / ("voxlark-bench-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    const auto player = platform::create_sound_player();
    for (const ToneSpec& tone : {STOP_TONE, START_TONE_2}) {
      const auto file = dir / tone.filename;
      _create_soft_tone(file, tone.freq, tone.duration, tone.volume);
      std::vector<double> times;
      for (int i = 0; i < 5; ++i) {
        const auto t0 = Clock::now();
        player->play_sync(file);
        times.push_back(ms_since(t0));
      }
      const double t = median(times);
      // The tone's last sample leaves the player 50 ms (lead-in) + the tone's length after the
      // start; whatever play_sync takes beyond that is the most it can return after the end
      // was heard (device start-up delays only shrink it).
      const double tone_end = 50.0 + tone.duration * 1000;
      std::printf("cue %s: play_sync %.1f ms for a %.0f ms tone (%.1f ms with the lead-in): returns at most %.1f ms "
                  "after its last sample (limit 30 ms), ratio to the tone %.3f\n",
                  tone.filename, t, tone.duration * 1000, tone_end, t - tone_end, t / (tone.duration * 1000));
    }
    std::filesystem::remove_all(dir);
  }

  // 5. Saving a 600 s recording at 16 kHz (the recorder's format), both ways interleaved.
  {
    const auto dir = std::filesystem::temp_directory_path() / ("voxlark-bench-save-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    const std::size_t count = 600 * 16000 / 1024;
    std::vector<std::string> frames;
    for (std::size_t i = 0; i < count; ++i) frames.push_back(std::string(2048, static_cast<char>(i * 37)));
    struct Way {
      const char* name;
      std::function<void(const std::filesystem::path&)> save;
      std::vector<double> ms;
      std::vector<double> peak_mb;
    };
    Way ways[] = {
        {"save_wav: header, then the blocks straight to the file",
         [&](const std::filesystem::path& path) {
           // What save_wav does under the recorder's lock.
           std::vector<std::string_view> blocks(frames.begin(), frames.end());
           wav::write_file(path, blocks, 16000, 1);
         },
         {},
         {}},
        {"before: joined blocks, then header + samples in one string",
         [&](const std::filesystem::path& path) {
           std::size_t total = 0;
           for (const auto& f : frames) total += f.size();
           std::string pcm;
           pcm.reserve(total);
           for (const auto& f : frames) pcm += f;
           std::string bytes = wav::make_header(pcm.size(), 16000, 1);
           bytes.append(pcm);
           write_file_atomic(path, bytes, PRIVATE_FILE_PERMS);
         },
         {},
         {}},
    };
    const bool peaks = reset_peak();
    for (int run = 0; run < 5; ++run) {
      for (Way& way : ways) {
        const auto path = dir / "recording.wav";
        malloc_trim(0);
        reset_peak();
        const long rss = status_kb("VmRSS");
        const auto t0 = Clock::now();
        way.save(path);
        way.ms.push_back(ms_since(t0));
        way.peak_mb.push_back((status_kb("VmHWM") - rss) / 1024.0);
      }
    }
    const std::uintmax_t size = std::filesystem::file_size(dir / "recording.wav");
    std::printf("saving 600 s at 16 kHz (%.1f MB file), 5 interleaved runs:\n", size / 1e6);
    for (Way& way : ways) {
      std::sort(way.ms.begin(), way.ms.end());
      std::sort(way.peak_mb.begin(), way.peak_mb.end());
      std::printf("  %-60s time min %.1f / median %.1f / max %.1f ms, peak memory growth", way.name, way.ms.front(),
                  median(way.ms), way.ms.back());
      if (peaks) {
        std::printf(" median %.1f / max %.1f MB\n", median(way.peak_mb), way.peak_mb.back());
      } else {
        std::printf(" not measurable here (no /proc/self/clear_refs)\n");
      }
    }
    std::filesystem::remove_all(dir);
  }
  return 0;
}
