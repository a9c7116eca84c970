// Argument helpers shared by the Linux and Windows launchers (no Qt, so the Windows layer can
// be built on its own).
#include "platform/child_process.h"

namespace voxlark::platform {

bool all_ascii(const std::vector<std::string>& arguments) {
  for (const auto& a : arguments) {
    for (unsigned char c : a) {
      if (c >= 0x80) return false;
    }
  }
  return true;
}

std::string argument_file_text(const std::vector<std::string>& arguments) {
  std::string text;
  for (const auto& a : arguments) {
    std::string line = a;
    for (char& c : line) {
      if (c == '\n' || c == '\r') c = ' ';
    }
    text += line;
    text += '\n';
  }
  return text;
}

}  // namespace voxlark::platform
