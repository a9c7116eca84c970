// The live level strip of the recording overlay: a mirrored band of recent microphone
// levels while recording, a slowly drifting sine wave otherwise.
#pragma once

#include <array>
#include <atomic>
#include <mutex>
#include <vector>

#include <QPainterPath>
#include <QPixmap>
#include <QPolygonF>
#include <QTimer>
#include <QWidget>

class QPainter;

namespace voxlark {

class WaveformWidget : public QWidget {
  Q_OBJECT

 public:
  // Length of the level history and number of horizontal slots.
  static constexpr int max_points = 100;
  // Interval of the animation timer, in milliseconds.
  static constexpr int ANIMATION_INTERVAL_MS = 33;

  explicit WaveformWidget(QWidget* parent = nullptr);

  // Shows the recording band from now on; empties the history.
  void start_recording();
  // Back to the idle wave; empties the history. Levels arriving later are dropped.
  void stop_recording();
  // Appends one level (0..1). Safe from the audio thread: short, touches no widget.
  void add_level(double level);
  // The animation timer's tick: advances the idle phase (when not recording) and repaints
  // what changed.
  void update_animation();
  // Whether the idle wave drifts (true) or stands still, costing nothing while idle.
  void set_animate_idle(bool animate);
  bool animate_idle() const { return animate_idle_; }

  // Whether the recording band is shown.
  bool recording() const { return recording_.load(std::memory_order_acquire); }
  // A copy of the level history, oldest first.
  std::vector<double> wave_points() const;
  // Phase of the idle wave in radians.
  double idle_phase() const { return idle_phase_; }
  // The repeating animation timer: it runs only while the widget is visible and something on
  // it moves (a recording, or the idle wave when it animates).
  const QTimer* animation_timer() const { return &animation_timer_; }

 protected:
  void paintEvent(QPaintEvent* event) override;
  void showEvent(QShowEvent* event) override;
  void hideEvent(QHideEvent* event) override;

 private:
  void _draw_recording_band(QPainter& painter, int count, double w, double h, double centre);
  void _draw_idle_wave(QPainter& painter, int w, double centre);
  // Renders one idle wave at phase 0, a period wider than the widget, into idle_strip_.
  void _render_idle_strip(int w, int h, qreal dpr);

  // Fixed-capacity ring of levels; guarded by mutex_.
  mutable std::mutex mutex_;
  std::array<double, max_points> ring_{};
  int ring_start_ = 0;
  int ring_count_ = 0;

  void _sync_animation();
  // The strip the idle wave occupies (its amplitude and pen, around the centre line).
  QRect _idle_wave_rect() const;

  std::atomic<bool> recording_{false};
  std::atomic<bool> levels_changed_{false};  // a level arrived since the last repaint
  bool animate_idle_ = true;
  double idle_phase_ = 0.0;
  QTimer animation_timer_;

  // Paint scratch space, reused so that painting allocates nothing that grows.
  std::array<double, max_points> snapshot_{};
  QPainterPath path_;
  QPolygonF outline_;
  // The idle wave drawn once at phase 0; each tick shows it shifted by the phase, which
  // costs a small blit instead of stroking a ~w-point path 30 times a second.
  QPixmap idle_strip_;
  QSize idle_strip_for_;  // widget size the strip was drawn for
};

}  // namespace voxlark
