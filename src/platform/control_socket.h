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
