// Prints what the overlay costs: one waveform paint (idle wave and a full band), one paint
// of the whole overlay, and the CPU time an idle, visible overlay takes per second of wall
// time, as a fraction of one core; then how late a recording's elapsed clock shows each new
// second. Targets: paint < 0.2 ms, idle overlay <= 0.5 % of a core, clock < 100 ms late.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <ctime>

#include <QApplication>
#include <QElapsedTimer>
#include <QImage>
#include <QTimer>

#include "ui/overlay/recording_overlay.h"
#include "ui/overlay/waveform_widget.h"
#include "utils/i18n.h"

using namespace voxlark;

namespace {

// Mean milliseconds of one render of `widget` into an image of its size.
double paint_ms(QWidget& widget, int rounds) {
  QImage image(widget.size(), QImage::Format_ARGB32_Premultiplied);
  for (int i = 0; i < 20; ++i) widget.render(&image);  // warm caches
  QElapsedTimer clock;
  clock.start();
  for (int i = 0; i < rounds; ++i) {
    image.fill(Qt::transparent);
    widget.render(&image, QPoint(), QRegion(), QWidget::DrawChildren);
  }
  return static_cast<double>(clock.nsecsElapsed()) / 1e6 / rounds;
}

double cpu_seconds() { return static_cast<double>(std::clock()) / CLOCKS_PER_SEC; }

}  // namespace

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  init_i18n("en");
  const int rounds = 2000;

  WaveformWidget wave;
  wave.setMinimumSize(0, 0);
  wave.setFixedSize(332, 40);
  const double idle_ms = paint_ms(wave, rounds);
  wave.start_recording();
  for (int i = 0; i < 1000; ++i) wave.add_level((i % 37) / 36.0);
  const double band_ms = paint_ms(wave, rounds);
  std::printf("waveform paint, idle wave:      %.4f ms (target < 0.2 ms)\n", idle_ms);
  std::printf("waveform paint, 100 levels:     %.4f ms (target < 0.2 ms)\n", band_ms);
  std::printf("waveform history after 1000 levels: %zu (bound 100)\n", wave.wave_points().size());

  RecordingOverlay overlay;
  const double overlay_ms = paint_ms(overlay, rounds / 4);
  std::printf("overlay paint, idle:            %.4f ms\n", overlay_ms);

  // The idle overlay left alone for a while, as it sits on the desktop all day; then the
  // same with the overlay hidden, which is what the timers alone cost.
  const int seconds = argc > 1 ? std::atoi(argv[1]) : 10;
  for (const bool visible : {true, false}) {
    overlay.setVisible(visible);
    const double cpu_before = cpu_seconds();
    const auto wall_before = std::chrono::steady_clock::now();
    QTimer::singleShot(seconds * 1000, &app, &QApplication::quit);
    app.exec();
    const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - wall_before).count();
    const double cpu = cpu_seconds() - cpu_before;
    std::printf("idle %s overlay on '%s' for %.1f s: %.2f %% of one core (target <= 0.5 %% when visible)\n",
                visible ? "visible" : "hidden", qPrintable(QGuiApplication::platformName()), wall, 100.0 * cpu / wall);
  }

  // The elapsed clock of a recording: how long after each whole second the label shows it
  // (a tick that fires early and rounds down shows the second a whole second late).
  overlay.setVisible(true);
  overlay.start_recording();
  const auto started = std::chrono::steady_clock::now();
  QString shown = overlay.timer_label->text();
  double worst = 0, total = 0;
  int changes = 0;
  bool saw_zero = false;
  QTimer watch;
  watch.setTimerType(Qt::PreciseTimer);
  QObject::connect(&watch, &QTimer::timeout, [&] {
    if (overlay.timer_label->text() == shown) return;
    shown = overlay.timer_label->text();
    const double at = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - started).count();
    const QStringList parts = shown.split(QLatin1Char(':'));
    const int value = parts.size() == 2 ? parts[0].toInt() * 60 + parts[1].toInt() : 0;
    if (value == 0) {  // "0:00" is no new second
      saw_zero = true;
      return;
    }
    const double lag = at - 1000.0 * value;
    worst = std::max(worst, lag);
    total += lag;
    ++changes;
  });
  watch.start(1);
  QTimer::singleShot(seconds * 1000 + 500, &app, &QApplication::quit);
  app.exec();
  std::printf("elapsed clock over %d s: each second shown %.1f ms after it on average, %.1f ms at worst "
              "(target < 100 ms)\n",
              changes, changes ? total / changes : 0.0, worst);
  std::printf("elapsed clock showed \"0:00\": %s (it should stay empty for the first second)\n",
              saw_zero ? "yes" : "no");
  return 0;
}
