// In-memory sound player for unit tests: records what would have been played.
#pragma once

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include "platform/sound_player.h"

namespace voxlark::platform {

class FakeSoundPlayer final : public SoundPlayer {
 public:
  // Reads the files like the real player (so a missing or broken file fails the same way)
  // and records their paths; throws when `fail_with` is set. Gives `end_time`.
  std::optional<double> play_files_sync(const std::vector<std::filesystem::path>& wav_files) override;

  std::vector<std::filesystem::path> played;  // files played, in order
  std::vector<std::size_t> sounds;            // number of files in each call, in order
  std::optional<double> end_time;             // what every play returns
  std::string fail_with;                      // non-empty: every play throws this text
};

// A player whose sound of the file named `held_file` sounds until the test lets it end
// (or, as a hang guard, for 30 s; `outlasted` then tells). Sounds may be played from any
// thread.
class HeldSoundPlayer final : public SoundPlayer {
 public:
  explicit HeldSoundPlayer(std::string held_file) : held_file_(std::move(held_file)) {}
  std::optional<double> play_files_sync(const std::vector<std::filesystem::path>& wav_files) override;

  // True once the held sound is sounding (false when it does not within `timeout`).
  bool wait_until_holding(std::chrono::milliseconds timeout);
  bool holding() const;
  // The held sound ends (now, or at once when it is played later).
  void let_end();
  // The names of the files played to their end, in order.
  std::vector<std::string> finished() const;
  bool outlasted() const;

 private:
  const std::string held_file_;
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  bool holding_ = false;
  bool let_end_ = false;
  bool outlasted_ = false;
  std::vector<std::string> finished_;
};

}  // namespace voxlark::platform
