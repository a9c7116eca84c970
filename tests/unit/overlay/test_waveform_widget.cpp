/*
 * Drives the waveform strip through its public calls and checks three things: the level history,
 * the animation timer and the painted pixels. Levels go in through add_level and come back through
 * wave_points, while start_recording and stop_recording decide whether they are kept. Phase steps
 * are made by calling update_animation directly, so no test waits for the timer to fire. The
 * rendering tests share a fixture that fixes the size at 332 by 40, since their pixel coordinates
 * hold only for that size. Qt requires a QApplication to exist before any widget is constructed.
 */
#include "ui/overlay/waveform_widget.h"

#include <atomic>
#include <cmath>
#include <numbers>
#include <thread>

#include <QImage>

#include <gtest/gtest.h>

#include "overlay_test_util.h"

namespace voxlark {
namespace {

using test::pixel;
using test::render_transparent;
using test::rgb_near;

// The overlay's size for the strip: 332 wide (360 less margins), fixed height 40.
void overlay_size(WaveformWidget& w) {
  w.setMinimumSize(0, 0);
  w.setFixedSize(332, 40);
}

TEST(WaveformHistory, KeepsTheNewestHundredLevels) {
  WaveformWidget w;
  w.start_recording();
  // Each level has its own value, so the value at a position tells which call stored it. After 101
  // calls the remaining range is 0.002 to 0.101.
  for (int i = 1; i <= 101; ++i) w.add_level(i / 1000.0);
  const auto levels = w.wave_points();
  ASSERT_EQ(levels.size(), 100u);
  EXPECT_DOUBLE_EQ(levels.front(), 0.002);  // the first level was pushed out
  EXPECT_DOUBLE_EQ(levels.back(), 0.101);
  for (int i = 102; i <= 350; ++i) w.add_level(i / 1000.0);
  const auto later = w.wave_points();
  ASSERT_EQ(later.size(), 100u);
  // After 350 levels the newest hundred are numbers 251 to 350, so index 0 holds 0.251 and index
  // 99 holds 0.350. This also proves that order survives many evictions.
  for (size_t i = 0; i < later.size(); ++i) EXPECT_DOUBLE_EQ(later[i], (251 + static_cast<int>(i)) / 1000.0);
}

TEST(WaveformHistory, LevelsOutsideARecordingAreDropped) {
  WaveformWidget w;
  w.add_level(0.5);
  EXPECT_TRUE(w.wave_points().empty());
  w.start_recording();
  w.add_level(0.5);
  w.add_level(0.6);
  EXPECT_EQ(w.wave_points().size(), 2u);
  w.stop_recording();
  EXPECT_FALSE(w.recording());
  EXPECT_TRUE(w.wave_points().empty());
  w.add_level(0.7);
  EXPECT_TRUE(w.wave_points().empty());
}

TEST(WaveformHistory, StartingARecordingEmptiesTheHistory) {
  WaveformWidget w;
  w.start_recording();
  w.add_level(0.3);
  // A second start without a stop in between must still clear the old levels.
  w.start_recording();
  EXPECT_TRUE(w.wave_points().empty());
  EXPECT_TRUE(w.recording());
}

TEST(WaveformAnimation, IdlePhaseAdvancesOnlyOutsideARecording) {
  WaveformWidget w;
  w.show();
  EXPECT_TRUE(w.animation_timer()->isActive());
  EXPECT_EQ(w.animation_timer()->interval(), 33);
  const double p0 = w.idle_phase();
  w.update_animation();
  w.update_animation();
  // Each call outside a recording adds 0.1 to the phase. The tolerance absorbs rounding from the
  // repeated additions.
  EXPECT_NEAR(w.idle_phase(), p0 + 0.2, 1e-9);
  w.start_recording();
  const double p1 = w.idle_phase();
  w.update_animation();
  EXPECT_DOUBLE_EQ(w.idle_phase(), p1);
  w.stop_recording();
  w.update_animation();
  EXPECT_NEAR(w.idle_phase(), p1 + 0.1, 1e-9);
}

// The 33 ms tick runs only while the strip is on screen and something on it moves.
TEST(WaveformAnimation, TimerRunsOnlyWhileVisibleAndMoving) {
  // One combination of settings and the timer state it must give. The rows follow ticks = shown
  // and (animate_idle or recording).
  struct Case {
    const char* name;
    bool shown;
    bool animate_idle;
    bool recording;
    bool ticks;
  };
  const Case cases[] = {
      {"idle on screen", true, true, false, true},
      {"idle hidden", false, true, false, false},
      {"still idle wave on screen", true, false, false, false},
      {"recording on screen, still idle wave", true, false, true, true},
      {"recording hidden", false, true, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WaveformWidget w;
    EXPECT_TRUE(w.animate_idle()) << "the idle wave drifts by default";
    w.set_animate_idle(c.animate_idle);
    // Both settings are applied before the widget is shown, so showing it has to take existing
    // state into account when deciding on the timer.
    if (c.recording) w.start_recording();
    if (c.shown) w.show();
    EXPECT_EQ(w.animation_timer()->isActive(), c.ticks);
    if (c.ticks) {
      EXPECT_EQ(w.animation_timer()->interval(), 33);
    }
  }

  // Switching at run time follows at once.
  WaveformWidget w;
  w.show();
  ASSERT_TRUE(w.animation_timer()->isActive());
  w.set_animate_idle(false);
  EXPECT_FALSE(w.animation_timer()->isActive());
  const double still = w.idle_phase();
  w.update_animation();  // a stray tick moves nothing
  EXPECT_DOUBLE_EQ(w.idle_phase(), still);
  // A recording needs repaints even when the idle wave is still, so it starts the timer despite
  // the setting; stopping the recording halts it again.
  w.start_recording();
  EXPECT_TRUE(w.animation_timer()->isActive());
  w.stop_recording();
  EXPECT_FALSE(w.animation_timer()->isActive());
  w.set_animate_idle(true);
  EXPECT_TRUE(w.animation_timer()->isActive());
  w.hide();
  EXPECT_FALSE(w.animation_timer()->isActive());
  w.show();
  EXPECT_TRUE(w.animation_timer()->isActive());
}

// Feeds levels from a plain thread, as the audio callback does, while the GUI thread
// paints and switches recording on and off.
TEST(WaveformConcurrency, AddLevelFromAnotherThreadWhilePaintingAndSwitching) {
  WaveformWidget w;
  overlay_size(w);
  w.start_recording();
  std::atomic<bool> stop{false};
  std::atomic<long> added{0};
  std::thread feeder([&] {
    int n = 0;
    while (!stop.load()) {
      // Cycles through 0.00, 0.01 and so on up to 1.00, so any value outside 0 to 1 read back
      // later points to corrupted history.
      w.add_level((n++ % 101) / 100.0);
      added.fetch_add(1);
    }
  });
  for (int round = 0; round < 200; ++round) {
    // Round 0 stops the recording, round 5 starts one, round 10 stops it, and so on. Painting thus
    // runs for five rounds in each state while levels keep arriving.
    if (round % 10 == 0) w.stop_recording();
    if (round % 10 == 5) w.start_recording();
    const QImage image = render_transparent(w);
    ASSERT_EQ(image.width(), 332);
    const auto levels = w.wave_points();
    ASSERT_LE(levels.size(), 100u);
    for (double v : levels) ASSERT_TRUE(v >= 0.0 && v <= 1.0);
  }
  // The last switch, in round 195, started a recording, so it has to be stopped before the check
  // that levels are dropped.
  w.stop_recording();
  // Let the feeder run against a stopped widget: everything it adds now is dropped.
  const long before = added.load();
  while (added.load() < before + 1000) std::this_thread::yield();
  EXPECT_TRUE(w.wave_points().empty());
  // The flag must be set before the join or the feeder would loop forever. The join must come
  // before the locals go out of scope, because the thread holds references to them.
  stop.store(true);
  feeder.join();
}

// GoogleTest builds a new fixture for each test, so every rendering test begins with a fresh
// widget and no levels from another test.
class WaveformRendering : public ::testing::Test {
 protected:
  void SetUp() override { overlay_size(w); }
  // Where the idle wave reaches its lowest point on screen (sin = 1 → centre + 3).
  int idle_peak_x() const {
    // Solves sin(0.05 x + phase) = 1 for the first x at or right of the left edge. fmod keeps the
    // sign of its first argument, so a phase above pi / 2 gives a negative result that needs one
    // full turn added. With phase 2.0, -0.429 becomes 5.854, which divided by 0.05 gives column
    // 117.
    double x = std::fmod(std::numbers::pi / 2 - w.idle_phase(), 2 * std::numbers::pi);
    if (x < 0) x += 2 * std::numbers::pi;
    return static_cast<int>(std::lround(x / 0.05));
  }
  WaveformWidget w;
};

TEST_F(WaveformRendering, FullLevelBandReachesEighteenPixelsAboveAndBelowTheCentre) {
  w.start_recording();
  for (int i = 0; i < 100; ++i) w.add_level(1.0);
  const QImage image = render_transparent(w);
  test::keep_image(image, "waveform_full_level");
  // Centre 20, amplitude 18: the band covers rows 2..37.
  EXPECT_GT(pixel(image, 150, 2).alpha(), 150);
  EXPECT_GT(pixel(image, 150, 37).alpha(), 150);
  EXPECT_LT(pixel(image, 150, 1).alpha(), 10);
  EXPECT_LT(pixel(image, 150, 38).alpha(), 10);
  // Top of the gradient is light blue, the bottom dark blue.
  EXPECT_TRUE(rgb_near(pixel(image, 150, 2), 92, 213, 255, 8)) << pixel(image, 150, 2).name().toStdString();
  EXPECT_TRUE(rgb_near(pixel(image, 150, 37), 1, 92, 210, 8)) << pixel(image, 150, 37).name().toStdString();
  // Near the centre the gradient is the accent blue.
  EXPECT_TRUE(rgb_near(pixel(image, 150, 17), 10, 132, 255, 4)) << pixel(image, 150, 17).name().toStdString();
  EXPECT_TRUE(rgb_near(pixel(image, 150, 20), 10, 132, 255, 12)) << pixel(image, 150, 20).name().toStdString();
  // The band ends at slot 99 (x = 99 × 3.32 ≈ 328.7); beyond it only the base line.
  EXPECT_LT(pixel(image, 331, 10).alpha(), 10);
  EXPECT_TRUE(rgb_near(pixel(image, 331, 20), 60, 60, 65, 4));
}

TEST_F(WaveformRendering, ZeroLevelsGiveAFlatBandWithTheBlueCentreLine) {
  w.start_recording();
  for (int i = 0; i < 100; ++i) w.add_level(0.0);
  const QImage image = render_transparent(w);
  test::keep_image(image, "waveform_zero_level");
  EXPECT_LT(pixel(image, 150, 17).alpha(), 10);
  EXPECT_LT(pixel(image, 150, 23).alpha(), 10);
  const QColor centre = pixel(image, 150, 20);
  EXPECT_GT(centre.alpha(), 100);
  // Separates the blue line from the grey base line, whose blue exceeds its red by only about 5.
  EXPECT_GT(centre.blue(), centre.red() + 100) << centre.name().toStdString();
}

TEST_F(WaveformRendering, HalfLevelBandIsHalfAsTall) {
  w.start_recording();
  for (int i = 0; i < 50; ++i) w.add_level(0.5);
  const QImage image = render_transparent(w);
  // 0.5 × 18 = 9 px: rows 11..28 painted, 9 and 30 empty; the band holds 50 slots (x < 162.7).
  EXPECT_GT(pixel(image, 100, 12).alpha(), 150);
  EXPECT_GT(pixel(image, 100, 27).alpha(), 150);
  EXPECT_LT(pixel(image, 100, 9).alpha(), 10);
  EXPECT_LT(pixel(image, 100, 30).alpha(), 10);
  EXPECT_LT(pixel(image, 200, 12).alpha(), 10);
}

TEST_F(WaveformRendering, SingleLevelShowsOnlyTheBaseLine) {
  w.start_recording();
  w.add_level(1.0);
  const QImage image = render_transparent(w);
  test::keep_image(image, "waveform_single_level");
  const int peak = idle_peak_x();
  // Covers the full-level extent and the rows near the centre but leaves out row 20, where the
  // base line lies. The peak column is included because an idle wave would stray furthest from the
  // centre there.
  for (int y : {2, 10, 17, 23, 30, 37}) {
    EXPECT_LT(pixel(image, 150, y).alpha(), 10) << y;
    EXPECT_LT(pixel(image, peak, y).alpha(), 10) << y;
  }
  // The tolerance of 4 keeps this grey apart from the idle wave's 80, 80, 85.
  EXPECT_TRUE(rgb_near(pixel(image, 150, 20), 60, 60, 65, 4));
  EXPECT_GT(pixel(image, 150, 20).alpha(), 100);
}

TEST_F(WaveformRendering, IdleWaveIsGreyAndFollowsThePhase) {
  // Two steps move the phase by 0.2, which shifts the peak 4 pixels left (0.2 / 0.05), so a wave
  // painted without regard to the phase would miss the sampled column.
  w.update_animation();
  w.update_animation();
  const int peak = idle_peak_x();
  // Keeps the sampled column inside the image.
  ASSERT_LT(peak, 332);
  const QImage image = render_transparent(w);
  test::keep_image(image, "waveform_idle");
  const QColor at_peak = pixel(image, peak, 22);
  EXPECT_GT(at_peak.alpha(), 100);
  EXPECT_TRUE(rgb_near(at_peak, 80, 80, 85, 4)) << at_peak.name().toStdString();
  // Amplitude 3: nothing below row 24 or above row 16 at any x.
  for (int x = 0; x < 332; x += 7) {
    EXPECT_LT(pixel(image, x, 26).alpha(), 10) << x;
    EXPECT_LT(pixel(image, x, 14).alpha(), 10) << x;
  }
}

TEST_F(WaveformRendering, RecordingWithoutLevelsShowsTheFrozenIdleWave) {
  w.start_recording();
  // Taken before the ticks, so the comparison below shows that a recording holds the phase still
  // even while it has no levels to draw.
  const int peak = idle_peak_x();
  w.update_animation();
  w.update_animation();
  EXPECT_EQ(idle_peak_x(), peak);
  const QImage image = render_transparent(w);
  EXPECT_TRUE(rgb_near(pixel(image, peak, 22), 80, 80, 85, 4));
}

}  // namespace
}  // namespace voxlark
