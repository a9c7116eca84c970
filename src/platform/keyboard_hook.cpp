/*
 * Shares one key source among listeners: the first listener starts it, removing the last one stops
 * it, and dispatch hands each key change to those registered. Key bindings are listeners that
 * filter by name. The helpers ending in _locked expect the caller to hold the mutex.
 */
#include "platform/keyboard_hook.h"

#include <chrono>
#include <vector>

namespace voxlark::platform {

int KeyboardHook::add_listener(KeyCallback callback) {
  std::lock_guard lock(mutex_);
  return add_locked(std::move(callback));
}

bool KeyboardHook::remove_listener(int handle) {
  std::lock_guard lock(mutex_);
  if (!listeners_.count(handle)) return false;
  remove_locked(handle);
  return true;
}

HookResult KeyboardHook::bind_key(const std::string& name, std::function<void()> on_down) {
  if (!on_down) return {HookResult::Code::Failed, "no callback given"};
  std::lock_guard lock(mutex_);
  if (bindings_.count(name)) return {HookResult::Code::Failed, "key is already bound: " + name};
  // Key-ups are ignored, but each key-down the source reports runs the callback, repeats included.
  const int handle = add_locked([name, on_down = std::move(on_down)](const std::string& key, bool down) {
    if (down && key == name) on_down();
  });
  if (handle == 0) return {HookResult::Code::Failed, last_error_};
  bindings_[name] = handle;
  return {};
}

HookResult KeyboardHook::unbind_key(const std::string& name) {
  std::lock_guard lock(mutex_);
  auto it = bindings_.find(name);
  if (it == bindings_.end()) return {HookResult::Code::NotBound, "key is not bound: " + name};
  const int handle = it->second;
  bindings_.erase(it);
  remove_locked(handle);
  return {};
}

std::string KeyboardHook::last_error() const {
  std::lock_guard lock(mutex_);
  return last_error_;
}

// Returns 0 when the source cannot start; the listener is then not stored, and a later call tries
// again.
int KeyboardHook::add_locked(KeyCallback callback) {
  if (!running_) {
    // Clears the flag of an earlier stop before the source can deliver, or dispatch would drop its
    // events.
    stop_requested_ = false;
    std::string error;
    if (!start(error)) {
      last_error_ = error.empty() ? "keyboard hook could not start" : error;
      return 0;
    }
    running_ = true;
  }
  const int handle = next_handle_++;
  listeners_[handle] = std::move(callback);
  return handle;
}

void KeyboardHook::remove_locked(int handle) {
  listeners_.erase(handle);
  if (listeners_.empty() && running_) {
    running_ = false;
    // Must be set before stop(): a source thread waiting in dispatch needs it to give up the lock
    // held here.
    stop_requested_ = true;
    stop();
  }
}

void KeyboardHook::dispatch(const std::string& name, bool down) {
  // Held for the whole delivery, so removing a listener waits for a running call to end.
  // The stopper holds it while it joins the source's thread: give up once a stop is asked.
  std::unique_lock lock(mutex_, std::defer_lock);
  while (!lock.try_lock_for(std::chrono::milliseconds(20))) {
    if (stop_requested_) return;
  }
  // The lock may be won just after a stop, so the flag is checked again.
  if (stop_requested_) return;
  // Handles are copied because callbacks may change the map; a listener added during delivery
  // misses this event.
  std::vector<int> handles;
  handles.reserve(listeners_.size());
  for (const auto& [handle, callback] : listeners_) handles.push_back(handle);
  for (int handle : handles) {
    auto it = listeners_.find(handle);  // a listener may remove another one
    if (it == listeners_.end()) continue;
    // The copy keeps the function alive if the callback removes its own listener.
    auto callback = it->second;
    callback(name, down);
  }
}

}  // namespace voxlark::platform
