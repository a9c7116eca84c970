// The local socket through which `voxlark toggle`, `cancel` and `status` reach the running
// instance: where it lives and who may be at either end of it.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>

namespace voxlark::platform {

class ControlSocketError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The name a QLocalServer listens on and a QLocalSocket connects to: on Linux the full path
// of a socket in the private per-user runtime folder (beside the single-instance lock), on
// Windows a named pipe of this user. Throws ControlSocketError when the folder is unsafe.
std::string control_socket_name();

// Frees the control socket's name before the instance listens there. The instance lock is
// held, so whatever is at the name belongs to no running instance: a socket left by a crash is
// removed; anything else (a directory, a file, a link planted there) is moved aside to a fresh
// name beside it, so nothing in it is lost. Returns what was done for the log (empty when
// the name was free or held a stale socket). Throws ControlSocketError when the name cannot
// be freed. Windows: named pipes leave nothing behind; nothing to do.
std::string clear_control_socket_name(const std::string& name);

// What a client finds at the control socket's name before it connects.
struct ControlSocketCheck {
  enum Kind { Missing, Ours, Refused };
  Kind kind = Missing;
  // Why it was refused (empty otherwise).
  std::string reason;
};
ControlSocketCheck check_control_socket(const std::string& name);

// True when the process at the other end of the connected local socket `descriptor` runs as
// the current user (the listening instance for a client, the client for the instance).
bool peer_is_current_user(std::intptr_t descriptor);

}  // namespace voxlark::platform
