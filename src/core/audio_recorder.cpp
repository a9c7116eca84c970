#include "core/audio_recorder.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <exception>
#include <limits>
#include <stdexcept>

#include <portaudio.h>

#include "base/logging.h"
#include "base/paths.h"
#include "base/wav.h"
#include "platform/audio_system.h"

namespace voxlark {
namespace {

using Clock = std::chrono::steady_clock;

// Never destroyed: a capture thread left to close a hung stream may still log while the
// process runs its static destructors at exit.
const std::shared_ptr<spdlog::logger>& logger() {
  static const auto* const log = new std::shared_ptr<spdlog::logger>(get_logger("voxlark.audio"));
  return *log;
}

// How long destroying a recorder waits for a capture thread still opening or closing its
// stream before leaving it to end on its own (a hung sound server never lets it go).
constexpr auto CAPTURE_END_WAIT = std::chrono::milliseconds(1500);

// A capture that cannot go on, with what kind of failure ended it.
class CaptureError : public std::runtime_error {
 public:
  CaptureError(CaptureFailure::Kind kind, const std::string& what) : std::runtime_error(what), kind_(kind) {}
  CaptureFailure::Kind kind() const { return kind_; }

 private:
  CaptureFailure::Kind kind_;
};

// PortAudio's errors that mean there is no usable input device at all (PortAudio reports a
// missing input as "Illegal combination of I/O devices" on some hosts).
CaptureFailure::Kind kind_of(PaError err) {
  switch (err) {
    case paInvalidDevice:
    case paBadIODeviceCombination:
    case paDeviceUnavailable:
    case paInvalidChannelCount:
      return CaptureFailure::Kind::NoMicrophone;
    default:
      return CaptureFailure::Kind::DeviceError;
  }
}

double seconds_since(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

std::string describe_status(unsigned long flags) {
  static constexpr std::pair<unsigned long, const char*> NAMES[] = {
      {paInputUnderflow, "input underflow"},   {paInputOverflow, "input overflow"},
      {paOutputUnderflow, "output underflow"}, {paOutputOverflow, "output overflow"},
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

struct AudioRecorder::State {
  State(int rate, int ch, int frames) : sample_rate(rate), channels(ch), chunk(frames) {}
  const int sample_rate;
  const int channels;
  const int chunk;
  std::atomic<bool> is_recording{false};
  mutable std::mutex mutex;  // guards everything below and every Capture's guarded fields
  std::vector<std::string> frames;
  std::optional<double> first_sample_time;
  std::optional<CaptureFailure> capture_failure;  // of the current generation's capture
  std::uint64_t generation = 0;  // bumped by every start; blocks of older streams are dropped
  bool open = false;
  double max_seconds = DEFAULT_MAX_SECONDS;
  std::shared_ptr<Capture> recording_thread;         // the current recording's capture
  std::vector<std::shared_ptr<Capture>> stragglers;  // captures still closing their streams
  std::condition_variable capture_ended;             // a capture thread set its `finished`,
                                                     // or a stop's last block came in

  bool is_current(const Capture& capture) const;
};

struct AudioRecorder::Capture {
  struct Held {
    double adc_time;
    std::string block;
  };
  std::uint64_t generation = 0;
  double max_seconds = DEFAULT_MAX_SECONDS;
  LevelCallback level_callback;
  std::thread thread;
  std::condition_variable wake;  // a stop, a destruction: waits on State::mutex
  // Guarded by State::mutex:
  bool finished = false;
  std::size_t blocks = 0;
  PaStream* stream = nullptr;  // while open
  bool held = false;           // audio kept back until the cue's end is known
  std::vector<Held> pending;
  double cut_time = -std::numeric_limits<double>::infinity();  // first audio-clock time kept
  double stop_time = std::numeric_limits<double>::infinity();  // first audio-clock time left out
  bool stop_reached = false;       // a block reaching stop_time has come in
  std::vector<double> frame_times;  // the audio-clock time of each kept block's first sample
  std::chrono::steady_clock::time_point counted_from;          // the time limit counts from here
};

struct AudioRecorder::StreamContext {
  std::shared_ptr<State> state;
  Capture* capture;
  PaStream* stream = nullptr;
};

bool AudioRecorder::State::is_current(const Capture& capture) const {
  return is_recording && generation == capture.generation;
}

namespace {

// A cue end this far from the input's own clock comes from another clock; then nothing is cut.
constexpr double CLOCK_MISMATCH_SECONDS = 2.0;

// The part of `block` (first sample captured at `adc_time`) at or after `cut`.
std::string_view kept_part(std::string_view block, double adc_time, double& cut, int rate, int channels) {
  if (!std::isfinite(cut)) return block;
  if (adc_time >= cut) {
    cut = -std::numeric_limits<double>::infinity();  // everything from here on is kept
    return block;
  }
  if (cut - adc_time > CLOCK_MISMATCH_SECONDS) {
    logger()->warn("Start cue and microphone report different clocks; nothing is cut");
    cut = -std::numeric_limits<double>::infinity();
    return block;
  }
  const std::size_t frame_bytes = 2 * static_cast<std::size_t>(channels);
  const std::size_t frames = block.size() / frame_bytes;
  const double skip = std::ceil((cut - adc_time) * rate - 1e-6);
  if (skip <= 0) return block;
  if (skip >= static_cast<double>(frames)) return {};
  return block.substr(static_cast<std::size_t>(skip) * frame_bytes);
}

// The part of `kept` (first sample captured at `start`) before `stop`; `reached` tells
// whether the block goes up to `stop` or beyond it.
std::string_view part_before(std::string_view kept, double start, double stop, int rate, int channels, bool& reached) {
  const std::size_t frame_bytes = 2 * static_cast<std::size_t>(channels);
  const std::size_t frames = kept.size() / frame_bytes;
  reached = start + static_cast<double>(frames) / rate >= stop - 1e-9;
  if (!reached) return kept;
  // Sample i was captured at start + i / rate; those before `stop` are kept.
  const double keep = std::ceil((stop - start) * rate - 1e-6);
  if (keep <= 0) return {};
  return kept.substr(0, std::min(frames, static_cast<std::size_t>(keep)) * frame_bytes);
}

// How long a stop waits, beyond one block's length, for the block holding its sample.
constexpr double STOP_TAIL_WAIT_SECONDS = 0.25;

}  // namespace

AudioRecorder::AudioRecorder(int sample_rate, int channels, int chunk)
    : sample_rate_(sample_rate),
      channels_(channels),
      chunk_(chunk),
      state_(std::make_shared<State>(sample_rate, channels, chunk)) {}

AudioRecorder::~AudioRecorder() {
  std::vector<std::shared_ptr<Capture>> captures;
  {
    std::lock_guard lock(state_->mutex);
    state_->is_recording = false;
    ++state_->generation;  // nothing still in flight may land in frames now
    state_->open = false;
    if (state_->recording_thread) captures.push_back(std::move(state_->recording_thread));
    for (auto& c : state_->stragglers) captures.push_back(std::move(c));
    state_->stragglers.clear();
    for (auto& c : captures) c->wake.notify_all();
  }
  // Opening or closing a stream takes a moment; a thread that ends within it is joined, so
  // that none outlives its recorder in the normal case.
  const auto deadline = Clock::now() + CAPTURE_END_WAIT;
  for (auto& c : captures) {
    bool finished = false;
    {
      std::unique_lock lock(state_->mutex);
      finished = c->thread.joinable() && state_->capture_ended.wait_until(lock, deadline, [&] { return c->finished; });
    }
    if (!c->thread.joinable()) continue;
    if (finished) {
      c->thread.join();
    } else {
      // The thread holds the shared state it needs; it ends when its stream lets it go,
      // and the process does not wait for it.
      logger()->warn("Capture thread is still closing its stream; it is left to finish on its own");
      c->thread.detach();
    }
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
                                    LevelCallback level_callback, bool hold_for_cue) {
  // The audio system's first start changes the process environment for a moment (see
  // ensure_audio_system): it happens here on the caller's thread, not on the capture thread
  // while other threads may read the environment. Its outcome is reported by the capture.
  (void)platform::ensure_audio_system();
  std::shared_ptr<Capture> capture;
  {
    std::lock_guard lock(state_->mutex);
    if (state_->is_recording) {
      logger()->warn("Recording already in progress");
      return false;
    }
    if (max_seconds && *max_seconds != 0) state_->max_seconds = *max_seconds;
    state_->frames.clear();
    state_->first_sample_time.reset();
    state_->capture_failure.reset();
    ++state_->generation;
    state_->open = true;
    state_->is_recording = true;
    capture = std::make_shared<Capture>();
    capture->generation = state_->generation;
    capture->max_seconds = state_->max_seconds;
    capture->level_callback = std::move(level_callback);
    capture->held = hold_for_cue;
    capture->counted_from = Clock::now();
    // A recording that ended by itself and was never stopped leaves its capture behind.
    if (state_->recording_thread) state_->stragglers.push_back(std::move(state_->recording_thread));
    state_->recording_thread = capture;
  }
  try {
    if (callback_fn) callback_fn();
    capture->thread = std::thread(&AudioRecorder::_record, state_, capture);
  } catch (const std::exception& e) {
    logger()->error("Failed to start recording: {}", e.what());
    std::lock_guard lock(state_->mutex);
    if (state_->generation == capture->generation) {
      state_->is_recording = false;
      state_->open = false;
      state_->recording_thread.reset();
    }
    return false;
  }
  _reap_finished_captures();
  // Held for a cue, the recording starts when the cue has ended (release_after_cue).
  if (!hold_for_cue) logger()->info("Recording started with minimal delay");
  return true;
}

void AudioRecorder::release_after_cue(std::optional<double> cue_end) {
  std::lock_guard lock(state_->mutex);
  const std::shared_ptr<Capture>& capture = state_->recording_thread;
  if (!capture || !capture->held) return;
  if (!state_->is_current(*capture)) {  // the capture already ended (no device, say)
    capture->held = false;
    logger()->info("Recording started with minimal delay");
    return;
  }
  const double stream_now = capture->stream ? Pa_GetStreamTime(capture->stream) : 0.0;
  double cut = -std::numeric_limits<double>::infinity();
  if (cue_end && (stream_now <= 0 || std::abs(stream_now - *cue_end) <= CLOCK_MISMATCH_SECONDS)) {
    cut = *cue_end;
  } else if (stream_now > 0) {
    cut = stream_now;  // the player could not tell: the cue has ended by now
  }
  capture->cut_time = cut;
  capture->held = false;
  capture->counted_from = Clock::now();  // the cue is not part of the recording's time
  capture->wake.notify_all();
  std::size_t dropped = 0;
  for (Capture::Held& h : capture->pending) {
    const std::string_view kept =
        kept_part(h.block, h.adc_time, capture->cut_time, state_->sample_rate, state_->channels);
    dropped += (h.block.size() - kept.size()) / 2;
    if (kept.empty()) continue;
    if (!state_->first_sample_time) {
      state_->first_sample_time =
          h.adc_time + static_cast<double>((h.block.size() - kept.size()) / 2 / state_->channels) / state_->sample_rate;
      logger()->info("First sample captured at audio time {:.4f}", *state_->first_sample_time);
    }
    state_->frames.emplace_back(kept);
    capture->frame_times.push_back(h.adc_time + static_cast<double>((h.block.size() - kept.size()) / 2 /
                                                                    state_->channels) /
                                                    state_->sample_rate);
    ++capture->blocks;
  }
  capture->pending.clear();
  logger()->debug("Capture kept from audio time {:.4f} on ({} samples of the cue left out)", cut, dropped);
  logger()->info("Recording started with minimal delay");
}

std::optional<double> AudioRecorder::mark_end() {
  std::lock_guard lock(state_->mutex);
  const std::shared_ptr<Capture>& capture = state_->recording_thread;
  if (!capture || !capture->stream || capture->held || !state_->is_current(*capture)) return std::nullopt;
  const double now = Pa_GetStreamTime(capture->stream);
  if (now <= 0) return std::nullopt;
  capture->stop_time = std::min(capture->stop_time, now);
  // Blocks that came in since this moment's sample was captured lose what lies beyond it.
  std::size_t dropped = 0;
  while (!state_->frames.empty() && !capture->frame_times.empty()) {
    std::string& last = state_->frames.back();
    bool reached = false;
    const std::string_view kept =
        part_before(last, capture->frame_times.back(), capture->stop_time, state_->sample_rate, state_->channels, reached);
    dropped += (last.size() - kept.size()) / 2;
    if (!kept.empty()) {
      last.resize(kept.size());
      break;
    }
    state_->frames.pop_back();
    capture->frame_times.pop_back();
  }
  if (dropped > 0) logger()->debug("{} samples captured after the end was asked for left out", dropped);
  return now;
}

bool AudioRecorder::stop_recording() {
  {
    std::unique_lock lock(state_->mutex);
    if (!state_->open) {
      logger()->warn("No recording in progress");
      return false;
    }
    const std::shared_ptr<Capture> current = state_->recording_thread;
    if (current && std::isfinite(current->stop_time) && state_->is_current(*current)) {
      // The samples up to the marked end are captured by now but come in with the next
      // block: the capture goes on until that block is in (the callback keeps nothing after
      // the marked sample).
      const auto waited_from = Clock::now();
      const auto most = std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(
          static_cast<double>(state_->chunk) / state_->sample_rate + STOP_TAIL_WAIT_SECONDS));
      state_->capture_ended.wait_for(lock, most,
                                     [&] { return current->stop_reached || !state_->is_current(*current); });
      logger()->debug("Capture kept until audio time {:.4f} ({} after {:.1f} ms)", current->stop_time,
                      current->stop_reached ? "its last block came in" : "no further block came in",
                      seconds_since(waited_from) * 1000);
    }
    // From here the callback adds nothing: the recording is complete as it stands, and the
    // capture thread closes the stream behind it.
    state_->is_recording = false;
    state_->open = false;
    if (std::shared_ptr<Capture> capture = std::move(state_->recording_thread)) {
      capture->pending.clear();
      capture->wake.notify_all();
      state_->stragglers.push_back(std::move(capture));
    }
  }
  logger()->info("Recording stopped");
  return true;
}

void AudioRecorder::_reap_finished_captures() {
  std::vector<std::shared_ptr<Capture>> done;
  {
    std::lock_guard lock(state_->mutex);
    auto& list = state_->stragglers;
    auto it = std::partition(list.begin(), list.end(), [](const auto& c) { return !c->finished; });
    done.assign(std::make_move_iterator(it), std::make_move_iterator(list.end()));
    list.erase(it, list.end());
  }
  for (auto& c : done) {
    if (c->thread.joinable()) c->thread.join();
  }
}

void AudioRecorder::_record(std::shared_ptr<State> state, std::shared_ptr<Capture> capture) {
  const auto start = Clock::now();
  StreamContext context{state, capture.get()};
  PaStream* stream = nullptr;
  const auto close_stream = [&] {
    if (!stream) return;
    {
      std::lock_guard lock(state->mutex);
      capture->stream = nullptr;
    }
    // WORKAROUND: Pa_StopStream can wait for ever when the input delivers nothing (a dead or
    // stalled sound server). Aborting returns at once; it only drops pending input, which
    // the callback would discard anyway because the capture flag is clear by now.
    Pa_AbortStream(stream);
    Pa_CloseStream(stream);
    stream = nullptr;
  };

  try {
    if (const std::string err = platform::ensure_audio_system(); !err.empty()) {
      throw CaptureError(CaptureFailure::Kind::DeviceError, err);
    }
    const PaDeviceIndex device = Pa_GetDefaultInputDevice();
    if (device == paNoDevice) {
      throw CaptureError(CaptureFailure::Kind::NoMicrophone, "No default input device available");
    }
    const PaDeviceInfo* info = Pa_GetDeviceInfo(device);
    if (!info || info->maxInputChannels < 1) {
      throw CaptureError(CaptureFailure::Kind::NoMicrophone, "No input device available");
    }
    PaStreamParameters input{};
    input.device = device;
    input.channelCount = state->channels;
    input.sampleFormat = paFloat32;
    input.suggestedLatency = info->defaultLowInputLatency;
    PaError err = Pa_OpenStream(&stream, &input, nullptr, state->sample_rate, static_cast<unsigned long>(state->chunk),
                                paNoFlag, &AudioRecorder::_audio_callback, &context);
    if (err != paNoError) {
      stream = nullptr;
      throw CaptureError(kind_of(err), platform::audio_error_text(err));
    }
    context.stream = stream;
    {
      std::lock_guard lock(state->mutex);
      capture->stream = stream;
    }
    err = Pa_StartStream(stream);
    if (err != paNoError) throw CaptureError(kind_of(err), platform::audio_error_text(err));

    const auto max_duration =
        std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(capture->max_seconds));
    auto next_log = start + std::chrono::seconds(1);
    std::unique_lock lock(state->mutex);
    while (state->is_current(*capture)) {
      const auto now = Clock::now();
      const auto limit = capture->counted_from + max_duration;
      if (now > limit) {
        logger()->info("Maximum recording time reached ({} seconds)", capture->max_seconds);
        break;
      }
      // A stream whose device went away stops calling back and goes inactive; nothing else
      // reports it, so it is watched here between waits (a stop wakes the wait at once).
      if (Pa_IsStreamActive(stream) != 1) {
        throw CaptureError(CaptureFailure::Kind::DeviceError, "audio stream stopped unexpectedly (input device lost)");
      }
      if (now >= next_log) {
        logger()->debug("Recording... {:.1f}s elapsed", seconds_since(start));
        next_log += std::chrono::seconds(1);
      }
      const auto watch =
          now + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(STREAM_WATCH_SECONDS));
      const auto counted_from = capture->counted_from;
      capture->wake.wait_until(lock, std::min(watch, limit + std::chrono::microseconds(1)),
                               [&] { return !state->is_current(*capture) || capture->counted_from != counted_from; });
    }
    lock.unlock();
    close_stream();
  } catch (const std::exception& e) {
    close_stream();
    logger()->error("Error in recording thread: {}", e.what());
    const auto* typed = dynamic_cast<const CaptureError*>(&e);
    std::lock_guard lock(state->mutex);
    if (state->generation == capture->generation) {
      state->capture_failure =
          CaptureFailure{typed ? typed->kind() : CaptureFailure::Kind::DeviceError, std::string(e.what())};
    }
  }

  std::size_t blocks = 0;
  {
    std::lock_guard lock(state->mutex);
    // A capture that outlived its recording leaves the flag of the current one alone.
    if (state->generation == capture->generation) state->is_recording = false;
    capture->pending.clear();
    blocks = capture->blocks;
    capture->finished = true;
    state->capture_ended.notify_all();
  }
  logger()->debug("Recording thread finished: {} blocks in {:.2f}s", blocks, seconds_since(start));
}

int AudioRecorder::_audio_callback(const void* input, void* /*output*/, unsigned long frame_count,
                                   const PaStreamCallbackTimeInfo* time_info, unsigned long status_flags,
                                   void* user_data) {
  auto* context = static_cast<StreamContext*>(user_data);
  State& state = *context->state;
  Capture& capture = *context->capture;
  try {
    if (status_flags != 0) logger()->warn("Audio status: {}", describe_status(status_flags));
    if (!state.is_recording || input == nullptr) return paContinue;
    std::string block =
        _convert_block(static_cast<const float*>(input), frame_count * static_cast<unsigned long>(state.channels));
    double adc_time = time_info ? time_info->inputBufferAdcTime : 0.0;
    if (adc_time <= 0 && context->stream) {
      // WORKAROUND: a host API without input timestamps: the block ended about now.
      adc_time = Pa_GetStreamTime(context->stream) - static_cast<double>(frame_count) / state.sample_rate;
    }
    const bool want_level = static_cast<bool>(capture.level_callback);
    std::lock_guard lock(state.mutex);
    // A stream of an earlier recording (or one already stopped) never adds to this one.
    if (!state.is_current(capture)) return paContinue;
    if (capture.held) {
      capture.pending.push_back({adc_time, std::move(block)});
      return paContinue;
    }
    std::string_view kept = kept_part(block, adc_time, capture.cut_time, state.sample_rate, state.channels);
    const double kept_from =
        adc_time + static_cast<double>((block.size() - kept.size()) / 2 / state.channels) / state.sample_rate;
    if (std::isfinite(capture.stop_time)) {
      // A stop waits for this block: what was captured from its sample on is left out.
      if (capture.stop_reached) return paContinue;
      kept = part_before(kept, kept_from, capture.stop_time, state.sample_rate, state.channels, capture.stop_reached);
      if (capture.stop_reached) state.capture_ended.notify_all();
    }
    if (kept.empty()) return paContinue;
    if (!state.first_sample_time) {
      state.first_sample_time = kept_from;
      // Once per recording; the time tells how much of what was said after the cue is kept.
      logger()->info("First sample captured at audio time {:.4f}", *state.first_sample_time);
    }
    const double level = want_level ? _calculate_audio_level(kept) : 0.0;
    if (kept.size() == block.size()) {
      state.frames.push_back(std::move(block));
    } else {
      state.frames.emplace_back(kept);
    }
    capture.frame_times.push_back(kept_from);
    ++capture.blocks;
    // Under the lock, so that no level is delivered once stop_recording has returned.
    if (want_level) capture.level_callback(level);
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

bool AudioRecorder::is_recording() const { return state_->is_recording.load(); }

bool AudioRecorder::is_open() const {
  std::lock_guard lock(state_->mutex);
  return state_->open;
}

std::vector<std::string> AudioRecorder::frames() const {
  std::lock_guard lock(state_->mutex);
  return state_->frames;
}

std::size_t AudioRecorder::frame_count() const {
  std::lock_guard lock(state_->mutex);
  return state_->frames.size();
}

std::string AudioRecorder::joined_frames() const {
  std::lock_guard lock(state_->mutex);
  std::size_t total = 0;
  for (const auto& f : state_->frames) total += f.size();
  std::string out;
  out.reserve(total);
  for (const auto& f : state_->frames) out += f;
  return out;
}

std::optional<double> AudioRecorder::first_sample_time() const {
  std::lock_guard lock(state_->mutex);
  return state_->first_sample_time;
}

std::optional<CaptureFailure> AudioRecorder::capture_failure() const {
  std::lock_guard lock(state_->mutex);
  return state_->capture_failure;
}

double AudioRecorder::max_seconds() const {
  std::lock_guard lock(state_->mutex);
  return state_->max_seconds;
}

double AudioRecorder::get_duration() const {
  std::lock_guard lock(state_->mutex);
  return duration_of(state_->frames, channels_, sample_rate_);
}

double AudioRecorder::get_average_level() const {
  std::lock_guard lock(state_->mutex);
  return average_level_of(state_->frames);
}

void AudioRecorder::release_frames() {
  std::vector<std::string> gone;
  {
    std::lock_guard lock(state_->mutex);
    if (state_->open) return;
    gone.swap(state_->frames);
  }
  // `gone` frees the blocks here, outside the lock.
}

bool AudioRecorder::save_wav(const std::filesystem::path& file_path) const {
  // The blocks go to the file from where they are, with no joined copy (a long recording is
  // tens of megabytes). The lock stays held while they are written: a stopped recording gets
  // no more blocks, and a running one only waits for the write with its next block.
  std::lock_guard lock(state_->mutex);
  std::vector<std::string_view> blocks;
  blocks.reserve(state_->frames.size());
  for (const auto& f : state_->frames) {
    if (!f.empty()) blocks.emplace_back(f);
  }
  if (blocks.empty()) {
    logger()->error("No audio data to save");
    return false;
  }
  try {
    wav::write_file(file_path, blocks, sample_rate_, channels_);
    logger()->info("Audio saved to {}", path_to_utf8(file_path));
    return true;
  } catch (const std::exception& e) {
    logger()->error("Error saving audio file: {}", e.what());
    return false;
  }
}

}  // namespace voxlark
