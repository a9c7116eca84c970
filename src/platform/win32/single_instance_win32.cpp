// One instance per machine: the named mutex "Global\<app name>", never closed (Windows
// releases it with the process).
#include "platform/single_instance.h"

#include <map>

#include "base/win32/win32_text.h"

namespace voxlark::platform {

bool claim_single_instance(const std::string& app_name) {
  // An SRW lock rather than std::mutex: the mingw win32 thread model lacks the latter.
  static SRWLOCK lock = SRWLOCK_INIT;
  static std::map<std::string, HANDLE> held;
  struct Guard {
    Guard() { AcquireSRWLockExclusive(&lock); }
    ~Guard() { ReleaseSRWLockExclusive(&lock); }
  } guard;
  if (held.count(app_name)) return true;
  const std::wstring name = win32::widen("Global\\" + app_name);
  if (name.empty()) throw SingleInstanceError("invalid instance name");
  HANDLE handle = CreateMutexW(nullptr, FALSE, name.c_str());
  DWORD error = GetLastError();
  if (error == ERROR_ALREADY_EXISTS) {
    if (handle) CloseHandle(handle);
    return false;
  }
  // Any other outcome, a failed creation included, counts as the only instance.
  if (handle) held[app_name] = handle;
  return true;
}

}  // namespace voxlark::platform
