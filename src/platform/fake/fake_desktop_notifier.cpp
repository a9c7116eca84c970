/*
 * Keeps each notification with its callback, so a test can later call that callback to play a
 * service that refuses.
 */
#include "platform/fake/fake_desktop_notifier.h"

namespace voxlark::platform {

bool FakeDesktopNotifier::notify(const QString& title, const QString& text, const QString& kind, int timeout_ms,
                                 std::function<void()> refused) {
  if (!present_) return false;
  sent.push_back({title, text, kind, timeout_ms, std::move(refused)});
  return true;
}

}  // namespace voxlark::platform
