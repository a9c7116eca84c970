// Keyboard hook for unit tests: key events are injected by the test and delivered on a thread
// of the hook's own, as the real hook does.
#pragma once

#include <string>

#include "platform/keyboard_hook.h"

namespace voxlark::platform {

class FakeKeyboardHook final : public KeyboardHook {
 public:
  // Delivers one key change on a fresh hook thread and waits until the listeners ran.
  void send(const std::string& name, bool down);
  // A press followed by a release.
  void tap(const std::string& name);

  // The next start fails with this reason (empty = starts normally).
  void fail_start(std::string reason) { start_error_ = std::move(reason); }
  bool running() const { return running_; }
  int starts() const { return starts_; }

 protected:
  bool start(std::string& error) override;
  void stop() override { running_ = false; }

 private:
  std::string start_error_;
  bool running_ = false;
  int starts_ = 0;
};

}  // namespace voxlark::platform
