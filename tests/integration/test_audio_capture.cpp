// The recorder and the cue player against a real PortAudio stream on a virtual microphone.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <thread>
#include <vector>

#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <portaudio.h>

#include "base/logging.h"
#include "base/wav.h"
#include "core/audio_recorder.h"
#include "core/tones.h"
#include "platform/audio_system.h"
#include "platform/sound_player.h"
#include "pulse_server.h"
#include "support/log_capture.h"
#include "support/test_paths.h"

namespace voxlark {
namespace {

using namespace std::chrono_literals;
using test::LogCapture;
using test::PulseServer;
using test::TempDir;

// Polls `pred` every 10 ms; gives up after a generous time-out (a hang guard, not a measurement).
template <typename Pred>
bool wait_until(Pred pred, std::chrono::milliseconds timeout = 20s) {
  const auto end = std::chrono::steady_clock::now() + timeout;
  while (!pred()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(10ms);
  }
  return true;
}

std::vector<std::int16_t> samples_of(std::string_view pcm) {
  std::vector<std::int16_t> out(pcm.size() / 2);
  std::memcpy(out.data(), pcm.data(), out.size() * 2);
  return out;
}

double sum_of_squares(const std::vector<std::int16_t>& s) {
  double sum = 0;
  for (const auto v : s) sum += static_cast<double>(v) * v;
  return sum;
}

std::size_t thread_count() {
  return static_cast<std::size_t>(std::distance(std::filesystem::directory_iterator("/proc/self/task"), {}));
}

class AudioCapture : public ::testing::Test {
 protected:
  void SetUp() override {
    get_logger("voxlark.audio")->set_level(spdlog::level::debug);
    pulse_ = std::make_unique<PulseServer>();
    ASSERT_TRUE(pulse_->ok()) << pulse_->error();
  }
  void TearDown() override { get_logger("voxlark.audio")->set_level(spdlog::level::info); }

  // Starts a recording and waits until its first block has arrived.
  void start_and_wait_for_audio(AudioRecorder& rec, std::optional<double> max_seconds = std::nullopt,
                                AudioRecorder::LevelCallback levels = {}) {
    ASSERT_TRUE(rec.start_recording(max_seconds, {}, std::move(levels)));
    ASSERT_TRUE(wait_until([&] { return rec.frame_count() > 0; })) << logs_.dump();
  }
  // Waits until `blocks` more blocks (64 ms of audio each) have been captured: what was
  // played before this call has then reached the recording, however late the callbacks run.
  void wait_for_blocks_after_now(AudioRecorder& rec, std::size_t blocks = 5) {
    const std::size_t now = rec.frame_count();
    ASSERT_TRUE(wait_until([&] { return rec.frame_count() >= now + blocks; })) << logs_.dump();
  }

  LogCapture logs_;
  std::unique_ptr<PulseServer> pulse_;
  TempDir dir_;
};

TEST_F(AudioCapture, SpokenSentenceIsCapturedWithTheFilesEnergy) {
  const auto speech = dir_ / "speech.wav";
  ASSERT_TRUE(test::make_speech_wav("Voxlark turns speech into text for every window.", speech));
  const wav::WavData file = wav::read_file(speech);
  const auto file_samples = samples_of(file.pcm);
  const double file_seconds = static_cast<double>(file_samples.size()) / 16000.0;

  AudioRecorder rec;
  EXPECT_TRUE(rec.pre_initialize());
  EXPECT_TRUE(logs_.line_contains("DEBUG - Audio system pre-initialized. Found ")) << logs_.dump();

  std::mutex m;
  std::vector<double> levels;
  std::atomic<bool> level_on_owner_thread{false};
  const auto owner = std::this_thread::get_id();
  start_and_wait_for_audio(rec, std::nullopt, [&](double level) {
    if (std::this_thread::get_id() == owner) level_on_owner_thread = true;
    std::lock_guard lock(m);
    levels.push_back(level);
  });
  EXPECT_TRUE(logs_.line_contains("INFO - Recording started with minimal delay"));
  ASSERT_EQ(pulse_->run("paplay", {"--device=micsink", QString::fromStdString(speech.string())}), 0);
  wait_for_blocks_after_now(rec);  // let the last blocks through
  ASSERT_TRUE(rec.stop_recording());
  EXPECT_TRUE(logs_.line_contains("INFO - Recording stopped"));
  EXPECT_FALSE(rec.is_recording());
  EXPECT_FALSE(rec.capture_failure().has_value()) << "a recording stopped by the caller failed nothing";

  const auto frames = rec.frames();
  for (const auto& f : frames) ASSERT_EQ(f.size(), 2048u) << "one 1024-frame block per callback";
  const auto captured = samples_of(rec.joined_frames());
  EXPECT_GE(rec.get_duration(), file_seconds);
  EXPECT_DOUBLE_EQ(rec.get_duration(), static_cast<double>(captured.size()) / 16000.0);
  // Silence around the speech adds nothing, so the energy of the capture is that of the file.
  const double ratio = sum_of_squares(captured) / sum_of_squares(file_samples);
  EXPECT_NEAR(ratio, 1.0, 0.03);
  const double file_rms = std::sqrt(sum_of_squares(file_samples) / static_cast<double>(file_samples.size()));
  EXPECT_NEAR(rec.get_average_level(), file_rms / 15000.0 * std::sqrt(ratio * file_samples.size() / captured.size()),
              1e-3);
  EXPECT_GT(rec.get_average_level(), 0.003);

  {
    std::lock_guard lock(m);
    EXPECT_EQ(levels.size(), frames.size());
    EXPECT_GT(*std::max_element(levels.begin(), levels.end()), 0.2);
    for (const double l : levels) EXPECT_TRUE(l >= 0.0 && l <= 1.0) << l;
  }
  EXPECT_FALSE(level_on_owner_thread);

  const auto out = dir_ / "recording.wav";
  ASSERT_TRUE(rec.save_wav(out));
  EXPECT_TRUE(logs_.line_contains("INFO - Audio saved to " + out.string()));
  const wav::WavData saved = wav::read_file(out);
  EXPECT_EQ(std::filesystem::file_size(out), 44 + captured.size() * 2);
  EXPECT_EQ(saved.format.sample_rate, 16000);
  EXPECT_EQ(saved.format.channels, 1);
  EXPECT_EQ(saved.pcm, rec.joined_frames());
  // Byte for byte the file the joined samples gave: the header, then the samples.
  const std::string joined = rec.joined_frames();
  EXPECT_EQ(test::slurp(out), wav::make_header(joined.size(), 16000, 1) + joined);

  // A file that cannot be written: false, logged, nothing left where it was to go.
  EXPECT_FALSE(rec.save_wav(dir_ / "missing" / "recording.wav"));
  EXPECT_TRUE(logs_.line_contains("ERROR - Error saving audio file: ")) << logs_.dump();
  EXPECT_FALSE(std::filesystem::exists(dir_ / "missing"));

  // The blocks stay readable after the stop and go only with the next start.
  EXPECT_EQ(rec.frame_count(), frames.size());
  ASSERT_TRUE(rec.start_recording());
  EXPECT_LT(rec.frame_count(), frames.size());
  // No release while a recording is open: the capture keeps its blocks.
  ASSERT_TRUE(wait_until([&] { return rec.frame_count() > 0; }));
  rec.release_frames();
  EXPECT_GT(rec.frame_count(), 0u);
  EXPECT_TRUE(rec.stop_recording());
  // Once the dictation is done with them, the blocks are given back.
  rec.release_frames();
  EXPECT_EQ(rec.frame_count(), 0u);
  EXPECT_EQ(rec.get_duration(), 0.0);
  EXPECT_FALSE(rec.save_wav(dir_ / "after-release.wav"));
}

TEST_F(AudioCapture, TimeLimitEndsCaptureAndKeepsTheAudio) {
  AudioRecorder rec;
  ASSERT_TRUE(rec.start_recording(1.0));
  EXPECT_TRUE(rec.is_recording());
  ASSERT_TRUE(wait_until([&] { return !rec.is_recording(); })) << logs_.dump();
  EXPECT_TRUE(logs_.line_contains("INFO - Maximum recording time reached (1 seconds)")) << logs_.dump();
  EXPECT_TRUE(rec.is_open());  // ended, not idle: the owner still stops it
  const std::size_t blocks = rec.frame_count();
  // Up to one second of audio: the limit counts from the start, and the first block arrives
  // some 100 ms after it (several hundred on a busy machine or in a sanitizer build).
  EXPECT_GT(rec.get_duration(), 0.3);
  EXPECT_LT(rec.get_duration(), 1.3);
  {
    // A second recording on the same microphone shows the audio going on meanwhile.
    AudioRecorder witness;
    start_and_wait_for_audio(witness);
    wait_for_blocks_after_now(witness, 5);
    EXPECT_EQ(rec.frame_count(), blocks) << "nothing is captured after the limit";
    EXPECT_TRUE(witness.stop_recording());
  }
  EXPECT_TRUE(rec.stop_recording());
  EXPECT_EQ(rec.frame_count(), blocks);
  EXPECT_FALSE(rec.is_open());

  // The limit stays for later starts that pass none or 0, and a new one replaces it.
  for (const std::optional<double> limit : {std::optional<double>(), std::optional<double>(0.0)}) {
    ASSERT_TRUE(rec.start_recording(limit));
    EXPECT_EQ(rec.max_seconds(), 1.0);
    ASSERT_TRUE(wait_until([&] { return !rec.is_recording(); }));
    EXPECT_TRUE(rec.stop_recording());
  }
  EXPECT_EQ(logs_.count("Maximum recording time reached (1 seconds)"), 3u);
  ASSERT_TRUE(rec.start_recording(0.5));
  EXPECT_EQ(rec.max_seconds(), 0.5);
  ASSERT_TRUE(wait_until([&] { return !rec.is_recording(); }));
  EXPECT_TRUE(logs_.line_contains("Maximum recording time reached (0.5 seconds)"));
  EXPECT_TRUE(rec.stop_recording());

  // A recording that ended by itself may be started again without a stop in between.
  ASSERT_TRUE(rec.start_recording());
  ASSERT_TRUE(wait_until([&] { return !rec.is_recording(); }));
  ASSERT_TRUE(rec.start_recording(5.0));
  EXPECT_TRUE(rec.is_recording());
  EXPECT_TRUE(rec.stop_recording());
}

TEST_F(AudioCapture, StartWhileCapturingAndStopTwice) {
  AudioRecorder rec;
  start_and_wait_for_audio(rec);
  const std::size_t before = rec.frame_count();
  EXPECT_FALSE(rec.start_recording(1.0));
  EXPECT_TRUE(logs_.line_contains("WARNING - Recording already in progress"));
  EXPECT_TRUE(rec.is_recording());
  EXPECT_EQ(rec.max_seconds(), 300.0) << "a refused start changes nothing";
  EXPECT_GE(rec.frame_count(), before) << "the running recording keeps its blocks";
  ASSERT_TRUE(wait_until([&] { return rec.frame_count() > before + 2; }));

  EXPECT_TRUE(rec.stop_recording());
  EXPECT_FALSE(rec.stop_recording());
  EXPECT_EQ(logs_.count("WARNING - No recording in progress"), 1u);
  EXPECT_GT(rec.frame_count(), before);
}

TEST_F(AudioCapture, DigitalSilenceHasAverageLevelZero) {
  AudioRecorder rec;
  std::atomic<int> nonzero_levels{0};
  start_and_wait_for_audio(rec, std::nullopt, [&](double l) { nonzero_levels += l != 0.0 ? 1 : 0; });
  ASSERT_TRUE(wait_until([&] { return rec.get_duration() >= 0.5; }));
  ASSERT_TRUE(rec.stop_recording());
  EXPECT_EQ(rec.get_average_level(), 0.0);
  EXPECT_TRUE(logs_.line_contains("Audio analysis: RMS=0.0, max_amplitude=0"));
  EXPECT_EQ(nonzero_levels.load(), 0);
}

TEST_F(AudioCapture, SoundServerDyingEndsCaptureAndKeepsTheBlocks) {
  AudioRecorder rec;
  start_and_wait_for_audio(rec);
  ASSERT_TRUE(wait_until([&] { return rec.frame_count() >= 5; }));
  pulse_->kill_server();
  ASSERT_TRUE(wait_until([&] { return !rec.is_recording(); })) << logs_.dump();
  EXPECT_TRUE(logs_.line_contains("ERROR - Error in recording thread: ")) << logs_.dump();
  const std::optional<CaptureFailure> failure = rec.capture_failure();
  ASSERT_TRUE(failure.has_value());
  EXPECT_EQ(failure->kind, CaptureFailure::Kind::DeviceError) << failure->detail;
  const std::size_t kept = rec.frame_count();
  EXPECT_GE(kept, 5u);
  EXPECT_TRUE(rec.is_open());
  EXPECT_TRUE(rec.stop_recording());
  EXPECT_EQ(rec.frame_count(), kept);
  EXPECT_GT(rec.get_duration(), 0.0);
}

TEST_F(AudioCapture, ManyShortRecordingsKeepTheirBlocksApartAndLeaveNoThread) {
  // Warm up once so PortAudio's own lasting threads (if any) are in the baseline.
  {
    AudioRecorder warm;
    start_and_wait_for_audio(warm);
    ASSERT_TRUE(warm.stop_recording());
  }
  // A second recording on the same microphone, all along: its blocks show the audio going
  // on while each stopped recording is watched.
  AudioRecorder witness;
  start_and_wait_for_audio(witness);
  const std::size_t baseline = thread_count();
  {
    AudioRecorder rec;
    std::atomic<long> level_calls{0};
    for (int cycle = 0; cycle < 40; ++cycle) {
      SCOPED_TRACE(cycle);
      ASSERT_TRUE(rec.start_recording(std::nullopt, {}, [&](double) { ++level_calls; }));
      EXPECT_EQ(rec.frame_count(), 0u) << "a start empties the previous recording's blocks";
      // Stop at varying points: before, at and after the first blocks.
      if (cycle % 3 != 0) {
        ASSERT_TRUE(wait_until([&] { return rec.frame_count() >= static_cast<std::size_t>(cycle % 3); }));
      }
      ASSERT_TRUE(rec.stop_recording());
      EXPECT_FALSE(rec.is_recording());
      const std::size_t blocks = rec.frame_count();
      const long calls = level_calls.load();
      EXPECT_LE(static_cast<long>(blocks), calls);
      // Some cycles watch only briefly, the others until a few blocks have come in since.
      if (cycle % 5 == 0) {
        wait_for_blocks_after_now(witness, 3);
      } else {
        std::this_thread::sleep_for(5ms);
      }
      EXPECT_EQ(rec.frame_count(), blocks) << "no block lands after the stop";
      EXPECT_EQ(level_calls.load(), calls) << "no level after the stop";
      for (const auto& f : rec.frames()) EXPECT_EQ(f.size(), 2048u);
    }
  }
  EXPECT_TRUE(wait_until([&] { return thread_count() <= baseline; })) << thread_count() << " vs " << baseline;
  EXPECT_TRUE(witness.stop_recording());
}

// A sound server that hangs (SIGSTOP) keeps a capture thread inside PortAudio after its
// recording was stopped; that capture must never add to the next recording, and neither a
// stop nor destroying the recorder (Save and Exit do that on the GUI thread) waits for it.
TEST_F(AudioCapture, CaptureStuckInAHungServerNeitherTouchesTheNextRecordingNorBlocks) {
  const std::size_t before = thread_count();
  auto rec = std::make_unique<AudioRecorder>();
  std::atomic<int> first_levels{0};
  start_and_wait_for_audio(*rec, std::nullopt, [&](double) { ++first_levels; });
  pulse_->freeze_server();
  ASSERT_TRUE(rec->stop_recording());
  EXPECT_FALSE(rec->is_recording());
  const std::size_t first_blocks = rec->frame_count();
  const int first_level_count = first_levels.load();

  ASSERT_TRUE(rec->start_recording());
  EXPECT_EQ(rec->frame_count(), 0u);
  pulse_->thaw_server();
  ASSERT_TRUE(wait_until([&] { return rec->frame_count() >= 5; })) << logs_.dump();
  EXPECT_EQ(first_levels.load(), first_level_count) << "the first recording's stream delivered nothing more";
  EXPECT_GE(first_blocks, 1u);

  // Hung again, mid-recording: the stop and the destruction both come back while the server
  // is still stopped, leaving the capture thread to end once the server lets it go.
  pulse_->freeze_server();
  std::atomic<bool> destroyed{false};
  std::thread owner([&] {
    EXPECT_TRUE(rec->stop_recording());
    ASSERT_TRUE(rec->start_recording());  // its stream cannot even open now
    rec.reset();
    destroyed = true;
  });
  const bool returned_while_hung = wait_until([&] { return destroyed.load(); }, 30s);
  pulse_->thaw_server();
  owner.join();
  EXPECT_TRUE(returned_while_hung) << "destroying the recorder waited for the hung sound server";
  EXPECT_TRUE(wait_until([&] { return thread_count() <= before; })) << thread_count() << " vs " << before;
  EXPECT_TRUE(logs_.line_contains("it is left to finish on its own")) << logs_.dump();
}

// Destroyed at once (its stream still opening) or while audio comes in, the recorder ends and
// joins its capture thread: none is left running into the process's exit.
TEST_F(AudioCapture, RecorderDestroyedWhileCapturingEndsItsCapture) {
  for (const bool wait_for_audio : {false, true}) {
    SCOPED_TRACE(wait_for_audio ? "while capturing" : "right after the start");
    const std::size_t before = thread_count();
    {
      AudioRecorder rec;
      if (wait_for_audio) {
        start_and_wait_for_audio(rec, std::nullopt, [](double) {});
      } else {
        ASSERT_TRUE(rec.start_recording());
      }
    }
    EXPECT_TRUE(logs_.line_contains("Recording thread finished: ")) << "joined before the destruction returned";
    EXPECT_TRUE(wait_until([&] { return thread_count() <= before; })) << thread_count() << " vs " << before;
    EXPECT_FALSE(logs_.line_contains("it is left to finish on its own")) << logs_.dump();
  }
}

// What reaches the speaker is judged by ear, so to speak: a machine too busy to feed the sound
// server in time (a suite running on every core, a sanitizer build, a virtual machine whose
// processors are taken away) makes gaps and clock errors of its own that no code of ours can
// prevent. Such measurements are taken up to this many times; a fault of ours (a tail cut off,
// a gap between the tones, a cut in the wrong place) shows in every one of them, while the
// checks that do not depend on timing hold in every attempt.
constexpr int REAL_TIME_ATTEMPTS = 4;

TEST_F(AudioCapture, CueIsPlayedWholeOnTheDefaultOutput) {
  // Listen on the virtual speaker's monitor with a second recorder.
  ASSERT_EQ(pulse_->run("pactl", {"set-default-source", "vspeaker.monitor"}), 0);
  const auto player = platform::create_sound_player();
  const auto files = write_cue_files("start", dir_.path());
  ASSERT_EQ(files.size(), 2u);

  // Both tones (0.1 s and 0.12 s, peak 3276) are heard whole: as many seconds rise above 5 %
  // of the peak at the speaker as in the tone files themselves.
  constexpr int THRESHOLD = 160;
  const auto loud_seconds = [&](const std::vector<std::int16_t>& s, int rate) {
    const auto n = std::count_if(s.begin(), s.end(), [&](std::int16_t v) { return std::abs(v) > THRESHOLD; });
    return static_cast<double>(n) / rate;
  };
  double expected = 0;
  for (const ToneSpec& t : {START_TONE_1, START_TONE_2}) {
    expected += loud_seconds(soft_tone_samples(t.freq, t.duration, t.volume), TONE_SAMPLE_RATE);
  }
  std::string attempts;
  bool heard_whole = false;
  for (int attempt = 0; attempt < REAL_TIME_ATTEMPTS && !heard_whole; ++attempt) {
    AudioRecorder listener;
    start_and_wait_for_audio(listener);
    ASSERT_NO_THROW(player->play_files_sync(files));
    wait_for_blocks_after_now(listener);
    ASSERT_TRUE(listener.stop_recording());

    const auto heard = samples_of(listener.joined_frames());
    ASSERT_FALSE(heard.empty());
    const int peak = std::abs(static_cast<int>(*std::max_element(
        heard.begin(), heard.end(), [](std::int16_t a, std::int16_t b) { return std::abs(a) < std::abs(b); })));
    EXPECT_NEAR(peak, 3276, 400);
    // The virtual speaker swallows up to ~20 ms at the start of every new stream (paplay's
    // too), all of it inside the first tone's fade-in; the rest, the second tone's tail
    // included, is heard whole and without a gap between the tones.
    const double heard_loud = loud_seconds(heard, 16000);
    EXPECT_LE(heard_loud, expected + 0.005) << "nothing but the tones is heard";
    std::size_t first_loud = heard.size(), last_loud = 0;
    for (std::size_t i = 0; i < heard.size(); ++i) {
      if (std::abs(heard[i]) > THRESHOLD) {
        first_loud = std::min(first_loud, i);
        last_loud = i;
      }
    }
    ASSERT_LT(first_loud, last_loud);
    const double span = static_cast<double>(last_loud - first_loud) / 16000;
    heard_whole = heard_loud >= expected - 0.025 && span <= 0.221;
    attempts += " [loud " + std::to_string(heard_loud) + " s of " + std::to_string(expected) + ", span " +
                std::to_string(span) + " s]";
  }
  EXPECT_TRUE(heard_whole) << "both tones heard to their end, one sound with no silence between them, in one of "
                           << REAL_TIME_ATTEMPTS << " attempts:" << attempts;
}

// A 4 ms burst at 0.6 of full scale: louder than the cues (peak 3276) can ever be. The
// virtual speaker swallows the first few milliseconds of every new stream, so the file leads
// in with 50 ms of silence of its own.
std::filesystem::path write_click(const std::filesystem::path& file) {
  std::string pcm(2 * 800, '\0');
  for (int i = 0; i < 64; ++i) {
    const auto v = static_cast<std::uint16_t>(static_cast<std::int16_t>(i % 8 < 4 ? 20000 : -20000));
    pcm.push_back(static_cast<char>(v & 0xFF));
    pcm.push_back(static_cast<char>(v >> 8));
  }
  wav::write_file(file, pcm, 16000, 1);
  return file;
}

// The start cue sounds while the input stream is already open. With the speaker wired into
// the microphone the cue reaches the recording's input, yet the recording starts at the
// exact sample where the cue ended: no cue in it, and a click played right after the cue is
// the first thing it holds.
TEST_F(AudioCapture, RecordingStartsExactlyWhereTheStartCueEnded) {
  ASSERT_EQ(pulse_->run("pactl", {"set-default-source", "vspeaker.monitor"}), 0);
  const auto click = write_click(dir_ / "click.wav");
  const auto player = platform::create_sound_player();
  // At least three rounds, each with a new recorder and a new stream, for the cut itself; where
  // the cue is heard against the recording depends on the sound server's timing, so one clean
  // round in up to 3 + REAL_TIME_ATTEMPTS shows it (a cut in the wrong place is never clean).
  int clean_rounds = 0;
  std::string rounds;
  for (int round = 0; round < 3 + REAL_TIME_ATTEMPTS && (round < 3 || clean_rounds == 0); ++round) {
    SCOPED_TRACE(round);
    AudioRecorder rec;
    ASSERT_TRUE(rec.start_recording(std::nullopt, {}, {}, /*hold_for_cue=*/true));
    std::optional<double> cue_end;
    ASSERT_TRUE(play_cue("start", dir_.path(), *player, &cue_end));
    ASSERT_TRUE(cue_end.has_value()) << "PortAudio reports when the cue's last sample was played";
    rec.release_after_cue(cue_end);
    ASSERT_EQ(pulse_->run("paplay", {"--device=vspeaker", QString::fromStdString(click.string())}), 0);
    ASSERT_TRUE(wait_until([&] { return rec.get_duration() >= 0.6; })) << logs_.dump();
    ASSERT_TRUE(rec.stop_recording());

    // Cut at the exact sample: the first kept sample is the first one at or after the end.
    ASSERT_TRUE(rec.first_sample_time().has_value());
    EXPECT_GE(*rec.first_sample_time(), *cue_end);
    EXPECT_LT(*rec.first_sample_time() - *cue_end, 1.0 / 16000);

    const auto samples = samples_of(rec.joined_frames());
    ASSERT_GE(samples.size(), 160u);
    const std::vector<std::int16_t> first_10ms(samples.begin(), samples.begin() + 160);
    const double lead_rms = std::sqrt(sum_of_squares(first_10ms) / 160.0);
    const auto first_event =
        std::find_if(samples.begin(), samples.end(), [](std::int16_t v) { return std::abs(v) > 300; });
    ASSERT_NE(first_event, samples.end()) << "the click after the cue was kept";
    const auto burst_end = samples.end() - first_event > 64 ? first_event + 64 : samples.end();
    const int peak = std::abs(static_cast<int>(*std::max_element(
        first_event, burst_end, [](std::int16_t a, std::int16_t b) { return std::abs(a) < std::abs(b); })));
    // No cue in the first 10 ms, and the first sound in the recording is the click. The cue
    // fades out over its last 36 ms: 10 ms of it give an rms near 370, 4 ms about 100; the
    // sound server's own timing on a loaded machine moves what is heard by a millisecond or two.
    const bool clean = lead_rms < 100.0 && peak > 10000;
    if (clean) ++clean_rounds;
    rounds += " [first 10 ms rms " + std::to_string(lead_rms) + ", first sound's peak " + std::to_string(peak) + "]";
  }
  EXPECT_GE(clean_rounds, 1) << "no cue in the recording and the click first, in one round:" << rounds;
}

// The stop: the recording ends at the sample where it was asked for, and the stop cue starts
// at that moment without being waited for. With the speaker wired into the microphone the cue
// reaches the recording's input while the capture still takes in what came before the stop,
// yet the recording ends exactly at the stop's sample: a click played just before the stop is
// its last sound (it was still on its way from the device), nothing of the cue follows it, and
// a second listener hears the cue whole.
TEST_F(AudioCapture, RecordingEndsExactlyWhereTheStopWasAsked) {
  ASSERT_EQ(pulse_->run("pactl", {"set-default-source", "vspeaker.monitor"}), 0);
  const auto click = write_click(dir_ / "click.wav");
  CuePlayer cues(platform::create_sound_player());
  constexpr int THRESHOLD = 160;  // 6 % of the stop cue's peak (2621)
  const auto stop_tone = soft_tone_samples(STOP_TONE.freq, STOP_TONE.duration, STOP_TONE.volume);
  const double cue_loud = static_cast<double>(std::count_if(stop_tone.begin(), stop_tone.end(), [](std::int16_t v) {
                            return std::abs(v) > THRESHOLD;
                          })) /
                          TONE_SAMPLE_RATE;
  // As for the start: at least three rounds for the cut, and one clean round in up to
  // 3 + REAL_TIME_ATTEMPTS for what depends on the sound server's timing.
  int clean_rounds = 0;
  std::string rounds;
  for (int round = 0; round < 3 + REAL_TIME_ATTEMPTS && (round < 3 || clean_rounds == 0); ++round) {
    SCOPED_TRACE(round);
    AudioRecorder listener;
    start_and_wait_for_audio(listener);
    AudioRecorder rec;
    start_and_wait_for_audio(rec);
    ASSERT_EQ(pulse_->run("paplay", {"--device=vspeaker", QString::fromStdString(click.string())}), 0);
    const std::optional<double> end = rec.mark_end();
    ASSERT_TRUE(end.has_value()) << "a running stream tells the time";
    cues.play_async("stop", dir_.path());
    EXPECT_TRUE(cues.busy()) << "the stop cue is not waited for";
    // The cue has sounded and reached the microphone: the listener has taken in more after it.
    cues.wait_until_idle();
    wait_for_blocks_after_now(listener, 3);
    ASSERT_TRUE(rec.stop_recording());
    ASSERT_TRUE(listener.stop_recording());

    // Nothing after the stop's sample, ever (the end is reckoned from the first sample's
    // time and the length, so the sound server's jitter in the blocks' times is allowed for).
    ASSERT_TRUE(rec.first_sample_time().has_value());
    const double rec_end = *rec.first_sample_time() + rec.get_duration();
    EXPECT_LE(rec_end, *end + 0.005);

    const auto samples = samples_of(rec.joined_frames());
    std::size_t last_loud = samples.size();
    for (std::size_t i = samples.size(); i-- > 0;) {
      if (std::abs(samples[i]) > 300) {
        last_loud = i;
        break;
      }
    }
    int click_peak = 0;
    if (last_loud < samples.size()) {
      for (std::size_t i = last_loud >= 64 ? last_loud - 64 : 0; i <= last_loud; ++i) {
        click_peak = std::max(click_peak, std::abs(static_cast<int>(samples[i])));
      }
    }
    // The listener heard the cue from the stop on: all of it, with nothing else.
    const auto heard = samples_of(listener.joined_frames());
    ASSERT_TRUE(listener.first_sample_time().has_value());
    const auto from = static_cast<std::size_t>(std::max(0.0, (*end - *listener.first_sample_time()) * 16000));
    const auto heard_loud = static_cast<double>(std::count_if(heard.begin() + static_cast<std::ptrdiff_t>(
                                                                                  std::min(from, heard.size())),
                                                              heard.end(),
                                                              [](std::int16_t v) { return std::abs(v) > THRESHOLD; })) /
                            16000;
    EXPECT_LE(heard_loud, cue_loud + 0.005) << "nothing but the cue is heard after the stop";
    // Ends at the stop's own sample, the click is the recording's last sound, and the cue
    // (less the ~20 ms a new stream loses at the virtual speaker) was heard.
    const bool exact_end = std::abs(rec_end - *end) <= 1.0 / 16000 + 1e-6;
    const bool clean = exact_end && click_peak > 10000 && heard_loud >= cue_loud - 0.025;
    if (clean) ++clean_rounds;
    rounds += " [end " + std::to_string((rec_end - *end) * 1000) + " ms from the stop, last sound's peak " +
              std::to_string(click_peak) + ", cue heard " + std::to_string(heard_loud) + " s of " +
              std::to_string(cue_loud) + "]";
  }
  EXPECT_GE(clean_rounds, 1) << "the recording ends at the stop with the click and no cue, in one round:" << rounds;
  EXPECT_TRUE(logs_.line_contains("its last block came in")) << logs_.dump();
}

// Voxlark processes starting at the same moment (a second start, the command line beside the
// program) share the ALSA configuration written for PortAudio's start; none may find it half
// written (PortAudio aborts on a device list without "default"). The test starts itself again
// as those processes.
TEST(AudioStart, ProcessesStartingTogetherAllFindTheMicrophone) {
  if (std::getenv("VOXLARK_AUDIO_START_CHILD") != nullptr) {
    ASSERT_EQ(platform::ensure_audio_system(), "");
    EXPECT_NE(Pa_GetDefaultInputDevice(), paNoDevice);
    return;
  }
  PulseServer pulse;
  ASSERT_TRUE(pulse.ok()) << pulse.error();
  test::ScopedEnv child("VOXLARK_AUDIO_START_CHILD", "1");
  for (int round = 0; round < 4; ++round) {
    std::vector<pid_t> children;
    for (int i = 0; i < 12; ++i) {
      const pid_t pid = ::fork();
      if (pid == 0) {
        std::freopen("/dev/null", "w", stdout);
        ::execl("/proc/self/exe", "test_audio_capture",
                "--gtest_filter=AudioStart.ProcessesStartingTogetherAllFindTheMicrophone", static_cast<char*>(nullptr));
        ::_exit(127);
      }
      ASSERT_GT(pid, 0);
      children.push_back(pid);
    }
    for (const pid_t pid : children) {
      int status = 0;
      ASSERT_EQ(::waitpid(pid, &status, 0), pid);
      EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
          << "round " << round << ": " << (WIFSIGNALED(status) ? "killed by signal " : "exit ")
          << (WIFSIGNALED(status) ? WTERMSIG(status) : WEXITSTATUS(status));
    }
  }
}

TEST_F(AudioCapture, PlayerReportsUnplayableFiles) {
  const auto player = platform::create_sound_player();
  EXPECT_THROW(player->play_sync(dir_ / "missing.wav"), std::runtime_error);
  test::spit(dir_ / "text.wav", "not a wave file");
  EXPECT_THROW(player->play_sync(dir_ / "text.wav"), std::runtime_error);
}

// Without a sound server there is no input device: the failure shows on the capture thread
// and the recording ends with no audio.
TEST(AudioNoDevice, RecordingEndsWithNoBlocks) {
  // With a real sound card ALSA would still offer its device.
  const std::string cards = test::slurp("/proc/asound/cards");
  if (!cards.empty() && cards.find("no soundcards") == std::string::npos) {
    GTEST_SKIP() << "this machine has a sound card";
  }
  LogCapture logs;
  TempDir dir;
  test::ScopedEnv no_server("PULSE_SERVER", "unix:/nonexistent/voxlark-no-pulse");
  AudioRecorder rec;
  (void)rec.pre_initialize();
  ASSERT_TRUE(rec.start_recording());
  ASSERT_TRUE(wait_until([&] { return !rec.is_recording(); })) << logs.dump();
  EXPECT_TRUE(logs.line_contains("ERROR - Error in recording thread: ")) << logs.dump();
  // The recorder keeps why, so the person hears of the microphone rather than of silence.
  const std::optional<CaptureFailure> failure = rec.capture_failure();
  ASSERT_TRUE(failure.has_value());
  EXPECT_FALSE(failure->detail.empty());
  EXPECT_TRUE(logs.line_contains("Error in recording thread: " + failure->detail)) << logs.dump();
  EXPECT_EQ(rec.frame_count(), 0u);
  EXPECT_TRUE(rec.is_open());
  EXPECT_TRUE(rec.stop_recording());
  EXPECT_EQ(rec.get_duration(), 0.0);
  EXPECT_EQ(rec.get_average_level(), 0.0);
  EXPECT_FALSE(rec.save_wav(dir / "none.wav"));
  EXPECT_FALSE(std::filesystem::exists(dir / "none.wav"));
}

}  // namespace
}  // namespace voxlark
