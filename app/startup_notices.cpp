// The start-up steps of the controller that keep a start usable: the hotkey that may not be
// usable, and the one-time notices about what does not work yet.
#include "startup_notices.h"
#include "base/paths.h"

#include <exception>

#include <QString>
#include <QSystemTrayIcon>

#include "hotkey/hotkey_manager.h"
#include "ui/overlay/notification.h"
#include "ui/overlay/recording_overlay.h"
#include "utils/config_manager.h"
#include "utils/dictionary.h"
#include "utils/providers.h"
#include "voxlark_app.h"

namespace voxlark {
namespace {

// Long enough to read a sentence or two.
constexpr int NOTICE_DURATION_MS = 8000;

}  // namespace

std::string credential_store_notice(const ConfigManager& config) {
  if (!config.credential_store_unreachable()) return {};
  std::string text =
      "The credential store (Secret Service) cannot be reached. Keys entered now work until Voxlark quits; stored keys "
      "work again once the credential store is available.";
  if (config.is_configured()) return text;
  const std::string provider = config.get(settings::api::provider);
  text += " No API key for " + provider_display_name(provider) + " can be read now.";
  const ProviderInfo& info = provider_or_openai(provider);
  if (info.key_env_var) {
    text += " To run without the credential store, set the environment variable " + *info.key_env_var +
            " to your key and start Voxlark again; or enter the key in Settings.";
  } else {
    text += " Enter the key in Settings.";
  }
  return text;
}

std::string unreadable_dictionary_notice(const DictionaryManager& dictionary) {
  if (dictionary.load_error().empty()) return {};
  return "The dictionary file " + path_to_utf8(dictionary.file_path()) + " could not be read (" +
         dictionary.load_error() +
         "). Voxlark runs with an empty dictionary; the file is kept beside it, under a name ending in "
         "\".corrupt-\" and the time, before the dictionary is next saved.";
}

std::string inactive_hotkey_notice(const std::string& hotkey, const std::string& reason) {
  return "The hotkey " + QString::fromStdString(hotkey).toUpper().toStdString() + " is not active: " + reason +
         ". Choose another one in Settings.";
}

void VoxlarkApp::_setup_startup_hotkey(const std::string& hotkey) {
  auto on_hotkey = [this] { start_recording(); };
  auto on_escape = [this] { _handle_escape_during_recording(); };
  try {
    if (options_.hotkey_backend || options_.keyboard_hook) {
      hotkey_manager_ = std::make_unique<HotkeyManager>(hotkey, on_hotkey, on_escape, options_.hotkey_backend,
                                                        options_.keyboard_hook);
    } else {
      hotkey_manager_ = setup_hotkey(hotkey, on_hotkey, on_escape);
    }
    return;
  } catch (const std::exception& e) {
    // A hand-edited or otherwise unusable hotkey must not lock the person out: the program
    // runs with the hotkey inactive and Settings can set a working one.
    log_->error("Failed to register hotkey: {}", e.what());
    hotkey_manager_ = std::make_unique<HotkeyManager>(HotkeyManager::Unusable{e.what()}, hotkey, on_hotkey, on_escape,
                                                      options_.hotkey_backend, options_.keyboard_hook);
  }
}

void VoxlarkApp::_report_startup_problems(bool configured) {
  std::string notice;
  if (!hotkey_manager_->is_registered()) {
    const std::string& hotkey = hotkey_manager_->shortcut_key();
    log_->error("Hotkey '{}' is inactive: {}", hotkey, hotkey_manager_->last_error());
    if (recording_overlay_) recording_overlay_->set_hotkey_status(false);
    if (tray_icon_) tray_icon_->setToolTip(QString::fromUtf8(APP_NAME) + QStringLiteral(" (hotkey inactive)"));
    notice = inactive_hotkey_notice(hotkey, hotkey_manager_->last_error());
  }
  const std::string store = credential_store_notice(*config_);
  if (!store.empty()) {
    log_->warn("{}", store);
    // Without any key start-up has already shown this in a box.
    if (configured) notice += (notice.empty() ? "" : "\n") + store;
  } else if (!configured) {
    const std::string provider = config_->get(settings::api::provider);
    const std::string text = "No API key is set for " + provider_display_name(provider) + ". Enter one in Settings.";
    log_->error("{}", text);
    notice += (notice.empty() ? "" : "\n") + text;
  }
  startup_notice_ = notice;
  if (!notice.empty()) {
    startup_toast_ = show_notification(QString::fromStdString(notice), QStringLiteral("warning"), NOTICE_DURATION_MS);
  }
}

void VoxlarkApp::_report_unreadable_dictionary() {
  if (!dictionary_) return;
  const std::string unreadable = unreadable_dictionary_notice(*dictionary_);
  if (unreadable.empty()) return;
  log_->warn("{}", unreadable);
  // One notice for the start: one still on screen is replaced by one that says both.
  std::string notice = unreadable;
  if (startup_toast_ && startup_toast_->isVisible() && !startup_notice_.empty()) {
    notice = startup_notice_ + "\n" + unreadable;
    startup_toast_->close();
  }
  show_notification(QString::fromStdString(notice), QStringLiteral("warning"), NOTICE_DURATION_MS);
}

}  // namespace voxlark
