/*
 * Finds the user's folders from environment variables, each with a fallback, and the program's own
 * path from /proc. The configuration fallback builds on the home folder. Only the temporary folder
 * is created and checked here; the other paths are returned without a check that they exist.
 */
#include "platform/paths.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <string>

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

namespace voxlark::platform {
namespace fs = std::filesystem;

namespace {

std::string env(const char* name) {
  const char* v = std::getenv(name);
  return v ? std::string(v) : std::string();
}

// Creates `dir` with mode 0700 (if missing) and checks that it is a real folder owned by us
// and closed to others; a folder in a shared place could otherwise be planted by another user.
void ensure_private_dir(const fs::path& dir) {
  // An existing folder is no error, so repeated calls work, but it must still pass the checks
  // below.
  if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) {
    throw std::runtime_error("cannot create " + dir.string() + ": " + std::strerror(errno));
  }
  struct stat st {};
  // lstat looks at the link itself; stat would follow it and the symlink test could never match.
  if (::lstat(dir.c_str(), &st) != 0) {
    throw std::runtime_error("cannot inspect " + dir.string() + ": " + std::strerror(errno));
  }
  if (S_ISLNK(st.st_mode)) throw std::runtime_error(dir.string() + " is a symbolic link");
  if (!S_ISDIR(st.st_mode)) throw std::runtime_error(dir.string() + " is not a folder");
  if (st.st_uid != ::geteuid()) throw std::runtime_error(dir.string() + " belongs to another user");
  // Mode 0755 & 077 leaves 055, so the folder is tightened; 0700 leaves 0.
  if ((st.st_mode & 077) != 0 && ::chmod(dir.c_str(), 0700) != 0) {
    throw std::runtime_error("cannot restrict " + dir.string() + ": " + std::strerror(errno));
  }
}

}  // namespace

fs::path home_folder() {
  std::string home = env("HOME");
  if (!home.empty()) return home;
  if (const passwd* pw = ::getpwuid(::geteuid()); pw && pw->pw_dir) return pw->pw_dir;
  return fs::current_path();
}

fs::path default_app_data_base() {
  std::string xdg = env("XDG_CONFIG_HOME");
  if (!xdg.empty() && fs::path(xdg).is_absolute()) return xdg;
  return home_folder() / ".config";
}

fs::path private_temp_folder() {
  std::string runtime = env("XDG_RUNTIME_DIR");
  fs::path dir;
  if (!runtime.empty() && fs::is_directory(runtime)) {
    dir = fs::path(runtime) / "voxlark";
  } else {
    std::string tmp = env("TMPDIR");
    fs::path base = (!tmp.empty() && fs::is_directory(tmp)) ? fs::path(tmp) : fs::path("/tmp");
    // The user id keeps users apart in a shared folder: 1000 gives "voxlark-1000".
    dir = base / ("voxlark-" + std::to_string(::geteuid()));
  }
  ensure_private_dir(dir);
  return dir;
}

fs::path executable_path() {
  std::error_code ec;
  // A failed read yields an empty path instead of an exception.
  fs::path p = fs::read_symlink("/proc/self/exe", ec);
  return ec ? fs::path() : p;
}

}  // namespace voxlark::platform
