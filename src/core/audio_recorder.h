// Microphone capture for a dictation: 16-bit blocks from the default input device, a display
// level per block, a time limit, and the recording's duration, average level and WAV file.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

struct PaStreamCallbackTimeInfo;  // from <portaudio.h>

namespace voxlark {

// Root mean square and largest absolute sample of 16-bit little-endian blocks.
struct SampleStats {
  double rms = 0;
  int max_amp = 0;
  std::size_t count = 0;
};
// Throws std::invalid_argument for a block with an odd number of bytes.
SampleStats sample_stats(const std::vector<std::string>& blocks);

// Seconds of 16-bit audio in `blocks` (0 without blocks).
double duration_of(const std::vector<std::string>& blocks, int channels, int sample_rate);

// Linear level of a recording: rms / 15000 limited to 0…1, 0 without blocks; logs the
// analysis at debug level and a failure as an error (giving 0).
double average_level_of(const std::vector<std::string>& blocks);

class AudioRecorder {
 public:
  using LevelCallback = std::function<void(double)>;

  // Display levels: rms below the noise floor shows as 0, FULL_SCALE_RMS and above as 1.
  static constexpr double NOISE_FLOOR_RMS = 500.0;
  static constexpr double FULL_SCALE_RMS = 15000.0;
  static constexpr double DEFAULT_MAX_SECONDS = 300.0;
  static constexpr double JOIN_TIMEOUT_SECONDS = 2.0;

  // Stores the capture format; opens nothing.
  explicit AudioRecorder(int sample_rate = 16000, int channels = 1, int chunk = 1024);
  // Ends a running capture and waits for every capture thread of this recorder.
  ~AudioRecorder();
  AudioRecorder(const AudioRecorder&) = delete;
  AudioRecorder& operator=(const AudioRecorder&) = delete;

  // Brings the audio system up ahead of the first recording; false (logged) on failure.
  bool pre_initialize();
  // Opens a recording and starts the capture thread; returns before any audio is captured.
  // A non-zero max_seconds becomes the time limit for this and later recordings.
  bool start_recording(std::optional<double> max_seconds = std::nullopt,
                       const std::function<void()>& callback_fn = {}, LevelCallback level_callback = {});
  // Ends the open recording (waiting at most 2 s for the capture thread); false when none is open.
  bool stop_recording();

  // Seconds of audio held in `frames`.
  double get_duration() const;
  // Linear level of the whole recording: rms / 15000, limited to 0…1.
  double get_average_level() const;
  // Writes the recording as a 16-bit PCM WAV file; false (logged) with no audio or on failure.
  bool save_wav(const std::filesystem::path& file_path) const;

  // Display level of one block of signed 16-bit little-endian samples, 0…1.
  static double _calculate_audio_level(std::string_view data);
  // Converts float samples to signed 16-bit little-endian bytes (×32767, truncated toward
  // zero, limited to the 16-bit range).
  static std::string _convert_block(const float* samples, std::size_t count);

  // True while capture runs (set by a start, cleared by a stop, the time limit or a stream failure).
  bool is_recording() const { return is_recording_.load(); }
  // True from a successful start until the next stop_recording.
  bool is_open() const;
  // A copy of the recording's blocks, one per callback, in arrival order.
  std::vector<std::string> frames() const;
  // The number of blocks captured so far.
  std::size_t frame_count() const;
  // The recording's samples as one byte string.
  std::string joined_frames() const;

  int sample_rate() const { return sample_rate_; }
  int channels() const { return channels_; }
  int chunk() const { return chunk_; }
  double max_seconds() const;

 private:
  struct Capture;     // one recording's capture thread and its completion
  struct StreamContext;  // what PortAudio's callback needs, per stream

  void _record(std::shared_ptr<Capture> capture);
  static int _audio_callback(const void* input, void* output, unsigned long frame_count,
                             const PaStreamCallbackTimeInfo* time_info,
                             unsigned long status_flags, void* user_data);
  void _reap_finished_captures();

  const int sample_rate_;
  const int channels_;
  const int chunk_;

  std::atomic<bool> is_recording_{false};

  mutable std::mutex mutex_;               // guards everything below
  std::vector<std::string> frames_;
  std::uint64_t generation_ = 0;           // bumped by every start; blocks of older streams are dropped
  bool open_ = false;
  double max_seconds_ = DEFAULT_MAX_SECONDS;
  std::shared_ptr<Capture> recording_thread_;  // the current recording's capture
  std::vector<std::shared_ptr<Capture>> stragglers_;  // captures that outlived a stop's 2 s wait
};

}  // namespace voxlark
