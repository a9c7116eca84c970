// The yardstick for Voxlark's idle cost: the smallest Qt Widgets tray program with a
// frameless translucent 360×120 window that repaints a 332×40 strip every 33 ms, as the idle
// overlay's wave does. Prints "READY" once shown.
//
//   idle_tray [--hidden] [--still]
//
// --hidden hides the window (the timer keeps running, as a careless program would do);
// --still runs no timer at all.
#include <cstdio>
#include <cstring>

#include <QApplication>
#include <QPainter>
#include <QStyle>
#include <QSystemTrayIcon>
#include <QTimer>
#include <QWidget>

namespace {

class Panel : public QWidget {
 public:
  Panel() {
    setWindowFlags(Qt::Window | Qt::WindowStaysOnTopHint | Qt::FramelessWindowHint | Qt::Tool);
    setAttribute(Qt::WA_TranslucentBackground);
    setFixedSize(360, 120);
  }
  int phase = 0;

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.fillRect(rect(), QColor(28, 28, 30, 240));
    p.setPen(QColor(80, 80, 85));
    p.drawLine(14 + phase % 40, 60, 346, 60);
  }
};

}  // namespace

int main(int argc, char** argv) {
  bool hidden = false;
  bool still = false;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--hidden") == 0) hidden = true;
    if (std::strcmp(argv[i], "--still") == 0) still = true;
  }
  QApplication app(argc, argv);
  app.setQuitOnLastWindowClosed(false);
  QSystemTrayIcon tray(app.style()->standardIcon(QStyle::SP_MediaVolume));
  tray.show();
  Panel panel;
  panel.show();
  if (hidden) panel.hide();
  QTimer timer;
  QObject::connect(&timer, &QTimer::timeout, &panel, [&panel] {
    ++panel.phase;
    panel.update(14, 40, 332, 40);
  });
  if (!still) timer.start(33);
  std::printf("READY\n");
  std::fflush(stdout);
  return app.exec();
}
