// The soft sine tones that mark the start and the end of a recording.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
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

// Plays cues on a thread of its own, one after another in the order they were asked for and
// each to its end, so that the caller need not wait for a cue while it sounds. The thread
// starts with the first cue.
class CuePlayer {
 public:
  explicit CuePlayer(std::shared_ptr<platform::SoundPlayer> player);
  // Lets the cues already asked for play to their end, then ends the thread.
  ~CuePlayer();
  CuePlayer(const CuePlayer&) = delete;
  CuePlayer& operator=(const CuePlayer&) = delete;

  // Plays a cue like play_cue once the cues asked for before it have played, and returns
  // when it has been played.
  bool play(std::string_view sound_type, const std::filesystem::path& folder,
            std::optional<double>* played_until = nullptr);
  // Starts a cue (after those asked for before it) and returns at once.
  void play_async(std::string_view sound_type, const std::filesystem::path& folder);
  // True while a cue is waiting or playing.
  bool busy() const;
  // Returns once every cue asked for so far has been played.
  void wait_until_idle() const;

 private:
  struct Job;
  std::shared_ptr<Job> _enqueue(std::string_view sound_type, const std::filesystem::path& folder);
  void _run();

  const std::shared_ptr<platform::SoundPlayer> player_;
  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;  // a cue was asked for or has been played; the end
  std::deque<std::shared_ptr<Job>> queue_;   // the cues not yet played, the playing one first
  bool ending_ = false;
  std::thread thread_;
};

}  // namespace voxlark
