#include "platform/core_dumps.h"

#include <windows.h>

namespace voxlark::platform {

bool disable_core_dumps() {
  // No Windows Error Reporting dialog (and so no dump offered to it) for a crash.
  ::SetErrorMode(::GetErrorMode() | SEM_NOGPFAULTERRORBOX);
  return true;
}

}  // namespace voxlark::platform
