#include "voxlark_app.h"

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
#include <QMessageBox>
#include <QScreen>
#include <QSystemTrayIcon>

#include "core/audio_recorder.h"
#include "core/clipboard.h"
#include "core/llm_service.h"
#include "core/tones.h"
#include "core/transcription.h"
#include "core/version_checker.h"
#include "failure_reasons.h"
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

constexpr double MIN_DURATION_S = 0.5;
constexpr double MIN_AVERAGE_LEVEL = 0.003;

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

VoxlarkApp* current_app() { return g_current_app.load(); }

VoxlarkApp::VoxlarkApp(QApplication* qt_app, AppOptions options)
    : QObject(nullptr), options_(std::move(options)), log_(get_logger(APP_LOGGER_NAME)) {
  qt_app_ = qt_app ? qt_app : qobject_cast<QApplication*>(QCoreApplication::instance());
  if (options_.version_url.empty()) options_.version_url = VERSION_URL;
  if (options_.app_version.empty()) options_.app_version = APP_VERSION;
  g_current_app = this;

  config_ = options_.config ? options_.config : init_config(options_.data_folder);
  options_.config.reset();
  current_theme_ = _resolve_theme();
  i18n_ = init_i18n(config_->get_string("ui.language", "ja"));
  // The dictionary is read once the windows are up (_finish_start), or by the first request
  // that needs it if that comes sooner.
  defer_dictionary(options_.data_folder);

  // Start-up has already offered the setup wizard; a provider still without a key (the
  // credential store cannot be reached) leaves a running program that says so.
  const bool configured = config_->is_configured();
  if (!configured) log_->error("Application not configured properly");

  audio_recorder_ =
      std::make_unique<AudioRecorder>(static_cast<int>(config_->get_int("recording.sample_rate", 16000)), 1, 1024);
  transcription_service_ = std::make_unique<TranscriptionService>(config_);
  llm_service_ = std::make_unique<LLMService>(config_);

  const std::string hotkey = config_->get_string("recording.hotkey", "ctrl+space");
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

  if (config_->get_bool("behavior.start_with_windows", false)) add_to_startup(true);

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
    const bool cue = config_->get_bool("behavior.play_sound", true);
    AudioRecorder::LevelCallback level_callback;
    if (recording_overlay_) level_callback = [this](double level) { _update_waveform(level); };
    audio_recorder_->start_recording(static_cast<double>(config_->get_int("recording.max_seconds", 300)), {},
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
  processing_ = true;
  struct Done {
    VoxlarkApp* app;
    ~Done() {
      app->processing_ = false;
      app->_adopt_pending_recorder();
    }
  } done{this};
  // Every way out ends in a state the person can leave: an error anywhere in the pipeline
  // is reported and the overlay returns to idle, instead of staying in processing (where
  // every press is ignored).
  try {
    _run_pipeline();
  } catch (const std::exception& e) {
    _processing_failed(e.what());
  } catch (...) {
    _processing_failed("unknown error");
  }
}

void VoxlarkApp::_processing_failed(const std::string& reason) {
  log_->error("Processing failed: {}", reason);
  _dictation_failed();
  try {
    if (audio_recorder_->is_recording()) audio_recorder_->stop_recording();
    hotkey_manager_->unregister_escape_hotkey();
    hotkey_manager_->unregister_escape_hotkey_api();
  } catch (const std::exception& e) {
    log_->error("Clean-up after the failed processing failed: {}", e.what());
  }
  if (!recording_overlay_) return;
  try {
    if (_overlay_visible()) {
      recording_overlay_->show_error(t("overlay.processing_failed", QStringLiteral("Processing failed")));
    } else {
      recording_overlay_->set_state(RecordingOverlay::STATE_IDLE);
    }
    _show_toast(t("recording.error", QString(), {{"error", QString::fromStdString(reason)}}), QStringLiteral("error"));
  } catch (const std::exception& e) {
    log_->error("The failure could not be shown: {}", e.what());
    recording_overlay_->set_state(RecordingOverlay::STATE_IDLE);
  }
}

void VoxlarkApp::_run_pipeline() {
  auto set_idle = [this] {
    if (recording_overlay_) recording_overlay_->set_state(RecordingOverlay::STATE_IDLE);
  };

  log_->info("Processing recording...");
  hotkey_manager_->unregister_escape_hotkey();
  hotkey_manager_->unregister_escape_hotkey_api();
  // The stop cue sounds while the recording is finished, written and sent: it is not waited
  // for, and the recording ends where the stop was asked, so the cue is not in it.
  if (config_->get_bool("behavior.play_sound", true)) _play_sound_async("stop");

  if (!audio_recorder_->stop_recording()) {
    log_->error("Failed to stop recording");
    _dictation_failed();
    _show_toast(QStringLiteral("No recording to process"), QStringLiteral("error"));
    set_idle();
    return;
  }
  // However the processing ends, the recording's blocks (tens of megabytes for a long one)
  // are given back; once the WAV file is written nothing needs them.
  struct ReleaseFrames {
    AudioRecorder* recorder;
    ~ReleaseFrames() { recorder->release_frames(); }
  } release_frames{audio_recorder_.get()};
  if (audio_recorder_->frame_count() == 0) {
    log_->error("No audio data was recorded");
    _dictation_failed();
    // A microphone that could not be used is no silence: the person is told which it was.
    if (const std::optional<CaptureFailure> failure = audio_recorder_->capture_failure()) {
      _show_toast(capture_failure_reason(*failure), QStringLiteral("error"));
    } else {
      _show_toast(t("recording.no_audio"), QStringLiteral("error"));
    }
    set_idle();
    return;
  }
  const double duration = audio_recorder_->get_duration();
  if (duration < MIN_DURATION_S) {
    log_->warn("Recording too short: {:.1f}s", duration);
    _show_toast(t("recording.too_short"), QStringLiteral("warning"));
    set_idle();
    return;
  }
  const double avg_level = audio_recorder_->get_average_level();
  log_->info("Recording audio level: {:.4f}", avg_level);
  if (avg_level < MIN_AVERAGE_LEVEL) {
    log_->warn("Recording appears to be silent: level={:.4f}", avg_level);
    _show_toast(t("recording.too_quiet"), QStringLiteral("warning"));
    set_idle();
    return;
  }
  std::string temp_file_path;
  try {
    temp_file_path = get_temp_audio_path();
  } catch (const std::exception& e) {
    // No private temporary folder can be had: the recording cannot be written, and the
    // person hears it now rather than at the processing time-out.
    log_->error("No private temporary folder for the recording: {}", e.what());
  }
  const bool saved = !temp_file_path.empty() && audio_recorder_->save_wav(utf8_to_path(temp_file_path));
  audio_recorder_->release_frames();
  if (!saved) {
    log_->error("Failed to save audio file");
    _dictation_failed();
    _show_toast(QStringLiteral("Failed to save audio file"), QStringLiteral("error"));
    set_idle();
    return;
  }

  const std::string provider = config_->get_string("api.provider", "openai");
  if (recording_overlay_) recording_overlay_->show_processing(qs(provider_display_name(provider)));
  QCoreApplication::processEvents();

  log_->info("Sending to API [{}]: {}", provider, temp_file_path);
  const TranscriptionResult result = transcription_service_->transcribe(temp_file_path);
  // The result is here: a long wait for it is no time-out. The watchdog starts afresh for
  // what follows and keeps watching until the outcome is shown.
  if (recording_overlay_) recording_overlay_->restart_processing_watchdog();

  if (result.success) {
    std::string text = result.text;
    log_->info("Transcription successful: {} chars, {}ms", count_code_points(text), result.duration_ms);
    const std::string prompt_name =
        recording_overlay_ ? recording_overlay_->get_selected_prompt_name().toStdString() : std::string();
    try {
      config_->set("llm.selected_prompt", prompt_name, true);
    } catch (const std::exception& e) {
      // A hand-edited "llm" that is no object: the choice is not remembered, the text still
      // goes out.
      log_->warn("The selected prompt could not be remembered: {}", e.what());
    }
    if (!prompt_name.empty() && llm_service_->is_configured()) {
      std::optional<std::string> formatted = _apply_llm_formatting(text, prompt_name);
      if (!formatted) {
        // The transcription is not thrown away: it goes to the clipboard, unpasted, since
        // the person asked for the formatted text. A visible overlay shows the failure and
        // returns to idle itself.
        if (_keep_unformatted_text(text)) {
          _show_toast(t("recording.formatting_failed_on_clipboard",
                        QStringLiteral("Formatting failed. The transcription is on the clipboard.")),
                      QStringLiteral("warning"));
        } else if (!_overlay_visible()) {
          _show_toast(t("settings.llm.formatting_failed"), QStringLiteral("error"));
        }
        if (!_overlay_visible()) set_idle();
        return;
      }
      // The formatting's wait may have outlasted the watchdog too.
      if (recording_overlay_) recording_overlay_->restart_processing_watchdog();
      text = *formatted;
    }
    _deliver_text(text);
  } else {
    // The offline engine's own failures begin with these words already: they are said once.
    constexpr std::string_view FAILED = "Transcription failed: ";
    std::string_view logged = result.error;
    if (logged.substr(0, FAILED.size()) == FAILED) logged.remove_prefix(FAILED.size());
    log_->error("Transcription failed: {}", logged);
    _dictation_failed();
    // The person gets the reason in a line of its own, the log the whole error text.
    const QString reason = transcription_failure_reason(result);
    const QString toast = t("recording.error", QString(), {{"error", reason}});
    if (_overlay_visible()) {
      // A reason too long for the overlay's line is also told whole in the toast.
      if (!recording_overlay_->show_error(t("overlay.transcription_failed", QStringLiteral("Transcription failed")),
                                          reason)) {
        _show_toast(toast, QStringLiteral("error"));
      }
    } else {
      _show_toast(toast, QStringLiteral("error"));
      set_idle();
    }
  }

  if (config_->get_bool("recording.save_recordings", false)) _save_recording(temp_file_path, result.success);

  std::error_code ec;
  if (fs::exists(utf8_to_path(temp_file_path), ec)) {
    if (fs::remove(utf8_to_path(temp_file_path), ec)) {
      log_->debug("Temp file removed: {}", temp_file_path);
    } else {
      log_->warn("Failed to remove temp file: {}", ec.message());
    }
  }
}

std::optional<std::string> VoxlarkApp::_apply_llm_formatting(const std::string& text, const std::string& prompt_name) {
  std::string prompt_text;
  const Json prompts = config_->get("llm.prompts", Json::array());
  if (prompts.is_array()) {
    for (const auto& entry : prompts) {
      if (entry.is_object() && entry.value("name", Json()).is_string() &&
          entry["name"].get<std::string>() == prompt_name) {
        if (entry.contains("prompt") && entry["prompt"].is_string()) prompt_text = entry["prompt"].get<std::string>();
        break;
      }
    }
  }
  if (prompt_text.empty()) {
    log_->warn("Prompt '{}' not found", prompt_name);
    return text;
  }
  if (recording_overlay_) recording_overlay_->show_llm_processing(qs(llm_service_->get_model_display_name()));
  QCoreApplication::processEvents();

  llm_service_->reload_config();
  log_->info("Applying LLM formatting with prompt: {}", prompt_name);
  const LLMResult result = llm_service_->format_text(text, prompt_text);
  if (result.success) {
    log_->info("LLM formatting successful: {} chars, {}ms", count_code_points(result.text), result.duration_ms);
    return result.text;
  }
  log_->error("LLM formatting failed: {}", result.error);
  // Without an overlay the caller's toast tells the failure (and where the text went).
  if (_overlay_visible()) recording_overlay_->show_error(t("settings.llm.formatting_failed"));
  return std::nullopt;
}

TextDelivery& VoxlarkApp::_delivery() {
  return options_.text_delivery ? *options_.text_delivery : system_text_delivery();
}

std::string VoxlarkApp::_as_delivered(const std::string& text) {
  return config_->get_bool("behavior.add_trailing_space", false) ? with_trailing_space(text) : text;
}

bool VoxlarkApp::_keep_unformatted_text(const std::string& text) {
  // Pasted by hand into the same field, it is spaced as a delivered text would be.
  if (!_delivery().copy_to_clipboard(_as_delivered(text))) return false;
  log_->warn("Formatting failed; the unformatted transcription was left on the clipboard");
  return true;
}

void VoxlarkApp::_deliver_text(const std::string& text) {
  TextDelivery& delivery = _delivery();
  // The person's paste keys by window class; entries that cannot be used are named in the log.
  std::vector<std::string> warnings;
  delivery.set_paste_key_settings(paste_key_settings(config_->get("behavior.paste_keys", Json()),
                                                     config_->get("behavior.terminal_classes", Json()), warnings));
  for (const std::string& warning : warnings) log_->warn("{}", warning);
  // The paste waits for the hotkey's own key too, should it still be down.
  unsigned hotkey_vk = 0;
  try {
    hotkey_vk = parse_hotkey(config_->get_string("recording.hotkey", "ctrl+space")).second;
  } catch (const HotkeyParseError&) {
    // A hotkey that does not parse was never registered: only the modifiers are waited for.
  }
  delivery.set_hotkey_key(hotkey_vk);

  const bool copy = config_->get_bool("behavior.copy_to_clipboard", true);
  const bool insert = config_->get_bool("behavior.auto_insert", true);
  const std::string delivered = _as_delivered(text);
  bool copied = false;
  if (copy && delivery.copy_to_clipboard(delivered)) {
    // The length only: the log is no place for what the person dictated.
    log_->info("Copied to clipboard: {} chars", count_code_points(text));
    copied = true;
  }
  InsertResult inserted;
  if (insert) {
    inserted = delivery.insert_text(delivered, "paste", copied, !copy);
    if (inserted.delivered()) {
      log_->info("Auto-inserted: {} chars", count_code_points(text));
    } else {
      log_->error("Failed to auto-insert text");
    }
  }
  const bool on_clipboard = copied || inserted.on_clipboard;

  // Where the text is decides what the person is told: "Done!" only when it was pasted or
  // copied, "Copied to clipboard!" only when it was left there.
  const bool show_success_toast = config_->get_bool("behavior.show_notification", true);
  auto outcome = [&](bool success, const QString& overlay_text, const QString& toast, const QString& icon) {
    if (_overlay_visible()) {
      if (success) {
        recording_overlay_->show_success(overlay_text);
      } else {
        recording_overlay_->show_error(overlay_text);
      }
    } else if (recording_overlay_) {
      recording_overlay_->set_state(RecordingOverlay::STATE_IDLE);
    }
    if (icon == QLatin1String("error")) _dictation_failed();
    if (!success || show_success_toast || icon == QLatin1String("warning")) _show_toast(toast, icon);
  };
  const QString done = t("overlay.done", QStringLiteral("Done!"));
  if (insert && inserted.clipboard_taken) {
    // Another program's content is on the clipboard now: it stays, and the person learns why.
    log_->warn("Another program took the clipboard during the paste");
    if (inserted.delivered()) {
      outcome(true, done,
              t("recording.clipboard_taken_typed",
                QStringLiteral("Another program took the clipboard during the paste, so the text was typed in "
                               "instead. The clipboard keeps that program's content.")),
              QStringLiteral("warning"));
    } else {
      outcome(false, t("overlay.clipboard_taken", QStringLiteral("Clipboard taken: not pasted")),
              t("recording.clipboard_taken",
                QStringLiteral("Another program took the clipboard during the paste, so the window may have got "
                               "that program's content instead of the text. The clipboard keeps that content.")),
              QStringLiteral("warning"));
    }
  } else if (insert && inserted.delivered()) {
    outcome(true, done, copied ? t("recording.success") : t("recording.inserted", QStringLiteral("Text inserted!")),
            QStringLiteral("success"));
  } else if (insert && inserted.outcome == InsertOutcome::OwnWindow && on_clipboard) {
    outcome(false, t("overlay.not_pasted", QStringLiteral("Not pasted: on clipboard")),
            t("recording.own_window_focused",
              QStringLiteral("A Voxlark window had the focus, so the text was not pasted. It is on the clipboard.")),
            QStringLiteral("warning"));
  } else if (insert && inserted.outcome == InsertOutcome::NotSeen && on_clipboard) {
    // Not read yet: the window may be busy and read it later, or never. Either way the text
    // is on the clipboard until it is read.
    log_->warn("The text was not seen to be pasted yet; it is on the clipboard until the window reads it");
    outcome(false, t("overlay.not_pasted_yet", QStringLiteral("Not pasted yet: on clipboard")),
            t("recording.paste_not_seen_yet",
              QStringLiteral("The text has not reached the window yet. It stays on the clipboard until the window "
                             "takes it; if it does not appear, paste it by hand.")),
            QStringLiteral("warning"));
  } else if (insert && on_clipboard) {
    // The keys failed: the text waits on the clipboard.
    log_->warn("The text was not seen to be pasted; it is on the clipboard to be pasted by hand");
    outcome(false, t("overlay.not_pasted", QStringLiteral("Not pasted: on clipboard")),
            t("recording.paste_unconfirmed",
              QStringLiteral("The text could not be pasted. It is on the clipboard: paste it by hand.")),
            QStringLiteral("warning"));
  } else if (!insert && copied) {
    outcome(true, done, t("recording.success"), QStringLiteral("success"));
  } else if (!insert && !copy) {
    log_->warn("Copying and auto-insert are both off: the text was not delivered");
    outcome(false, t("overlay.not_delivered", QStringLiteral("Not delivered")),
            t("recording.not_delivered",
              QStringLiteral("Copying and auto-insert are both off, so the text was not delivered.")),
            QStringLiteral("warning"));
  } else {
    log_->error("The text could not be copied or pasted");
    outcome(false, t("overlay.delivery_failed", QStringLiteral("Delivery failed")),
            t("recording.delivery_failed", QStringLiteral("The text could not be copied or pasted.")),
            QStringLiteral("error"));
  }
}

void VoxlarkApp::_save_recording(const std::string& temp_file_path, bool success) {
  const std::string save_folder = config_->get_string("recording.save_folder", "");
  std::error_code ec;
  if (save_folder.empty() || !fs::is_directory(utf8_to_path(save_folder), ec)) {
    log_->warn("Save folder not configured or doesn't exist: {}", save_folder);
    return;
  }
  try {
    const std::string stamp = QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd_HHmmss")).toStdString();
    const std::string base = "recording_" + stamp + "_" + (success ? "ok" : "failed");
    const fs::path folder = utf8_to_path(save_folder);
    // Two copies in the same second with the same outcome get a counter, so neither is lost.
    fs::path dest = folder / (base + ".wav");
    for (int n = 2; fs::exists(dest); ++n) dest = folder / (base + "_" + std::to_string(n) + ".wav");
    const fs::path source = utf8_to_path(temp_file_path);
    fs::copy_file(source, dest, fs::copy_options::none);
    fs::permissions(dest, PRIVATE_FILE_PERMS, fs::perm_options::replace);  // the person's voice
    fs::last_write_time(dest, fs::last_write_time(source));
    log_->info("Recording saved to: {}", path_to_utf8(dest));
  } catch (const std::exception& e) {
    log_->error("Failed to save recording: {}", e.what());
  }
}

void VoxlarkApp::cancel_recording() {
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
  if (!processing_) _adopt_pending_recorder();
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
  overlay->waveform->set_animate_idle(config_->get_bool("ui.animate_idle", true));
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
    const Json stored = config_->get("ui.overlay_positions", Json::object());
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
    Json stored = config_->get("ui.overlay_positions", Json::object());
    if (!stored.is_object()) stored = Json::object();
    const QPoint offset = top_left - screen->geometry().topLeft();
    stored[screen_key(screen)] = Json::array({offset.x(), offset.y()});
    config_->set("ui.overlay_positions", stored, true);
    log_->info("Overlay position kept for a {} screen: {},{}", screen_key(screen), offset.x(), offset.y());
  } catch (const std::exception& e) {
    log_->warn("Could not keep the overlay's position: {}", e.what());
  }
}

void VoxlarkApp::_update_overlay_hotkey() {
  if (recording_overlay_) recording_overlay_->set_hotkey(qs(config_->get_string("recording.hotkey", "ctrl+space")));
}

void VoxlarkApp::_update_overlay_provider() {
  if (recording_overlay_) {
    recording_overlay_->set_provider(qs(provider_display_name(config_->get_string("api.provider", "openai"))));
  }
}

void VoxlarkApp::_update_overlay_prompts() {
  if (!recording_overlay_) return;
  const std::string provider = config_->get_string("llm.provider", "openai");
  const Json provider_settings = config_->get("llm.provider_settings", Json::object());
  std::string api_key;
  if (provider_settings.is_object() && provider_settings.contains(provider) &&
      provider_settings[provider].is_object() && !provider_settings[provider].empty()) {
    const Json& entry = provider_settings[provider];
    if (entry.contains("api_key") && entry["api_key"].is_string()) api_key = entry["api_key"].get<std::string>();
  } else {
    api_key = config_->get_string("llm.api_key", "");
  }
  const bool enabled = !api_key.empty();
  recording_overlay_->set_llm_enabled(enabled);
  if (!enabled) return;
  Json prompts = config_->get("llm.prompts", Json::array());
  const std::string selected = config_->get_string("llm.selected_prompt", "");
  if (!prompts.is_array() || prompts.empty()) {
    prompts = get_default_prompts(config_->get_string("ui.language", "ja"));
    config_->set("llm.prompts", prompts, true);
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

void VoxlarkApp::_show_error_and_exit(const std::string& message) { _fatal(message); }

void VoxlarkApp::_fatal(const std::string& message) {
  // The box may be closed unread (or never seen on a headless session): keep its text.
  log_->critical("{} Error: {}", APP_NAME, message);
  if (options_.fatal_error) {
    options_.fatal_error(message);
  } else {
    QMessageBox box;
    box.setIcon(QMessageBox::Critical);
    box.setWindowTitle(QStringLiteral("Error"));
    box.setText(QStringLiteral("%1 Error").arg(QString::fromUtf8(APP_NAME)));
    box.setInformativeText(qs(message));
    box.exec();
  }
  // main() turns this into exit code 1 once the stack has unwound.
  VoxlarkApp* self = this;
  g_current_app.compare_exchange_strong(self, nullptr);
  throw FatalStartupError(message);
}

// --- helpers ---------------------------------------------------------------------------------

void VoxlarkApp::_adopt_pending_recorder() {
  if (!pending_recorder_ || processing_ || audio_recorder_->is_open()) return;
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
