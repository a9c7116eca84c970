// Voxlark's entry point.
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include <QCoreApplication>

#include "transcribe_command.h"
#include "utils/helpers.h"

int main(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--version") == 0) {
      std::puts("Voxlark 3.0.0");
      return 0;
    }
  }
  if (argc >= 2 && std::strcmp(argv[1], "transcribe") == 0) {
    // No display and no single-instance lock: this runs beside the tray application.
    QCoreApplication app(argc, argv);
    return voxlark::run_transcribe_command(std::vector<std::string>(argv + 2, argv + argc));
  }
  voxlark::setup_logging();
  std::fputs("Voxlark: the tray application is not assembled yet; try --version\n", stderr);
  return 1;
}
