/*
 * Turns a cue name into sound: the name selects tone specs, each spec is computed into samples and
 * written as a WAV file, and the finished files go to the sound player in one call. CuePlayer puts
 * that whole path on a worker thread fed by a queue. Callers add a job under the mutex, the worker
 * plays the front job with the mutex released, then records the result, removes the job and
 * notifies waiters. The queue, the job results and the ending flag share that one mutex and
 * condition variable.
 */
#include "core/tones.h"

#include <algorithm>
#include <cmath>
#include <exception>
#include <numbers>

#include "base/logging.h"
#include "base/wav.h"
#include "platform/sound_player.h"

namespace voxlark {

std::vector<std::int16_t> soft_tone_samples(double freq, double duration, double volume) {
  // The product is cut to a whole number of samples, so a zero, negative or very short duration
  // gives an empty tone.
  const auto n = static_cast<std::int64_t>(TONE_SAMPLE_RATE * duration);
  if (n <= 0) return {};
  std::vector<double> tone(static_cast<std::size_t>(n));
  for (std::int64_t i = 0; i < n; ++i) {
    const double t = static_cast<double>(i) * duration / static_cast<double>(n);
    tone[static_cast<std::size_t>(i)] = std::sin(2.0 * std::numbers::pi * freq * t);
  }
  // With 10 samples f is 3: the ramp 0, 0.5, 1 scales samples 0, 1, 2 and, mirrored, samples 9, 8,
  // 7. A single-point ramp is set to 0 because k / (f - 1) would divide by zero.
  const auto f = static_cast<std::int64_t>(static_cast<double>(n) * 0.3);
  for (std::int64_t k = 0; k < f; ++k) {
    // Point k of a ramp of f points from 0 to 1, both ends included.
    const double ramp = f == 1 ? 0.0 : static_cast<double>(k) / static_cast<double>(f - 1);
    tone[static_cast<std::size_t>(k)] *= ramp;
    tone[static_cast<std::size_t>(n - 1 - k)] *= ramp;
  }
  std::vector<std::int16_t> out(tone.size());
  for (std::size_t i = 0; i < tone.size(); ++i) {
    double v = std::trunc(tone[i] * volume * 32767);
    // A volume above 1 can leave the 16-bit range, and converting such a double to int16_t is
    // undefined, so the clamp has to come before the cast.
    v = std::clamp(v, -32768.0, 32767.0);
    out[i] = static_cast<std::int16_t>(v);
  }
  return out;
}

void _create_soft_tone(const std::filesystem::path& filename, double freq, double duration, double volume) {
  const std::vector<std::int16_t> samples = soft_tone_samples(freq, duration, volume);
  std::string pcm;
  pcm.reserve(samples.size() * 2);
  for (const std::int16_t s : samples) {
    // WAV stores samples low byte first: -2 becomes 0xFFFE and is written as FE, FF.
    const auto u = static_cast<std::uint16_t>(s);
    pcm.push_back(static_cast<char>(u & 0xFF));
    pcm.push_back(static_cast<char>(u >> 8));
  }
  wav::write_file(filename, pcm, TONE_SAMPLE_RATE, 1);
}

std::vector<std::filesystem::path> write_cue_files(std::string_view sound_type, const std::filesystem::path& folder) {
  std::vector<ToneSpec> tones;
  if (sound_type == "start") {
    tones = {START_TONE_1, START_TONE_2};
  } else if (sound_type == "stop") {
    tones = {STOP_TONE};
  }
  std::vector<std::filesystem::path> files;
  for (const ToneSpec& tone : tones) {
    files.push_back(folder / tone.filename);
    _create_soft_tone(files.back(), tone.freq, tone.duration, tone.volume);
  }
  return files;
}

bool play_cue(std::string_view sound_type, const std::filesystem::path& folder, platform::SoundPlayer& player,
              std::optional<double>* played_until) {
  // Cleared before anything can fail, so no early return leaves the caller an old time.
  if (played_until) played_until->reset();
  try {
    const auto files = write_cue_files(sound_type, folder);
    if (files.empty()) return true;
    const std::optional<double> end = player.play_files_sync(files);
    if (played_until) *played_until = end;
    return true;
  } catch (const std::exception& e) {
    get_logger("voxlark.audio")->debug("Could not play sound: {}", e.what());
    return false;
  }
}

}  // namespace voxlark

namespace voxlark {

struct CuePlayer::Job {
  std::string sound_type;
  std::filesystem::path folder;
  bool done = false;  // guarded by the player's mutex, like the results
  bool ok = false;
  std::optional<double> played_until;
};

CuePlayer::CuePlayer(std::shared_ptr<platform::SoundPlayer> player) : player_(std::move(player)) {}

CuePlayer::~CuePlayer() {
  {
    // Set under the mutex so the worker cannot miss it between testing its condition and going to
    // sleep. The join happens after the lock is released, because the worker needs the mutex to
    // finish.
    std::lock_guard lock(mutex_);
    ending_ = true;
  }
  changed_.notify_all();
  if (thread_.joinable()) thread_.join();
}

std::shared_ptr<CuePlayer::Job> CuePlayer::_enqueue(std::string_view sound_type, const std::filesystem::path& folder) {
  auto job = std::make_shared<Job>();
  job->sound_type = std::string(sound_type);
  job->folder = folder;
  {
    std::lock_guard lock(mutex_);
    queue_.push_back(job);
    // Checked under the mutex so that two first callers cannot both start a thread.
    if (!thread_.joinable()) thread_ = std::thread(&CuePlayer::_run, this);
  }
  changed_.notify_all();
  return job;
}

bool CuePlayer::play(std::string_view sound_type, const std::filesystem::path& folder,
                     std::optional<double>* played_until) {
  if (played_until) played_until->reset();
  const std::shared_ptr<Job> job = _enqueue(sound_type, folder);
  std::unique_lock lock(mutex_);
  // Each finished cue wakes all waiters, so the wait tests this caller's own job; the local
  // pointer keeps it alive after the worker drops it from the queue.
  changed_.wait(lock, [&] { return job->done; });
  if (played_until) *played_until = job->played_until;
  return job->ok;
}

void CuePlayer::play_async(std::string_view sound_type, const std::filesystem::path& folder) {
  _enqueue(sound_type, folder);
}

bool CuePlayer::busy() const {
  std::lock_guard lock(mutex_);
  return !queue_.empty();
}

void CuePlayer::wait_until_idle() const {
  std::unique_lock lock(mutex_);
  changed_.wait(lock, [&] { return queue_.empty(); });
}

void CuePlayer::_run() {
  std::unique_lock lock(mutex_);
  for (;;) {
    // Cues asked for before the end are still played: none is cut off.
    changed_.wait(lock, [&] { return !queue_.empty() || ending_; });
    if (queue_.empty()) return;
    const std::shared_ptr<Job> job = queue_.front();
    // Released while the cue sounds so that others can queue cues or ask busy(). The job stays at
    // the front until it is done, which is why an empty queue means idle.
    lock.unlock();
    std::optional<double> until;
    const bool ok = play_cue(job->sound_type, job->folder, *player_, &until);
    lock.lock();
    job->ok = ok;
    job->played_until = until;
    job->done = true;
    queue_.pop_front();
    changed_.notify_all();
  }
}

}  // namespace voxlark
