// GoogleTest entry point for tests against a real X server: a QApplication on the xcb
// platform. Without DISPLAY (test discovery at build time) it falls back to offscreen, and the
// tests report that they need an X server.
#include <cstdlib>

#include <QApplication>

#include <gtest/gtest.h>

int main(int argc, char** argv) {
  const char* display = std::getenv("DISPLAY");
  qputenv("QT_QPA_PLATFORM", display && *display ? "xcb" : "offscreen");
  QApplication app(argc, argv);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
