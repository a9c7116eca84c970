// The control socket on Windows: a named pipe whose name holds the user's SID. Qt creates it
// with a DACL for this user only (QLocalServer::UserAccessOption); since any user may create a
// pipe of any name first, each end checks the account of the process at the other end.
#include "platform/control_socket.h"

#include <memory>
#include <vector>

#include "base/win32/win32_text.h"

// After windows.h, which it needs.
#include <sddl.h>

namespace voxlark::platform {
namespace {

struct HandleCloser {
  void operator()(HANDLE h) const {
    if (h) CloseHandle(h);
  }
};
using Handle = std::unique_ptr<void, HandleCloser>;

// The token user of `process` (empty on failure).
std::vector<unsigned char> token_user(HANDLE process) {
  HANDLE raw = nullptr;
  if (!OpenProcessToken(process, TOKEN_QUERY, &raw)) return {};
  Handle token(raw);
  DWORD size = 0;
  GetTokenInformation(token.get(), TokenUser, nullptr, 0, &size);
  if (size == 0) return {};
  std::vector<unsigned char> buffer(size);
  if (!GetTokenInformation(token.get(), TokenUser, buffer.data(), size, &size)) return {};
  return buffer;
}

PSID sid_of(std::vector<unsigned char>& user) { return reinterpret_cast<TOKEN_USER*>(user.data())->User.Sid; }

}  // namespace

std::string control_socket_name() {
  auto user = token_user(GetCurrentProcess());
  if (user.empty()) throw ControlSocketError("cannot read the current user: " + win32::error_text(GetLastError()));
  wchar_t* text = nullptr;
  if (!ConvertSidToStringSidW(sid_of(user), &text)) {
    throw ControlSocketError("cannot read the current user: " + win32::error_text(GetLastError()));
  }
  std::string sid = win32::narrow(text);
  LocalFree(text);
  return "Voxlark-control-" + sid;
}

// A pipe ends with the last handle to it: nothing stays behind at the name.
std::string clear_control_socket_name(const std::string&) { return {}; }

// A pipe cannot be inspected before connecting; peer_is_current_user decides after.
ControlSocketCheck check_control_socket(const std::string&) { return {ControlSocketCheck::Ours, {}}; }

bool peer_is_current_user(std::intptr_t descriptor) {
  HANDLE pipe = reinterpret_cast<HANDLE>(descriptor);
  DWORD flags = 0;
  if (!GetNamedPipeInfo(pipe, &flags, nullptr, nullptr, nullptr)) return false;
  ULONG pid = 0;
  const BOOL got =
      (flags & PIPE_SERVER_END) ? GetNamedPipeClientProcessId(pipe, &pid) : GetNamedPipeServerProcessId(pipe, &pid);
  if (!got || pid == 0) return false;
  Handle process(OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid));
  if (!process) return false;
  auto peer = token_user(process.get());
  auto self = token_user(GetCurrentProcess());
  return !peer.empty() && !self.empty() && EqualSid(sid_of(peer), sid_of(self));
}

}  // namespace voxlark::platform
