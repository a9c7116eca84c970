/*
 * Locates fixtures and test programs, overrides environment variables for a scope, and reads and
 * writes whole files in binary mode, so bytes pass through unchanged.
 */
#include "support/test_paths.h"

#include <cstdlib>
#include <fstream>
#include <sstream>

namespace voxlark::test {
namespace fs = std::filesystem;

fs::path fixture_path(const std::string& relative) { return fs::path(VOXLARK_TEST_FIXTURES) / relative; }

fs::path test_bin_dir() {
  // An empty variable counts as unset and falls back to the build folder.
  if (const char* dir = std::getenv("VOXLARK_TEST_BIN"); dir && *dir) return dir;
  return fs::path(VOXLARK_BINARY_DIR);
}

ScopedEnv::ScopedEnv(std::string name, std::optional<std::string> value) : name_(std::move(name)) {
  // Copied before the change, since setenv may invalidate getenv's pointer. old_ stays empty if
  // the variable was unset, and the destructor then unsets it again.
  if (const char* old = std::getenv(name_.c_str())) old_ = old;
  if (value) {
    ::setenv(name_.c_str(), value->c_str(), 1);
  } else {
    ::unsetenv(name_.c_str());
  }
}

ScopedEnv::~ScopedEnv() {
  if (old_) {
    ::setenv(name_.c_str(), old_->c_str(), 1);
  } else {
    ::unsetenv(name_.c_str());
  }
}

TempDir::TempDir() { dir_.setAutoRemove(true); }

fs::path TempDir::path() const { return fs::path(dir_.path().toStdString()); }

std::string slurp(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

std::vector<std::string> split_nul(const std::string& data) {
  std::vector<std::string> out;
  std::string current;
  for (char c : data) {
    // Only a NUL completes a record: "a\0\0" gives "a" and "".
    if (c == '\0') {
      out.push_back(current);
      current.clear();
    } else {
      current += c;
    }
  }
  return out;
}

void spit(const fs::path& path, const std::string& data) {
  // A bare file name has no parent folder to create.
  if (path.has_parent_path()) fs::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << data;
}

}  // namespace voxlark::test
