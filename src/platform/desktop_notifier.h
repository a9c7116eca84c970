// The desktop's own notification service, where the platform has one.
#pragma once

#include <functional>
#include <memory>

#include <QString>

namespace voxlark::platform {

class DesktopNotifier {
 public:
  virtual ~DesktopNotifier() = default;
  // Hands a notification to the desktop's service. `kind` is the toast's kind ("error",
  // "warning", "success", "info"), `timeout_ms` how long it should stay. Returns false when
  // there is no service to hand it to (the caller shows its own toast then); after true,
  // `refused` is called later on this thread if the service could not take it after all.
  virtual bool notify(const QString& title, const QString& text, const QString& kind, int timeout_ms,
                      std::function<void()> refused) = 0;
};

// Linux: org.freedesktop.Notifications on the session bus, showing `icon_path` (may be
// empty). Windows: none (every notify() returns false).
std::unique_ptr<DesktopNotifier> create_desktop_notifier(const QString& icon_path);

}  // namespace voxlark::platform
