// Windows: Voxlark shows its own toast; no desktop service is used.
#include "platform/desktop_notifier.h"

namespace voxlark::platform {

namespace {

class NoDesktopNotifier : public DesktopNotifier {
 public:
  bool notify(const QString&, const QString&, const QString&, int, std::function<void()>) override { return false; }
};

}  // namespace

std::unique_ptr<DesktopNotifier> create_desktop_notifier(const QString&) {
  return std::make_unique<NoDesktopNotifier>();
}

}  // namespace voxlark::platform
