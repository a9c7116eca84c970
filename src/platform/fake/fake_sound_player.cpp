#include "platform/fake/fake_sound_player.h"

#include <stdexcept>

#include "base/wav.h"

namespace voxlark::platform {

std::optional<double> FakeSoundPlayer::play_files_sync(const std::vector<std::filesystem::path>& wav_files) {
  if (!fail_with.empty()) throw std::runtime_error(fail_with);
  for (const auto& wav_file : wav_files) (void)wav::read_file(wav_file);
  played.insert(played.end(), wav_files.begin(), wav_files.end());
  sounds.push_back(wav_files.size());
  return end_time;
}

}  // namespace voxlark::platform
