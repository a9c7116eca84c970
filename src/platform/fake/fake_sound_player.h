// In-memory sound player for unit tests: records what would have been played.
#pragma once

#include <filesystem>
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

}  // namespace voxlark::platform
