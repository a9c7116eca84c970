/*
 * Passes injected key changes to the base class's dispatch from a separate thread, one at a time.
 */
#include "platform/fake/fake_keyboard_hook.h"

#include <thread>

namespace voxlark::platform {

bool FakeKeyboardHook::start(std::string& error) {
  if (!start_error_.empty()) {
    error = start_error_;
    return false;
  }
  running_ = true;
  ++starts_;
  return true;
}

void FakeKeyboardHook::send(const std::string& name, bool down) {
  if (!running_) return;  // no hook installed: nobody hears the key
  // Capturing by reference works because the join below outlasts the thread's use.
  std::thread hook_thread([&] { dispatch(name, down); });
  hook_thread.join();
}

void FakeKeyboardHook::tap(const std::string& name) {
  send(name, true);
  send(name, false);
}

}  // namespace voxlark::platform
