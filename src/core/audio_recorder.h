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

// Why a capture ended by itself on an error of the microphone or the audio system.
struct CaptureFailure {
  enum class Kind {
    NoMicrophone,  // no input device, or none that can be opened for recording
    DeviceError,   // the audio system failed, the stream could not start, or the device went away
  };
  Kind kind = Kind::DeviceError;
  std::string detail;  // the audio system's own description
};

class AudioRecorder {
 public:
  using LevelCallback = std::function<void(double)>;

  // Display levels: rms below the noise floor shows as 0, FULL_SCALE_RMS and above as 1.
  static constexpr double NOISE_FLOOR_RMS = 500.0;
  static constexpr double FULL_SCALE_RMS = 15000.0;
  static constexpr double DEFAULT_MAX_SECONDS = 300.0;
  // How often a running capture checks that its stream is still alive (a stop or the time
  // limit wake it at once).
  static constexpr double STREAM_WATCH_SECONDS = 0.1;

  // Stores the capture format; opens nothing.
  explicit AudioRecorder(int sample_rate = 16000, int channels = 1, int chunk = 1024);
  // Ends a running capture without waiting for it: a capture thread still busy with its
  // stream (a hung sound server) is left to finish on its own and touches nothing of this
  // recorder.
  ~AudioRecorder();
  AudioRecorder(const AudioRecorder&) = delete;
  AudioRecorder& operator=(const AudioRecorder&) = delete;

  // Brings the audio system up ahead of the first recording; false (logged) on failure.
  bool pre_initialize();
  // Opens a recording and starts the capture thread; returns before any audio is captured.
  // A non-zero max_seconds becomes the time limit for this and later recordings. With
  // `hold_for_cue` the input stream opens at once but its audio is kept back until
  // release_after_cue says where the start cue ended.
  bool start_recording(std::optional<double> max_seconds = std::nullopt, const std::function<void()>& callback_fn = {},
                       LevelCallback level_callback = {}, bool hold_for_cue = false);
  // The start cue's last sample reached the device at `cue_end` (audio clock): the recording
  // keeps exactly the samples captured at or after it. Without a time the cut is now.
  void release_after_cue(std::optional<double> cue_end);
  // The recording ends at this moment's sample: nothing the microphone takes in from now on
  // is kept (a stop cue started after this call is not recorded), while the samples from
  // before it that are still on their way from the device are. Gives the moment on the audio
  // clock; nothing (and no change) while no input stream runs or the audio is held for a cue.
  std::optional<double> mark_end();
  // Ends the open recording (the stream is closed behind it); false when none is open. After
  // mark_end it first waits for the block that holds the marked sample (about a block's
  // length at most), so the recording ends exactly there; otherwise it ends at once with
  // the blocks captured so far.
  bool stop_recording();

  // Seconds of audio held in `frames`.
  double get_duration() const;
  // Linear level of the whole recording: rms / 15000, limited to 0…1.
  double get_average_level() const;
  // Writes the recording as a 16-bit PCM WAV file; false (logged) with no audio or on failure.
  bool save_wav(const std::filesystem::path& file_path) const;
  // Gives back the memory of the recording's blocks once nothing needs them (the WAV file is
  // written); the duration and level are 0 afterwards. Does nothing while a recording is open.
  void release_frames();

  // Display level of one block of signed 16-bit little-endian samples, 0…1.
  static double _calculate_audio_level(std::string_view data);
  // Converts float samples to signed 16-bit little-endian bytes (×32767, truncated toward
  // zero, limited to the 16-bit range).
  static std::string _convert_block(const float* samples, std::size_t count);

  // True while capture runs (set by a start, cleared by a stop, the time limit or a stream failure).
  bool is_recording() const;
  // True from a successful start until the next stop_recording.
  bool is_open() const;
  // A copy of the recording's blocks, one per callback, in arrival order (the first one of a
  // recording held for a cue starts at the cut, the last one after mark_end ends at the mark).
  std::vector<std::string> frames() const;
  // The number of blocks captured so far.
  std::size_t frame_count() const;
  // The recording's samples as one byte string.
  std::string joined_frames() const;
  // Audio-clock time of the recording's first sample (nothing before the first block).
  std::optional<double> first_sample_time() const;
  // The failure that ended the latest recording's capture, if one did; a start clears it.
  std::optional<CaptureFailure> capture_failure() const;

  int sample_rate() const { return sample_rate_; }
  int channels() const { return channels_; }
  int chunk() const { return chunk_; }
  double max_seconds() const;

 private:
  struct State;          // what the capture threads share with the recorder; outlives it
  struct Capture;        // one recording's capture thread and its completion
  struct StreamContext;  // what PortAudio's callback needs, per stream

  static void _record(std::shared_ptr<State> state, std::shared_ptr<Capture> capture);
  static int _audio_callback(const void* input, void* output, unsigned long frame_count,
                             const PaStreamCallbackTimeInfo* time_info, unsigned long status_flags, void* user_data);
  void _reap_finished_captures();

  const int sample_rate_;
  const int channels_;
  const int chunk_;
  const std::shared_ptr<State> state_;
};

}  // namespace voxlark
