// Device-free checks of the recorder's arithmetic, the WAV format and the cue tones.
#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <numbers>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "base/files.h"
#include "base/logging.h"
#include "base/wav.h"
#include "core/audio_recorder.h"
#include "core/tones.h"
#include "platform/fake/fake_sound_player.h"
#include "support/log_capture.h"
#include "support/test_paths.h"

namespace voxlark {
namespace {

using test::LogCapture;
using test::TempDir;

std::string pcm_of(const std::vector<std::int16_t>& samples) {
  std::string out(samples.size() * 2, '\0');
  std::memcpy(out.data(), samples.data(), out.size());  // little-endian host
  return out;
}

std::vector<std::int16_t> samples_of(std::string_view pcm) {
  std::vector<std::int16_t> out(pcm.size() / 2);
  std::memcpy(out.data(), pcm.data(), out.size() * 2);
  return out;
}

// A block whose rms is exactly `amplitude`: alternating +a / -a.
std::string square_block(int amplitude, std::size_t n = 1024) {
  std::vector<std::int16_t> s(n);
  for (std::size_t i = 0; i < n; ++i) s[i] = static_cast<std::int16_t>(i % 2 ? -amplitude : amplitude);
  return pcm_of(s);
}

std::uint32_t u32_at(const std::string& b, std::size_t at) { return wav::detail::get_u32(b, at); }
std::uint16_t u16_at(const std::string& b, std::size_t at) { return wav::detail::get_u16(b, at); }

// --- float to 16-bit conversion -------------------------------------------------------

TEST(AudioConversion, ScalesTruncatesTowardZeroAndClamps) {
  struct Case {
    float in;
    std::int16_t out;
  };
  const Case cases[] = {
      {0.0f, 0},          {1.0f, 32767},       {-1.0f, -32767},     {0.5f, 16383},  // 16383.5 truncated
      {-0.5f, -16383},    {0.00003f, 0},       {-0.00003f, 0},      // |x·32767| < 1 → 0, not -1
      {0.0001f, 3},       {-0.0001f, -3},      {1.5f, 32767},       {-1.5f, -32768},
      {1e9f, 32767},      {-1e9f, -32768},     {NAN, 0},
  };
  std::vector<float> in;
  for (const auto& c : cases) in.push_back(c.in);
  const std::string bytes = AudioRecorder::_convert_block(in.data(), in.size());
  ASSERT_EQ(bytes.size(), in.size() * 2);
  const auto out = samples_of(bytes);
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    EXPECT_EQ(out[i], cases[i].out) << "input " << cases[i].in;
  }
  // Little-endian byte order regardless of the host.
  const float one = 1.0f;
  const std::string b = AudioRecorder::_convert_block(&one, 1);
  EXPECT_EQ(static_cast<unsigned char>(b[0]), 0xFF);
  EXPECT_EQ(static_cast<unsigned char>(b[1]), 0x7F);
}

// --- display level -----------------------------------------------------------------------

TEST(AudioLevel, NoiseFloorAndLogScale) {
  struct Case {
    int rms;
    double level;
  };
  const Case cases[] = {
      {0, 0.0},       {499, 0.0},      {500, 0.0},       {1950, std::log10(1.9)},  // 0.279
      {7750, std::log10(5.5)},  // 0.740
      {15000, 1.0},   {20000, 1.0},    {32767, 1.0},
  };
  for (const auto& c : cases) {
    EXPECT_NEAR(AudioRecorder::_calculate_audio_level(square_block(c.rms)), c.level, 1e-9) << "rms " << c.rms;
  }
  EXPECT_NEAR(AudioRecorder::_calculate_audio_level(square_block(1950)), 0.279, 0.0005);
  EXPECT_NEAR(AudioRecorder::_calculate_audio_level(square_block(7750)), 0.740, 0.0005);
  // -32768 must not overflow when squared.
  EXPECT_EQ(AudioRecorder::_calculate_audio_level(pcm_of({-32768, -32768})), 1.0);
}

TEST(AudioLevel, EmptyAndMalformedBlocksGiveZero) {
  LogCapture logs;
  EXPECT_EQ(AudioRecorder::_calculate_audio_level(""), 0.0);
  EXPECT_EQ(logs.count("Error calculating audio level"), 0u);
  EXPECT_EQ(AudioRecorder::_calculate_audio_level(std::string("\x10\x27\x10", 3)), 0.0);
  EXPECT_EQ(logs.count("ERROR - Error calculating audio level: "), 1u) << logs.dump();
}

// --- statistics, duration, average level ---------------------------------------------

TEST(AudioStats, RmsAndMaxOverAllBlocks) {
  const std::vector<std::string> blocks = {pcm_of({3, -4}), pcm_of({0, -32768})};
  const SampleStats st = sample_stats(blocks);
  EXPECT_EQ(st.count, 4u);
  EXPECT_EQ(st.max_amp, 32768);
  EXPECT_NEAR(st.rms, std::sqrt((9.0 + 16.0 + 0.0 + 32768.0 * 32768.0) / 4.0), 1e-9);
}

TEST(AudioStats, DurationFromByteCount) {
  const std::vector<std::string> one_second(1, std::string(32000, '\0'));
  EXPECT_DOUBLE_EQ(duration_of(one_second, 1, 16000), 1.0);
  EXPECT_DOUBLE_EQ(duration_of(one_second, 2, 16000), 0.5);
  EXPECT_DOUBLE_EQ(duration_of(one_second, 1, 32000), 0.5);
  const std::vector<std::string> blocks(15, std::string(2048, '\0'));  // 15 blocks of 1024 frames
  EXPECT_DOUBLE_EQ(duration_of(blocks, 1, 16000), 15 * 1024 / 16000.0);
  EXPECT_EQ(duration_of({}, 1, 16000), 0.0);
}

TEST(AudioStats, AverageLevelIsLinearWithoutNoiseFloor) {
  LogCapture logs;
  get_logger("voxlark.audio")->set_level(spdlog::level::debug);
  EXPECT_EQ(average_level_of({}), 0.0);
  EXPECT_EQ(average_level_of({std::string(4096, '\0')}), 0.0);  // digital silence
  EXPECT_TRUE(logs.line_contains("DEBUG - Audio analysis: RMS=0.0, max_amplitude=0")) << logs.dump();
  // rms 45 is the controller's silence threshold 0.003: below the display's noise floor.
  EXPECT_NEAR(average_level_of({square_block(45)}), 0.003, 1e-12);
  EXPECT_NEAR(average_level_of({square_block(7500), square_block(7500)}), 0.5, 1e-12);
  EXPECT_EQ(average_level_of({square_block(20000)}), 1.0);
  EXPECT_TRUE(logs.line_contains("Audio analysis: RMS=20000.0, max_amplitude=20000"));
  EXPECT_EQ(average_level_of({std::string(3, '\0')}), 0.0);
  EXPECT_TRUE(logs.line_contains("ERROR - Error calculating average level: "));
  get_logger("voxlark.audio")->set_level(spdlog::level::info);
}

TEST(AudioRecorderState, FreshRecorderHasNothing) {
  LogCapture logs;
  AudioRecorder rec;
  EXPECT_EQ(rec.sample_rate(), 16000);
  EXPECT_EQ(rec.channels(), 1);
  EXPECT_EQ(rec.chunk(), 1024);
  EXPECT_EQ(rec.max_seconds(), 300.0);
  EXPECT_FALSE(rec.is_recording());
  EXPECT_FALSE(rec.is_open());
  EXPECT_EQ(rec.get_duration(), 0.0);
  EXPECT_EQ(rec.get_average_level(), 0.0);
  EXPECT_FALSE(rec.stop_recording());
  EXPECT_TRUE(logs.line_contains("WARNING - No recording in progress")) << logs.dump();

  TempDir dir;
  EXPECT_FALSE(rec.save_wav(dir / "none.wav"));
  EXPECT_FALSE(std::filesystem::exists(dir / "none.wav"));
  EXPECT_TRUE(logs.line_contains("ERROR - No audio data to save"));
}

// --- WAV format --------------------------------------------------------------------------

TEST(WavFormat, HeaderFields) {
  struct Case {
    int rate, channels;
    std::uint32_t data, byte_rate;
    std::uint16_t align;
  };
  const Case cases[] = {{16000, 1, 32000, 32000, 2}, {44100, 1, 8820, 88200, 2}, {48000, 2, 0, 192000, 4}};
  for (const auto& c : cases) {
    const std::string h = wav::make_header(c.data, c.rate, c.channels);
    ASSERT_EQ(h.size(), 44u);
    EXPECT_EQ(h.substr(0, 4), "RIFF");
    EXPECT_EQ(u32_at(h, 4), 36 + c.data);
    EXPECT_EQ(h.substr(8, 8), "WAVEfmt ");
    EXPECT_EQ(u32_at(h, 16), 16u);
    EXPECT_EQ(u16_at(h, 20), 1u);
    EXPECT_EQ(u16_at(h, 22), c.channels);
    EXPECT_EQ(u32_at(h, 24), static_cast<std::uint32_t>(c.rate));
    EXPECT_EQ(u32_at(h, 28), c.byte_rate);
    EXPECT_EQ(u16_at(h, 32), c.align);
    EXPECT_EQ(u16_at(h, 34), 16u);
    EXPECT_EQ(h.substr(36, 4), "data");
    EXPECT_EQ(u32_at(h, 40), c.data);
  }
  EXPECT_THROW(wav::make_header(10, 0, 1), std::invalid_argument);
  EXPECT_THROW(wav::make_header(10, 16000, 0), std::invalid_argument);
  EXPECT_THROW(wav::make_header(0xFFFFFFFFull, 16000, 1), std::invalid_argument);
}

TEST(WavFormat, OneSecondFileRoundTrip) {
  TempDir dir;
  std::vector<std::int16_t> samples(16000);
  for (std::size_t i = 0; i < samples.size(); ++i) samples[i] = static_cast<std::int16_t>(i * 7 - 30000);
  const std::string pcm = pcm_of(samples);
  ASSERT_EQ(pcm.size(), 32000u);
  const auto path = dir / "one.wav";
  test::spit(path, "an older, longer file that must be replaced entirely .........................");
  wav::write_file(path, pcm, 16000, 1);
  const std::string bytes = test::slurp(path);
  EXPECT_EQ(bytes.size(), 32044u);
  EXPECT_EQ(u32_at(bytes, 28), 32000u);
  EXPECT_EQ(u16_at(bytes, 32), 2u);
  EXPECT_EQ(bytes.substr(44), pcm);
  const wav::WavData back = wav::read_file(path);
  EXPECT_EQ(back.format.sample_rate, 16000);
  EXPECT_EQ(back.format.channels, 1);
  EXPECT_EQ(back.pcm, pcm);
  // No temporary file is left beside the target.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 1);
}

TEST(WavFormat, ReaderSkipsExtraChunksAndRejectsOtherFormats) {
  // As written by tools that add a LIST chunk (odd-sized, so padded) before the data.
  std::string file = "RIFF";
  wav::detail::put_u32(file, 0);
  file += "WAVEfmt ";
  wav::detail::put_u32(file, 16);
  wav::detail::put_u16(file, 1);
  wav::detail::put_u16(file, 2);
  wav::detail::put_u32(file, 22050);
  wav::detail::put_u32(file, 22050 * 4);
  wav::detail::put_u16(file, 4);
  wav::detail::put_u16(file, 16);
  file += "LIST";
  wav::detail::put_u32(file, 3);
  file += std::string("abc\0", 4);
  file += "data";
  wav::detail::put_u32(file, 8);
  file += "12345678";
  const wav::WavData d = wav::parse(file);
  EXPECT_EQ(d.format.sample_rate, 22050);
  EXPECT_EQ(d.format.channels, 2);
  EXPECT_EQ(d.pcm, "12345678");

  std::string eight_bit = file;
  eight_bit[34] = 8;  // bits per sample
  const std::string not_pcm = std::string(file).replace(20, 1, "\x03");  // IEEE float
  for (const std::string& bad : {std::string(), std::string("RIFF....WAVX"), eight_bit, not_pcm, file.substr(0, 30),
                                 file.substr(0, 36)}) {
    EXPECT_THROW(wav::parse(bad), std::runtime_error);
  }
  TempDir dir;
  EXPECT_THROW(wav::read_file(dir / "missing.wav"), std::runtime_error);
  EXPECT_THROW(wav::write_file(dir / "no" / "such" / "folder.wav", "ab", 16000, 1), std::runtime_error);
}

// A short recording's blocks as a capture leaves them: full blocks, short ones (the cut after
// the start cue, the last callback) and an empty one.
std::vector<std::string> recording_blocks() {
  std::vector<std::string> blocks;
  for (const std::size_t size : {2048u, 6u, 0u, 2048u, 1000u}) {
    std::string b(size, '\0');
    for (std::size_t i = 0; i < size; ++i) b[i] = static_cast<char>((blocks.size() * 131 + i * 7) & 0xFF);
    blocks.push_back(std::move(b));
  }
  return blocks;
}

// Blocks written one after another make the very file the joined samples made before
// (tests/fixtures/audio/recording_blocks.wav, written from the same samples by Python's wave
// module), and a file that cannot be written leaves nothing behind.
TEST(WavFormat, BlocksWrittenStraightGiveTheSameFile) {
  const std::string golden = test::slurp(test::fixture_path("audio/recording_blocks.wav"));
  const std::vector<std::string> blocks = recording_blocks();
  std::string joined;
  for (const auto& b : blocks) joined += b;
  ASSERT_EQ(golden, wav::make_header(joined.size(), 16000, 1) + joined) << "the fixture is the joined form";

  TempDir dir;
  const std::vector<std::string_view> views(blocks.begin(), blocks.end());
  const auto path = dir / "blocks.wav";
  test::spit(path, std::string(8000, 'o'));  // an older, longer file
  wav::write_file(path, views, 16000, 1);
  EXPECT_EQ(test::slurp(path), golden);
  wav::write_file(dir / "joined.wav", joined, 16000, 1);
  EXPECT_EQ(test::slurp(dir / "joined.wav"), golden);
  EXPECT_EQ(std::filesystem::status(path).permissions() & std::filesystem::perms::all, PRIVATE_FILE_PERMS);

  // No blocks: a valid file with no samples.
  wav::write_file(dir / "empty.wav", std::vector<std::string_view>{}, 16000, 1);
  EXPECT_EQ(test::slurp(dir / "empty.wav"), wav::make_header(0, 16000, 1));

  // A folder that is not there (or a folder where the file should be): an error, the old
  // content stays, and no temporary file is left.
  EXPECT_THROW(wav::write_file(dir / "missing" / "x.wav", views, 16000, 1), std::runtime_error);
  std::filesystem::create_directory(dir / "a folder.wav");
  EXPECT_THROW(wav::write_file(dir / "a folder.wav", views, 16000, 1), std::runtime_error);
  EXPECT_TRUE(std::filesystem::is_empty(dir / "a folder.wav"));
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(dir.path())) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"a folder.wav", "blocks.wav", "empty.wav", "joined.wav"}));
}

// --- cue tones ---------------------------------------------------------------------------

// The tone value at sample i, computed independently of the synthesiser.
std::int16_t expected_sample(double freq, double duration, double volume, std::size_t i, std::size_t n, double ramp) {
  const double t = static_cast<double>(i) * duration / static_cast<double>(n);
  return static_cast<std::int16_t>(std::trunc(std::sin(2 * std::numbers::pi * freq * t) * ramp * volume * 32767));
}

TEST(Tones, SampleCountsRampsAndTruncation) {
  struct Case {
    ToneSpec tone;
    std::size_t n, f;
  };
  const Case cases[] = {{START_TONE_1, 4410, 1323}, {START_TONE_2, 5292, 1587}, {STOP_TONE, 3528, 1058},
                        {{"default", 880, 0.12, 0.15}, 5292, 1587}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.tone.filename);
    const auto s = soft_tone_samples(c.tone.freq, c.tone.duration, c.tone.volume);
    ASSERT_EQ(s.size(), c.n);
    // Both ramps start and end at exactly 0 …
    EXPECT_EQ(s.front(), 0);
    EXPECT_EQ(s.back(), 0);
    // … and reach 1 on their inner end points (point F-1 of the rise, N-F of the fall).
    EXPECT_EQ(s[c.f - 1], expected_sample(c.tone.freq, c.tone.duration, c.tone.volume, c.f - 1, c.n, 1.0));
    EXPECT_EQ(s[c.n - c.f], expected_sample(c.tone.freq, c.tone.duration, c.tone.volume, c.n - c.f, c.n, 1.0));
    // The middle 40 % keeps full amplitude and every value is truncated toward zero.
    int peak = 0;
    for (std::size_t i = c.f; i < c.n - c.f; ++i) {
      ASSERT_EQ(s[i], expected_sample(c.tone.freq, c.tone.duration, c.tone.volume, i, c.n, 1.0)) << "sample " << i;
      peak = std::max(peak, std::abs(static_cast<int>(s[i])));
    }
    EXPECT_LE(peak, static_cast<int>(c.tone.volume * 32767));
    EXPECT_GE(peak, static_cast<int>(c.tone.volume * 32767 * 0.99));
    // Inside the rise: ramp k/(F-1).
    const std::size_t k = c.f / 3;
    const double ramp = static_cast<double>(k) / static_cast<double>(c.f - 1);
    EXPECT_EQ(s[k], expected_sample(c.tone.freq, c.tone.duration, c.tone.volume, k, c.n, ramp));
    EXPECT_EQ(s[c.n - 1 - k], expected_sample(c.tone.freq, c.tone.duration, c.tone.volume, c.n - 1 - k, c.n, ramp));
  }
  // Truncation, not rounding: a sample just below an integer stays below it.
  const auto s = soft_tone_samples(659, 0.1, 0.1);
  std::size_t truncated = 0;
  for (std::size_t i = 1323; i < 4410 - 1323; ++i) {
    const double exact = std::sin(2 * std::numbers::pi * 659 * (static_cast<double>(i) * 0.1 / 4410)) * 0.1 * 32767;
    if (std::abs(exact - std::round(exact)) > 0.01 && std::round(exact) != std::trunc(exact)) {
      ++truncated;
      EXPECT_EQ(s[i], static_cast<std::int16_t>(std::trunc(exact)));
    }
  }
  EXPECT_GT(truncated, 100u);
  EXPECT_TRUE(soft_tone_samples(440, 0.0, 0.1).empty());
}

TEST(Tones, ToneFileIsMono16Bit44100) {
  TempDir dir;
  const auto path = dir / "voxlark_start1.wav";
  test::spit(path, std::string(100000, 'x'));  // replaced, not appended to
  _create_soft_tone(path, 659, 0.1, 0.1);
  const std::string bytes = test::slurp(path);
  ASSERT_EQ(bytes.size(), 44u + 4410 * 2);
  EXPECT_EQ(u16_at(bytes, 22), 1u);
  EXPECT_EQ(u32_at(bytes, 24), 44100u);
  EXPECT_EQ(u32_at(bytes, 28), 88200u);
  EXPECT_EQ(u16_at(bytes, 34), 16u);
  EXPECT_EQ(samples_of(std::string_view(bytes).substr(44)), soft_tone_samples(659, 0.1, 0.1));
}

TEST(Tones, CueFilesAndPlayingOrder) {
  TempDir dir;
  platform::FakeSoundPlayer player;
  EXPECT_TRUE(play_cue("start", dir.path(), player));
  ASSERT_EQ(player.played.size(), 2u);
  EXPECT_EQ(player.played[0], dir / "voxlark_start1.wav");
  EXPECT_EQ(player.played[1], dir / "voxlark_start2.wav");
  EXPECT_EQ(test::slurp(dir / "voxlark_start2.wav").size(), 44u + 5292 * 2);

  EXPECT_TRUE(play_cue("stop", dir.path(), player));
  ASSERT_EQ(player.played.size(), 3u);
  EXPECT_EQ(player.played[2], dir / "voxlark_stop.wav");
  EXPECT_EQ(test::slurp(dir / "voxlark_stop.wav").size(), 44u + 3528 * 2);

  TempDir other;
  EXPECT_TRUE(play_cue("beep", other.path(), player));
  EXPECT_EQ(player.played.size(), 3u);
  EXPECT_TRUE(std::filesystem::is_empty(other.path()));
}

TEST(Tones, FailuresAreLoggedAtDebugOnly) {
  LogCapture logs;
  get_logger("voxlark.audio")->set_level(spdlog::level::debug);
  TempDir dir;
  platform::FakeSoundPlayer player;
  player.fail_with = "device busy";
  EXPECT_FALSE(play_cue("stop", dir.path(), player));
  EXPECT_TRUE(logs.line_contains("DEBUG - Could not play sound: device busy")) << logs.dump();

  player.fail_with.clear();
  EXPECT_FALSE(play_cue("start", dir / "missing-folder", player));
  EXPECT_TRUE(player.played.empty());
  EXPECT_EQ(logs.count("DEBUG - Could not play sound: "), 2u);
  get_logger("voxlark.audio")->set_level(spdlog::level::info);
}

// The stop cue is started and not waited for; it plays to its end however soon the player
// is asked for the next cue or let go, and a start cue asked for meanwhile follows it whole.
TEST(Tones, CuePlayerPlaysEachCueWholeAndInTurn) {
  using namespace std::chrono_literals;
  TempDir dir;
  auto held = std::make_shared<platform::HeldSoundPlayer>("voxlark_stop.wav");
  std::optional<double> start_end;
  bool start_ok = false;
  std::thread next;
  {
    CuePlayer cues(held);
    EXPECT_FALSE(cues.busy());
    cues.play_async("stop", dir.path());  // returns while the stop cue sounds
    ASSERT_TRUE(held->wait_until_holding(20s));
    EXPECT_TRUE(cues.busy());
    std::atomic<bool> start_returned{false};
    next = std::thread([&] {
      start_ok = cues.play("start", dir.path(), &start_end);
      start_returned = true;
    });
    // The start cue waits for the stop cue: nothing of it is played while the stop cue sounds.
    EXPECT_TRUE(held->holding());
    EXPECT_TRUE(held->finished().empty());
    EXPECT_FALSE(start_returned.load());
    held->let_end();
    next.join();
    EXPECT_TRUE(start_ok);
    EXPECT_EQ(held->finished(), (std::vector<std::string>{"voxlark_stop.wav", "voxlark_start1.wav", "voxlark_start2.wav"}));
    EXPECT_FALSE(cues.busy());

    // Cues still sounding or waiting when the player goes away are played to their end first.
    auto last = std::make_shared<platform::HeldSoundPlayer>("voxlark_stop.wav");
    std::thread end_it;
    {
      CuePlayer going(last);
      going.play_async("stop", dir.path());
      going.play_async("start", dir.path());
      ASSERT_TRUE(last->wait_until_holding(20s));
      end_it = std::thread([&] { last->let_end(); });
    }
    end_it.join();
    EXPECT_EQ(last->finished(),
              (std::vector<std::string>{"voxlark_stop.wav", "voxlark_start1.wav", "voxlark_start2.wav"}));
    EXPECT_FALSE(last->outlasted());
  }
  EXPECT_FALSE(held->outlasted());
  EXPECT_FALSE(start_end.has_value());  // the fake tells no time
}

}  // namespace
}  // namespace voxlark
