// Test helpers: fixture lookup, a scoped environment variable and a fresh folder per test.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <QTemporaryDir>

namespace voxlark::test {

// Path of a file under tests/fixtures.
std::filesystem::path fixture_path(const std::string& relative);

// Folder of the test binaries (other programs the tests build sit beside them).
std::filesystem::path test_bin_dir();

// Sets (or, with nullopt, unsets) an environment variable for the life of the object.
class ScopedEnv {
 public:
  ScopedEnv(std::string name, std::optional<std::string> value);
  ~ScopedEnv();
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  std::string name_;
  std::optional<std::string> old_;
};

// A fresh temporary folder, removed with the object.
class TempDir {
 public:
  TempDir();
  std::filesystem::path path() const;
  std::filesystem::path operator/(const std::string& name) const { return path() / name; }

 private:
  QTemporaryDir dir_;
};

// Reads a whole file (empty string when it is missing).
std::string slurp(const std::filesystem::path& path);

// Splits NUL-terminated records (the fake programs record their arguments this way).
std::vector<std::string> split_nul(const std::string& data);

// Writes a whole file, creating its folder.
void spit(const std::filesystem::path& path, const std::string& data);

}  // namespace voxlark::test
