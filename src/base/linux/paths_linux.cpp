#include "base/paths.h"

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
  if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) {
    throw std::runtime_error("cannot create " + dir.string() + ": " + std::strerror(errno));
  }
  struct stat st {};
  if (::lstat(dir.c_str(), &st) != 0) {
    throw std::runtime_error("cannot inspect " + dir.string() + ": " + std::strerror(errno));
  }
  if (S_ISLNK(st.st_mode)) throw std::runtime_error(dir.string() + " is a symbolic link");
  if (!S_ISDIR(st.st_mode)) throw std::runtime_error(dir.string() + " is not a folder");
  if (st.st_uid != ::geteuid()) throw std::runtime_error(dir.string() + " belongs to another user");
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

namespace {

// Voxlark's own folder among `base`'s entries named "<prefix>XXXXXX": a real folder owned by
// us and closed to others (no other user can make one that passes), the first by name so
// that every Voxlark process of this user picks the same. Empty when there is none.
fs::path existing_fallback_dir(const fs::path& base, const std::string& prefix) {
  std::error_code ec;
  fs::path best;
  for (fs::directory_iterator it(base, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (name.size() != prefix.size() + 6 || name.compare(0, prefix.size(), prefix) != 0) continue;
    struct stat st {};
    if (::lstat(it->path().c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) continue;
    if (st.st_uid != ::geteuid() || (st.st_mode & 077) != 0) continue;
    if (best.empty() || it->path().filename() < best.filename()) best = it->path();
  }
  return best;
}

}  // namespace

fs::path private_temp_folder() {
  const std::string uid = std::to_string(::geteuid());
  const std::string tmp = env("TMPDIR");
  const fs::path base = (!tmp.empty() && fs::is_directory(tmp)) ? fs::path(tmp) : fs::path("/tmp");
  std::string refused;
  const auto try_dir = [&](const fs::path& dir) -> bool {
    try {
      ensure_private_dir(dir);
      return true;
    } catch (const std::exception& e) {
      refused += (refused.empty() ? "" : "; ") + std::string(e.what());
      return false;
    }
  };
  const std::string runtime = env("XDG_RUNTIME_DIR");
  if (!runtime.empty() && fs::is_directory(runtime) && try_dir(fs::path(runtime) / "voxlark")) {
    return fs::path(runtime) / "voxlark";
  }
  const fs::path shared = base / ("voxlark-" + uid);
  if (try_dir(shared)) return shared;
  // The usual folder is refused (another user made it first, or something else is in its
  // place): a folder of our own with a name nobody can take from us, made 0700 by mkdtemp.
  const std::string prefix = "voxlark-" + uid + "-";
  if (fs::path kept = existing_fallback_dir(base, prefix); !kept.empty()) return kept;
  std::string pattern = (base / (prefix + "XXXXXX")).string();
  if (::mkdtemp(pattern.data()) == nullptr) {
    throw std::runtime_error("no private temporary folder: " + refused + "; cannot create " + pattern + ": " +
                             std::strerror(errno));
  }
  return pattern;
}

fs::path executable_path() {
  std::error_code ec;
  fs::path p = fs::read_symlink("/proc/self/exe", ec);
  return ec ? fs::path() : p;
}

}  // namespace voxlark::platform
