// In-memory hotkey service for unit tests: registrations, combinations "held by another
// program", and presses delivered through Qt's native event filters like real ones.
#pragma once

#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "platform/hotkey_backend.h"

namespace voxlark::platform {

class FakeHotkeyBackend final : public HotkeyBackend {
 public:
  // Native event type of the fake's presses.
  static constexpr const char* EVENT_TYPE = "voxlark_fake_hotkey";

  // The message a fake press carries.
  struct Message {
    int id = 0;
    bool repeat = false;
  };

  // One call as the backend saw it.
  struct Call {
    std::string op;  // "register" or "unregister"
    int id = 0;
    unsigned modifiers = 0;
    unsigned vk = 0;
    int result = 0;
  };

  int register_hotkey(int id, unsigned modifiers, unsigned vk) override;
  int unregister_hotkey(int id) override;
  HotkeyEvent read_native_event(const QByteArray& event_type, void* message) override;

  // Another program takes (or gives back) the combination; MOD_NOREPEAT is ignored.
  void hold_elsewhere(unsigned modifiers, unsigned vk);
  void release_elsewhere(unsigned modifiers, unsigned vk);
  void fail_next_unregistrations(int code) { forced_unregister_error_ = code; }

  // The user presses the combination: when one of our ids holds it, its press goes through the
  // native event filters of the current thread's event dispatcher. Returns whether any filter
  // took it; false when nothing of ours is registered for it.
  bool press(unsigned modifiers, unsigned vk, bool repeat = false);
  // Hands an arbitrary id to the filters, as if another registration of the thread fired.
  bool deliver(int id, bool repeat = false);

  bool is_registered(int id) const { return registrations_.count(id) > 0; }
  // Registered combination of `id` (modifiers with MOD_NOREPEAT, vk).
  std::pair<unsigned, unsigned> registration(int id) const { return registrations_.at(id); }
  const std::vector<Call>& calls() const { return calls_; }
  void clear_calls() { calls_.clear(); }

 private:
  static std::pair<unsigned, unsigned> key(unsigned modifiers, unsigned vk) { return {modifiers & ~MOD_NOREPEAT, vk}; }

  std::map<int, std::pair<unsigned, unsigned>> registrations_;
  std::set<std::pair<unsigned, unsigned>> held_elsewhere_;
  std::vector<Call> calls_;
  int forced_unregister_error_ = 0;
};

}  // namespace voxlark::platform
