// Synchronous WAV playback with PlaySound (the audio device is ALSA's null device here).
#include <gtest/gtest.h>

#include <windows.h>

#include <cmath>
#include <fstream>

#include "base/wav.h"
#include "platform/sound_player.h"
#include "win32_test_support.h"

namespace voxlark::platform {
namespace {

// Reserves a path in the temporary folder and deletes whatever is there at scope end. The process
// id in the name keeps parallel runs apart, and the constructor creates no file.
struct TempFile {
  std::filesystem::path path;
  explicit TempFile(const std::wstring& name)
      : path(std::filesystem::temp_directory_path() / (std::to_wstring(GetCurrentProcessId()) + L"_" + name)) {}
  ~TempFile() {
    // With an error code, removing a file that was never written does not throw out of the
    // destructor.
    std::error_code ec;
    std::filesystem::remove(path, ec);
  }
  // The temporary stream closes at the end of the statement, so the bytes are on disk before a
  // player opens the path.
  void write(const std::string& bytes) const { std::ofstream(path, std::ios::binary) << bytes; }
};

// Builds a mono 16-bit 880 Hz sine: 120 ms gives 44100 * 120 / 1000 = 5292 samples, or 10584 bytes
// after the header.
std::string tone(int milliseconds) {
  const int rate = 44100;
  std::string pcm;
  for (int i = 0; i < rate * milliseconds / 1000; ++i) {
    const auto sample = static_cast<std::int16_t>(8000 * std::sin(2 * 3.14159265 * 880 * i / rate));
    // WAV samples are little-endian, so the low byte goes first.
    pcm.push_back(static_cast<char>(sample & 0xFF));
    pcm.push_back(static_cast<char>((sample >> 8) & 0xFF));
  }
  return wav::make_header(pcm.size(), rate, 1) + pcm;
}

TEST(SoundPlayerWin32, PlaysACueFileToTheEnd) {
  TempFile cue(L"voxlark_start1.wav");
  cue.write(tone(120));
  auto player = create_sound_player();
  EXPECT_NO_THROW(player->play_sync(cue.path));
}

TEST(SoundPlayerWin32, PlaysAFileWithANonAsciiPath) {
  // A user name in Japanese puts Japanese into the temporary folder's path.
  if (test::is_wine()) GTEST_SKIP() << "known Wine difference: PlaySoundW opens the file through its ANSI name";
  TempFile cue(L"voxlark_start1 テスト.wav");
  cue.write(tone(120));
  EXPECT_NO_THROW(create_sound_player()->play_sync(cue.path));
}

TEST(SoundPlayerWin32, MissingOrBrokenFilesAreErrors) {
  auto player = create_sound_player();
  // Never written, so the path names no file.
  TempFile missing(L"missing.wav");
  EXPECT_THROW(player->play_sync(missing.path), std::runtime_error);
  TempFile broken(L"broken.wav");
  broken.write("RIFF\x10\0\0\0WAVEjunk");
  EXPECT_THROW(player->play_sync(broken.path), std::runtime_error);
}

}  // namespace
}  // namespace voxlark::platform
