#include "core/audio_recorder.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <exception>
#include <stdexcept>

#include <portaudio.h>

#include "core/wav.h"
#include "platform/audio_system.h"
#include "utils/helpers.h"

namespace voxlark {
namespace {

using Clock = std::chrono::steady_clock;

const std::shared_ptr<spdlog::logger>& logger() {
  static const auto log = get_logger("voxlark.audio");
  return log;
}

double seconds_since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

std::string describe_status(unsigned long flags) {
  static constexpr std::pair<unsigned long, const char*> NAMES[] = {
      {paInputUnderflow, "input underflow"},
      {paInputOverflow, "input overflow"},
      {paOutputUnderflow, "output underflow"},
      {paOutputOverflow, "output overflow"},
      {paPrimingOutput, "priming output"},
  };
  std::string text;
  for (const auto& [flag, name] : NAMES) {
    if (flags & flag) text += (text.empty() ? "" : ", ") + std::string(name);
  }
  return text.empty() ? "flags " + std::to_string(flags) : text;
}

// Accumulates squared samples over any number of byte blocks.
class StatsAccumulator {
 public:
  void add(std::string_view bytes) {
    if (bytes.size() % 2 != 0) throw std::invalid_argument("buffer size must be a multiple of 2 bytes");
    for (std::size_t i = 0; i + 1 < bytes.size(); i += 2) {
      const auto s = static_cast<std::int16_t>(static_cast<std::uint16_t>(
          static_cast<unsigned char>(bytes[i]) | (static_cast<unsigned char>(bytes[i + 1]) << 8)));
      const double v = s;
      sum_squares_ += v * v;
      max_amp_ = std::max(max_amp_, std::abs(static_cast<int>(s)));
      ++count_;
    }
  }
  SampleStats result() const {
    SampleStats st;
    st.count = count_;
    st.max_amp = max_amp_;
    st.rms = count_ ? std::sqrt(sum_squares_ / static_cast<double>(count_)) : 0.0;
    return st;
  }

 private:
  double sum_squares_ = 0;
  int max_amp_ = 0;
  std::size_t count_ = 0;
};

}  // namespace

SampleStats sample_stats(const std::vector<std::string>& blocks) {
  StatsAccumulator acc;
  for (const auto& b : blocks) acc.add(b);
  return acc.result();
}

double duration_of(const std::vector<std::string>& blocks, int channels, int sample_rate) {
  if (blocks.empty()) return 0.0;
  std::size_t total = 0;
  for (const auto& f : blocks) total += f.size();
  return static_cast<double>(total) / 2.0 / channels / sample_rate;
}

double average_level_of(const std::vector<std::string>& blocks) {
  try {
    if (blocks.empty()) return 0.0;
    const SampleStats st = sample_stats(blocks);
    logger()->debug("Audio analysis: RMS={:.1f}, max_amplitude={}", st.rms, st.max_amp);
    return std::clamp(st.rms / AudioRecorder::FULL_SCALE_RMS, 0.0, 1.0);
  } catch (const std::exception& e) {
    logger()->error("Error calculating average level: {}", e.what());
    return 0.0;
  }
}

struct AudioRecorder::Capture {
  std::uint64_t generation = 0;
  double max_seconds = DEFAULT_MAX_SECONDS;
  LevelCallback level_callback;
  std::thread thread;
  std::mutex done_mutex;
  std::condition_variable done_cv;
  bool finished = false;
  std::size_t blocks = 0;  // blocks this capture added (guarded by the recorder's mutex)

  bool wait_finished(double seconds) {
    std::unique_lock lock(done_mutex);
    return done_cv.wait_for(lock, std::chrono::duration<double>(seconds), [this] { return finished; });
  }
  bool is_finished() {
    std::lock_guard lock(done_mutex);
    return finished;
  }
};

struct AudioRecorder::StreamContext {
  AudioRecorder* recorder;
  Capture* capture;
};

AudioRecorder::AudioRecorder(int sample_rate, int channels, int chunk)
    : sample_rate_(sample_rate), channels_(channels), chunk_(chunk) {}

AudioRecorder::~AudioRecorder() {
  std::vector<std::shared_ptr<Capture>> captures;
  {
    std::lock_guard lock(mutex_);
    is_recording_ = false;
    ++generation_;  // nothing still in flight may land in frames_ now
    open_ = false;
    if (recording_thread_) captures.push_back(std::move(recording_thread_));
    for (auto& c : stragglers_) captures.push_back(std::move(c));
    stragglers_.clear();
  }
  for (auto& c : captures) {
    if (c->thread.joinable()) c->thread.join();
  }
}

bool AudioRecorder::pre_initialize() {
  try {
    if (const std::string err = platform::ensure_audio_system(); !err.empty()) throw std::runtime_error(err);
    const PaDeviceIndex count = Pa_GetDeviceCount();
    if (count < 0) throw std::runtime_error(platform::audio_error_text(count));
    for (PaDeviceIndex i = 0; i < count; ++i) (void)Pa_GetDeviceInfo(i);
    logger()->debug("Audio system pre-initialized. Found {} devices", count);
    const PaDeviceIndex input = Pa_GetDefaultInputDevice();
    const PaDeviceInfo* info = input == paNoDevice ? nullptr : Pa_GetDeviceInfo(input);
    logger()->debug("Default input device: {}", info && info->name ? info->name : "none");
    return true;
  } catch (const std::exception& e) {
    logger()->error("Failed to pre-initialize audio: {}", e.what());
    return false;
  }
}

bool AudioRecorder::start_recording(std::optional<double> max_seconds, const std::function<void()>& callback_fn,
                                    LevelCallback level_callback) {
  std::shared_ptr<Capture> capture;
  {
    std::lock_guard lock(mutex_);
    if (is_recording_) {
      logger()->warn("Recording already in progress");
      return false;
    }
    if (max_seconds && *max_seconds != 0) max_seconds_ = *max_seconds;
    frames_.clear();
    ++generation_;
    open_ = true;
    is_recording_ = true;
    capture = std::make_shared<Capture>();
    capture->generation = generation_;
    capture->max_seconds = max_seconds_;
    capture->level_callback = std::move(level_callback);
  }
  try {
    if (callback_fn) callback_fn();
    capture->thread = std::thread(&AudioRecorder::_record, this, capture);
  } catch (const std::exception& e) {
    logger()->error("Failed to start recording: {}", e.what());
    std::lock_guard lock(mutex_);
    if (generation_ == capture->generation) {
      is_recording_ = false;
      open_ = false;
    }
    return false;
  }
  std::shared_ptr<Capture> previous;
  {
    std::lock_guard lock(mutex_);
    previous = std::exchange(recording_thread_, capture);
    // A recording that ended by itself and was never stopped leaves its capture here.
    if (previous) stragglers_.push_back(std::move(previous));
  }
  _reap_finished_captures();
  logger()->info("Recording started with minimal delay");
  return true;
}

bool AudioRecorder::stop_recording() {
  std::shared_ptr<Capture> capture;
  {
    std::lock_guard lock(mutex_);
    if (!open_) {
      logger()->warn("No recording in progress");
      return false;
    }
    is_recording_ = false;
    capture = recording_thread_;
  }
  bool finished = true;
  if (capture) {
    finished = capture->wait_finished(JOIN_TIMEOUT_SECONDS);
    if (finished && capture->thread.joinable()) capture->thread.join();
  }
  {
    std::lock_guard lock(mutex_);
    if (capture && !finished) {
      logger()->warn("Capture thread did not end within {} s; it is left to finish on its own",
                     JOIN_TIMEOUT_SECONDS);
      stragglers_.push_back(capture);
    }
    if (recording_thread_ == capture) recording_thread_.reset();
    open_ = false;
  }
  logger()->info("Recording stopped");
  return true;
}

void AudioRecorder::_reap_finished_captures() {
  std::vector<std::shared_ptr<Capture>> done;
  {
    std::lock_guard lock(mutex_);
    auto it = std::partition(stragglers_.begin(), stragglers_.end(), [](const auto& c) { return !c->is_finished(); });
    done.assign(std::make_move_iterator(it), std::make_move_iterator(stragglers_.end()));
    stragglers_.erase(it, stragglers_.end());
  }
  for (auto& c : done) {
    if (c->thread.joinable()) c->thread.join();
  }
}

void AudioRecorder::_record(std::shared_ptr<Capture> capture) {
  const auto start = Clock::now();
  StreamContext context{this, capture.get()};
  PaStream* stream = nullptr;
  const auto close_stream = [&stream] {
    if (!stream) return;
    // WORKAROUND: Pa_StopStream can wait for ever when the input delivers nothing (a dead or
    // stalled sound server). Aborting returns at once; it only drops pending input, which
    // the callback would discard anyway because the capture flag is clear by now.
    Pa_AbortStream(stream);
    Pa_CloseStream(stream);
    stream = nullptr;
  };
  const auto is_current = [this, &capture] {
    std::lock_guard lock(mutex_);
    return is_recording_ && generation_ == capture->generation;
  };

  try {
    if (const std::string err = platform::ensure_audio_system(); !err.empty()) throw std::runtime_error(err);
    const PaDeviceIndex device = Pa_GetDefaultInputDevice();
    if (device == paNoDevice) throw std::runtime_error("No default input device available");
    const PaDeviceInfo* info = Pa_GetDeviceInfo(device);
    if (!info || info->maxInputChannels < 1) throw std::runtime_error("No input device available");
    PaStreamParameters input{};
    input.device = device;
    input.channelCount = channels_;
    input.sampleFormat = paFloat32;
    input.suggestedLatency = info->defaultLowInputLatency;
    PaError err = Pa_OpenStream(&stream, &input, nullptr, sample_rate_, static_cast<unsigned long>(chunk_), paNoFlag,
                                &AudioRecorder::_audio_callback, &context);
    if (err != paNoError) {
      stream = nullptr;
      throw std::runtime_error(platform::audio_error_text(err));
    }
    err = Pa_StartStream(stream);
    if (err != paNoError) throw std::runtime_error(platform::audio_error_text(err));

    long turns = 0;
    while (is_current()) {
      const double elapsed = seconds_since(start);
      if (elapsed > capture->max_seconds) {
        logger()->info("Maximum recording time reached ({} seconds)", capture->max_seconds);
        break;
      }
      // A stream whose device went away stops calling back and goes inactive; nothing else
      // reports it, so it is watched here.
      if (Pa_IsStreamActive(stream) != 1) throw std::runtime_error("audio stream stopped unexpectedly (input device lost)");
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
      if (++turns % 100 == 0) logger()->debug("Recording... {:.1f}s elapsed", seconds_since(start));
    }
    close_stream();
  } catch (const std::exception& e) {
    close_stream();
    logger()->error("Error in recording thread: {}", e.what());
  }

  std::size_t blocks = 0;
  {
    std::lock_guard lock(mutex_);
    // A capture that outlived its recording leaves the flag of the current one alone.
    if (generation_ == capture->generation) is_recording_ = false;
    blocks = capture->blocks;
  }
  logger()->debug("Recording thread finished: {} blocks in {:.2f}s", blocks, seconds_since(start));
  {
    std::lock_guard lock(capture->done_mutex);
    capture->finished = true;
  }
  capture->done_cv.notify_all();
}

int AudioRecorder::_audio_callback(const void* input, void* /*output*/, unsigned long frame_count,
                                   const PaStreamCallbackTimeInfo* /*time_info*/, unsigned long status_flags, void* user_data) {
  auto* context = static_cast<StreamContext*>(user_data);
  AudioRecorder* self = context->recorder;
  try {
    if (status_flags != 0) logger()->warn("Audio status: {}", describe_status(status_flags));
    if (!self->is_recording_ || input == nullptr) return paContinue;
    std::string block =
        _convert_block(static_cast<const float*>(input), frame_count * static_cast<unsigned long>(self->channels_));
    const bool want_level = static_cast<bool>(context->capture->level_callback);
    const double level = want_level ? _calculate_audio_level(block) : 0.0;
    {
      std::lock_guard lock(self->mutex_);
      // A stream of an earlier recording (or one already stopped) never adds to this one.
      if (!self->is_recording_ || self->generation_ != context->capture->generation) return paContinue;
      self->frames_.push_back(std::move(block));
      ++context->capture->blocks;
    }
    if (want_level) context->capture->level_callback(level);
  } catch (const std::exception& e) {
    logger()->error("Error in audio callback: {}", e.what());
  } catch (...) {
    logger()->error("Error in audio callback: unknown exception");
  }
  return paContinue;
}

std::string AudioRecorder::_convert_block(const float* samples, std::size_t count) {
  std::string out(count * 2, '\0');
  for (std::size_t i = 0; i < count; ++i) {
    double v = static_cast<double>(samples[i]) * 32767.0;
    if (std::isnan(v)) v = 0;
    v = std::clamp(std::trunc(v), -32768.0, 32767.0);
    const auto u = static_cast<std::uint16_t>(static_cast<std::int16_t>(v));
    out[2 * i] = static_cast<char>(u & 0xFF);
    out[2 * i + 1] = static_cast<char>(u >> 8);
  }
  return out;
}

double AudioRecorder::_calculate_audio_level(std::string_view data) {
  try {
    StatsAccumulator acc;
    acc.add(data);
    const double rms = acc.result().rms;
    if (rms < NOISE_FLOOR_RMS) return 0.0;
    const double n = std::clamp((rms - NOISE_FLOOR_RMS) / (FULL_SCALE_RMS - NOISE_FLOOR_RMS), 0.0, 1.0);
    return std::log10(9.0 * n + 1.0);
  } catch (const std::exception& e) {
    logger()->error("Error calculating audio level: {}", e.what());
    return 0.0;
  }
}

bool AudioRecorder::is_open() const {
  std::lock_guard lock(mutex_);
  return open_;
}

std::vector<std::string> AudioRecorder::frames() const {
  std::lock_guard lock(mutex_);
  return frames_;
}

std::size_t AudioRecorder::frame_count() const {
  std::lock_guard lock(mutex_);
  return frames_.size();
}

std::string AudioRecorder::joined_frames() const {
  std::lock_guard lock(mutex_);
  std::size_t total = 0;
  for (const auto& f : frames_) total += f.size();
  std::string out;
  out.reserve(total);
  for (const auto& f : frames_) out += f;
  return out;
}

double AudioRecorder::max_seconds() const {
  std::lock_guard lock(mutex_);
  return max_seconds_;
}

double AudioRecorder::get_duration() const {
  std::lock_guard lock(mutex_);
  return duration_of(frames_, channels_, sample_rate_);
}

double AudioRecorder::get_average_level() const {
  std::lock_guard lock(mutex_);
  return average_level_of(frames_);
}

bool AudioRecorder::save_wav(const std::filesystem::path& file_path) const {
  const std::string pcm = joined_frames();
  if (pcm.empty()) {
    logger()->error("No audio data to save");
    return false;
  }
  try {
    wav::write_file(file_path, pcm, sample_rate_, channels_);
    logger()->info("Audio saved to {}", path_to_utf8(file_path));
    return true;
  } catch (const std::exception& e) {
    logger()->error("Error saving audio file: {}", e.what());
    return false;
  }
}

}  // namespace voxlark
