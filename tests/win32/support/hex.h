// Bytes as lower-case hex digits: how the test helper passes texts to the tests unchanged.
#pragma once

#include <string>

namespace voxlark::test {

inline std::string hex(const std::string& bytes) {
  static const char* digits = "0123456789abcdef";
  std::string out;
  for (unsigned char c : bytes) {
    out += digits[c >> 4];
    out += digits[c & 15];
  }
  return out;
}

}  // namespace voxlark::test
