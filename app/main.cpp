// Voxlark's entry point.
#include <cstdio>
#include <cstring>

#include "utils/helpers.h"

int main(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--version") == 0) {
      std::puts("Voxlark 3.0.0");
      return 0;
    }
  }
  voxlark::setup_logging();
  std::fputs("Voxlark: the tray application is not assembled yet; try --version\n", stderr);
  return 1;
}
