// Synchronous playback of short WAV files (the recording cues).
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <vector>

namespace voxlark::platform {

class SoundPlayer {
 public:
  virtual ~SoundPlayer() = default;
  // Plays 16-bit PCM WAV files (all of one format) back to back as one continuous sound on
  // the default output device and returns once its last sample has been played by the
  // device. Gives the time at which that happened on the audio clock (the clock of the
  // recorder's input timestamps, see ensure_audio_system), or nothing when the platform
  // cannot tell. Throws std::runtime_error with the reason on failure.
  virtual std::optional<double> play_files_sync(const std::vector<std::filesystem::path>& wav_files) = 0;
  // One file.
  std::optional<double> play_sync(const std::filesystem::path& wav_file) { return play_files_sync({wav_file}); }
};

// The player of this platform (Windows: PlaySound; Linux: a PortAudio output stream).
std::unique_ptr<SoundPlayer> create_sound_player();

}  // namespace voxlark::platform
