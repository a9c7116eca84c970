// In-memory sound player for unit tests: records what would have been played.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "platform/sound_player.h"

namespace voxlark::platform {

class FakeSoundPlayer final : public SoundPlayer {
 public:
  // Reads the file like the real player (so a missing or broken file fails the same way)
  // and records its path; throws when `fail_with` is set.
  void play_sync(const std::filesystem::path& wav_file) override;

  std::vector<std::filesystem::path> played;  // files played, in order
  std::string fail_with;                      // non-empty: every play throws this text
};

}  // namespace voxlark::platform
