// Global keyboard hook: sees every key press and release of the whole desktop, without
// taking keys away from the focused application.
#pragma once

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>

namespace voxlark::platform {

// Outcome of a hook call, with a readable reason when it failed.
struct HookResult {
  enum class Code { Ok, NotBound, Failed };
  Code code = Code::Ok;
  std::string message;

  bool ok() const { return code == Code::Ok; }
};

// Listeners run on the hook's own thread, one event at a time, in the order the keys went.
// Key names are lower case: "left ctrl", "right alt", "left shift", "left windows", "space",
// "enter", "escape", "page up", "f5", "a", "1", "numpad7", ... A listener being removed is
// never running once remove_listener / unbind_key returns (unless called from a listener).
class KeyboardHook {
 public:
  using KeyCallback = std::function<void(const std::string& name, bool down)>;

  virtual ~KeyboardHook() = default;

  // Starts delivering every press (down = true) and release to `callback`. Returns a handle
  // (> 0), or 0 when the hook cannot run here (last_error() says why).
  int add_listener(KeyCallback callback);
  // Stops a listener; false for an unknown handle.
  bool remove_listener(int handle);

  // Runs `on_down` each time the named key goes down. The key is not suppressed.
  HookResult bind_key(const std::string& name, std::function<void()> on_down);
  // Removes a binding; NotBound when the name has none.
  HookResult unbind_key(const std::string& name);

  std::string last_error() const;

 protected:
  // Starts the event source (the first listener arrived); false with `error` set on failure.
  virtual bool start(std::string& error) = 0;
  // Stops the event source (the last listener left); may be called from a listener, i.e. on
  // the source's own thread.
  virtual void stop() = 0;
  // Called by the event source on its thread for each key change. Returns at once, without
  // delivering, once a stop has been requested.
  void dispatch(const std::string& name, bool down);

 private:
  int add_locked(KeyCallback callback);
  void remove_locked(int handle);

  mutable std::recursive_timed_mutex mutex_;
  std::atomic<bool> stop_requested_{false};
  std::map<int, KeyCallback> listeners_;
  std::map<std::string, int> bindings_;
  int next_handle_ = 1;
  bool running_ = false;
  std::string last_error_;
};

// The process-wide hook of this platform (XInput2 raw key events on X11).
std::shared_ptr<KeyboardHook> system_keyboard_hook();

}  // namespace voxlark::platform
