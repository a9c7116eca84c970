// The control socket on Linux: a Unix socket in the private runtime folder. The folder is
// ours and closed to others, but root can still plant an entry in it, so a client checks the
// entry (a socket, not a link, owned by this user) and, once connected, the credentials of
// the listening process; the instance checks every client the same way.
#include "platform/control_socket.h"

#include <cerrno>
#include <cstring>

#include <cstdio>

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include "base/paths.h"

namespace voxlark::platform {

std::string control_socket_name() {
  std::string path;
  try {
    path = (private_temp_folder() / "Voxlark.sock").string();
  } catch (const std::exception& e) {
    throw ControlSocketError(e.what());
  }
  // A Unix socket's path must fit sockaddr_un, terminator included.
  if (path.size() >= sizeof(sockaddr_un{}.sun_path)) throw ControlSocketError(path + ": the path is too long");
  return path;
}

std::string clear_control_socket_name(const std::string& name) {
  struct stat st {};
  if (::lstat(name.c_str(), &st) != 0) {
    if (errno == ENOENT) return {};
    throw ControlSocketError(std::string("cannot inspect ") + name + ": " + std::strerror(errno));
  }
  if (S_ISSOCK(st.st_mode)) {
    if (::unlink(name.c_str()) != 0 && errno != ENOENT) {
      throw ControlSocketError(std::string("cannot remove the stale socket ") + name + ": " + std::strerror(errno));
    }
    return {};
  }
  const char* what = S_ISDIR(st.st_mode) ? "a directory" : S_ISLNK(st.st_mode) ? "a symbolic link"
                     : S_ISREG(st.st_mode)                  ? "a file"
                                                            : "an entry that is not a socket";
  // A fresh name beside it; renameat2 never replaces an entry already there.
  for (int n = 1; n <= 100; ++n) {
    const std::string aside = name + ".moved-" + std::to_string(n);
    if (::renameat2(AT_FDCWD, name.c_str(), AT_FDCWD, aside.c_str(), RENAME_NOREPLACE) == 0) {
      return std::string("there was ") + what + " at " + name + "; it was moved to " + aside;
    }
    if (errno != EEXIST) {
      throw ControlSocketError(std::string("there is ") + what + " at " + name + " and it cannot be moved aside: " +
                               std::strerror(errno));
    }
  }
  throw ControlSocketError(std::string("there is ") + what + " at " + name + " and no free name to move it to");
}

ControlSocketCheck check_control_socket(const std::string& name) {
  struct stat st {};
  if (::lstat(name.c_str(), &st) != 0) {
    if (errno == ENOENT) return {ControlSocketCheck::Missing, {}};
    return {ControlSocketCheck::Refused, std::string("cannot inspect it: ") + std::strerror(errno)};
  }
  if (S_ISLNK(st.st_mode)) return {ControlSocketCheck::Refused, "it is a symbolic link"};
  if (!S_ISSOCK(st.st_mode)) return {ControlSocketCheck::Refused, "it is not a socket"};
  if (st.st_uid != ::geteuid()) {
    return {ControlSocketCheck::Refused, "it belongs to another user (uid " + std::to_string(st.st_uid) + ")"};
  }
  return {ControlSocketCheck::Ours, {}};
}

bool peer_is_current_user(std::intptr_t descriptor) {
  ucred cred{};
  socklen_t len = sizeof(cred);
  if (::getsockopt(static_cast<int>(descriptor), SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0 || len != sizeof(cred)) {
    return false;
  }
  return cred.uid == ::geteuid();
}

}  // namespace voxlark::platform
