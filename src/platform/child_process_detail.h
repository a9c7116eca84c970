// OS-specific parts of run_child_process (one implementation per platform folder).
#pragma once

#include <memory>

#include <QProcess>
#include <QStringList>

#include "platform/child_process.h"

namespace voxlark::platform::detail {

// Whatever must outlive the child (for example an argument file); released after it ends.
struct LaunchResources {
  virtual ~LaunchResources() = default;
};

// Sets program, arguments, environment and creation flags on `process` for `request`.
// Throws std::runtime_error when the launch cannot be prepared.
std::unique_ptr<LaunchResources> prepare_launch(QProcess& process, const ChildProcessRequest& request);

}  // namespace voxlark::platform::detail
