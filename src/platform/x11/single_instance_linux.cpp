// One instance per user on Linux: an exclusive flock on a file in the user's private
// runtime folder, held (by a descriptor that is never closed) until the process ends. The
// kernel drops the lock when the process dies in any way, so a crash never leaves a stale
// lock. The file lives in a folder only this user can enter, so no other user can take
// the lock and keep this user's Voxlark from starting.
#include "platform/single_instance.h"

#include <cerrno>
#include <cstring>
#include <map>
#include <mutex>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include "base/paths.h"

namespace voxlark::platform {

bool claim_single_instance(const std::string& app_name) {
  static std::mutex mutex;
  static std::map<std::string, int> held;  // name -> descriptor kept open for the process's life
  std::lock_guard lock(mutex);
  if (held.count(app_name)) return true;

  if (app_name.empty() || app_name.find('/') != std::string::npos || app_name == "." || app_name == "..") {
    throw SingleInstanceError("invalid instance name");
  }
  std::filesystem::path folder;
  try {
    folder = private_temp_folder();
  } catch (const std::exception& e) {
    throw SingleInstanceError(e.what());
  }
  const std::filesystem::path file = folder / (app_name + ".lock");
  // O_CLOEXEC: child processes (the offline engine) must not inherit the lock.
  int fd = ::open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) throw SingleInstanceError("cannot open " + file.string() + ": " + std::strerror(errno));
  int rc;
  do {
    rc = ::flock(fd, LOCK_EX | LOCK_NB);
  } while (rc != 0 && errno == EINTR);
  if (rc != 0) {
    int err = errno;
    ::close(fd);
    if (err == EWOULDBLOCK) return false;
    throw SingleInstanceError("cannot lock " + file.string() + ": " + std::strerror(err));
  }
  held[app_name] = fd;
  return true;
}

}  // namespace voxlark::platform
