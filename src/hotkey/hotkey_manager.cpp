/*
 * Keeps one main system-wide hotkey registered with the platform backend and offers two separate
 * routes for Escape: a second registration with the same backend, and a binding in the keyboard
 * hook. Presses registered with the backend arrive through a native event filter installed on the
 * Qt application, which calls back into the manager; hook presses arrive on the hook's thread and
 * are queued to the manager's thread. Both Escape routes end in the same callback but have a flag
 * each, and escape_mutex_ guards those flags. A key code of 0 marks a hotkey text that cannot be
 * used, and registration is then refused without asking the system.
 */
#include "hotkey/hotkey_manager.h"
#include "base/json.h"
#include "base/logging.h"

#include <exception>
#include <typeinfo>

#include <QCoreApplication>
#include <QMetaObject>

#include <cxxabi.h>

namespace voxlark {
namespace {

// __cxa_demangle allocates its result with malloc, so the text is copied before the buffer is
// freed; freeing null after a failure is harmless. "St13runtime_error" becomes
// "std::runtime_error", and a name that cannot be decoded is returned as it is.
std::string type_name(const std::type_info& type) {
  int status = 0;
  char* demangled = abi::__cxa_demangle(type.name(), nullptr, nullptr, &status);
  std::string out = status == 0 && demangled ? demangled : type.name();
  std::free(demangled);
  return out;
}

}  // namespace

// Fills the members without registering or installing anything, so both public constructors can
// share it. The key text is stored in lower case because update_hotkey compares against it in that
// form. A missing backend is created here, whereas a missing keyboard hook stays null until hook()
// needs it.
HotkeyManager::HotkeyManager(Members, std::string last_error, const std::string& shortcut_key, Callback callback,
                             Callback escape_callback, std::shared_ptr<platform::HotkeyBackend> backend,
                             std::shared_ptr<platform::KeyboardHook> keyboard_hook, QObject* parent)
    : QObject(parent),
      callback_(std::move(callback)),
      escape_callback_(std::move(escape_callback)),
      shortcut_key_(lower_ascii(shortcut_key)),
      backend_(backend ? std::move(backend)
                       : std::shared_ptr<platform::HotkeyBackend>(platform::create_hotkey_backend())),
      keyboard_hook_(std::move(keyboard_hook)),
      last_error_(std::move(last_error)),
      log_(get_logger("hotkey_manager")) {}

HotkeyManager::HotkeyManager(const std::string& shortcut_key, Callback callback, Callback escape_callback,
                             std::shared_ptr<platform::HotkeyBackend> backend,
                             std::shared_ptr<platform::KeyboardHook> keyboard_hook, QObject* parent)
    : HotkeyManager(Members{}, {}, shortcut_key, std::move(callback), std::move(escape_callback), std::move(backend),
                    std::move(keyboard_hook), parent) {
  // A throw here runs the destructor, which finds nothing registered or installed yet.
  try {
    // Parsing comes before any contact with the system, so a bad key text leaves nothing to undo.
    std::tie(modifiers_, vk_code_) = parse_hotkey(shortcut_key_);
  } catch (const HotkeyParseError& e) {
    log_->error("Failed to parse hotkey: {}", e.what());
    throw;
  }
  log_->info("Parsed hotkey '{}': modifiers=0x{:04X}, vk=0x{:02X}", shortcut_key_, modifiers_, vk_code_);

  // The filter goes in before the registration, so that a press right after it already has a
  // receiver.
  _install_filter();
  _register_hotkey();
  _cleanup_orphaned_escape_hotkey();
  log_->info("HotkeyManager initialized with RegisterHotKey API");
}

// Starts a manager whose key text could not be used: nothing is parsed or registered, and the
// reason is kept in last_error_ for the log. The filter is installed all the same, so a later
// update_hotkey with a good text works without further setup.
HotkeyManager::HotkeyManager(Unusable unusable, const std::string& shortcut_key, Callback callback,
                             Callback escape_callback, std::shared_ptr<platform::HotkeyBackend> backend,
                             std::shared_ptr<platform::KeyboardHook> keyboard_hook, QObject* parent)
    : HotkeyManager(Members{}, std::move(unusable.reason), shortcut_key, std::move(callback),
                    std::move(escape_callback), std::move(backend), std::move(keyboard_hook), parent) {
  _install_filter();
  _cleanup_orphaned_escape_hotkey();
  log_->warn("HotkeyManager initialized without a usable hotkey: '{}'", shortcut_key_);
}

// The two IDs let the filter tell the main hotkey from Escape, so they must match the IDs used for
// registration. Without a Qt application the filter object exists but is not installed, and
// filter_installed_ keeps the later removal from running. The filter holds a plain pointer to the
// backend, which therefore has to outlive it.
void HotkeyManager::_install_filter() {
  filter_ = std::make_unique<NativeEventFilter>(
      backend_.get(), [this] { _on_hotkey_triggered(); }, [this] { _handle_escape_hotkey_api(); }, this);
  filter_->hotkey_id = MAIN_HOTKEY_ID;
  filter_->escape_hotkey_id = ESCAPE_HOTKEY_ID;
  if (auto* app = QCoreApplication::instance()) {
    app->installNativeEventFilter(filter_.get());
    filter_installed_ = true;
    log_->debug("Native event filter installed");
  }
}

HotkeyManager::~HotkeyManager() {
  // unregister_all is the normal way out; this only makes sure nothing outlives the manager.
  {
    std::lock_guard lock(escape_mutex_);
    // Tests keyboard_hook_ directly instead of calling hook(), which would fetch the system hook
    // just to tear down.
    if (escape_hook_registered_ && keyboard_hook_) keyboard_hook_->unbind_key("escape");
    escape_hook_registered_ = false;
    if (escape_registered_) backend_->unregister_hotkey(ESCAPE_HOTKEY_ID);
    escape_registered_ = false;
  }
  if (registered_) backend_->unregister_hotkey(MAIN_HOTKEY_ID);
  // The application may be gone before the manager at exit. While it exists, it must drop its
  // pointer to the filter before filter_ is freed.
  if (filter_installed_ && QCoreApplication::instance()) {
    QCoreApplication::instance()->removeNativeEventFilter(filter_.get());
  }
}

bool HotkeyManager::_register_hotkey() {
  // The main hotkey has a single ID, so a registration still held is released before the ID is
  // used again.
  if (registered_) _unregister_hotkey();
  if (vk_code_ == 0) {
    // No usable hotkey text yet: there is nothing the system could register.
    log_->error("Hotkey '{}' cannot be registered: {}", shortcut_key_, last_error_);
    emit hotkey_status_changed(false);
    return false;
  }
  // MOD_NOREPEAT makes a held key trigger once instead of at the auto-repeat rate. It is added for
  // the call and not stored, so modifiers_ keeps what the key text asked for.
  const int error = backend_->register_hotkey(MAIN_HOTKEY_ID, modifiers_ | MOD_NOREPEAT, vk_code_);
  if (error == platform::ERROR_SUCCESS) {
    registered_ = true;
    last_error_.clear();
    log_->info("RegisterHotKey successful: {}", shortcut_key_);
    emit hotkey_status_changed(true);
    return true;
  }
  log_->error("RegisterHotKey failed: error code {}", error);
  last_error_ = "the system refused it (error code " + std::to_string(error) + ")";
  if (error == platform::ERROR_HOTKEY_ALREADY_REGISTERED) {
    log_->error("Hotkey '{}' is already registered by another application", shortcut_key_);
    last_error_ = "it is already registered by another application";
  }
  emit hotkey_status_changed(false);
  return false;
}

// Having nothing registered counts as success, so callers need not check first. When the system
// refuses, registered_ stays true and a later call or the destructor tries again.
bool HotkeyManager::_unregister_hotkey() {
  if (!registered_) return true;
  const int error = backend_->unregister_hotkey(MAIN_HOTKEY_ID);
  if (error == platform::ERROR_SUCCESS) {
    registered_ = false;
    log_->debug("UnregisterHotKey successful");
    return true;
  }
  log_->warn("UnregisterHotKey failed: {}", error);
  return false;
}

// Runs from the native event filter, so exceptions of the callback are stopped here instead of
// passing through Qt's event dispatch. The count and the signal come first and happen even when no
// callback is set or the callback fails.
void HotkeyManager::_on_hotkey_triggered() {
  ++hotkey_count_;
  log_->info("Main hotkey triggered (#{})", hotkey_count_);
  emit hotkey_detected();
  if (!callback_) return;
  try {
    callback_();
  } catch (const std::exception& e) {
    log_->error("Error in hotkey callback: {}", e.what());
    log_->error("Traceback: {} raised by the hotkey callback", type_name(typeid(e)));
  } catch (...) {
    log_->error("Error in hotkey callback: unknown error");
    log_->error("Traceback: non-standard exception raised by the hotkey callback");
  }
}

// Independent of the hook route: this flag says nothing about escape_hook_registered_. A repeated
// call returns true without registering twice, and an exception, such as the one from a missing
// table entry, becomes false.
bool HotkeyManager::register_escape_hotkey_api() {
  std::lock_guard lock(escape_mutex_);
  try {
    if (escape_registered_) return true;
    const int error = backend_->register_hotkey(ESCAPE_HOTKEY_ID, MOD_NOREPEAT, VK_CODES.at("escape"));
    if (error == platform::ERROR_SUCCESS) {
      escape_registered_ = true;
      log_->info("ESC hotkey registered via RegisterHotKey API");
      return true;
    }
    log_->error("RegisterHotKey failed for ESC: error code {}", error);
    return false;
  } catch (const std::exception& e) {
    log_->error("Failed to register ESC hotkey via API: {}", e.what());
    return false;
  }
}

// The flag is cleared after the backend confirms, so a refused release can be repeated here or in
// the destructor.
bool HotkeyManager::unregister_escape_hotkey_api() {
  std::lock_guard lock(escape_mutex_);
  try {
    if (!escape_registered_) return true;
    const int error = backend_->unregister_hotkey(ESCAPE_HOTKEY_ID);
    if (error == platform::ERROR_SUCCESS) {
      escape_registered_ = false;
      log_->info("ESC hotkey unregistered from RegisterHotKey API");
      return true;
    }
    log_->warn("UnregisterHotKey failed for ESC: {}", error);
    return false;
  } catch (const std::exception& e) {
    log_->error("Failed to unregister ESC hotkey: {}", e.what());
    return false;
  }
}

void HotkeyManager::_handle_escape_hotkey_api() {
  log_->debug("ESC hotkey detected (RegisterHotKey API)");
  if (escape_callback_) escape_callback_();
}

// Fetches the shared system hook on first need and keeps it. Both methods that call this already
// hold escape_mutex_, which also protects the assignment.
platform::KeyboardHook* HotkeyManager::hook() {
  if (!keyboard_hook_) keyboard_hook_ = platform::system_keyboard_hook();
  return keyboard_hook_.get();
}

// Any earlier binding of the key is removed before the new one is made. If binding fails the flag
// stays false, so the next call tries again.
void HotkeyManager::register_escape_hotkey() {
  std::lock_guard lock(escape_mutex_);
  if (escape_hook_registered_) return;
  auto* h = hook();
  h->unbind_key("escape");  // "not bound" is the normal answer here
  const auto bound = h->bind_key("escape", [this] { _handle_escape_hotkey(); });
  if (!bound.ok()) {
    log_->error("Failed to register ESC hotkey: {}", bound.message);
    return;
  }
  escape_hook_registered_ = true;
  log_->debug("ESC hotkey registered for recording cancel");
}

void HotkeyManager::unregister_escape_hotkey() {
  std::lock_guard lock(escape_mutex_);
  if (!escape_hook_registered_) return;
  const auto removed = hook()->unbind_key("escape");
  if (removed.ok()) {
    escape_hook_registered_ = false;
    log_->debug("ESC hotkey unregistered");
  } else if (removed.code == platform::HookResult::Code::NotBound) {
    log_->debug("ESC hotkey was not registered: {}", removed.message);
  } else {
    log_->error("Failed to unregister ESC hotkey: {}", removed.message);
  }
}

// Passing the manager as the context object makes Qt discard the queued call if the manager is
// destroyed before delivery. The callback is looked up on delivery, so one replaced in the
// meantime is the one that runs.
void HotkeyManager::_handle_escape_hotkey() {
  log_->debug("ESC hotkey detected (keyboard hook)");
  // On the hook's thread: the callback belongs to the GUI thread.
  QMetaObject::invokeMethod(
      this,
      [this] {
        if (escape_callback_) escape_callback_();
      },
      Qt::QueuedConnection);
}

// Works by ID without looking at escape_registered_, since the constructors call it before this
// manager has registered Escape. A refusal is the usual result, and exceptions are absorbed so
// that cleanup cannot make construction fail.
void HotkeyManager::_cleanup_orphaned_escape_hotkey() {
  try {
    if (backend_->unregister_hotkey(ESCAPE_HOTKEY_ID) == platform::ERROR_SUCCESS) {
      log_->debug("Cleaned up orphaned ESC hotkey from previous session");
    } else {
      log_->debug("No orphaned ESC hotkey found (this is normal)");
    }
  } catch (const std::exception& e) {
    log_->debug("Cleanup of orphaned ESC hotkey had no effect: {}", e.what());
  }
}

// Takes effect for both Escape routes without registering again, because each reads the member
// when a press is handled.
void HotkeyManager::set_escape_callback(Callback callback) { escape_callback_ = std::move(callback); }

// Gives up the registration but keeps the key text and the parsed codes, which resume needs.
// Neither Escape route is touched.
void HotkeyManager::suspend() {
  log_->info("Suspending hotkey: {}", shortcut_key_);
  _unregister_hotkey();
}

void HotkeyManager::resume() {
  log_->info("Resuming hotkey: {}", shortcut_key_);
  if (vk_code_ == 0) return;  // nothing was suspended: the hotkey text is not usable
  _register_hotkey();
}

// The result is that of the new registration, and listeners get a status signal from it.
bool HotkeyManager::refresh_hotkey() {
  log_->info("Refreshing hotkey registration...");
  _unregister_hotkey();
  return _register_hotkey();
}

bool HotkeyManager::_do_full_refresh() { return refresh_hotkey(); }

// Switches to another key and falls back to the old one if the system refuses. False therefore
// means that the new key is not active, while the old one may well be.
bool HotkeyManager::update_hotkey(const std::string& new_shortcut_key) {
  const std::string new_key = lower_ascii(new_shortcut_key);
  // An unchanged text needs no work if it is registered, or if it is unusable and would fail
  // again. The result tells these apart: true for the first, false for the second.
  if (new_key == shortcut_key_ && (registered_ || vk_code_ == 0)) {
    log_->info("Hotkey unchanged: {}", new_key);
    return registered_;
  }
  if (new_key == shortcut_key_) {
    // Unchanged but not registered (another program held it): try again.
    log_->info("Hotkey unchanged, registering it again: {}", new_key);
    return _register_hotkey();
  }
  std::pair<unsigned, unsigned> parsed;
  // Parsed into a local pair first, so an unreadable text leaves the current hotkey registered and
  // its fields untouched.
  try {
    parsed = parse_hotkey(new_key);
  } catch (const HotkeyParseError& e) {
    log_->error("Failed to parse new hotkey: {}", e.what());
    return false;
  }
  log_->info("Updating hotkey from '{}' to '{}'", shortcut_key_, new_key);
  _unregister_hotkey();

  const std::string old_key = shortcut_key_;
  const unsigned old_modifiers = modifiers_;
  const unsigned old_vk = vk_code_;
  // The fields change before registration because _register_hotkey works from them, which is why
  // the old values are saved above.
  shortcut_key_ = new_key;
  std::tie(modifiers_, vk_code_) = parsed;

  if (_register_hotkey()) {
    log_->info("Hotkey updated successfully: {} -> {}", old_key, new_key);
    return true;
  }
  log_->warn("Failed to register new hotkey, rolling back");
  shortcut_key_ = old_key;
  modifiers_ = old_modifiers;
  vk_code_ = old_vk;
  // Going from "ctrl+f1" to a refused "ctrl+f2" registers "ctrl+f1" again. Listeners then see two
  // signals, false for the refusal and true for the restored key.
  _register_hotkey();
  return false;
}

// The lock gives a consistent pair of Escape flags. "escape_registered" reports the hook route and
// "escape_registered_api" the backend route; "registered" and "hotkey_registered" carry the same
// value.
Json HotkeyManager::get_status() const {
  std::lock_guard lock(escape_mutex_);
  Json status = Json::object();
  status["shortcut_key"] = shortcut_key_;
  status["registered"] = registered_;
  status["escape_registered"] = escape_hook_registered_;
  status["escape_registered_api"] = escape_registered_;
  status["hotkey_count"] = hotkey_count_;
  status["modifiers"] = modifiers_;
  status["vk_code"] = vk_code_;
  status["api"] = "RegisterHotKey";
  status["listener_alive"] = true;
  status["hotkey_registered"] = registered_;
  return status;
}

// Keys are released before the filter goes, so a key still registered has a receiver. Since the
// filter is installed by the constructors alone, a key registered after this call would have none.
// Clearing filter_installed_ spares the destructor a second removal.
void HotkeyManager::unregister_all() {
  log_->info("Unregistering all hotkeys");
  unregister_escape_hotkey();
  unregister_escape_hotkey_api();
  _unregister_hotkey();
  if (filter_installed_) {
    if (auto* app = QCoreApplication::instance()) {
      app->removeNativeEventFilter(filter_.get());
      log_->debug("Native event filter removed");
    }
    filter_installed_ = false;
  }
}

// Leaves backend, hook and parent to the constructor's defaults. A failure, such as an unreadable
// key text, is logged and passed on, so the caller must be ready to catch it.
std::unique_ptr<HotkeyManager> setup_hotkey(const std::string& shortcut_key, HotkeyManager::Callback callback,
                                            HotkeyManager::Callback escape_callback) {
  try {
    return std::make_unique<HotkeyManager>(shortcut_key, std::move(callback), std::move(escape_callback));
  } catch (const std::exception& e) {
    get_logger("hotkey_manager")->error("Failed to setup hotkey: {}", e.what());
    throw;
  }
}

}  // namespace voxlark
