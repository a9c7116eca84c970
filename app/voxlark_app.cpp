#include "voxlark_app.h"
#include "base/json.h"
#include "base/logging.h"
#include "base/paths.h"

#include <atomic>
#include <cstdlib>
#include <exception>
#include <string_view>
#include <system_error>
#include <vector>

#include <QApplication>
#include <QCursor>
#include <QDateTime>
#include <QMenu>
#include <QScreen>
#include <QSystemTrayIcon>

#include "core/audio_recorder.h"
#include "core/clipboard.h"
#include "core/llm_service.h"
#include "core/tones.h"
#include "core/transcription.h"
#include "core/version_checker.h"
#include "dictation_pipeline.h"
#include "hotkey/hotkey_manager.h"
#include "hotkey/hotkey_parser.h"
#include "platform/desktop_notifier.h"
#include "platform/interrupt.h"
#include "ui/overlay/notification.h"
#include "ui/overlay/recording_overlay.h"
#include "utils/config_manager.h"
#include "utils/dictionary.h"
#include "utils/i18n.h"
#include "utils/llm_providers.h"
#include "utils/providers.h"
#include "utils/system_integration.h"

namespace voxlark {

namespace fs = std::filesystem;

namespace {

std::atomic<VoxlarkApp*> g_current_app{nullptr};
// The waveform the audio thread feeds; set while an overlay exists.
std::atomic<WaveformWidget*> g_waveform{nullptr};

QString qs(const std::string& text) { return QString::fromStdString(text); }

// The clean-up at process exit: the controller's own while one exists, otherwise what is
// left of it once the controller is gone (its hotkeys went with it).
void run_exit_cleanup() {
  if (VoxlarkApp* app = g_current_app.load()) {
    app->cleanup();
    return;
  }
  try {
    get_logger(APP_LOGGER_NAME)->info("Cleaning up resources...");
    std::error_code ec;
    fs::remove(utf8_to_path(get_temp_audio_path()), ec);
  } catch (const std::exception&) {
    // Nothing is left to clean without a temporary folder.
  }
}

}  // namespace

std::string get_temp_audio_path() { return path_to_utf8(get_temp_folder() / "voxlark_recording_temp.wav"); }

VoxlarkApp::VoxlarkApp(QApplication* qt_app, AppOptions options)
    : QObject(nullptr), options_(std::move(options)), log_(get_logger(APP_LOGGER_NAME)) {
  qt_app_ = qt_app ? qt_app : qobject_cast<QApplication*>(QCoreApplication::instance());
  if (options_.version_url.empty()) options_.version_url = VERSION_URL;
  if (options_.app_version.empty()) options_.app_version = APP_VERSION;
  g_current_app = this;

  config_ = options_.config ? options_.config : init_config(options_.data_folder);
  options_.config.reset();
  current_theme_ = _resolve_theme();
  i18n_ = init_i18n(config_->get(settings::ui::language));
  // The dictionary is read once the windows are up (_finish_start), or by the first request
  // that needs it if that comes sooner.
  defer_dictionary(options_.data_folder);

  // Start-up has already offered the setup wizard; a provider still without a key (the
  // credential store cannot be reached) leaves a running program that says so.
  const bool configured = config_->is_configured();
  if (!configured) log_->error("Application not configured properly");

  audio_recorder_ =
      std::make_unique<AudioRecorder>(static_cast<int>(config_->get(settings::recording::sample_rate)), 1, 1024);
  transcription_service_ = std::make_shared<TranscriptionService>(config_);
  llm_service_ = std::make_unique<LLMService>(config_);
  DictationHost host;
  host.overlay = [this] { return recording_overlay_.data(); };
  host.recorder = [this]() -> AudioRecorder& { return *audio_recorder_; };
  host.transcription = [this] { return transcription_service_; };
  host.llm = [this]() -> LLMService& { return *llm_service_; };
  host.delivery = [this]() -> TextDelivery& { return _delivery(); };
  host.toast = [this](const QString& message, const QString& icon_type) { _show_toast(message, icon_type); };
  host.failed = [this] { _dictation_failed(); };
  host.stop_cue = [this] { _play_sound_async("stop"); };
  host.release_escape = [this] {
    hotkey_manager_->unregister_escape_hotkey();
    hotkey_manager_->unregister_escape_hotkey_api();
  };
  host.arm_escape = [this] { return hotkey_manager_->register_escape_hotkey_api(); };
  pipeline_ = std::make_unique<DictationPipeline>(config_, std::move(host));
  connect(pipeline_.get(), &DictationPipeline::finished, this, &VoxlarkApp::_adopt_pending_recorder);

  const std::string hotkey = config_->get(settings::recording::hotkey);
  _setup_startup_hotkey(hotkey);
  connect(hotkey_manager_.get(), &HotkeyManager::hotkey_detected, this, &VoxlarkApp::_on_hotkey_detected);
  connect(hotkey_manager_.get(), &HotkeyManager::hotkey_status_changed, this, &VoxlarkApp::_on_hotkey_status_changed);
  if (hotkey_manager_->is_registered()) log_->info("Hotkey registered: {}", hotkey);

  if (options_.install_process_handlers) {
    static bool exit_cleanup_registered = false;
    if (!exit_cleanup_registered) {
      exit_cleanup_registered = true;
      std::atexit(&run_exit_cleanup);
    }
    // The end of the session (logout or shutdown: WM_ENDSESSION on Windows) ends the process
    // right after Qt's aboutToQuit, before main() gets control back: the clean-up runs there.
    connect(QCoreApplication::instance(), &QCoreApplication::aboutToQuit, this, [this] { cleanup(); });
    try {
      platform::watch_interrupt(this, [this](int signum) { signal_handler(signum); });
    } catch (const std::exception& e) {
      log_->warn("Interrupt signal not handled: {}", e.what());
    }
  }

  capture_watch_.setInterval(CAPTURE_WATCH_INTERVAL_MS);
  connect(&capture_watch_, &QTimer::timeout, this, &VoxlarkApp::_check_capture_ended);

  _create_tray_icon();
  _report_startup_problems(configured);

  if (config_->get(settings::behavior::start_with_windows)) add_to_startup(true);

  log_->info("{} v{} initialized successfully", APP_NAME, APP_VERSION);

  _check_for_updates();
  // What the windows need not wait for runs once they are up: the audio system's probe of
  // its servers and devices (a recording started before it initialises the audio system
  // itself) and the dictionary's file.
  QTimer::singleShot(0, this, &VoxlarkApp::_finish_start);
}

void VoxlarkApp::_finish_start() {
  if (start_finished_) return;
  start_finished_ = true;
  // A dictation begun before this has brought the audio system up already: its probe would
  // only query the devices beside the running capture.
  if (!recording_overlay_ || recording_overlay_->is_idle()) audio_recorder_->pre_initialize();
  dictionary_ = get_dictionary();
  _report_unreadable_dictionary();
}

VoxlarkApp::~VoxlarkApp() {
  capture_watch_.stop();
  // A request still running is aborted and its worker ended before anything it reports to goes.
  pipeline_.reset();
  // The recorders end their captures first, so no level reaches a destroyed waveform.
  g_waveform = nullptr;
  pending_recorder_.reset();
  audio_recorder_.reset();
  // A cue still sounding plays to its end.
  cue_player_.reset();
  if (tray_icon_) tray_icon_->hide();
  delete tray_icon_;
  delete tray_menu_;
  delete recording_overlay_.data();
  hotkey_manager_.reset();
  VoxlarkApp* self = this;
  g_current_app.compare_exchange_strong(self, nullptr);
}

// --- dictation -----------------------------------------------------------------------------

void VoxlarkApp::start_recording() { toggle_recording(); }

void VoxlarkApp::toggle_recording() {
  log_->info("toggle_recording: overlay state={}, recorder capturing={}",
             recording_overlay_ ? recording_overlay_->state() : std::string("none"), audio_recorder_->is_recording());
  if (!recording_overlay_) _create_overlay();
  if (!recording_overlay_->isVisible()) {
    recording_overlay_->show();
    recording_overlay_->raise();
  }
  if (audio_recorder_->is_recording() || recording_overlay_->is_recording()) {
    log_->info("Stopping recording...");
    // The recording ends at this moment's sample, before the stop cue can reach the
    // microphone.
    audio_recorder_->mark_end();
    recording_overlay_->finish_recording();
  } else if (recording_overlay_->is_idle()) {
    log_->info("Starting recording...");
    _start_actual_recording();
  } else {
    log_->info("Currently processing, ignoring hotkey");
  }
}

namespace {

std::string screen_key(const QScreen* screen) {
  const QSize size = screen->geometry().size();
  return std::to_string(size.width()) + "x" + std::to_string(size.height());
}

// The screen under the pointer, else the primary one.
QScreen* pointer_screen() {
  if (QScreen* screen = QGuiApplication::screenAt(QCursor::pos())) return screen;
  return QGuiApplication::primaryScreen();
}

}  // namespace

void VoxlarkApp::_start_actual_recording() {
  // The overlay comes to the screen the person works on.
  if (recording_overlay_ && pointer_screen() && recording_overlay_->screen() != pointer_screen()) _place_overlay();
  try {
    // Escape is armed first, so a press during the cue already cancels (it is handled once
    // this function returns).
    if (!hotkey_manager_->register_escape_hotkey_api()) {
      log_->warn("Failed to register ESC hotkey via API, might not work when window is unfocused");
    }
    // The input stream opens while the start cue sounds; the recording keeps only what the
    // microphone took in from the moment the cue's last sample was played, so the cue is
    // not recorded and nothing said right after it is lost.
    const bool cue = config_->get(settings::behavior::play_sound);
    AudioRecorder::LevelCallback level_callback;
    if (recording_overlay_) level_callback = [this](double level) { _update_waveform(level); };
    audio_recorder_->start_recording(static_cast<double>(config_->get(settings::recording::max_seconds)), {},
                                     level_callback, cue);
    if (cue) {
      std::optional<double> cue_end;
      _play_sound("start", &cue_end);
      audio_recorder_->release_after_cue(cue_end);
      if (cue_end) log_->info("Start cue ended at audio time {:.4f}", *cue_end);
    }
    recording_overlay_->start_recording();
    capture_watch_.start();
  } catch (const std::exception& e) {
    log_->error("Failed to start audio recording: {}", e.what());
    hotkey_manager_->unregister_escape_hotkey_api();
    if (recording_overlay_) recording_overlay_->set_state(RecordingOverlay::STATE_IDLE);
    _dictation_failed();
    _show_toast(QStringLiteral("Failed to start recording: ") + QString::fromUtf8(e.what()), QStringLiteral("error"));
  }
}

void VoxlarkApp::_check_capture_ended() {
  if (!recording_overlay_ || !recording_overlay_->is_recording()) {
    capture_watch_.stop();
    return;
  }
  if (audio_recorder_->is_recording()) return;
  // The time limit or a failed input stream ended the capture: finish it now rather than
  // leave the clock running until the next press.
  capture_watch_.stop();
  log_->info("Recording ended by itself, processing what was captured");
  toggle_recording();
}

void VoxlarkApp::process_recording() {
  capture_watch_.stop();
  pipeline_->process_recording();
}

void VoxlarkApp::_apply_llm_formatting(const std::string& text, const std::string& prompt_name,
                                       std::function<void(std::optional<std::string>)> done) {
  pipeline_->_apply_llm_formatting(text, prompt_name, std::move(done));
}

void VoxlarkApp::_deliver_text(const std::string& text) { pipeline_->_deliver_text(text); }

bool VoxlarkApp::_keep_unformatted_text(const std::string& text) { return pipeline_->_keep_unformatted_text(text); }

std::string VoxlarkApp::_as_delivered(const std::string& text) { return pipeline_->_as_delivered(text); }

void VoxlarkApp::_save_recording(const std::string& temp_file_path, bool success) {
  pipeline_->_save_recording(temp_file_path, success);
}

TextDelivery& VoxlarkApp::_delivery() {
  return options_.text_delivery ? *options_.text_delivery : system_text_delivery();
}

bool VoxlarkApp::_processing() const { return pipeline_ && pipeline_->busy(); }

void VoxlarkApp::cancel_recording() {
  if (pipeline_->cancel()) {
    _adopt_pending_recorder();
    return;
  }
  log_->info("Recording cancelled");
  capture_watch_.stop();
  hotkey_manager_->unregister_escape_hotkey();
  hotkey_manager_->unregister_escape_hotkey_api();
  audio_recorder_->stop_recording();
  if (recording_overlay_) recording_overlay_->cancel_recording();
  _remove_temp_file();
  _adopt_pending_recorder();
}

void VoxlarkApp::_handle_escape_during_recording() {
  if (audio_recorder_->is_recording() || (recording_overlay_ && recording_overlay_->is_recording())) {
    log_->info("ESC pressed during recording - cancelling");
    cancel_recording();
  } else if (pipeline_->waiting()) {
    log_->info("ESC pressed during processing - cancelling");
    cancel_recording();
  }
}

void VoxlarkApp::_control_toggle() {
  _on_hotkey_detected();
  start_recording();
}

QString VoxlarkApp::current_state() const {
  return recording_overlay_ ? qs(recording_overlay_->state()) : QString::fromUtf8(RecordingOverlay::STATE_IDLE);
}

void VoxlarkApp::_update_waveform(double level) {
  if (WaveformWidget* waveform = g_waveform.load()) waveform->add_level(level);
}

void VoxlarkApp::_on_hotkey_detected() {
  if (_overlay_visible()) recording_overlay_->flash_hotkey_received();
}

void VoxlarkApp::_on_hotkey_status_changed(bool is_active) {
  if (is_active) {
    log_->info("Hotkey status: ACTIVE (recovered)");
    if (recording_overlay_) recording_overlay_->set_hotkey_status(true);
  } else {
    log_->warn("Hotkey status: INACTIVE (may need manual refresh)");
    if (recording_overlay_) recording_overlay_->set_hotkey_status(false);
    _show_toast(
        t("tray.hotkey_inactive", QStringLiteral("Hotkey may be inactive. Try 'Refresh Hotkey' from tray menu.")),
        QStringLiteral("warning"));
  }
}

void VoxlarkApp::_on_processing_timeout() {
  log_->warn("Processing timeout occurred - cleaning up state");
  _dictation_failed();
  if (audio_recorder_->is_recording()) audio_recorder_->stop_recording();
  hotkey_manager_->unregister_escape_hotkey();
  _show_toast(t("recording.timeout"), QStringLiteral("error"));
  if (!_processing()) _adopt_pending_recorder();
}

void VoxlarkApp::_refresh_hotkey() {
  log_->info("Manual hotkey refresh requested from tray menu");
  try {
    hotkey_manager_->_do_full_refresh();
    const Json status = hotkey_manager_->get_status();
    if (status.value("listener_alive", false) && status.value("hotkey_registered", false)) {
      _show_toast(t("tray.hotkey_refreshed"), QStringLiteral("success"));
    } else {
      _show_toast(t("tray.hotkey_refresh_failed"), QStringLiteral("error"));
    }
  } catch (const std::exception& e) {
    log_->error("Manual hotkey refresh failed: {}", e.what());
    _show_toast(t("tray.hotkey_refresh_failed"), QStringLiteral("error"));
  }
}

// --- overlay ---------------------------------------------------------------------------------

void VoxlarkApp::_create_overlay() {
  if (recording_overlay_) return;
  auto* overlay = new RecordingOverlay(0.95, current_theme_);
  overlay->setWindowTitle(QString::fromUtf8(APP_NAME));
  recording_overlay_ = overlay;
  g_waveform = overlay->waveform;
  overlay->waveform->set_animate_idle(config_->get(settings::ui::animate_idle));
  connect(overlay, &RecordingOverlay::recording_done, this, &VoxlarkApp::process_recording);
  connect(overlay, &RecordingOverlay::recording_cancelled, this, &VoxlarkApp::cancel_recording);
  connect(overlay, &RecordingOverlay::context_menu_requested, this, &VoxlarkApp::_show_overlay_context_menu);
  connect(overlay, &RecordingOverlay::processing_timeout, this, &VoxlarkApp::_on_processing_timeout);
  connect(overlay, &RecordingOverlay::state_changed, this, &VoxlarkApp::state_changed);
  connect(overlay, &RecordingOverlay::state_changed, this, &VoxlarkApp::_on_dictation_state);
  connect(overlay, &RecordingOverlay::moved_by_person, this, &VoxlarkApp::_remember_overlay_position);
  _place_overlay();
  _update_overlay_hotkey();
  _update_overlay_provider();
  _update_overlay_prompts();
  overlay->show();
  log_->info("Persistent overlay created and shown");
}


void VoxlarkApp::_place_overlay() {
  if (!recording_overlay_) return;
  QScreen* screen = pointer_screen();
  if (!screen) return;
  std::optional<QPoint> offset;
  try {
    const Json stored = config_->get(settings::ui::overlay_positions);
    const auto it = stored.is_object() ? stored.find(screen_key(screen)) : stored.end();
    if (stored.is_object() && it != stored.end() && it->is_array() && it->size() == 2 && (*it)[0].is_number_integer() &&
        (*it)[1].is_number_integer()) {
      offset = QPoint((*it)[0].get<int>(), (*it)[1].get<int>());
    }
  } catch (const std::exception& e) {
    log_->debug("Stored overlay position not used: {}", e.what());
  }
  recording_overlay_->place_on(screen, offset);
}

void VoxlarkApp::_remember_overlay_position(QPoint top_left) {
  if (!recording_overlay_) return;
  const QPoint centre = top_left + QPoint(recording_overlay_->width() / 2, recording_overlay_->height() / 2);
  QScreen* screen = QGuiApplication::screenAt(centre);
  if (!screen) return;
  try {
    Json stored = config_->get(settings::ui::overlay_positions);
    if (!stored.is_object()) stored = Json::object();
    const QPoint offset = top_left - screen->geometry().topLeft();
    stored[screen_key(screen)] = Json::array({offset.x(), offset.y()});
    config_->set(settings::ui::overlay_positions, stored, true);
    log_->info("Overlay position kept for a {} screen: {},{}", screen_key(screen), offset.x(), offset.y());
  } catch (const std::exception& e) {
    log_->warn("Could not keep the overlay's position: {}", e.what());
  }
}

void VoxlarkApp::_update_overlay_hotkey() {
  if (recording_overlay_) recording_overlay_->set_hotkey(qs(config_->get(settings::recording::hotkey)));
}

void VoxlarkApp::_update_overlay_provider() {
  if (recording_overlay_) {
    recording_overlay_->set_provider(qs(provider_display_name(config_->get(settings::api::provider))));
  }
}

void VoxlarkApp::_update_overlay_prompts() {
  if (!recording_overlay_) return;
  const std::string provider = config_->get(settings::llm::provider);
  const Json provider_settings = config_->get(settings::llm::provider_settings);
  std::string api_key;
  if (provider_settings.is_object() && provider_settings.contains(provider) &&
      provider_settings[provider].is_object() && !provider_settings[provider].empty()) {
    const Json& entry = provider_settings[provider];
    if (entry.contains("api_key") && entry["api_key"].is_string()) api_key = entry["api_key"].get<std::string>();
  } else {
    api_key = config_->get(settings::llm::api_key);
  }
  const bool enabled = !api_key.empty();
  recording_overlay_->set_llm_enabled(enabled);
  if (!enabled) return;
  Json prompts = config_->get(settings::llm::prompts);
  const std::string selected = config_->get(settings::llm::selected_prompt);
  if (!prompts.is_array() || prompts.empty()) {
    prompts = get_default_prompts(config_->get(settings::ui::language));
    config_->set(settings::llm::prompts, prompts, true);
  }
  recording_overlay_->set_prompts(prompts, qs(selected));
}

// --- shutdown --------------------------------------------------------------------------------

void VoxlarkApp::quit() {
  log_->info("Exiting application");
  cleanup();
  exit_requested_ = true;
  QCoreApplication::quit();
}

void VoxlarkApp::cleanup() {
  if (cleaned_up_) return;  // once, whichever way the program ends
  cleaned_up_ = true;
  log_->info("Cleaning up resources...");
  // A dictation still in processing is abandoned: its request is aborted, its result unused.
  if (pipeline_) pipeline_->shutdown();
  // Windows: the end of the session ends the process right after this, and a dead process's
  // icon stays in the notification area until the pointer passes over it, so it is removed
  // now (a local call). Elsewhere the icon is a D-Bus item that goes with the process, and a
  // hide() could wait for a session bus that does not answer.
  if (tray_icon_ && QGuiApplication::platformName() == QLatin1String("windows")) tray_icon_->hide();
  if (hotkey_manager_) {
    try {
      hotkey_manager_->unregister_all();
    } catch (const std::exception&) {
      // Nothing more can be done about a registration the system refuses to drop.
    }
  }
  _remove_temp_file();
}

void VoxlarkApp::signal_handler(int signum) {
  log_->info("Received signal {}", signum);
  cleanup();
  exit_requested_ = true;
  QCoreApplication::exit(0);
}

// --- helpers ---------------------------------------------------------------------------------

void VoxlarkApp::_adopt_pending_recorder() {
  if (!pending_recorder_ || _processing() || audio_recorder_->is_open()) return;
  audio_recorder_ = std::move(pending_recorder_);
  log_->info("Recorder replaced with the one for the saved settings");
}

void VoxlarkApp::_remove_temp_file() {
  try {
    std::error_code ec;
    fs::remove(utf8_to_path(get_temp_audio_path()), ec);
  } catch (const std::exception&) {
    // No private temporary folder: there is no file either.
  }
}

void VoxlarkApp::_show_toast(const QString& message, const QString& icon_type) {
  constexpr int TOAST_MS = 2000;
  if (!desktop_notifier_) {
    desktop_notifier_ = options_.desktop_notifier;
    if (!desktop_notifier_) {
      std::error_code ec;
      const fs::path icon = tray_icon_file_.empty() ? fs::path() : fs::absolute(tray_icon_file_, ec);
      desktop_notifier_ = platform::create_desktop_notifier(QString::fromStdString(path_to_utf8(icon)));
    }
  }
  // The desktop's own service when there is one; Voxlark's toast without one, or when the
  // service refuses it.
  QPointer<VoxlarkApp> self(this);
  const bool handed_on =
      desktop_notifier_->notify(QString::fromUtf8(APP_NAME), message, icon_type, TOAST_MS, [self, message, icon_type] {
        if (self) show_notification(message, icon_type, TOAST_MS);
      });
  if (handed_on) {
    log_->info("Notification handed to the desktop's notification service");
  } else {
    show_notification(message, icon_type, TOAST_MS);
  }
}

bool VoxlarkApp::_overlay_visible() const { return recording_overlay_ && recording_overlay_->isVisible(); }

}  // namespace voxlark
