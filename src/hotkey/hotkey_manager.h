// Keeps the system-wide dictation hotkey registered, arms Escape while a recording runs and
// reports presses and the state of the registration to the controller.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include <QObject>

#include "base/logging.h"
#include "base/json.h"
#include "hotkey/hotkey_parser.h"
#include "hotkey/native_event_filter.h"
#include "platform/hotkey_backend.h"
#include "platform/keyboard_hook.h"

namespace voxlark {

inline constexpr int MAIN_HOTKEY_ID = 1;
inline constexpr int ESCAPE_HOTKEY_ID = 2;

class HotkeyManager : public QObject {
  Q_OBJECT

 public:
  using Callback = std::function<void()>;

  // Parses `shortcut_key`, installs the native event filter and registers the hotkey. Throws
  // HotkeyParseError when the text does not parse; a refused registration does not throw.
  // Without a backend or hook the platform's own are used.
  explicit HotkeyManager(const std::string& shortcut_key, Callback callback, Callback escape_callback = {},
                         std::shared_ptr<platform::HotkeyBackend> backend = nullptr,
                         std::shared_ptr<platform::KeyboardHook> keyboard_hook = nullptr, QObject* parent = nullptr);
  // A manager for a hotkey text that cannot be used (`reason` says why): nothing is
  // registered, the status is inactive, and update_hotkey() can switch to a working hotkey.
  struct Unusable {
    std::string reason;
  };
  HotkeyManager(Unusable unusable, const std::string& shortcut_key, Callback callback, Callback escape_callback = {},
                std::shared_ptr<platform::HotkeyBackend> backend = nullptr,
                std::shared_ptr<platform::KeyboardHook> keyboard_hook = nullptr, QObject* parent = nullptr);
  // Releases whatever is still held.
  ~HotkeyManager() override;

  // Registers the dictation hotkey (id 1); emits hotkey_status_changed with the outcome.
  bool _register_hotkey();
  // Releases the dictation hotkey; true when it is not (or no longer) registered.
  bool _unregister_hotkey();
  // Runs for each delivered press of the dictation hotkey.
  void _on_hotkey_triggered();

  // Registers Escape system-wide (id 2); true when it is registered.
  bool register_escape_hotkey_api();
  // Releases that registration; true when it is not (or no longer) registered.
  bool unregister_escape_hotkey_api();
  // Runs for each delivered Escape (id 2).
  void _handle_escape_hotkey_api();

  // Binds Escape through the global keyboard hook (the key still reaches the focused window).
  void register_escape_hotkey();
  void unregister_escape_hotkey();
  // Runs on the keyboard hook's thread; hands the Escape callback to the GUI thread.
  void _handle_escape_hotkey();

  // Releases an id-2 registration left over from an earlier run.
  void _cleanup_orphaned_escape_hotkey();

  void set_escape_callback(Callback callback);

  // Release / register again the dictation hotkey around the hotkey capture dialog.
  void suspend();
  void resume();
  bool refresh_hotkey();
  bool _do_full_refresh();
  // Switches to another hotkey; on a refused registration goes back to the old one.
  bool update_hotkey(const std::string& new_shortcut_key);

  // "shortcut_key", "registered", "escape_registered", "escape_registered_api",
  // "hotkey_count", "modifiers", "vk_code", "api", "listener_alive", "hotkey_registered".
  Json get_status() const;

  // Releases everything and removes the native event filter.
  void unregister_all();

  const std::string& shortcut_key() const { return shortcut_key_; }
  bool is_registered() const { return registered_; }
  // Why the last registration attempt failed (empty after a success).
  const std::string& last_error() const { return last_error_; }

 signals:
  void hotkey_detected();
  void hotkey_status_changed(bool registered);

 private:
  // Only sets the members; the public constructors delegate here and do the rest.
  struct Members {};
  HotkeyManager(Members, std::string last_error, const std::string& shortcut_key, Callback callback,
                Callback escape_callback, std::shared_ptr<platform::HotkeyBackend> backend,
                std::shared_ptr<platform::KeyboardHook> keyboard_hook, QObject* parent);

  platform::KeyboardHook* hook();
  // Installs the native event filter (construction).
  void _install_filter();

  Callback callback_;
  Callback escape_callback_;
  std::string shortcut_key_;
  bool registered_ = false;
  bool escape_hook_registered_ = false;
  bool escape_registered_ = false;
  mutable std::mutex escape_mutex_;
  int hotkey_count_ = 0;
  unsigned modifiers_ = 0;
  unsigned vk_code_ = 0;
  std::shared_ptr<platform::HotkeyBackend> backend_;
  std::unique_ptr<NativeEventFilter> filter_;
  std::shared_ptr<platform::KeyboardHook> keyboard_hook_;
  bool filter_installed_ = false;
  std::string last_error_;
  std::shared_ptr<spdlog::logger> log_;
};

// Builds the manager; logs "Failed to setup hotkey: ..." and rethrows when that fails.
std::unique_ptr<HotkeyManager> setup_hotkey(const std::string& shortcut_key, HotkeyManager::Callback callback,
                                            HotkeyManager::Callback escape_callback = {});

}  // namespace voxlark
