// Bringing the running controller in line with saved settings, and the theme resolution.
#include <exception>

#include "core/audio_recorder.h"
#include "core/llm_service.h"
#include "core/transcription.h"
#include "hotkey/hotkey_manager.h"
#include "ui/overlay/recording_overlay.h"
#include "utils/config_manager.h"
#include "utils/i18n.h"
#include "utils/system_integration.h"
#include "voxlark_app.h"

namespace voxlark {

// Applies saved settings to the live objects. The load comes first because each later step reads
// config_, and the hotkey comes last, so its failure leaves the rest applied.
void VoxlarkApp::_on_settings_changed() {
  log_->info("Settings changed, reloading configuration");
  config_->load();
  i18n_->set_language(config_->get(settings::ui::language));
  // Replaces the pointer, not the object: a request still running keeps the old service alive
  // through its own shared_ptr.
  transcription_service_ = std::make_shared<TranscriptionService>(config_);
  llm_service_->reload_config();

  auto recorder =
      std::make_unique<AudioRecorder>(static_cast<int>(config_->get(settings::recording::sample_rate)), 1, 1024);
  recorder->pre_initialize();
  // Both tests are needed: a recorder that is already closed still holds the frames while the
  // dictation is processed.
  if (_processing() || audio_recorder_->is_open()) {
    // The running recording stays with the recorder that captures it; the new one takes
    // over once that recording has been processed or cancelled.
    pending_recorder_ = std::move(recorder);
    log_->info("Recording in progress: the new recorder takes over when it ends");
  } else {
    audio_recorder_ = std::move(recorder);
    // Drops a recorder left waiting by an earlier save, which would otherwise replace this newer
    // one with older settings.
    pending_recorder_.reset();
  }

  _update_overlay_hotkey();
  _update_overlay_provider();
  _update_overlay_prompts();
  if (recording_overlay_) recording_overlay_->waveform->set_animate_idle(config_->get(settings::ui::animate_idle));

  const std::string new_theme = _resolve_theme();
  // Compares resolved names, so switching from a fixed theme to "system" changes nothing when the
  // system reports that same theme.
  if (new_theme != current_theme_) {
    current_theme_ = new_theme;
    if (recording_overlay_) recording_overlay_->set_theme(new_theme);
    log_->info("Theme updated to: {}", new_theme);
  }

  add_to_startup(config_->get(settings::behavior::start_with_windows));

  const std::string new_hotkey = config_->get(settings::recording::hotkey);
  // An exception here is logged and goes no further, so the reload still runs to its end.
  try {
    if (hotkey_manager_->update_hotkey(new_hotkey)) {
      log_->info("Hotkey updated to: {}", new_hotkey);
    } else {
      log_->warn("Failed to update hotkey to: {}", new_hotkey);
    }
  } catch (const std::exception& e) {
    log_->error("Failed to update hotkey: {}", e.what());
  }
  log_->info("Configuration reloaded");
}

// Returns a concrete theme for "system", detected anew on each call; other values pass through
// unchecked.
std::string VoxlarkApp::_resolve_theme() {
  const std::string theme_setting = config_->get(settings::ui::theme);
  if (theme_setting == "system") {
    const std::string detected = get_system_theme();
    log_->debug("System theme detected: {}", detected);
    return detected;
  }
  log_->debug("Using configured theme: {}", theme_setting);
  return theme_setting;
}

}  // namespace voxlark
