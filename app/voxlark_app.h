// VoxlarkApp: the one controller of the running program. It owns the recorder, the
// transcription and formatting services, the hotkey manager, the tray icon and the overlay,
// and runs the dictation pipeline from the hotkey press to the delivered text.
#pragma once

#include <csignal>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include <QObject>
#include <QPoint>
#include <QPointer>
#include <QString>
#include <QTimer>

#include "base/logging.h"
#include "base/json.h"
#include "ui/common/app_icon.h"
#include "ui/overlay/recording_overlay.h"

class QAction;
class QDialog;
class QApplication;
class QMenu;
class QSystemTrayIcon;

namespace voxlark {

class AudioRecorder;
class ConfigManager;
class CuePlayer;
class DictationPipeline;
class DictionaryManager;
class HotkeyManager;
class HttpClient;
class I18n;
class LLMService;
class NotificationOverlay;
class TextDelivery;
class TranscriptionService;

namespace platform {
class DesktopNotifier;
class HotkeyBackend;
class KeyboardHook;
class SoundPlayer;
}  // namespace platform

// The path of the temporary recording file, "voxlark_recording_temp.wav" in the private
// temporary folder.
std::string get_temp_audio_path();

// What the controller uses from outside that a test may want to replace. The program uses
// the defaults throughout.
struct AppOptions {
  // Hotkey registration and the keyboard hook (null: the platform's own).
  std::shared_ptr<platform::HotkeyBackend> hotkey_backend;
  std::shared_ptr<platform::KeyboardHook> keyboard_hook;
  // Plays the cues (null: the platform's player).
  std::shared_ptr<platform::SoundPlayer> sound_player;
  // The desktop's notification service the toasts go to (null: the platform's own; one
  // that declines every notification leaves them all to Voxlark's toast window).
  std::shared_ptr<platform::DesktopNotifier> desktop_notifier;
  // The update server's document and the version compared with it.
  std::string version_url;
  std::string app_version;
  HttpClient* update_client = nullptr;
  // Opens an address in the browser or a file with its program; true when it was handed on.
  std::function<bool(const QString& url)> open_url;
  // Data folder for the configuration store and the dictionary (empty: the default one).
  std::optional<std::filesystem::path> data_folder;
  // The configuration the start has read already (the process-wide one); null: the
  // controller reads it from data_folder.
  std::shared_ptr<ConfigManager> config;
  // Install cleanup at process exit and the SIGINT handler (the program does; tests don't).
  bool install_process_handlers = true;
  // Puts the text on the clipboard and into the focused window (null: the platform's own).
  TextDelivery* text_delivery = nullptr;
};

class VoxlarkApp : public QObject {
  Q_OBJECT

 public:
  // How often a running recording is checked for a capture that ended by itself.
  static constexpr int CAPTURE_WATCH_INTERVAL_MS = 100;

  explicit VoxlarkApp(QApplication* qt_app = nullptr, AppOptions options = {});
  ~VoxlarkApp() override;

  // --- dictation (hotkey, tray) ----------------------------------------------------------
  // The main hotkey's callback and the tray's first entry; only calls toggle_recording.
  void start_recording();
  // Starts a recording from idle, finishes a running one, ignores presses while processing.
  void toggle_recording();
  // Start cue, Escape armed, overlay recording, recorder started.
  void _start_actual_recording();
  // The overlay's recording_done: checks, transcribes, formats, delivers and tidies up (the
  // dictation pipeline; its requests run off the GUI thread).
  void process_recording();
  // The pipeline's steps (see DictationPipeline).
  void _apply_llm_formatting(const std::string& text, const std::string& prompt_name,
                             std::function<void(std::optional<std::string>)> done);
  void _deliver_text(const std::string& text);
  bool _keep_unformatted_text(const std::string& text);
  std::string _as_delivered(const std::string& text);
  void _save_recording(const std::string& temp_file_path, bool success);
  // Stops a running recording without processing it; a dictation in processing is cancelled
  // (its request abandoned, nothing delivered).
  void cancel_recording();
  // Escape pressed anywhere while a recording runs or a dictation is processed.
  void _handle_escape_during_recording();
  // `voxlark toggle` from outside: the same as a press of the hotkey.
  void _control_toggle();
  // The dictation state that `voxlark status` reports: the overlay's ("idle", "recording",
  // "processing"), idle before the overlay exists.
  QString current_state() const;
  // Audio thread: one block's level to the waveform.
  void _update_waveform(double level);
  void _on_hotkey_detected();
  void _on_hotkey_status_changed(bool is_active);
  void _on_processing_timeout();
  void _refresh_hotkey();
  // Finishes a recording whose capture ended by itself (time limit, failed input).
  void _check_capture_ended();

  // --- overlay ------------------------------------------------------------------------------
  void _create_overlay();
  // The overlay on the screen that holds the pointer, where the person last put it on a screen
  // of that size ("ui.overlay_positions", keyed "WIDTHxHEIGHT"), else at its usual place.
  void _place_overlay();
  void _remember_overlay_position(QPoint top_left);
  void _update_overlay_hotkey();
  void _update_overlay_provider();
  void _update_overlay_prompts();

  // --- tray, cues and dialogs ---------------------------------------------------------------
  void _create_tray_icon();
  // The tray icon shows the dictation's state; after a failed dictation the error icon
  // stays for TRAY_ERROR_MS, then the icon follows the state again.
  static constexpr int TRAY_ERROR_MS = 4000;
  void _set_tray_state(ui::IconState state);
  void _on_dictation_state(const QString& state);
  void _dictation_failed() { _set_tray_state(ui::IconState::Error); }
  // The tray menu's texts (with their mnemonics) in the interface language now in force.
  void _retranslate_tray();
  void _show_overlay_context_menu(const QPoint& pos);
  // Plays a cue (after any cue still sounding) and returns when it has ended; `played_until`
  // (when given) receives the audio-clock time its sound ended.
  void _play_sound(const std::string& sound_type, std::optional<double>* played_until = nullptr);
  // Starts a cue (after any cue still sounding) and returns at once; it plays to its end.
  void _play_sound_async(const std::string& sound_type);
  // The player of the cues (made with the first cue; null before it).
  CuePlayer* cue_player() const { return cue_player_.get(); }
  // The player of the cues, made with the first one.
  CuePlayer& _cue_player();
  void show_settings();
  void show_dictionary();
  void show_about();
  void _open_licenses_file();
  void _check_for_updates();
  void _show_update_dialog(const Json& update_info);

  // --- settings ----------------------------------------------------------------------------
  void _on_settings_changed();
  // Runs a dialog of ours modally with the overlay moved off it meanwhile.
  void _run_dialog(QDialog& dialog);
  std::string _resolve_theme();

  // --- shutdown ----------------------------------------------------------------------------
  // Tray "Exit": clean-up, then the event loop ends with 0.
  void quit();
  // Hotkeys released, temporary file deleted; harmless to repeat.
  void cleanup();
  // The SIGINT path (run on the main thread once the signal has been seen).
  void signal_handler(int signum);
  // True once a signal (or Exit) asked the program to end: a request that came before the
  // main event loop ran (during the start-up) is seen by main through this, since an exit
  // asked of Qt before its loop runs does nothing.
  bool exit_requested() const { return exit_requested_; }

  // --- inspection (tests, tray) ----------------------------------------------------------
  // True once the start-up work left for after the first windows has run (see _finish_start).
  bool start_finished() const { return start_finished_; }
  AudioRecorder* audio_recorder() const { return audio_recorder_.get(); }
  // The recorder that takes over once the running recording is processed or cancelled.
  AudioRecorder* pending_recorder() const { return pending_recorder_.get(); }
  TranscriptionService* transcription_service() const { return transcription_service_.get(); }
  DictationPipeline* pipeline() const { return pipeline_.get(); }
  LLMService* llm_service() const { return llm_service_.get(); }
  HotkeyManager* hotkey_manager() const { return hotkey_manager_.get(); }
  RecordingOverlay* recording_overlay() const { return recording_overlay_; }
  QSystemTrayIcon* tray_icon() const { return tray_icon_; }
  QMenu* tray_menu() const { return tray_menu_; }
  const std::string& current_theme() const { return current_theme_; }
  std::shared_ptr<ConfigManager> config() const { return config_; }
  // The image file the tray icon was made from (empty: the style's icon).
  const std::filesystem::path& tray_icon_file() const { return tray_icon_file_; }
  // The state the tray icon shows, and the icon it shows for each state.
  ui::IconState tray_state() const { return tray_state_; }
  const QIcon& tray_state_icon(ui::IconState state) const { return tray_state_icons_[static_cast<int>(state)]; }

  QAction* start_action = nullptr;
  QAction* settings_action = nullptr;
  QAction* dictionary_action = nullptr;
  QAction* refresh_action = nullptr;
  QAction* about_action = nullptr;
  QAction* exit_action = nullptr;

 signals:
  // The dictation state changed (see current_state).
  void state_changed(const QString& state);

 private:
  // True while a dictation is processed (from its recording's end to its outcome).
  bool _processing() const;
  // Builds the hotkey manager; a hotkey that cannot be used leaves an inactive one.
  void _setup_startup_hotkey(const std::string& hotkey);
  // Tells the person once what keeps this start from working fully (hotkey, key, store).
  void _report_startup_problems(bool configured);
  // Tells the person that the dictionary's file could not be read (once it has been read).
  void _report_unreadable_dictionary();
  // The start-up work the first windows need not wait for, run from the event loop once
  // they are up (once only).
  void _finish_start();
  // Swaps in a recorder made while a recording ran, once nothing uses the old one.
  void _adopt_pending_recorder();
  void _remove_temp_file();
  TextDelivery& _delivery();
  void _show_toast(const QString& message, const QString& icon_type);
  bool _overlay_visible() const;

  QApplication* qt_app_ = nullptr;
  AppOptions options_;
  std::shared_ptr<ConfigManager> config_;
  std::string current_theme_;
  std::shared_ptr<I18n> i18n_;
  std::shared_ptr<DictionaryManager> dictionary_;
  bool start_finished_ = false;
  // The start's notice (empty: none) and its toast while on screen.
  std::string startup_notice_;
  QPointer<NotificationOverlay> startup_toast_;
  std::unique_ptr<AudioRecorder> audio_recorder_;
  std::unique_ptr<AudioRecorder> pending_recorder_;
  std::shared_ptr<TranscriptionService> transcription_service_;
  std::unique_ptr<LLMService> llm_service_;
  QPointer<RecordingOverlay> recording_overlay_;
  std::unique_ptr<HotkeyManager> hotkey_manager_;
  bool cleaned_up_ = false;
  bool exit_requested_ = false;
  QSystemTrayIcon* tray_icon_ = nullptr;
  QMenu* tray_menu_ = nullptr;
  std::filesystem::path tray_icon_file_;
  QIcon tray_state_icons_[4];
  ui::IconState tray_state_ = ui::IconState::Idle;
  QTimer tray_error_timer_;
  std::shared_ptr<platform::SoundPlayer> sound_player_;
  std::shared_ptr<platform::DesktopNotifier> desktop_notifier_;
  std::unique_ptr<CuePlayer> cue_player_;
  QTimer capture_watch_;
  std::unique_ptr<DictationPipeline> pipeline_;
  std::shared_ptr<spdlog::logger> log_;
};

}  // namespace voxlark
