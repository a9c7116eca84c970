// Windows cue playback: PlaySound plays a WAV file and returns when it has ended.
#include <windows.h>
// After windows.h, which it needs.
#include <mmsystem.h>

#include <fstream>
#include <sstream>
#include <stdexcept>

#include "base/wav.h"
#include "platform/sound_player.h"

namespace voxlark::platform {
namespace {

class Win32SoundPlayer final : public SoundPlayer {
 public:
  // PlaySound tells nothing about when the device played the sound, so no time is given.
  std::optional<double> play_files_sync(const std::vector<std::filesystem::path>& wav_files) override {
    for (const auto& wav_file : wav_files) {
      // PlaySound reports nothing useful about a broken file, so the file is checked first.
      std::ifstream in(wav_file, std::ios::binary);
      if (!in) throw std::runtime_error("cannot open " + wav_file.string());
      std::ostringstream ss;
      ss << in.rdbuf();
      (void)wav::parse(ss.str());
      if (!PlaySoundW(wav_file.wstring().c_str(), nullptr, SND_FILENAME | SND_SYNC | SND_NODEFAULT)) {
        throw std::runtime_error("PlaySound failed for " + wav_file.string());
      }
    }
    return std::nullopt;
  }
};

}  // namespace

std::unique_ptr<SoundPlayer> create_sound_player() { return std::make_unique<Win32SoundPlayer>(); }

}  // namespace voxlark::platform
