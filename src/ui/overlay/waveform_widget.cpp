/*
 * Draws a level waveform: a mirrored band while recording, otherwise a thin sine wave. Levels go
 * through add_level into a ring buffer under mutex_, which a timer tick turns into at most one
 * repaint, and paintEvent draws from a copy taken under the same lock. The idle wave is a cached
 * pixmap read at a moving offset. The phase, the pixmap and the scratch path are used without the
 * lock, so painting and animation must stay on one thread.
 */
#include "ui/overlay/waveform_widget.h"

#include <cmath>
#include <numbers>

#include <QLinearGradient>
#include <QPainter>
#include <QPen>

namespace voxlark {

namespace {
constexpr double IDLE_AMPLITUDE = 3.0;
constexpr double IDLE_FREQUENCY = 0.05;  // radians per pixel
constexpr double IDLE_PHASE_STEP = 0.1;  // radians per tick
constexpr double BAND_AMPLITUDE = 0.45;  // fraction of the widget's height
}  // namespace

WaveformWidget::WaveformWidget(QWidget* parent) : QWidget(parent) {
  setMinimumSize(200, 50);
  outline_.reserve(2 * max_points + 1);
  path_.reserve(2 * max_points + 2);
  // The timer is a member as well as a child: it is destroyed before the QWidget base deletes its
  // children and unregisters itself then, so it is not deleted twice.
  animation_timer_.setParent(this);  // found among the widget's children
  animation_timer_.setInterval(ANIMATION_INTERVAL_MS);
  connect(&animation_timer_, &QTimer::timeout, this, &WaveformWidget::update_animation);
}

void WaveformWidget::_sync_animation() {
  const bool moves = recording() || animate_idle_;
  if (isVisible() && moves) {
    // Restarting a running timer would begin its interval again and delay the next tick.
    if (!animation_timer_.isActive()) animation_timer_.start();
  } else {
    animation_timer_.stop();
  }
}

void WaveformWidget::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  _sync_animation();
}

void WaveformWidget::hideEvent(QHideEvent* event) {
  QWidget::hideEvent(event);
  _sync_animation();
}

void WaveformWidget::set_animate_idle(bool animate) {
  if (animate_idle_ == animate) return;
  animate_idle_ = animate;
  _sync_animation();
  update();
}

// Rows the idle wave can touch: a height of 50 gives centre 25 and reach 5, so rows 20 to 30. A
// larger IDLE_AMPLITUDE widens it automatically; a much thicker pen would need more than the 2
// spare pixels.
QRect WaveformWidget::_idle_wave_rect() const {
  const int centre = static_cast<int>(std::floor(height() / 2.0));
  const int reach = static_cast<int>(std::ceil(IDLE_AMPLITUDE)) + 2;  // amplitude, pen and antialiasing
  return QRect(0, centre - reach, width(), 2 * reach + 1);
}

void WaveformWidget::start_recording() {
  {
    // The ring is emptied and the flag set under one lock, so no level from the previous recording
    // can show up in the new one.
    std::lock_guard lock(mutex_);
    ring_start_ = 0;
    ring_count_ = 0;
    recording_.store(true, std::memory_order_release);
  }
  levels_changed_ = false;
  _sync_animation();
  update();
}

void WaveformWidget::stop_recording() {
  {
    std::lock_guard lock(mutex_);
    recording_.store(false, std::memory_order_release);
    ring_start_ = 0;
    ring_count_ = 0;
  }
  levels_changed_ = false;
  _sync_animation();
  update();
}

void WaveformWidget::add_level(double level) {
  // Lock-free early exit, so levels arriving outside a recording cost no locking.
  if (!recording_.load(std::memory_order_acquire)) return;
  std::lock_guard lock(mutex_);
  // Checked again under the lock: a level racing with stop_recording is dropped.
  if (!recording_.load(std::memory_order_relaxed)) return;
  if (ring_count_ < max_points) {
    ring_[(ring_start_ + ring_count_) % max_points] = level;
    ++ring_count_;
  } else {
    // When full, the oldest level sits at ring_start_; it is overwritten and the start moves on,
    // which keeps reading order oldest to newest.
    ring_[ring_start_] = level;
    ring_start_ = (ring_start_ + 1) % max_points;
  }
  levels_changed_.store(true, std::memory_order_release);
}

void WaveformWidget::update_animation() {
  if (recording()) {
    // The band changes only when a level arrives (about every 64 ms).
    if (levels_changed_.exchange(false, std::memory_order_acq_rel)) update();
    return;
  }
  if (!animate_idle_) return;
  idle_phase_ += IDLE_PHASE_STEP;
  // Only the wave's own strip moves; the rest of the widget stays as it is.
  update(_idle_wave_rect());
}

std::vector<double> WaveformWidget::wave_points() const {
  std::lock_guard lock(mutex_);
  std::vector<double> out;
  out.reserve(static_cast<size_t>(ring_count_));
  for (int i = 0; i < ring_count_; ++i) out.push_back(ring_[(ring_start_ + i) % max_points]);
  return out;
}

void WaveformWidget::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  const int w = width();
  const int h = height();
  const double centre = h / 2.0;

  painter.setPen(QPen(QColor(60, 60, 65), 1));
  const int base_y = static_cast<int>(std::floor(centre));
  painter.drawLine(0, base_y, w, base_y);

  int count = 0;
  bool recording_now = false;
  {
    // Copying under the lock keeps the slow drawing outside it, so add_level waits only for the
    // copy.
    std::lock_guard lock(mutex_);
    recording_now = recording_.load(std::memory_order_relaxed);
    count = ring_count_;
    for (int i = 0; i < count; ++i) snapshot_[static_cast<size_t>(i)] = ring_[(ring_start_ + i) % max_points];
  }

  // A recording without levels yet shows the idle wave, standing still because update_animation
  // does not advance the phase while recording.
  if (recording_now && count > 0) {
    _draw_recording_band(painter, count, w, h, centre);
  } else {
    _draw_idle_wave(painter, w, centre);
  }
}

void WaveformWidget::_draw_recording_band(QPainter& painter, int count, double w, double h, double centre) {
  // One level has no width to fill, so only the baseline shows until the second arrives.
  if (count < 2) return;
  const double amplitude = h * BAND_AMPLITUDE;
  const double slot = w / max_points;

  outline_.clear();
  // Upper edge left to right, then lower edge back, giving one closed outline. At height 50 a
  // level of 1.0 reaches 22.5 pixels either side of the centre.
  for (int i = 0; i < count; ++i)
    outline_.append(QPointF(i * slot, centre - snapshot_[static_cast<size_t>(i)] * amplitude));
  for (int i = count - 1; i >= 0; --i)
    outline_.append(QPointF(i * slot, centre + snapshot_[static_cast<size_t>(i)] * amplitude));
  path_.clear();
  path_.addPolygon(outline_);
  path_.closeSubpath();

  QLinearGradient gradient(0, centre - amplitude, 0, centre + amplitude);
  gradient.setColorAt(0.0, QColor(94, 215, 255, 180));
  gradient.setColorAt(0.3, QColor(10, 132, 255, 200));
  gradient.setColorAt(0.5, QColor(10, 132, 255, 220));
  gradient.setColorAt(0.7, QColor(10, 132, 255, 200));
  gradient.setColorAt(1.0, QColor(0, 88, 208, 180));
  painter.setPen(Qt::NoPen);
  painter.fillPath(path_, gradient);

  painter.setPen(QPen(QColor(10, 132, 255, 150), 1.5));
  for (int i = 1; i < count; ++i) painter.drawLine(QPointF((i - 1) * slot, centre), QPointF(i * slot, centre));
}

void WaveformWidget::_render_idle_strip(int w, int h, qreal dpr) {
  const int period = static_cast<int>(std::ceil(2 * std::numbers::pi / IDLE_FREQUENCY));
  // One period is about 125.66 pixels, rounded up to 126; the extra width lets a full widget width
  // be read from any offset up to 126.
  const int strip_w = w + period + 1;
  idle_strip_ = QPixmap(QSize(strip_w, h) * dpr);
  idle_strip_.setDevicePixelRatio(dpr);
  idle_strip_.fill(Qt::transparent);
  idle_strip_for_ = QSize(w, h);
  QPainter painter(&idle_strip_);
  painter.setRenderHint(QPainter::Antialiasing);
  const double centre = h / 2.0;
  path_.clear();
  path_.moveTo(0, centre);
  for (int x = 0; x < strip_w; ++x) path_.lineTo(x, centre + std::sin(IDLE_FREQUENCY * x) * IDLE_AMPLITUDE);
  painter.setPen(QPen(QColor(80, 80, 85), 1.5));
  painter.setBrush(Qt::NoBrush);
  painter.drawPath(path_);
}

void WaveformWidget::_draw_idle_wave(QPainter& painter, int w, double) {
  // sin(0.05·x + phase) is the phase-0 wave read phase / 0.05 pixels further right.
  const qreal dpr = painter.device()->devicePixelRatioF();
  const int h = height();
  if (idle_strip_.isNull() || idle_strip_.devicePixelRatio() != dpr || idle_strip_for_ != QSize(w, h)) {
    _render_idle_strip(w, h, dpr);
  }
  const double period_px = 2 * std::numbers::pi / IDLE_FREQUENCY;
  // Each tick adds 0.1 to the phase, which is 2 pixels; the remainder keeps the offset within one
  // period however large the phase grows.
  double shift = std::fmod(idle_phase_ / IDLE_FREQUENCY, period_px);
  if (shift < 0) shift += period_px;
  const int source_x = static_cast<int>(std::lround(shift));
  // The source rectangle is in the pixmap's device pixels, hence the scaling by dpr, while the
  // target point is in widget coordinates.
  painter.drawPixmap(QPointF(0, 0), idle_strip_, QRectF(source_x * dpr, 0, w * dpr, h * dpr));
}

}  // namespace voxlark
