// The persistent floating overlay: shows the dictation state, the elapsed recording time,
// the live waveform, the hotkey hint, the provider and the LLM prompt selector.
#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <string>

#include <QComboBox>
#include <QLabel>
#include <QPoint>
#include <QPushButton>
#include <QString>
#include <QTimer>
#include <QWidget>

#include "base/logging.h"
#include "base/json.h"
#include "ui/overlay/overlay_footer.h"
#include "ui/overlay/palettes.h"
#include "ui/overlay/waveform_widget.h"

class QScreen;

namespace voxlark {

class RecordingOverlay : public QWidget {
  Q_OBJECT

 public:
  static constexpr const char* STATE_IDLE = "idle";
  static constexpr const char* STATE_RECORDING = "recording";
  static constexpr const char* STATE_PROCESSING = "processing";
  // How long the overlay may stay in processing before it reports a time-out.
  static constexpr int PROCESSING_TIMEOUT_MS = 60000;

  static constexpr int OVERLAY_WIDTH = 360;
  static constexpr int OVERLAY_HEIGHT = 120;

  using Clock = std::chrono::steady_clock;

  // Builds, places and shows the overlay in the idle state.
  explicit RecordingOverlay(double opacity = 0.95, const std::string& theme = "dark", QWidget* parent = nullptr);

  // Switches the state and its display.
  void set_state(const std::string& state);
  // Enters recording and starts the elapsed time.
  void start_recording();
  // Enters processing and emits recording_done (the controller's processing runs inside).
  void finish_recording();
  // Shows "Cancelled" and returns to idle; ignored unless recording.
  void cancel_recording();
  // The same for a dictation in processing whose request was abandoned; ignored unless
  // processing.
  void cancel_processing();
  // Processing display "Transcribing..." with the provider name in parentheses.
  void show_processing(const QString& provider_name = QString());
  // Processing display while the LLM formats the text.
  void show_llm_processing(const QString& model_name = QString());
  // Green outcome, idle one second later (no message: "Done!" in the interface language).
  void show_success(const QString& message = QString());
  // Red outcome, idle two seconds later (no message: "Error" in the interface language).
  void show_error(const QString& message = QString());
  // The same, with the reason on the hint line until the overlay returns to idle. True when
  // the reason fits there whole; otherwise it is shown shortened with "…" (and whole as the
  // hint's tooltip).
  bool show_error(const QString& message, const QString& reason);
  // Stops the processing time-out: the result has arrived (delivery may still wait).
  void stop_processing_watchdog() { _processing_timeout_timer->stop(); }
  // Starts the processing time-out afresh (a wait that has ended is no time-out); only while
  // processing is shown.
  void restart_processing_watchdog() {
    if (state_ == STATE_PROCESSING) _processing_timeout_timer->start(processing_timeout_ms_);
  }
  // Cancels a running recording (through recording_cancelled) and hides the window.
  void hide_overlay();

  bool is_recording() const { return state_ == STATE_RECORDING; }
  bool is_idle() const { return state_ == STATE_IDLE; }
  const std::string& state() const { return state_; }

  // Shows the hotkey text (upper-cased) in the hint.
  void set_hotkey(const QString& hotkey);
  // Marks the hint when the hotkey may not work.
  void set_hotkey_status(bool is_active);
  // A 150 ms green border; a second call while it shows does not extend it.
  void flash_hotkey_received();
  // Shows a non-empty provider name; hides the label for an empty one.
  void set_provider(const QString& provider_name);
  // Fills the prompt selector from records with "name" and "prompt" members.
  void set_prompts(const Json& prompts, const QString& selected_prompt = QString());
  // Name of the selected prompt, empty for "none".
  QString get_selected_prompt_name() const;
  // Shows or hides the prompt selector.
  void set_llm_enabled(bool enabled);
  // Puts the overlay on `screen`: at `offset` from the screen's top-left corner when given
  // (kept whole on the screen), otherwise at its usual place, centred near the bottom.
  void place_on(const QScreen* screen, std::optional<QPoint> offset = std::nullopt);
  // Moves the overlay off `area` (a window of ours under it) to the nearest free place on its
  // screen: above it, below it, or beside it; nothing when it does not cover `area`. The
  // overlay comes back with come_back() unless the person dragged it meanwhile.
  void step_aside(const QRect& area);
  void come_back();
  // Switches the palette ("light" or anything else for dark) and re-applies base styles.
  void set_theme(const std::string& theme);
  // Shows the texts of the current state in the interface language now in force (called on
  // each change of it); an outcome on display keeps the words its caller gave.
  void retranslate();

  // Shows m:ss since the start time (whole seconds, rounded down).
  void _update_timer();
  // Elapsed-time tick: shows the time and puts the next tick on the recording's next whole
  // second, so the clock never shows a second late (a tick that came a little early, or a
  // clock resumed after the overlay was hidden, is brought back on the second).
  void _on_elapsed_tick();
  // Recording-dot blink tick.
  void _pulse_dot();
  // Processing-dots tick.
  void _update_processing_dots();
  // Processing time-out handling.
  void _on_processing_timeout();
  // The "Cancelled" display, idle at once (the display returns to "Ready" later).
  void _show_cancelled();

  // Test seams: the clock of the elapsed time and the watchdog's interval.
  void set_clock(std::function<Clock::time_point()> clock) { clock_ = std::move(clock); }
  void set_processing_timeout_interval(int ms) { processing_timeout_ms_ = ms; }

  double opacity() const { return opacity_; }
  const std::string& theme() const { return theme_; }
  const Palette& colors() const { return *colors_; }
  std::optional<QPoint> drag_position() const { return drag_position_; }
  bool dot_visible() const { return dot_visible_; }
  bool flashing() const { return flashing_; }
  const QString& processing_provider() const { return processing_provider_; }
  const QString& hotkey_display() const { return hotkey_display_; }

  // Child widgets (the controller reaches waveform; tests read the others).
  QLabel* recording_dot = nullptr;
  ElidingLabel* status_label = nullptr;
  QLabel* timer_label = nullptr;
  QPushButton* close_button = nullptr;
  WaveformWidget* waveform = nullptr;
  ElidingLabel* hint_label = nullptr;
  PromptSelector* prompt_combo = nullptr;
  ElidingLabel* provider_label = nullptr;

  // Timers; processing_timer exists from the first processing display on.
  QTimer* timer = nullptr;
  QTimer* pulse_timer = nullptr;
  QTimer* _flash_timer = nullptr;
  QTimer* _processing_timeout_timer = nullptr;
  QTimer* processing_timer = nullptr;

 signals:
  void recording_done();
  void recording_cancelled();
  void recording_started();
  void context_menu_requested(QPoint global_pos);
  // The person dragged the overlay; `top_left` is where it was let go.
  void moved_by_person(QPoint top_left);
  void processing_timeout();
  // The state (idle, recording, processing) became a different one.
  void state_changed(const QString& state);

 protected:
  void paintEvent(QPaintEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  void showEvent(QShowEvent* event) override;
  void hideEvent(QHideEvent* event) override;

 private:
  // Runs the elapsed-time, dot and processing-dots timers exactly while their state is on
  // and the overlay is visible; nothing ticks on a hidden or idle overlay.
  void _sync_timers();
  // Sets the elapsed timer's next tick on the next whole second since the start time.
  void _align_elapsed_timer();
  void _build_ui();
  void _apply_base_styles();
  void _set_status(const QString& text, const PaletteColor& colour, int weight);
  void _set_dot_colour(const QString& css_colour);
  void _set_hint_normal_style();
  void _start_processing_dots();
  void _stop_processing_dots();
  // Switches to idle after `ms`, unless a recording has started in the meantime.
  void _return_to_idle_after(int ms);
  QString _formatting_text() const;
  // The processing status: transcribing or formatting, with the dots of the current tick.
  QString _processing_text() const;
  // The idle hint: the hotkey to press, or the warning that it may be inactive.
  void _show_idle_hint();

  double opacity_;
  std::string theme_;
  const Palette* colors_;
  std::optional<QPoint> drag_position_;
  bool dragged_ = false;  // moved since the last left press
  std::optional<QPoint> home_;  // where it was before it stepped aside
  std::string state_ = STATE_IDLE;
  QString hotkey_display_ = QStringLiteral("Ctrl+Space");
  std::optional<Clock::time_point> start_time_;
  bool dot_visible_ = true;
  bool flashing_ = false;
  QString processing_provider_;
  int processing_dots_ = 0;
  // The hotkey is reported working (set_hotkey_status); the hint keeps its warning style otherwise.
  bool hotkey_active_ = true;
  // The hint shows an error's reason (in its own style) until the next state switch.
  bool hint_shows_reason_ = false;
  // An outcome (success, error, cancelled) is on display until the next state switch.
  bool showing_outcome_ = false;
  // The idle hint shows the inactive-hotkey warning (set_hotkey_status(false) while idle).
  bool hint_warns_ = false;
  // The dots have ticked at least once since the processing display began.
  bool dots_ticked_ = false;
  // Set while formatting, so the dots tick knows which text to cycle.
  bool llm_processing_ = false;
  // The processing dots cycle (from show_processing until the next state or outcome).
  bool dots_wanted_ = false;
  // Counts recordings started; a pending return to idle from before a start is dropped.
  unsigned recording_epoch_ = 0;
  int processing_timeout_ms_ = PROCESSING_TIMEOUT_MS;
  std::function<Clock::time_point()> clock_ = [] { return Clock::now(); };
  std::shared_ptr<spdlog::logger> log_;
};

}  // namespace voxlark
