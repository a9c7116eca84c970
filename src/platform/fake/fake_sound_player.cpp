/*
 * Two players that make no sound: one records its calls, the other blocks on a chosen file until
 * released. The second shares its state between threads under one mutex and signals changes
 * through one condition variable.
 */
#include "platform/fake/fake_sound_player.h"

#include <stdexcept>

#include "base/wav.h"

namespace voxlark::platform {

std::optional<double> FakeSoundPlayer::play_files_sync(const std::vector<std::filesystem::path>& wav_files) {
  if (!fail_with.empty()) throw std::runtime_error(fail_with);
  // Reading throws on a bad file before anything is recorded, so a failed call leaves no trace.
  for (const auto& wav_file : wav_files) (void)wav::read_file(wav_file);
  played.insert(played.end(), wav_files.begin(), wav_files.end());
  sounds.push_back(wav_files.size());
  return end_time;
}

std::optional<double> HeldSoundPlayer::play_files_sync(const std::vector<std::filesystem::path>& wav_files) {
  for (const auto& wav_file : wav_files) (void)wav::read_file(wav_file);
  std::unique_lock lock(mutex_);
  // Only the first file of a call is compared, by name without its folder.
  const bool held = !wav_files.empty() && wav_files.front().filename() == held_file_;
  if (held) {
    holding_ = true;
    changed_.notify_all();
    // Waiting releases the mutex, so other threads can play sounds or call let_end meanwhile. The
    // flag stays set, so later held sounds pass straight through.
    if (!changed_.wait_for(lock, std::chrono::seconds(30), [&] { return let_end_; })) outlasted_ = true;
    holding_ = false;
  }
  for (const auto& wav_file : wav_files) finished_.push_back(wav_file.filename().string());
  changed_.notify_all();
  return std::nullopt;
}

bool HeldSoundPlayer::wait_until_holding(std::chrono::milliseconds timeout) {
  std::unique_lock lock(mutex_);
  return changed_.wait_for(lock, timeout, [&] { return holding_; });
}

bool HeldSoundPlayer::holding() const {
  std::lock_guard lock(mutex_);
  return holding_;
}

void HeldSoundPlayer::let_end() {
  {
    std::lock_guard lock(mutex_);
    let_end_ = true;
  }
  changed_.notify_all();
}

std::vector<std::string> HeldSoundPlayer::finished() const {
  std::lock_guard lock(mutex_);
  return finished_;
}

bool HeldSoundPlayer::outlasted() const {
  std::lock_guard lock(mutex_);
  return outlasted_;
}

}  // namespace voxlark::platform
