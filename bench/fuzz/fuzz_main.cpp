// libFuzzer entry of one target, chosen when the program is built (VOXLARK_FUZZ_TARGET).
#include <cstdint>

#include <QCoreApplication>

#include "fuzz_targets.h"

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
  // Qt's file and string classes want an application object.
  static QCoreApplication app(*argc, *argv);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  voxlark::fuzz::VOXLARK_FUZZ_TARGET(data, size);
  return 0;
}
