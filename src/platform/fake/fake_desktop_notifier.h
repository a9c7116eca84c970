// A desktop notification service in memory: it keeps what it was handed, or declines.
#pragma once

#include <functional>
#include <vector>

#include <QString>

#include "platform/desktop_notifier.h"

namespace voxlark::platform {

class FakeDesktopNotifier : public DesktopNotifier {
 public:
  struct Sent {
    QString title, text, kind;
    int timeout_ms = 0;
    std::function<void()> refused;
  };

  // false: behaves as a desktop without a service (every notify() returns false).
  explicit FakeDesktopNotifier(bool present = false) : present_(present) {}

  bool notify(const QString& title, const QString& text, const QString& kind, int timeout_ms,
              std::function<void()> refused) override;

  std::vector<Sent> sent;

 private:
  bool present_;
};

}  // namespace voxlark::platform
