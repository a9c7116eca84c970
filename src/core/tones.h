// The soft sine tones that mark the start and the end of a recording.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace voxlark::platform {
class SoundPlayer;
}

namespace voxlark {

inline constexpr int TONE_SAMPLE_RATE = 44100;

// One cue tone: the file it is written to and its sound.
struct ToneSpec {
  const char* filename;
  double freq;
  double duration;
  double volume;
};

inline constexpr ToneSpec START_TONE_1{"voxlark_start1.wav", 659, 0.1, 0.1};
inline constexpr ToneSpec START_TONE_2{"voxlark_start2.wav", 784, 0.12, 0.1};
inline constexpr ToneSpec STOP_TONE{"voxlark_stop.wav", 698, 0.08, 0.08};

// The samples of a soft tone at 44100 Hz: a sine with linear fades over the first and last
// 30 % of its samples, scaled by `volume` and truncated to 16-bit integers.
std::vector<std::int16_t> soft_tone_samples(double freq = 880, double duration = 0.12, double volume = 0.15);

// Writes a soft tone as a mono 16-bit 44100 Hz WAV file, replacing any existing file.
// Throws std::runtime_error with the reason on failure.
void _create_soft_tone(const std::filesystem::path& filename, double freq = 880, double duration = 0.12,
                       double volume = 0.15);

// Writes the tone files of a cue ("start": two tones, "stop": one) into `folder` and returns
// them in playing order; any other cue name gives no files. Throws on a write failure.
std::vector<std::filesystem::path> write_cue_files(std::string_view sound_type, const std::filesystem::path& folder);

// Writes and plays a cue synchronously: its tones back to back as one sound, returning once
// the last sample has been played. When the player can tell, `played_until` receives the
// audio-clock time of that moment (otherwise it is left empty). Failures are logged at debug
// level as "Could not play sound: {e}" and give false; an unknown cue name does nothing (true).
bool play_cue(std::string_view sound_type, const std::filesystem::path& folder, platform::SoundPlayer& player,
              std::optional<double>* played_until = nullptr);

}  // namespace voxlark
