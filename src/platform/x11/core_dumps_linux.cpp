#include "platform/core_dumps.h"

#include <sys/resource.h>

namespace voxlark::platform {

bool disable_core_dumps() {
  // Both limits to zero: a soft limit alone could be raised again by a child.
  struct rlimit none {};
  return ::setrlimit(RLIMIT_CORE, &none) == 0;
}

}  // namespace voxlark::platform
