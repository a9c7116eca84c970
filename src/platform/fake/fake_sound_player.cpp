#include "platform/fake/fake_sound_player.h"

#include <fstream>
#include <sstream>
#include <stdexcept>

#include "base/wav.h"

namespace voxlark::platform {

void FakeSoundPlayer::play_sync(const std::filesystem::path& wav_file) {
  if (!fail_with.empty()) throw std::runtime_error(fail_with);
  std::ifstream in(wav_file, std::ios::binary);
  if (!in) throw std::runtime_error("cannot open " + wav_file.string());
  std::ostringstream ss;
  ss << in.rdbuf();
  (void)wav::parse(ss.str());
  played.push_back(wav_file);
}

}  // namespace voxlark::platform
