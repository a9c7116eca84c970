#include "platform/fake/fake_sound_player.h"

#include <fstream>
#include <sstream>
#include <stdexcept>

#include "base/wav.h"

namespace voxlark::platform {

std::optional<double> FakeSoundPlayer::play_files_sync(const std::vector<std::filesystem::path>& wav_files) {
  if (!fail_with.empty()) throw std::runtime_error(fail_with);
  for (const auto& wav_file : wav_files) {
    std::ifstream in(wav_file, std::ios::binary);
    if (!in) throw std::runtime_error("cannot open " + wav_file.string());
    std::ostringstream ss;
    ss << in.rdbuf();
    (void)wav::parse(ss.str());
  }
  played.insert(played.end(), wav_files.begin(), wav_files.end());
  sounds.push_back(wav_files.size());
  return end_time;
}

}  // namespace voxlark::platform
