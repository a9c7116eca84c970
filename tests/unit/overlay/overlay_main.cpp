// GoogleTest entry point for the overlay's widget tests: a QApplication on the offscreen
// platform unless the caller chose one. Executables built with VOXLARK_TEST_WANTS_X11 use
// the X display when there is one (test discovery at build time runs without it).
#include <QApplication>

#include <gtest/gtest.h>

int main(int argc, char** argv) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
#ifdef VOXLARK_TEST_WANTS_X11
    const bool x11 = !qEnvironmentVariableIsEmpty("DISPLAY");
#else
    const bool x11 = false;
#endif
    qputenv("QT_QPA_PLATFORM", x11 ? "xcb" : "offscreen");
  }
  QApplication app(argc, argv);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
