// Synchronous playback of short WAV files (the recording cues).
#pragma once

#include <filesystem>
#include <memory>

namespace voxlark::platform {

class SoundPlayer {
 public:
  virtual ~SoundPlayer() = default;
  // Plays a 16-bit PCM WAV file on the default output device and returns once the whole
  // sound has been heard. Throws std::runtime_error with the reason on failure.
  virtual void play_sync(const std::filesystem::path& wav_file) = 0;
};

// The player of this platform (Windows: PlaySound; Linux: a blocking PortAudio stream).
std::unique_ptr<SoundPlayer> create_sound_player();

}  // namespace voxlark::platform
