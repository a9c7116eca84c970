// One running Voxlark per user (Windows: per machine, through a global named mutex).
#pragma once

#include <stdexcept>
#include <string>

namespace voxlark::platform {

class SingleInstanceError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Claims the instance token named `app_name` for the rest of the process's life. True when
// no other process holds it; false when another instance runs. Throws SingleInstanceError
// when the check cannot be made. A second call in the same process returns true.
bool claim_single_instance(const std::string& app_name);

}  // namespace voxlark::platform
