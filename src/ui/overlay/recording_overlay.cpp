/*
 * Shows the progress of a recording in a small frameless panel that stays on top. set_state()
 * switches between idle, recording and processing and clears what the last display left behind;
 * _sync_timers() then runs the repeating timers only while they are needed and the panel is
 * visible. Success, error and cancel displays are temporary: each schedules a return to idle,
 * which is dropped if recording_epoch_ shows that a new recording has begun. User actions leave
 * the panel as signals, and dragging, stepping aside and coming back share home_, the place to
 * return to.
 */
#include "ui/overlay/recording_overlay.h"
#include "base/json.h"
#include "base/logging.h"

#include <algorithm>

#include <QGuiApplication>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPaintEvent>
#include <QPainter>
#include <QScreen>
#include <QVBoxLayout>

#include "utils/i18n.h"

namespace voxlark {

namespace {

// One blink takes two ticks: 500 ms visible, 500 ms transparent.
constexpr int PULSE_INTERVAL_MS = 500;
constexpr int ELAPSED_INTERVAL_MS = 1000;
// A tick this close after a whole second counts as on time; the repeating precise timer then
// keeps its rhythm.
constexpr long long ELAPSED_ON_TIME_MS = 20;
// The dots have four steps, so a full cycle lasts 1.6 s.
constexpr int DOTS_INTERVAL_MS = 400;
constexpr int FLASH_MS = 150;
// How long each outcome stays on the panel before the idle display replaces it.
constexpr int SUCCESS_IDLE_MS = 1000;
constexpr int ERROR_IDLE_MS = 2000;
constexpr int CANCEL_IDLE_MS = 800;

// A style-sheet colour: `colour` at the given alpha (0 to 1).
QString tint(const QColor& colour, double alpha) {
  // White at 0.05 becomes "rgba(255, 255, 255, 0.05)".
  return QStringLiteral("rgba(%1, %2, %3, %4)").arg(colour.red()).arg(colour.green()).arg(colour.blue()).arg(alpha);
}

// 65 seconds give "1:05". Minutes are not carried into hours, so 3600 seconds give "60:00".
QString format_elapsed(long long seconds) {
  return QStringLiteral("%1:%2").arg(seconds / 60).arg(seconds % 60, 2, 10, QLatin1Char('0'));
}

// A "..." text without its dots, for the cycling dots of the processing display.
QString without_dots(QString text) {
  while (text.endsWith(QLatin1Char('.'))) text.chop(1);
  return text;
}

QString idle_hint(const QString& hotkey) {
  return t("overlay.hint_idle", QStringLiteral("{hotkey} to record"), {{"hotkey", hotkey}});
}

QString recording_hint(const QString& hotkey) {
  return t("overlay.hint_recording", QStringLiteral("{hotkey} to finish | ESC to cancel"), {{"hotkey", hotkey}});
}

}  // namespace

RecordingOverlay::RecordingOverlay(double opacity, const std::string& theme, QWidget* parent)
    : QWidget(parent),
      opacity_(opacity),
      theme_(theme),
      colors_(&palette_for_theme(theme)),
      log_(get_logger("recording_overlay")) {
  // On X11 the overlay is used with the mouse only and never takes the keyboard focus from the
  // window the person types in, not even when clicked (the text is pasted where the focus is;
  // Escape is taken system-wide while recording). On Windows the overlay keeps its usual
  // activation for now: with the no-activate style, the settings dialog opened from its menu
  // under Wine stopped taking keys now and then, which is not understood yet.
  Qt::WindowFlags flags = Qt::Window | Qt::WindowStaysOnTopHint | Qt::FramelessWindowHint | Qt::Tool;
  if (QGuiApplication::platformName() != QLatin1String("windows")) flags |= Qt::WindowDoesNotAcceptFocus;
  setWindowFlags(flags);
  setAttribute(Qt::WA_TranslucentBackground);
  setAttribute(Qt::WA_ShowWithoutActivating);
  setWindowOpacity(opacity_);
  setFocusPolicy(Qt::StrongFocus);
  setFixedSize(OVERLAY_WIDTH, OVERLAY_HEIGHT);

  // Placed before show(), so that the panel does not appear elsewhere first and then jump.
  place_on(QGuiApplication::primaryScreen());

  _build_ui();

  timer = new QTimer(this);
  // A coarse timer may fire up to 5% early, and a tick at 0.95 s shows "0:00" for another
  // second.
  timer->setTimerType(Qt::PreciseTimer);
  connect(timer, &QTimer::timeout, this, &RecordingOverlay::_on_elapsed_tick);
  pulse_timer = new QTimer(this);
  connect(pulse_timer, &QTimer::timeout, this, &RecordingOverlay::_pulse_dot);
  _flash_timer = new QTimer(this);
  _flash_timer->setSingleShot(true);
  connect(_flash_timer, &QTimer::timeout, this, [this] {
    flashing_ = false;
    update();
  });
  _processing_timeout_timer = new QTimer(this);
  _processing_timeout_timer->setSingleShot(true);
  connect(_processing_timeout_timer, &QTimer::timeout, this, &RecordingOverlay::_on_processing_timeout);

  // A change of the interface language shows at once, in whatever state the overlay is.
  connect(language_notifier(), &LanguageNotifier::language_changed, this, &RecordingOverlay::retranslate);

  // show() runs showEvent() and through it _sync_timers(), and set_state() writes to the labels,
  // the waveform and the timers. All of them must therefore exist by this point; only
  // processing_timer may still be null.
  show();
  raise();
  set_state(STATE_IDLE);
  log_->debug("Persistent overlay initialized");
}

void RecordingOverlay::_build_ui() {
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(14, 10, 14, 10);
  layout->setSpacing(6);

  auto* header = new QHBoxLayout();
  header->setSpacing(8);
  recording_dot = new QLabel(QStringLiteral("●"), this);
  recording_dot->setFixedSize(16, 16);
  recording_dot->setAlignment(Qt::AlignCenter);
  header->addWidget(recording_dot);
  // A long provider name in the processing status is shortened with "…", never cut.
  status_label = new ElidingLabel(t("overlay.ready", QStringLiteral("Ready")), this);
  header->addWidget(status_label);
  header->addStretch();
  timer_label = new QLabel(QString(), this);
  header->addWidget(timer_label);
  close_button = new QPushButton(QStringLiteral("✕"), this);
  close_button->setFixedSize(18, 18);
  close_button->setCursor(Qt::PointingHandCursor);
  // A click on the button leaves the keyboard focus where it is, so the panel can go on receiving
  // Escape if it has the focus.
  close_button->setFocusPolicy(Qt::NoFocus);
  close_button->setAccessibleName(t("accessible.close_overlay"));
  connect(close_button, &QPushButton::clicked, this, &RecordingOverlay::hide_overlay);
  header->addWidget(close_button);
  layout->addLayout(header);

  waveform = new WaveformWidget(this);
  waveform->setFixedHeight(40);
  layout->addWidget(waveform);

  // The hint keeps its full text first; the provider label gives way before it does.
  auto* footer = new FooterLayout();
  footer->setSpacing(8);
  hint_label = new ElidingLabel(idle_hint(hotkey_display_), this);
  // FooterLayout finds its items by index, so the order of these addWidget calls decides which one
  // is treated as hint, selector and provider.
  footer->addWidget(hint_label);
  prompt_combo = new PromptSelector(this);
  prompt_combo->setFixedWidth(110);
  prompt_combo->setCursor(Qt::PointingHandCursor);
  prompt_combo->setFocusPolicy(Qt::NoFocus);
  // Its entries are prompt names; the name says what is chosen here.
  prompt_combo->setAccessibleName(t("overlay.prompt_select"));
  // The handler only logs. The choice is read from the combo box when get_selected_prompt_name()
  // is called.
  connect(prompt_combo, &QComboBox::currentIndexChanged, this, [this](int index) {
    const QString name = prompt_combo->itemData(index).toString();
    log_->debug("Prompt changed to: {}", name.isEmpty() ? std::string("None") : name.toStdString());
  });
  footer->addWidget(prompt_combo);
  provider_label = new ElidingLabel(QString(), this);
  footer->addWidget(provider_label);
  layout->addLayout(footer);

  // Must come last, as it styles the widgets created above.
  _apply_base_styles();
}

void RecordingOverlay::_apply_base_styles() {
  const Palette& c = *colors_;
  status_label->setStyleSheet(
      QStringLiteral("color: %1; font-size: 12px; font-weight: 500;").arg(c.TEXT_SECONDARY.hex()));
  timer_label->setStyleSheet(
      QStringLiteral("color: %1; font-size: 11px; font-family: 'Consolas', monospace;").arg(c.TEXT_TERTIARY.hex()));
  close_button->setStyleSheet(QStringLiteral("QPushButton { color: %1; background: transparent; border: none; "
                                             "font-size: 10px; } QPushButton:hover { color: %2; }")
                                  .arg(c.TEXT_TERTIARY.hex(), c.TEXT_PRIMARY.hex()));
  _set_hint_normal_style();
  // The translucent backgrounds and borders are the palette's text colour at low alpha:
  // white on the dark panel, black on the light one.
  const QColor ink = c.TEXT_PRIMARY.color();
  provider_label->setStyleSheet(QStringLiteral("color: %1; font-size: 9px; padding: 2px 6px; "
                                               "background: %2; border-radius: 3px;")
                                    .arg(c.TEXT_TERTIARY.hex(), tint(ink, 0.05)));
  // All placeholders are filled in one pass, so %3 can serve both borders and inserted text is not
  // searched for placeholders again. The selection colour is written out and equals ACCENT_BLUE of
  // both palettes; a change there has to be repeated here.
  prompt_combo->setStyleSheet(
      QStringLiteral("QComboBox { color: %1; background: %2; border: 1px solid %3; border-radius: 4px; "
                     "padding: 1px 4px; font-size: 9px; }"
                     "QComboBox:hover { background: %4; border: 1px solid %5; }"
                     "QComboBox::drop-down { border: none; width: %6px; }"
                     // The arrow is painted by the selector itself.
                     "QComboBox::down-arrow { image: none; border: none; width: 0px; height: 0px; }"
                     "QComboBox QAbstractItemView { background: %7; color: %8; "
                     "selection-background-color: rgba(10, 132, 255, 0.3); "
                     "border: 1px solid %3; border-radius: 4px; padding: 4px; }")
          .arg(c.TEXT_SECONDARY.hex(), tint(ink, 0.08), tint(ink, 0.1), tint(ink, 0.12), tint(ink, 0.2),
               QString::number(PromptSelector::DROP_DOWN_WIDTH), c.BACKGROUND.hex(), c.TEXT_PRIMARY.hex()));
  prompt_combo->set_arrow_colour(c.TEXT_TERTIARY.color());
}

void RecordingOverlay::_set_hint_normal_style() {
  hint_label->setStyleSheet(QStringLiteral("color: %1; font-size: 10px;").arg(colors_->TEXT_TERTIARY.hex()));
}

// Replaces the label's whole style sheet, which is why colour and weight are passed together with
// the text.
void RecordingOverlay::_set_status(const QString& text, const PaletteColor& colour, int weight) {
  status_label->setText(text);
  status_label->setStyleSheet(
      QStringLiteral("color: %1; font-size: 12px; font-weight: %2;").arg(colour.hex()).arg(weight));
}

// Takes a CSS colour rather than a palette entry because the blinking dot also needs
// "transparent".
void RecordingOverlay::_set_dot_colour(const QString& css_colour) {
  recording_dot->setStyleSheet(QStringLiteral("color: %1; font-size: 12px;").arg(css_colour));
}

// Setting the state already in force redraws its display and restarts its timeout, but emits no
// state_changed. The display is finished before the signal goes out, so its receivers find the new
// state in place.
void RecordingOverlay::set_state(const std::string& state) {
  const bool changed = state != state_;
  state_ = state;
  // Each state begins without moving dots, so show_processing() and show_llm_processing() have to
  // start them after their call to set_state().
  _stop_processing_dots();
  if (state_ != STATE_PROCESSING) _processing_timeout_timer->stop();
  showing_outcome_ = false;
  // An error reason had recoloured the hint. The normal style comes back only while the hotkey is
  // active; otherwise the orange warning style was left in place and has to stay.
  if (hint_shows_reason_) {
    hint_shows_reason_ = false;
    if (hotkey_active_) _set_hint_normal_style();
  }

  const Palette& c = *colors_;
  if (state_ == STATE_IDLE) {
    _set_status(t("overlay.ready", QStringLiteral("Ready")), c.TEXT_SECONDARY, 500);
    _set_dot_colour(c.TEXT_TERTIARY.hex());
    hint_label->setText(idle_hint(hotkey_display_));
    // The plain hint has just replaced any warning text, and the flag has to match it for a later
    // _show_idle_hint().
    hint_warns_ = false;
    timer_label->clear();
    timer->stop();
    pulse_timer->stop();
    waveform->stop_recording();
  } else if (state_ == STATE_RECORDING) {
    _set_status(t("recording.title", QStringLiteral("Recording")), c.TEXT_PRIMARY, 600);
    _set_dot_colour(c.ACCENT_RED.hex());
    hint_label->setText(recording_hint(hotkey_display_));
    dot_visible_ = true;
    pulse_timer->stop();  // a fresh blink phase
    waveform->start_recording();
  } else if (state_ == STATE_PROCESSING) {
    _set_status(t("recording.processing", QStringLiteral("Processing...")), c.ACCENT_BLUE, 500);
    _set_dot_colour(c.ACCENT_BLUE.hex());
    hint_label->setText(t("overlay.please_wait", QStringLiteral("Please wait")));
    pulse_timer->stop();
    waveform->stop_recording();
    // start() restarts a running timer, so going on from transcribing to formatting gives the
    // second step a full timeout of its own.
    _processing_timeout_timer->start(processing_timeout_ms_);
  }
  if (changed) emit state_changed(QString::fromStdString(state_));
  // Works from the members and not from the argument, so it still fits if a receiver of
  // state_changed has switched the state again.
  _sync_timers();
}

// Derives from the present state which repeating timers should run, so it may be called at any
// time and repeatedly. A timer that already runs keeps its phase; a caller that wants a fresh
// phase has to stop it first.
void RecordingOverlay::_sync_timers() {
  const bool visible = isVisible();
  const bool recording = state_ == STATE_RECORDING;
  const auto run = [](QTimer* t, bool on, int interval) {
    if (!t) return;
    if (!on) {
      t->stop();
    } else if (!t->isActive()) {
      t->start(interval);
    }
  };
  // Remembered so that only a timer started just now is aligned. If the panel is shown again 3.4 s
  // into a recording, the first tick is due after 600 ms and not after a full second.
  const bool elapsed_was_running = timer && timer->isActive();
  run(timer, visible && recording && start_time_.has_value(), ELAPSED_INTERVAL_MS);
  if (timer && timer->isActive() && !elapsed_was_running) _align_elapsed_timer();
  run(pulse_timer, visible && recording, PULSE_INTERVAL_MS);
  run(processing_timer, visible && dots_wanted_, DOTS_INTERVAL_MS);
}

void RecordingOverlay::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  // The clock shows what passed while hidden (it stays empty for a recording's first second).
  if (state_ == STATE_RECORDING && start_time_ && clock_() - *start_time_ >= std::chrono::seconds(1)) {
    _update_timer();
  }
  _sync_timers();
}

void RecordingOverlay::hideEvent(QHideEvent* event) {
  QWidget::hideEvent(event);
  // isVisible() is already false here, so the repeating timers stop. state_ and start_time_ stay
  // as they are, and a hidden recording goes on counting.
  _sync_timers();
}

void RecordingOverlay::start_recording() {
  // Raised first, so that a return to idle still pending from the last outcome does not wipe out
  // the new recording's display.
  ++recording_epoch_;
  set_state(STATE_RECORDING);
  start_time_ = clock_();
  // start_time_ is not cleared after a recording, so set_state() may already have started the
  // timer by the old value. Stopping it makes _sync_timers() start and align it anew.
  timer->stop();  // counts from this start
  _sync_timers();
  emit recording_started();
  log_->debug("Overlay: Recording started");
}

void RecordingOverlay::_update_timer() {
  if (!start_time_) return;
  const auto elapsed = std::chrono::duration_cast<std::chrono::seconds>(clock_() - *start_time_).count();
  // Should the clock yield a time before the start, the label shows "0:00".
  timer_label->setText(format_elapsed(elapsed < 0 ? 0 : elapsed));
}

void RecordingOverlay::_on_elapsed_tick() {
  _update_timer();
  _align_elapsed_timer();
}

// Sets the next tick to the coming whole second. At 3.400 s the phase is 400 and the wait 600 ms;
// at 5.015 s the phase of 15 counts as on time and the wait is 1000 ms; at 5.030 s it is 970 ms.
void RecordingOverlay::_align_elapsed_timer() {
  if (!timer || !timer->isActive() || !start_time_) return;
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(clock_() - *start_time_).count();
  const long long phase = ms < 0 ? 0 : ms % ELAPSED_INTERVAL_MS;
  const int next = phase <= ELAPSED_ON_TIME_MS ? ELAPSED_INTERVAL_MS : static_cast<int>(ELAPSED_INTERVAL_MS - phase);
  // start() would begin the wait again, so a timer that already has the right interval is left to
  // its rhythm.
  if (timer->interval() != next) timer->start(next);
}

// The panel is in the processing state before recording_done is emitted. The elapsed time stays
// readable, as only the idle display clears it.
void RecordingOverlay::finish_recording() {
  timer->stop();
  show_processing();
  emit recording_done();
  log_->info("Overlay: Recording finished");
}

void RecordingOverlay::cancel_processing() {
  if (state_ != STATE_PROCESSING) return;
  // _show_cancelled() does not go through set_state(), so the dots and the timeout are stopped
  // here. A further tick of the dots would overwrite "Cancelled".
  _stop_processing_dots();
  _processing_timeout_timer->stop();
  _show_cancelled();
  log_->info("Overlay: Processing cancelled");
}

void RecordingOverlay::cancel_recording() {
  if (state_ != STATE_RECORDING) {
    log_->debug("Overlay: Cancel called but not recording, ignoring");
    return;
  }
  _show_cancelled();
  log_->info("Overlay: Recording cancelled");
}

void RecordingOverlay::_show_cancelled() {
  timer->stop();
  _set_status(t("overlay.cancelled", QStringLiteral("Cancelled")), colors_->ACCENT_ORANGE, 500);
  _set_dot_colour(colors_->ACCENT_ORANGE.hex());
  hint_label->clear();
  waveform->stop_recording();
  pulse_timer->stop();
  // Idle at once so that a new recording may start; the idle display follows later.
  state_ = STATE_IDLE;
  showing_outcome_ = true;
  // Both callers come from a state other than idle, so this is a real change. The later
  // set_state(STATE_IDLE) finds the state unchanged and only redraws, so the signal is not sent
  // twice.
  emit state_changed(QString::fromUtf8(STATE_IDLE));
  _return_to_idle_after(CANCEL_IDLE_MS);
}

// The epoch is captured by value. If it was 4 at the cancel and a new recording raises it to 5
// within the 800 ms, the shot does nothing. With the overlay as context object, the shot is also
// dropped when the overlay is destroyed.
void RecordingOverlay::_return_to_idle_after(int ms) {
  const unsigned epoch = recording_epoch_;
  QTimer::singleShot(ms, this, [this, epoch] {
    // A recording started since then keeps its display.
    if (epoch != recording_epoch_) return;
    set_state(STATE_IDLE);
  });
}

void RecordingOverlay::_start_processing_dots() {
  // Created at first use; until then the other methods have to expect a null pointer.
  if (!processing_timer) {
    processing_timer = new QTimer(this);
    connect(processing_timer, &QTimer::timeout, this, &RecordingOverlay::_update_processing_dots);
  }
  processing_timer->stop();  // the cycle starts afresh
  // Records the wish apart from the timer itself, so that the dots stop while the panel is hidden
  // and resume when it is shown.
  dots_wanted_ = true;
  _sync_timers();
}

void RecordingOverlay::_stop_processing_dots() {
  // Without clearing the wish, the next _sync_timers() would start the dots again.
  dots_wanted_ = false;
  if (processing_timer) processing_timer->stop();
}

void RecordingOverlay::show_processing(const QString& provider_name) {
  timer->stop();
  processing_provider_ = provider_name;
  processing_dots_ = 0;
  dots_ticked_ = false;
  llm_processing_ = false;
  set_state(STATE_PROCESSING);
  // Replaces the general text that set_state() has just written, and keeps its colour and weight.
  status_label->setText(_processing_text());
  _start_processing_dots();
  log_->debug("Overlay: Processing with {}", provider_name.toStdString());
}

QString RecordingOverlay::_formatting_text() const {
  return t("settings.llm.formatting", QStringLiteral("Formatting with {model}..."), {{"model", processing_provider_}});
}

void RecordingOverlay::show_llm_processing(const QString& model_name) {
  _stop_processing_dots();
  processing_provider_ = model_name;
  processing_dots_ = 0;
  dots_ticked_ = false;
  llm_processing_ = true;
  // Usually entered from transcribing, in which case the state does not change and no
  // state_changed is emitted; only the text, the dots and the timeout start over.
  set_state(STATE_PROCESSING);
  status_label->setText(_processing_text());
  _start_processing_dots();
  log_->debug("Overlay: LLM processing with {}", model_name.toStdString());
}

QString RecordingOverlay::_processing_text() const {
  // The first display holds the texts' own "..."; each tick of the dots shows 0 to 3 of them.
  const bool first = processing_dots_ == 0 && !dots_ticked_;
  const QString dots(processing_dots_, QLatin1Char('.'));
  if (llm_processing_) {
    const QString text =
        processing_provider_.isEmpty() ? t("overlay.formatting", QStringLiteral("Formatting...")) : _formatting_text();
    return first ? text : without_dots(text) + dots;
  }
  const QString text = t("recording.transcribing", QStringLiteral("Transcribing..."));
  QString shown = first ? text : without_dots(text) + dots;
  // The provider comes after the dots, so a tick gives for example "Transcribing.. (name)".
  if (!processing_provider_.isEmpty()) shown += QStringLiteral(" (") + processing_provider_ + QStringLiteral(")");
  return shown;
}

void RecordingOverlay::_update_processing_dots() {
  // The count runs 1, 2, 3, 0 and round again.
  processing_dots_ = (processing_dots_ + 1) % 4;
  // Tells the 0 reached after a full cycle, shown without dots, from the 0 at the start, where the
  // text keeps its own "...".
  dots_ticked_ = true;
  status_label->setText(_processing_text());
}

// state_ stays as it was during the success display. It becomes idle, with its state_changed, when
// the delay has passed; a cancel, by contrast, is idle at once.
void RecordingOverlay::show_success(const QString& message) {
  _stop_processing_dots();
  _processing_timeout_timer->stop();
  showing_outcome_ = true;
  // Only a null string selects the default text; an empty but non-null message is shown as an
  // empty status.
  _set_status(message.isNull() ? t("overlay.done", QStringLiteral("Done!")) : message, colors_->ACCENT_GREEN, 500);
  _set_dot_colour(colors_->ACCENT_GREEN.hex());
  _return_to_idle_after(SUCCESS_IDLE_MS);
}

void RecordingOverlay::show_error(const QString& message) {
  _stop_processing_dots();
  _processing_timeout_timer->stop();
  showing_outcome_ = true;
  _set_status(message.isNull() ? t("message.error", QStringLiteral("Error")) : message, colors_->ACCENT_RED, 500);
  _set_dot_colour(colors_->ACCENT_RED.hex());
  _return_to_idle_after(ERROR_IDLE_MS);
}

// Returns true when there is no reason to show or the whole of it fits in the hint. On false the
// hint shows it shortened, with the full text as its tooltip.
bool RecordingOverlay::show_error(const QString& message, const QString& reason) {
  show_error(message);
  if (reason.isEmpty()) return true;
  hint_label->setText(reason);
  // Makes the next set_state() undo the hint's colour.
  hint_shows_reason_ = true;
  // Readable beside the red status; a hotkey warning keeps its own colour.
  if (hotkey_active_) {
    hint_label->setStyleSheet(QStringLiteral("color: %1; font-size: 10px;").arg(colors_->TEXT_SECONDARY.hex()));
  }
  // Lay the footer out now, so that the answer says whether the reason fits.
  if (QLayout* top = layout()) top->activate();
  hint_label->sync_tooltip();
  return !hint_label->is_elided();
}

void RecordingOverlay::_on_processing_timeout() {
  if (state_ != STATE_PROCESSING) return;
  log_->warn("Processing timeout - resetting to idle state");
  // This leaves state_ at processing for the length of the error display, so receivers of
  // processing_timeout still find that state.
  show_error(t("overlay.timeout", QStringLiteral("Timeout")));
  emit processing_timeout();
}

void RecordingOverlay::hide_overlay() {
  // Only reports the wish to cancel; this method does not change state_ itself. The signal goes
  // out before the panel is hidden.
  if (state_ == STATE_RECORDING) emit recording_cancelled();
  hide();
}

void RecordingOverlay::_pulse_dot() {
  dot_visible_ = !dot_visible_;
  // The dot turns transparent instead of being hidden, because a hidden widget gives up its room
  // and the status text would shift at every blink.
  _set_dot_colour(dot_visible_ ? colors_->ACCENT_RED.hex() : QStringLiteral("transparent"));
}

// "ctrl+f2" is shown as "CTRL+F2". While processing, the hint is left alone, and the next idle or
// recording display uses the new name.
void RecordingOverlay::set_hotkey(const QString& hotkey) {
  hotkey_display_ = hotkey.toUpper();
  if (state_ == STATE_IDLE) {
    hint_label->setText(idle_hint(hotkey_display_));
    hint_warns_ = false;
  } else if (state_ == STATE_RECORDING) {
    hint_label->setText(recording_hint(hotkey_display_));
  }
  log_->debug("Hotkey display updated to: {}", hotkey_display_.toStdString());
}

void RecordingOverlay::set_hotkey_status(bool is_active) {
  hotkey_active_ = is_active;
  if (is_active) {
    _set_hint_normal_style();
  } else {
    hint_label->setStyleSheet(
        QStringLiteral("color: %1; font-size: 10px; font-weight: bold;").arg(colors_->ACCENT_ORANGE.hex()));
  }
  // The colour above applies in whatever state the panel is, but the warning text replaces only
  // the idle hint; a recording keeps its instructions.
  if (state_ == STATE_IDLE) {
    hint_warns_ = !is_active;
    _show_idle_hint();
  }
  log_->debug("Hotkey status visual: {}", is_active ? "active" : "inactive");
}

// Shared with retranslate(), so that a warning on display remains a warning in the new language.
void RecordingOverlay::_show_idle_hint() {
  if (!hint_warns_) {
    hint_label->setText(idle_hint(hotkey_display_));
  } else {
    hint_label->setText(QStringLiteral("⚠ ") + t("overlay.hotkey_inactive", QStringLiteral("{hotkey} may be inactive"),
                                                 {{"hotkey", hotkey_display_}}));
  }
}

void RecordingOverlay::retranslate() {
  close_button->setAccessibleName(t("accessible.close_overlay"));
  prompt_combo->setAccessibleName(t("overlay.prompt_select"));
  // Entry 0 is the "None" entry whenever the list has been filled. Changing its text leaves the
  // selection and the stored data as they are.
  if (prompt_combo->count() > 0) prompt_combo->setItemText(0, t("overlay.prompt_none", QStringLiteral("None")));
  // An outcome (success, error, cancelled) was worded by its caller and goes in a moment.
  if (showing_outcome_) return;
  if (state_ == STATE_IDLE) {
    status_label->setText(t("overlay.ready", QStringLiteral("Ready")));
    _show_idle_hint();
  } else if (state_ == STATE_RECORDING) {
    status_label->setText(t("recording.title", QStringLiteral("Recording")));
    hint_label->setText(recording_hint(hotkey_display_));
  } else if (state_ == STATE_PROCESSING) {
    // dots_wanted_ is set when one of the two processing displays wrote the text, which is then
    // rebuilt at its present number of dots. Otherwise set_state() alone wrote the general text.
    status_label->setText(dots_wanted_ ? _processing_text()
                                       : t("recording.processing", QStringLiteral("Processing...")));
    hint_label->setText(t("overlay.please_wait", QStringLiteral("Please wait")));
  }
}

void RecordingOverlay::flash_hotkey_received() {
  // A second call during a flash does not prolong it; the border goes back 150 ms after the first
  // one.
  if (flashing_) return;
  flashing_ = true;
  update();
  _flash_timer->start(FLASH_MS);
  log_->debug("Overlay: Hotkey received flash");
}

void RecordingOverlay::set_provider(const QString& provider_name) {
  if (provider_name.isEmpty()) {
    // FooterLayout gives a hidden item neither width nor spacing, so the hint gains the room.
    provider_label->hide();
    return;
  }
  provider_label->setText(provider_name);
  provider_label->show();
}

void RecordingOverlay::set_prompts(const Json& prompts, const QString& selected_prompt) {
  // Clearing and refilling would otherwise emit currentIndexChanged for steps in between. The
  // signals are released when the function returns.
  const QSignalBlocker blocker(prompt_combo);
  prompt_combo->clear();
  // Its data is a null string, so get_selected_prompt_name() returns an empty name for "None".
  prompt_combo->addItem(t("overlay.prompt_none", QStringLiteral("None")), QString());
  if (prompts.is_array()) {
    for (const Json& prompt : prompts) {
      // Entries that are not objects, or that lack a non-empty string as name, are left out; the
      // others still get in.
      if (!prompt.is_object()) continue;
      const auto name_it = prompt.find("name");
      if (name_it == prompt.end() || !name_it->is_string()) continue;
      const QString name = QString::fromStdString(name_it->get<std::string>());
      if (name.isEmpty()) continue;
      prompt_combo->addItem(name, name);
    }
  }
  // With the prompts A and B, selecting "B" gives index 2. An empty or unknown name falls back to
  // 0, "None", and of two equal names the first is taken.
  int index = 0;
  if (!selected_prompt.isEmpty()) {
    for (int i = 1; i < prompt_combo->count(); ++i) {
      if (prompt_combo->itemData(i).toString() == selected_prompt) {
        index = i;
        break;
      }
    }
  }
  prompt_combo->setCurrentIndex(index);
}

QString RecordingOverlay::get_selected_prompt_name() const {
  // The index is -1 while the list has no entries.
  if (prompt_combo->currentIndex() < 0) return QString();
  return prompt_combo->currentData().toString();
}

// Hiding the selector does not reset it; the chosen prompt can still be read.
void RecordingOverlay::set_llm_enabled(bool enabled) { prompt_combo->setVisible(enabled); }

void RecordingOverlay::place_on(const QScreen* screen, std::optional<QPoint> offset) {
  if (!screen) return;
  // Full geometry on purpose: the taskbar area counts.
  const QRect geometry = screen->geometry();
  // Without an offset the panel is centred horizontally, with 100 px between it and the bottom of
  // the screen.
  QPoint at(geometry.x() + (geometry.width() - OVERLAY_WIDTH) / 2,
            geometry.y() + geometry.height() - OVERLAY_HEIGHT - 100);
  if (offset) {
    // The offset counts from the screen's top left corner and is limited so that the whole panel
    // stays on the screen. On a screen smaller than the panel the limit is 0, which keeps the
    // bounds of std::clamp in order.
    const int max_x = std::max(0, geometry.width() - OVERLAY_WIDTH);
    const int max_y = std::max(0, geometry.height() - OVERLAY_HEIGHT);
    at = geometry.topLeft() + QPoint(std::clamp(offset->x(), 0, max_x), std::clamp(offset->y(), 0, max_y));
  }
  move(at);
}

void RecordingOverlay::step_aside(const QRect& area) {
  const QRect own = frameGeometry();
  if (!own.intersects(area) || !screen()) return;
  const QRect free = screen()->geometry();
  constexpr int GAP = 8;
  // Above, below, left, right of the area, each as near as the overlay's own place allows.
  const int x = std::clamp(own.x(), free.left(), std::max(free.left(), free.right() + 1 - own.width()));
  // QRect::bottom() is the last row inside the rectangle, hence the + 1. On a screen of 1080 rows
  // starting at 0, a panel 120 px high can go down to y = 960.
  const int y = std::clamp(own.y(), free.top(), std::max(free.top(), free.bottom() + 1 - own.height()));
  // With an area starting at y = 500 and a panel 120 px high, the place above is y = 500 - 8 - 120
  // = 372.
  const QPoint candidates[] = {
      {x, area.top() - GAP - own.height()},
      {x, area.bottom() + 1 + GAP},
      {area.left() - GAP - own.width(), y},
      {area.right() + 1 + GAP, y},
  };
  for (const QPoint& at : candidates) {
    const QRect moved(at, own.size());
    if (free.contains(moved) && !moved.intersects(area)) {
      // Kept only for the first step aside, so that after several of them come_back() still
      // returns to where the panel stood before.
      if (!home_) home_ = pos();
      move(at);
      return;
    }
  }
  // No free place on the screen: it stays where it is.
}

void RecordingOverlay::come_back() {
  if (!home_) return;
  move(*home_);
  // A second call then does nothing until the panel has stepped aside again.
  home_.reset();
}

void RecordingOverlay::set_theme(const std::string& theme) {
  theme_ = theme;
  // The palette has to be switched before the styles are rebuilt and the background is painted,
  // since both read it through this pointer.
  colors_ = &palette_for_theme(theme_);
  _apply_base_styles();
  update();
}

void RecordingOverlay::paintEvent(QPaintEvent* event) {
  QPainter painter(this);
  const QRectF r = rect();
  const QColor shadows[3] = {QColor(0, 0, 0, 25), QColor(0, 0, 0, 17), QColor(0, 0, 0, 9)};

  // The waveform repaints its strip 30 times a second. Away from the rounded corners and
  // the border every layer covers each pixel fully, so plain fills give the same pixels
  // as the shapes below at a fraction of the cost.
  const QRect interior = rect().adjusted(10, 10, -10, -10);
  // The layers and their order must match the shapes below, or the strip would differ from the
  // rest of the panel. A flash takes the full path, as it changes the border.
  if (!flashing_ && interior.contains(event->rect())) {
    for (const QColor& shadow : shadows) painter.fillRect(event->rect(), shadow);
    painter.fillRect(event->rect(), colors_->BACKGROUND.color());
    return;
  }

  painter.setRenderHint(QPainter::Antialiasing);
  painter.setPen(Qt::NoPen);
  // The shapes reach 0, 1 and 2 px beyond the widget and are clipped there, so they differ visibly
  // only at the rounded corners.
  for (int i = 0; i < 3; ++i) {
    painter.setBrush(shadows[i]);
    painter.drawRoundedRect(r.adjusted(-i, -i, i, i), 10 + i, 10 + i);
  }
  if (flashing_) {
    painter.setPen(QPen(colors_->ACCENT_GREEN.color(), 2));
  } else {
    QColor edge = colors_->TEXT_PRIMARY.color();  // white on dark, black on light
    edge.setAlpha(10);
    painter.setPen(QPen(edge, 1));
  }
  painter.setBrush(colors_->BACKGROUND.color());
  painter.drawRoundedRect(r, 10, 10);
}

void RecordingOverlay::mousePressEvent(QMouseEvent* event) {
  const QPoint global = event->globalPosition().toPoint();
  if (event->button() == Qt::LeftButton) {
    // The grip point inside the panel. Pressed at (130, 215) with the panel at (100, 200) it is
    // (30, 15); moving the mouse to (150, 215) then puts the panel at (120, 200).
    drag_position_ = global - frameGeometry().topLeft();
    dragged_ = false;
    event->accept();
  } else if (event->button() == Qt::RightButton) {
    emit context_menu_requested(global);
    event->accept();
  } else {
    QWidget::mousePressEvent(event);
  }
}

void RecordingOverlay::mouseMoveEvent(QMouseEvent* event) {
  if (event->buttons() == Qt::LeftButton && drag_position_) {
    const QPoint to = event->globalPosition().toPoint() - *drag_position_;
    // A press without a change of place does not count as a drag, so a plain click is not reported
    // as a move.
    if (to != pos()) {
      move(to);
      dragged_ = true;
    }
    event->accept();
    return;
  }
  QWidget::mouseMoveEvent(event);
}

void RecordingOverlay::mouseReleaseEvent(QMouseEvent* event) {
  // moved_by_person is emitted once, at the end of a drag, and not for the steps on the way.
  if (event->button() == Qt::LeftButton && dragged_) {
    dragged_ = false;
    home_.reset();  // its new place is the person's
    emit moved_by_person(pos());
    event->accept();
    return;
  }
  QWidget::mouseReleaseEvent(event);
}

void RecordingOverlay::keyPressEvent(QKeyEvent* event) {
  // Reached only when the panel has the keyboard focus. As in hide_overlay(), the signal reports
  // the wish and state_ is not changed here; in other states Escape goes to the base class.
  if (event->key() == Qt::Key_Escape && state_ == STATE_RECORDING) {
    emit recording_cancelled();
    event->accept();
    return;
  }
  QWidget::keyPressEvent(event);
}

}  // namespace voxlark
