/*
 * Drives a real RecordingOverlay through idle, recording and processing and checks what it shows,
 * emits and paints. Elapsed time comes from a clock the test moves by hand, while the Qt timers
 * run in real time. Where exact steps matter the tests call the tick handlers directly; where a
 * timer itself is under test they spin the event loop with QTRY macros, whose 10 s limit only
 * guards against a hang. Outcomes such as success, error or cancel first show a status, and a
 * delayed return then brings back "Ready".
 */
#include "base/json.h"
#include "ui/overlay/recording_overlay.h"

#include <thread>

#include <QApplication>
#include <QGuiApplication>
#include <QMouseEvent>
#include <QScreen>
#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

#include "overlay_test_util.h"
#include "utils/i18n.h"

namespace voxlark {
namespace {

using Clock = RecordingOverlay::Clock;
using test::pixel;
using test::rgb_near;

// A clock the test moves by hand.
struct FakeClock {
  // The tests check only the time passed since a recording began, so this starting point itself
  // doesn't matter to them.
  Clock::time_point now = Clock::time_point(std::chrono::hours(1));
  void advance(std::chrono::milliseconds d) { now += d; }
};

class Overlay : public ::testing::Test {
 protected:
  // Runs once for the whole suite, and the checks compare English texts. A test that switches the
  // language must therefore set it back to "en" before it ends.
  static void SetUpTestSuite() { init_i18n("en"); }
  void SetUp() override {
    overlay = std::make_unique<RecordingOverlay>();
    // Set before any recording starts, so that the start time and later readings come from the
    // same clock; mixing it with the real clock would give meaningless differences.
    overlay->set_clock([this] { return clock.now; });
  }
  QString status() const { return overlay->status_label->text(); }
  QString status_style() const { return overlay->status_label->styleSheet(); }
  QString dot_style() const { return overlay->recording_dot->styleSheet(); }
  QString hint() const { return overlay->hint_label->text(); }

  // Must stay declared before the overlay: members are destroyed in reverse order, and the
  // overlay's clock callback reads this object for as long as the overlay lives.
  FakeClock clock;
  std::unique_ptr<RecordingOverlay> overlay;
};

TEST_F(Overlay, NewOverlayIsAShownIdleWindowInPlace) {
  EXPECT_TRUE(overlay->isVisible());
  EXPECT_TRUE(overlay->is_idle());
  EXPECT_EQ(overlay->state(), RecordingOverlay::STATE_IDLE);
  EXPECT_EQ(status(), "Ready");
  EXPECT_EQ(hint(), "Ctrl+Space to record");
  EXPECT_TRUE(overlay->timer_label->text().isEmpty());
  EXPECT_EQ(overlay->size(), QSize(360, 120));
  const QRect screen = QGuiApplication::primaryScreen()->geometry();
  // Centred across the screen, with 220 made up of the 120 height and a 100 gap below. On an 800
  // by 600 screen at the origin the window sits at (220, 380) and ends at 500.
  EXPECT_EQ(overlay->pos(), QPoint(screen.x() + (screen.width() - 360) / 2, screen.y() + screen.height() - 220));
  const Qt::WindowFlags flags = overlay->windowFlags();
  EXPECT_TRUE(flags.testFlag(Qt::WindowStaysOnTopHint));
  EXPECT_TRUE(flags.testFlag(Qt::FramelessWindowHint));
  EXPECT_EQ(flags & Qt::WindowType_Mask, Qt::Tool);
  EXPECT_TRUE(overlay->testAttribute(Qt::WA_TranslucentBackground));
  EXPECT_EQ(overlay->focusPolicy(), Qt::StrongFocus);
  EXPECT_DOUBLE_EQ(overlay->opacity(), 0.95);
  EXPECT_EQ(&overlay->colors(), &Colors);
  EXPECT_EQ(overlay->waveform->height(), 40);
  EXPECT_EQ(overlay->prompt_combo->width(), 110);
  EXPECT_EQ(overlay->close_button->size(), QSize(18, 18));
  EXPECT_EQ(overlay->recording_dot->size(), QSize(16, 16));
  EXPECT_FALSE(overlay->provider_label->isHidden());
}

TEST_F(Overlay, LightThemeTakesTheLightPalette) {
  // Opacity and theme are constructor arguments here, so this needs an overlay of its own beside
  // the fixture's dark one.
  RecordingOverlay light(0.8, "light");
  EXPECT_EQ(&light.colors(), &LightColors);
  EXPECT_DOUBLE_EQ(light.windowOpacity(), 0.8);
  EXPECT_TRUE(light.status_label->styleSheet().contains(LightColors.TEXT_SECONDARY.hex()));
}

// Each row: a sequence of operations, then the display it must leave behind.
struct DisplayCase {
  const char* name;
  std::function<void(RecordingOverlay&)> act;
  const char* state;
  const char* status;
  const PaletteColor* status_colour;
  int weight;
  const PaletteColor* dot_colour;
  const char* hint;
};

TEST_F(Overlay, StateTable) {
  // Colours are pointers into the palette, and the test looks for their hex form in the style
  // sheets. A row's status colour and weight belong to the status label; the dot has its own
  // colour, which differs from the status in the idle and recording rows.
  const DisplayCase cases[] = {
      {"idle", [](RecordingOverlay& o) { o.set_state(RecordingOverlay::STATE_IDLE); }, "idle", "Ready",
       &Colors.TEXT_SECONDARY, 500, &Colors.TEXT_TERTIARY, "CTRL+ALT+R to record"},
      {"recording", [](RecordingOverlay& o) { o.start_recording(); }, "recording", "Recording", &Colors.TEXT_PRIMARY,
       600, &Colors.ACCENT_RED, "CTRL+ALT+R to finish | ESC to cancel"},
      {"processing", [](RecordingOverlay& o) { o.set_state(RecordingOverlay::STATE_PROCESSING); }, "processing",
       "Processing...", &Colors.ACCENT_BLUE, 500, &Colors.ACCENT_BLUE, "Please wait"},
      {"finish",
       [](RecordingOverlay& o) {
         // Finishing goes through a real recording first, so this row also shows that the waveform
         // and the pulse have stopped by the time the state is "processing".
         o.start_recording();
         o.finish_recording();
       },
       "processing", "Transcribing...", &Colors.ACCENT_BLUE, 500, &Colors.ACCENT_BLUE, "Please wait"},
      {"provider", [](RecordingOverlay& o) { o.show_processing("Groq"); }, "processing", "Transcribing... (Groq)",
       &Colors.ACCENT_BLUE, 500, &Colors.ACCENT_BLUE, "Please wait"},
      {"llm", [](RecordingOverlay& o) { o.show_llm_processing("gpt-4o-mini"); }, "processing",
       "Formatting with gpt-4o-mini...", &Colors.ACCENT_BLUE, 500, &Colors.ACCENT_BLUE, "Please wait"},
      {"llm without model", [](RecordingOverlay& o) { o.show_llm_processing(); }, "processing", "Formatting...",
       &Colors.ACCENT_BLUE, 500, &Colors.ACCENT_BLUE, "Please wait"},
      {"success",
       [](RecordingOverlay& o) {
         // Success changes the status and the dot but not yet the state, so the hint still reads
         // "Please wait" until the delayed return to idle.
         o.show_processing("Groq");
         o.show_success();
       },
       "processing", "Done!", &Colors.ACCENT_GREEN, 500, &Colors.ACCENT_GREEN, "Please wait"},
      {"error",
       [](RecordingOverlay& o) {
         // An error leaves the state as it found it: after processing it stays "processing" with
         // that hint, while the default error row, called on a new overlay, stays "idle" and keeps
         // the idle hint.
         o.show_processing("Groq");
         o.show_error("Transcription failed");
       },
       "processing", "Transcription failed", &Colors.ACCENT_RED, 500, &Colors.ACCENT_RED, "Please wait"},
      {"default error", [](RecordingOverlay& o) { o.show_error(); }, "idle", "Error", &Colors.ACCENT_RED, 500,
       &Colors.ACCENT_RED, "CTRL+ALT+R to record"},
      {"cancel",
       [](RecordingOverlay& o) {
         // A cancel differs from the outcomes above: the state is idle at once while the label
         // still says "Cancelled", and the hint stays empty meanwhile.
         o.start_recording();
         o.cancel_recording();
       },
       "idle", "Cancelled", &Colors.ACCENT_ORANGE, 500, &Colors.ACCENT_ORANGE, ""},
  };
  for (const DisplayCase& c : cases) {
    SCOPED_TRACE(c.name);
    // A new overlay for each row keeps timers, colours and pending returns of one row out of the
    // next.
    RecordingOverlay o;
    // Given in lower case and before the operation, so that the hints in the table prove both the
    // upper-casing and the use of the stored key when a state is entered.
    o.set_hotkey("ctrl+alt+r");
    c.act(o);
    EXPECT_EQ(o.state(), c.state);
    EXPECT_EQ(o.status_label->text(), QString::fromUtf8(c.status));
    EXPECT_TRUE(o.status_label->styleSheet().contains(c.status_colour->hex()))
        << o.status_label->styleSheet().toStdString();
    EXPECT_TRUE(o.status_label->styleSheet().contains(QStringLiteral("font-weight: %1").arg(c.weight)));
    EXPECT_TRUE(o.status_label->styleSheet().contains("12px"));
    EXPECT_TRUE(o.recording_dot->styleSheet().contains(c.dot_colour->hex()))
        << o.recording_dot->styleSheet().toStdString();
    EXPECT_EQ(o.hint_label->text(), QString::fromUtf8(c.hint));
    // The conversion to std::string is needed: comparing c.state with a literal directly would
    // compare two pointers, not their text.
    EXPECT_EQ(o.waveform->recording(), std::string(c.state) == "recording");
    EXPECT_EQ(o.pulse_timer->isActive(), std::string(c.state) == "recording");
  }
}

TEST_F(Overlay, HotkeyTextIsUpperCasedInEveryHint) {
  overlay->set_hotkey("ctrl+shift+a");
  EXPECT_EQ(hint(), "CTRL+SHIFT+A to record");
  overlay->start_recording();
  // Setting the key rewrites the hint of the current state at once, here the recording one,
  // without waiting for the next change of state.
  overlay->set_hotkey("alt+f9");
  EXPECT_EQ(hint(), "ALT+F9 to finish | ESC to cancel");
  overlay->finish_recording();
  // While processing, the hint names no key. The new one is only stored, and it shows when idle
  // builds its hint again.
  overlay->set_hotkey("ctrl+space");
  EXPECT_EQ(hint(), "Please wait");
  overlay->set_state(RecordingOverlay::STATE_IDLE);
  EXPECT_EQ(hint(), "CTRL+SPACE to record");
}

TEST_F(Overlay, ElapsedTimeShowsMinutesAndTwoDigitSeconds) {
  overlay->start_recording();
  EXPECT_TRUE(overlay->timer->isActive());
  EXPECT_EQ(overlay->timer->interval(), 1000);
  EXPECT_TRUE(overlay->timer_label->text().isEmpty());
  // Each advance adds to the ones before, so the recording is 999, 1000, 7000, 65000 and 720000 ms
  // old. Seconds are rounded down: 999 ms still reads "0:00", and 65000 ms is 1 minute and 5
  // seconds.
  const struct {
    int ms;
    const char* shown;
  } steps[] = {{999, "0:00"}, {1, "0:01"}, {6000, "0:07"}, {58000, "1:05"}, {655000, "12:00"}};
  for (const auto& s : steps) {
    clock.advance(std::chrono::milliseconds(s.ms));
    // Called directly so that the label follows the fake clock at once; the real timer would first
    // need a second of event loop.
    overlay->_update_timer();
    EXPECT_EQ(overlay->timer_label->text(), s.shown);
  }
  // Processing keeps the last time; idle empties it.
  overlay->finish_recording();
  EXPECT_FALSE(overlay->timer->isActive());
  EXPECT_EQ(overlay->timer_label->text(), "12:00");
  overlay->set_state(RecordingOverlay::STATE_IDLE);
  EXPECT_TRUE(overlay->timer_label->text().isEmpty());
}

// The elapsed clock shows each new second when it comes: its timer is precise, and a tick
// that comes early, late or after the overlay was hidden puts the next one on the recording's
// next whole second.
TEST_F(Overlay, ElapsedTicksLandOnTheRecordingsWholeSeconds) {
  overlay->start_recording();
  EXPECT_EQ(overlay->timer->timerType(), Qt::PreciseTimer);
  // The advances add up to 999, 1000, 2005, 3305 and 4000 ms. At 3305 the next whole second is 695
  // ms away, which becomes the interval, while a tick only 5 ms late keeps the plain 1000.
  const struct {
    const char* name;
    int advance_ms;
    const char* shown;
    int next_ms;  // the timer's interval after the tick
  } steps[] = {
      {"early tick", 999, "0:00", 1},   {"on the second", 1, "0:01", 1000},
      {"a little late", 1005, "0:02", 1000}, {"late after a stall", 1300, "0:03", 695},
      {"back on the second", 695, "0:04", 1000},
  };
  for (const auto& s : steps) {
    SCOPED_TRACE(s.name);
    clock.advance(std::chrono::milliseconds(s.advance_ms));
    // No events are processed between the steps, so the real timer can't slip in a tick of its own
    // and change the interval.
    overlay->_on_elapsed_tick();
    EXPECT_EQ(overlay->timer_label->text(), s.shown);
    EXPECT_TRUE(overlay->timer->isActive());
    EXPECT_EQ(overlay->timer->interval(), s.next_ms);
  }
  // Hidden for a while and shown again: the time at once, the next tick on the second.
  overlay->hide();
  EXPECT_FALSE(overlay->timer->isActive());
  // The recording reaches 4000 + 61400 = 65400 ms: that shows as "1:05" and leaves 600 ms to
  // second 66.
  clock.advance(std::chrono::milliseconds(61400));
  overlay->show();
  EXPECT_EQ(overlay->timer_label->text(), "1:05");
  EXPECT_TRUE(overlay->timer->isActive());
  EXPECT_EQ(overlay->timer->interval(), 600);
}

TEST_F(Overlay, ElapsedTimerUpdatesTheLabelFromTheEventLoop) {
  overlay->start_recording();
  // The clock jumps before the first real tick and then stands still, so a single tick must bring
  // the label from empty straight to "1:05".
  clock.advance(std::chrono::seconds(65));
  QTRY_COMPARE_WITH_TIMEOUT(overlay->timer_label->text(), QStringLiteral("1:05"), 10000);
}

TEST_F(Overlay, FinishEmitsRecordingDoneAfterTheStatusReadsTranscribing) {
  QSignalSpy started(overlay.get(), &RecordingOverlay::recording_started);
  overlay->start_recording();
  EXPECT_EQ(started.count(), 1);
  QString status_at_emit;
  std::string state_at_emit;
  // Overlay and receiver live in one thread, so the slot runs inside the emit and records what a
  // listener sees at that moment. Reading the label after finish_recording returns wouldn't reveal
  // a signal sent too early.
  QObject::connect(overlay.get(), &RecordingOverlay::recording_done, overlay.get(), [&] {
    status_at_emit = overlay->status_label->text();
    state_at_emit = overlay->state();
  });
  overlay->finish_recording();
  EXPECT_EQ(status_at_emit, "Transcribing...");
  EXPECT_EQ(state_at_emit, "processing");
}

TEST_F(Overlay, CancelOutsideARecordingChangesNothing) {
  for (const char* state : {RecordingOverlay::STATE_IDLE, RecordingOverlay::STATE_PROCESSING}) {
    SCOPED_TRACE(state);
    overlay->set_state(state);
    // The style is compared as well as the texts, because a real cancel also turns the status
    // orange.
    const QString before_status = status(), before_style = status_style(), before_hint = hint();
    overlay->cancel_recording();
    EXPECT_EQ(overlay->state(), state);
    EXPECT_EQ(status(), before_status);
    EXPECT_EQ(status_style(), before_style);
    EXPECT_EQ(hint(), before_hint);
  }
}

// A dictation abandoned while processed: "Cancelled", idle at once, the watchdog and the
// processing dots stopped; in any other state nothing changes.
TEST_F(Overlay, CancelledProcessingIsIdleAtOnceAndOnlyFromProcessing) {
  for (const char* state : {RecordingOverlay::STATE_IDLE, RecordingOverlay::STATE_RECORDING}) {
    SCOPED_TRACE(state);
    overlay->set_state(state);
    const QString before_status = status();
    overlay->cancel_processing();
    EXPECT_EQ(overlay->state(), state);
    EXPECT_EQ(status(), before_status);
  }
  // The loop above leaves the overlay recording, so it goes back to idle before a processing run
  // begins.
  overlay->set_state(RecordingOverlay::STATE_IDLE);
  overlay->show_processing(QStringLiteral("Local"));
  ASSERT_TRUE(overlay->_processing_timeout_timer->isActive());
  overlay->cancel_processing();
  EXPECT_TRUE(overlay->is_idle());
  EXPECT_EQ(status(), "Cancelled");
  EXPECT_FALSE(overlay->_processing_timeout_timer->isActive());
  // Only the text is waited for: the state was idle at once, and the delayed return replaces
  // "Cancelled" afterwards.
  QTRY_COMPARE_WITH_TIMEOUT(status(), QStringLiteral("Ready"), 10000);
}

TEST_F(Overlay, CancelIsIdleAtOnceAndShowsReadyLater) {
  QSignalSpy cancelled(overlay.get(), &RecordingOverlay::recording_cancelled);
  overlay->start_recording();
  // Gives the waveform a level to drop, so that the check for an empty wave below means something.
  overlay->waveform->add_level(0.5);
  overlay->cancel_recording();
  EXPECT_TRUE(overlay->is_idle());
  EXPECT_EQ(status(), "Cancelled");
  EXPECT_FALSE(overlay->timer->isActive());
  EXPECT_FALSE(overlay->pulse_timer->isActive());
  EXPECT_TRUE(overlay->waveform->wave_points().empty());
  // recording_cancelled is the overlay's request for a cancel, sent by Escape or by closing it.
  // cancel_recording carries the cancel out and must not send the request again, or a listener
  // that answers the signal with this call would be called once more.
  EXPECT_EQ(cancelled.count(), 0);
  QTRY_COMPARE_WITH_TIMEOUT(status(), QStringLiteral("Ready"), 10000);
  EXPECT_EQ(hint(), "Ctrl+Space to record");
}

TEST_F(Overlay, PendingReturnToIdleSparesANewRecording) {
  overlay->start_recording();
  overlay->cancel_recording();
  overlay->start_recording();  // within the 800 ms of "Cancelled"
  // A later timer of ours fires after the pending return would have.
  bool waited = false;
  // Counted from about the same moment as the 800 ms return, so at 1500 ms that return is well
  // past and has had its chance to disturb the new recording.
  QTimer::singleShot(1500, overlay.get(), [&] { waited = true; });
  QTRY_VERIFY_WITH_TIMEOUT(waited, 10000);
  EXPECT_TRUE(overlay->is_recording());
  EXPECT_EQ(status(), "Recording");
  EXPECT_TRUE(overlay->pulse_timer->isActive());
}

TEST_F(Overlay, OutcomesReturnToIdleByThemselves) {
  overlay->show_processing("Groq");
  overlay->show_success();
  EXPECT_FALSE(overlay->_processing_timeout_timer->isActive());
  EXPECT_FALSE(overlay->processing_timer->isActive());
  // Both processing timers stop with the outcome, but the state stays "processing" while "Done!"
  // can be read.
  EXPECT_FALSE(overlay->is_idle());
  QTRY_VERIFY_WITH_TIMEOUT(overlay->is_idle(), 10000);
  EXPECT_EQ(status(), "Ready");

  overlay->show_processing();
  overlay->show_error("Transcription failed");
  EXPECT_FALSE(overlay->_processing_timeout_timer->isActive());
  QTRY_VERIFY_WITH_TIMEOUT(overlay->is_idle(), 10000);
  EXPECT_EQ(status(), "Ready");
}

// An error's reason goes on the hint line, readable beside the red status, until the overlay
// returns to idle; the answer says whether the line holds it whole. A hotkey warning keeps
// its orange through it.
TEST_F(Overlay, ErrorReasonIsShownOnTheHintLineUntilIdle) {
  const QString secondary = Colors.TEXT_SECONDARY.hex();
  // Kept from the idle overlay to prove below that the reason's colour is taken off again, not
  // just its text.
  const QString normal = overlay->hint_label->styleSheet();
  overlay->show_processing("Groq");
  EXPECT_TRUE(overlay->show_error("Transcription failed", "API key rejected (401): check Settings"));
  EXPECT_EQ(status(), "Transcription failed");
  EXPECT_TRUE(status_style().contains(Colors.ACCENT_RED.hex()));
  EXPECT_EQ(hint(), "API key rejected (401): check Settings");
  EXPECT_TRUE(overlay->hint_label->styleSheet().contains(secondary)) << overlay->hint_label->styleSheet().toStdString();
  EXPECT_FALSE(overlay->hint_label->is_elided());
  QTRY_VERIFY_WITH_TIMEOUT(overlay->is_idle(), 10000);
  EXPECT_EQ(hint(), "Ctrl+Space to record");
  EXPECT_EQ(overlay->hint_label->styleSheet(), normal);

  // Longer than the line: shortened on screen, whole in the tooltip, and the answer says so.
  const QString long_reason = QStringLiteral("Provider error (500): ") + QString(120, QLatin1Char('z'));
  overlay->show_processing("Groq");
  EXPECT_FALSE(overlay->show_error("Transcription failed", long_reason));
  // text() gives the whole reason even when it doesn't fit; shown_text() is the shortened form,
  // ending in an ellipsis.
  EXPECT_EQ(hint(), long_reason);
  EXPECT_TRUE(overlay->hint_label->is_elided());
  EXPECT_EQ(overlay->hint_label->toolTip(), long_reason);
  EXPECT_TRUE(overlay->hint_label->shown_text().endsWith(QStringLiteral("\u2026")));

  // Without a reason the hint is left as the processing display had it.
  overlay->show_processing("Groq");
  // With no reason there is nothing to cut off, so the answer is true.
  EXPECT_TRUE(overlay->show_error("Transcription failed", QString()));
  EXPECT_EQ(hint(), "Please wait");

  overlay->set_hotkey_status(false);
  const QString warning = overlay->hint_label->styleSheet();
  overlay->show_processing("Groq");
  overlay->show_error("Transcription failed", "Cannot reach the server: check its address");
  EXPECT_EQ(overlay->hint_label->styleSheet(), warning);
  overlay->set_state(RecordingOverlay::STATE_IDLE);
  EXPECT_EQ(overlay->hint_label->styleSheet(), warning);
}

TEST_F(Overlay, TranscribingDotsCycleWithTheProviderName) {
  overlay->show_processing("Groq");
  ASSERT_NE(overlay->processing_timer, nullptr);
  EXPECT_EQ(overlay->processing_timer->interval(), 400);
  EXPECT_EQ(overlay->processing_provider(), "Groq");
  // The status starts with three dots, yet the first tick shows one: the ticks run through one,
  // two, three and no dots, so the fifth equals the first.
  for (const char* expected : {"Transcribing. (Groq)", "Transcribing.. (Groq)", "Transcribing... (Groq)",
                               "Transcribing (Groq)", "Transcribing. (Groq)"}) {
    overlay->_update_processing_dots();
    EXPECT_EQ(status(), expected);
  }
  // Starting again resets the cycle. The last tick above showed one dot, so without the reset the
  // next would show two.
  overlay->show_processing();
  overlay->_update_processing_dots();
  EXPECT_EQ(status(), "Transcribing.");
  // The real timer drives the same cycle.
  QTRY_COMPARE_WITH_TIMEOUT(status(), QStringLiteral("Transcribing"), 10000);
}

TEST_F(Overlay, FormattingDotsCycle) {
  overlay->show_llm_processing("gpt-4o-mini");
  for (const char* expected : {"Formatting with gpt-4o-mini.", "Formatting with gpt-4o-mini..",
                               "Formatting with gpt-4o-mini...", "Formatting with gpt-4o-mini"}) {
    overlay->_update_processing_dots();
    EXPECT_EQ(status(), expected);
  }
  overlay->show_llm_processing();
  overlay->_update_processing_dots();
  EXPECT_EQ(status(), "Formatting.");
  // Three further ticks pass through two and three dots to none, which closes the cycle for the
  // text without a model name too.
  overlay->_update_processing_dots();
  overlay->_update_processing_dots();
  overlay->_update_processing_dots();
  EXPECT_EQ(status(), "Formatting");
}

TEST_F(Overlay, FormattingStatusFollowsTheInterfaceLanguage) {
  init_i18n("ja");
  overlay->show_llm_processing("gpt-4o-mini");
  const QString shown = status();
  // Japanese puts the model name in front, so this tick shows that the dots are added to the
  // translated sentence and not to the English one.
  overlay->_update_processing_dots();
  const QString ticked = status();
  // Emptied first, so that set_prompts has to build the "none" entry anew in the current language.
  overlay->prompt_combo->clear();
  overlay->set_prompts(Json::array());
  const QString none = overlay->prompt_combo->itemText(0);
  // The texts are collected first and the language is set back before they are checked, so that
  // later tests run in English whatever the result.
  init_i18n("en");
  EXPECT_EQ(shown, QStringLiteral("gpt-4o-miniで整形中..."));
  EXPECT_EQ(ticked, QStringLiteral("gpt-4o-miniで整形中."));
  EXPECT_EQ(none, QStringLiteral("なし"));
}

TEST_F(Overlay, WatchdogReportsATimeoutWhenNoOutcomeCame) {
  // Shortened from the default so that the time-out comes within the test; it must be set before
  // processing starts the watchdog.
  overlay->set_processing_timeout_interval(100);
  QSignalSpy timeouts(overlay.get(), &RecordingOverlay::processing_timeout);
  overlay->start_recording();
  // The watchdog guards processing only, so a long recording can't trip it; finishing the
  // recording starts it.
  EXPECT_FALSE(overlay->_processing_timeout_timer->isActive());
  overlay->finish_recording();
  EXPECT_TRUE(overlay->_processing_timeout_timer->isActive());
  ASSERT_TRUE(timeouts.wait(10000));
  EXPECT_EQ(timeouts.count(), 1);
  EXPECT_EQ(status(), "Timeout");
  EXPECT_TRUE(status_style().contains(Colors.ACCENT_RED.hex()));
  QTRY_VERIFY_WITH_TIMEOUT(overlay->is_idle(), 10000);
  // Counted again once idle, to prove that the return didn't report the time-out a second time.
  EXPECT_EQ(timeouts.count(), 1);
}

TEST_F(Overlay, WatchdogStaysQuietAfterAnOutcomeEvenWhenTheLoopWasBlocked) {
  overlay->set_processing_timeout_interval(100);
  QSignalSpy timeouts(overlay.get(), &RecordingOverlay::processing_timeout);
  for (bool success : {true, false}) {
    SCOPED_TRACE(success);
    overlay->show_processing("Groq");
    QApplication::processEvents();
    // A synchronous transcription blocks the event loop past the watchdog's interval.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    // After 300 ms of sleep the 100 ms watchdog is overdue but hasn't fired, since no events ran.
    // The outcome must stop it here, before the loop turns again and would deliver the time-out
    // over the result.
    if (success) {
      overlay->show_success();
    } else {
      overlay->show_error("Transcription failed");
    }
    QTRY_VERIFY_WITH_TIMEOUT(overlay->is_idle(), 10000);
    // Reaching idle took turns of the event loop, so an overdue time-out would have been counted
    // by now.
    EXPECT_EQ(timeouts.count(), 0);
    EXPECT_NE(status(), "Timeout");
  }
}

TEST_F(Overlay, WatchdogIsStoppedByIdleAndRecordingAndRestartedByProcessing) {
  overlay->show_processing();
  EXPECT_TRUE(overlay->_processing_timeout_timer->isActive());
  EXPECT_EQ(overlay->_processing_timeout_timer->interval(), RecordingOverlay::PROCESSING_TIMEOUT_MS);
  overlay->set_state(RecordingOverlay::STATE_IDLE);
  EXPECT_FALSE(overlay->_processing_timeout_timer->isActive());
  overlay->show_llm_processing("m");
  EXPECT_TRUE(overlay->_processing_timeout_timer->isActive());
  // set_state is used without start_recording to show that entering the state is enough to stop
  // the watchdog.
  overlay->set_state(RecordingOverlay::STATE_RECORDING);
  EXPECT_FALSE(overlay->_processing_timeout_timer->isActive());
  // The handler itself does nothing outside processing.
  QSignalSpy timeouts(overlay.get(), &RecordingOverlay::processing_timeout);
  overlay->_on_processing_timeout();
  EXPECT_EQ(timeouts.count(), 0);
  EXPECT_EQ(status(), "Recording");
}

TEST_F(Overlay, PulseBlinksTheDot) {
  overlay->start_recording();
  EXPECT_EQ(overlay->pulse_timer->interval(), 500);
  EXPECT_TRUE(overlay->dot_visible());
  // Called directly, with no events in between, so the real 500 ms timer can't add a blink and
  // flip the expected result.
  overlay->_pulse_dot();
  EXPECT_FALSE(overlay->dot_visible());
  EXPECT_TRUE(dot_style().contains("transparent"));
  overlay->_pulse_dot();
  EXPECT_TRUE(dot_style().contains(Colors.ACCENT_RED.hex()));
}

// Entries with an empty or missing name are skipped, but a repeated name is kept. With "None" in
// front, the selector holds None, Polite, Bullets and Polite, four items in all.
Json prompts_json() {
  return Json::parse(R"([{"name": "Polite", "prompt": "Make it polite"},
                         {"name": "", "prompt": "nameless"},
                         {"prompt": "no name member"},
                         {"name": "Bullets", "prompt": "As bullets"},
                         {"name": "Polite", "prompt": "duplicate"}])");
}

TEST_F(Overlay, PromptSelectorRules) {
  QSignalSpy changed(overlay->prompt_combo, &QComboBox::currentIndexChanged);
  struct Case {
    const char* selected;
    const char* expected;
    int index;
  };
  // The match is exact: "bullets" and the unknown "Missing" fall back to "None" at index 0. For
  // the repeated "Polite" the first one wins, index 1 and not 3. Asking for "None" is done with an
  // empty name, which is also what comes back.
  for (const Case& c : {Case{"", "", 0}, Case{"Bullets", "Bullets", 2}, Case{"Polite", "Polite", 1},
                        Case{"bullets", "", 0}, Case{"Missing", "", 0}}) {
    SCOPED_TRACE(c.selected);
    overlay->set_prompts(prompts_json(), QString::fromUtf8(c.selected));
    EXPECT_EQ(overlay->prompt_combo->count(), 4);
    EXPECT_EQ(overlay->prompt_combo->itemText(0), "None");
    EXPECT_EQ(overlay->prompt_combo->itemText(1), "Polite");
    EXPECT_EQ(overlay->prompt_combo->itemText(2), "Bullets");
    EXPECT_EQ(overlay->prompt_combo->currentIndex(), c.index);
    EXPECT_EQ(overlay->get_selected_prompt_name(), QString::fromUtf8(c.expected));
  }
  // The refills above moved the index between 0, 2 and 1, yet none of that is signalled, so a
  // listener hears of a choice by the user and not of a refill.
  EXPECT_EQ(changed.count(), 0);
  // A choice by the user is read back.
  overlay->prompt_combo->setCurrentIndex(2);
  EXPECT_EQ(overlay->get_selected_prompt_name(), "Bullets");
  overlay->set_prompts(Json::array());
  EXPECT_EQ(overlay->prompt_combo->count(), 1);
  EXPECT_EQ(overlay->get_selected_prompt_name(), "");
}

TEST_F(Overlay, LlmSelectorAndProviderLabelVisibility) {
  overlay->set_llm_enabled(false);
  // isHidden tells whether the widget itself was hidden; isVisible would also depend on the
  // overlay being shown.
  EXPECT_TRUE(overlay->prompt_combo->isHidden());
  overlay->set_llm_enabled(true);
  EXPECT_FALSE(overlay->prompt_combo->isHidden());
  overlay->set_provider("Groq");
  EXPECT_EQ(overlay->provider_label->text(), "Groq");
  EXPECT_FALSE(overlay->provider_label->isHidden());
  // An empty name hides the label altogether, and the next real name has to bring it back.
  overlay->set_provider("");
  EXPECT_TRUE(overlay->provider_label->isHidden());
  overlay->set_provider("OpenAI");
  EXPECT_FALSE(overlay->provider_label->isHidden());
}

TEST_F(Overlay, InactiveHotkeyWarningRules) {
  const QString orange = Colors.ACCENT_ORANGE.hex();
  overlay->set_hotkey("ctrl+space");
  // In idle the warning replaces the hint's text as well as its style, and a good status restores
  // both.
  overlay->set_hotkey_status(false);
  EXPECT_EQ(hint(), "⚠ CTRL+SPACE may be inactive");
  EXPECT_TRUE(overlay->hint_label->styleSheet().contains(orange));
  EXPECT_TRUE(overlay->hint_label->styleSheet().contains("bold"));
  overlay->set_hotkey_status(true);
  EXPECT_EQ(hint(), "CTRL+SPACE to record");
  EXPECT_FALSE(overlay->hint_label->styleSheet().contains(orange));

  // During a recording only the style changes, and it lasts through later states.
  overlay->start_recording();
  overlay->set_hotkey_status(false);
  EXPECT_EQ(hint(), "CTRL+SPACE to finish | ESC to cancel");
  EXPECT_TRUE(overlay->hint_label->styleSheet().contains(orange));
  overlay->finish_recording();
  overlay->set_state(RecordingOverlay::STATE_IDLE);
  // The warning text belongs to the moment the status is set in idle. Coming back to idle later
  // builds the plain hint, and only the orange style still tells of the inactive key.
  EXPECT_EQ(hint(), "CTRL+SPACE to record");
  EXPECT_TRUE(overlay->hint_label->styleSheet().contains(orange));
  // Applying a theme sets the base styles again, even for the theme already in use, and that
  // removes the warning's orange.
  overlay->set_theme("dark");
  EXPECT_FALSE(overlay->hint_label->styleSheet().contains(orange));
}

TEST_F(Overlay, FlashIsNotExtendedByASecondPress) {
  overlay->flash_hotkey_received();
  EXPECT_TRUE(overlay->flashing());
  EXPECT_TRUE(overlay->_flash_timer->isActive());
  EXPECT_EQ(overlay->_flash_timer->interval(), 150);
  const int remaining = overlay->_flash_timer->remainingTime();
  std::this_thread::sleep_for(std::chrono::milliseconds(30));
  overlay->flash_hotkey_received();
  if (overlay->_flash_timer->isActive()) {
    // After the 30 ms sleep about 120 of the 150 ms are left. A timer restarted by the second
    // press would read about 150 again and fail here.
    EXPECT_LT(overlay->_flash_timer->remainingTime(), remaining);
  }
  QTRY_VERIFY_WITH_TIMEOUT(!overlay->flashing(), 10000);
}

TEST_F(Overlay, SetThemeReappliesTheBaseStyles) {
  overlay->set_theme("light");
  EXPECT_EQ(overlay->theme(), "light");
  EXPECT_EQ(&overlay->colors(), &LightColors);
  EXPECT_TRUE(status_style().contains(LightColors.TEXT_SECONDARY.hex()));
  EXPECT_TRUE(overlay->timer_label->styleSheet().contains(LightColors.TEXT_TERTIARY.hex()));
  EXPECT_TRUE(overlay->timer_label->styleSheet().contains("Consolas"));
  EXPECT_TRUE(overlay->hint_label->styleSheet().contains(LightColors.TEXT_TERTIARY.hex()));
  EXPECT_TRUE(overlay->close_button->styleSheet().contains(LightColors.TEXT_PRIMARY.hex()));
  EXPECT_TRUE(overlay->provider_label->styleSheet().contains(LightColors.TEXT_TERTIARY.hex()));
  EXPECT_TRUE(overlay->prompt_combo->styleSheet().contains(LightColors.BACKGROUND.hex()));
  // The status colour depends on the state: secondary text in idle, as above, and primary while
  // recording, here taken from the light palette.
  overlay->start_recording();
  EXPECT_TRUE(status_style().contains(LightColors.TEXT_PRIMARY.hex()));
  // An unknown theme name selects the dark palette, and this also works in the middle of a
  // recording.
  overlay->set_theme("anything");
  EXPECT_EQ(&overlay->colors(), &Colors);
}

TEST_F(Overlay, EscapeCancelsOnlyWhileRecording) {
  QSignalSpy cancelled(overlay.get(), &RecordingOverlay::recording_cancelled);
  // Escape is tried in idle and then in processing; neither may send a signal or change the state.
  QTest::keyClick(overlay.get(), Qt::Key_Escape);
  overlay->show_processing();
  QTest::keyClick(overlay.get(), Qt::Key_Escape);
  EXPECT_EQ(cancelled.count(), 0);
  EXPECT_EQ(overlay->state(), "processing");
  overlay->set_state(RecordingOverlay::STATE_IDLE);
  overlay->start_recording();
  QTest::keyClick(overlay.get(), Qt::Key_Escape);
  EXPECT_EQ(cancelled.count(), 1);
  // The overlay leaves the cancel to the controller.
  EXPECT_TRUE(overlay->is_recording());
}

TEST_F(Overlay, CloseButtonHidesAndCancelsARecording) {
  QSignalSpy cancelled(overlay.get(), &RecordingOverlay::recording_cancelled);
  QTest::mouseClick(overlay->close_button, Qt::LeftButton);
  EXPECT_FALSE(overlay->isVisible());
  EXPECT_EQ(cancelled.count(), 0);
  overlay->show();
  overlay->start_recording();
  // Hiding the overlay during a recording sends the cancel request, so that a recording doesn't go
  // on behind a hidden window; in idle, as above, closing only hides it.
  overlay->hide_overlay();
  EXPECT_FALSE(overlay->isVisible());
  EXPECT_EQ(cancelled.count(), 1);
}

void send_mouse(QWidget* target, QEvent::Type type, QPoint local, Qt::MouseButton button, Qt::MouseButtons buttons) {
  // Built by hand so that the held buttons can be chosen for a move, which the drag depends on.
  // The global point is worked out from where the target is now, so after the window has moved the
  // same local point maps elsewhere.
  QMouseEvent event(type, QPointF(local), QPointF(target->mapToGlobal(local)), button, buttons, Qt::NoModifier);
  // sendEvent delivers before it returns and doesn't take ownership, so the event can live on the
  // stack.
  QApplication::sendEvent(target, &event);
}

TEST_F(Overlay, RightPressAsksForTheMenuAtTheGlobalPointWithoutDragging) {
  QSignalSpy menu(overlay.get(), &RecordingOverlay::context_menu_requested);
  const QPoint local(200, 100);
  QTest::mousePress(overlay.get(), Qt::RightButton, Qt::NoModifier, local);
  // Checked before the button is released: the menu is asked for on the press.
  ASSERT_EQ(menu.count(), 1);
  EXPECT_EQ(menu.at(0).at(0).toPoint(), overlay->mapToGlobal(local));
  EXPECT_FALSE(overlay->drag_position().has_value());
  QTest::mouseRelease(overlay.get(), Qt::RightButton, Qt::NoModifier, local);
  // Presses on a label reach the overlay too.
  QTest::mousePress(overlay->status_label, Qt::RightButton, Qt::NoModifier, QPoint(2, 2));
  EXPECT_EQ(menu.count(), 2);
  EXPECT_EQ(overlay->state(), "idle");
}

TEST_F(Overlay, LeftDragMovesTheWindow) {
  const QPoint start = overlay->pos();
  send_mouse(overlay.get(), QEvent::MouseButtonPress, QPoint(100, 60), Qt::LeftButton, Qt::LeftButton);
  ASSERT_TRUE(overlay->drag_position().has_value());
  // The drag keeps the pointer's offset from the window's corner, which is simply the local point
  // of the press.
  EXPECT_EQ(*overlay->drag_position(), QPoint(100, 60));
  // The pointer is now at start + (130, 40). Less the kept offset of (100, 60), the window's
  // corner goes to start + (30, -20).
  send_mouse(overlay.get(), QEvent::MouseMove, QPoint(130, 40), Qt::NoButton, Qt::LeftButton);
  EXPECT_EQ(overlay->pos(), start + QPoint(30, -20));
  // Without the left button held nothing moves.
  send_mouse(overlay.get(), QEvent::MouseMove, QPoint(10, 10), Qt::NoButton, Qt::NoButton);
  EXPECT_EQ(overlay->pos(), start + QPoint(30, -20));
  EXPECT_TRUE(overlay->is_idle());
}

TEST_F(Overlay, PanelColoursAndFlashBorder) {
  struct Case {
    const char* theme;
    const Palette* palette;
  };
  for (const Case& c : {Case{"dark", &Colors}, Case{"light", &LightColors}}) {
    SCOPED_TRACE(c.theme);
    RecordingOverlay o(0.95, c.theme);
    QImage image = o.grab().toImage();
    test::keep_image(image, std::string("overlay_idle_") + c.theme);
    // Left margin, away from every child.
    // The panel lies over the innermost black shadow ring, which darkens it a little.
    const QColor panel = pixel(image, 6, 60);
    EXPECT_TRUE(rgb_near(panel, c.palette->BACKGROUND, 5)) << panel.name().toStdString();
    EXPECT_NEAR(panel.alpha(), 240, 4);
    // The wide tolerance makes this negated check stricter: the edge pixel has to differ from the
    // flash green by more than 30 on at least one channel.
    EXPECT_FALSE(rgb_near(pixel(image, 0, 60), Colors.ACCENT_GREEN, 30));

    o.flash_hotkey_received();
    // Grabbed with no event loop in between, so the flash can't time out before it is painted.
    image = o.grab().toImage();
    test::keep_image(image, std::string("overlay_flash_") + c.theme);
    EXPECT_TRUE(rgb_near(pixel(image, 0, 60), Colors.ACCENT_GREEN, 6)) << pixel(image, 0, 60).name().toStdString();
    // The middle of the top edge, half of the 360 width, shows that the border isn't drawn on the
    // left side alone.
    EXPECT_TRUE(rgb_near(pixel(image, 180, 0), Colors.ACCENT_GREEN, 6));
    EXPECT_TRUE(rgb_near(pixel(image, 6, 60), c.palette->BACKGROUND, 5));
  }
}

// The waveform's 30 repaints a second only redraw its own strip; that partial repaint must
// give the same pixels as painting the whole panel.
TEST_F(Overlay, PartialRepaintOfTheWaveformMatchesTheFullPaint) {
  for (const char* theme : {"dark", "light"}) {
    SCOPED_TRACE(theme);
    RecordingOverlay o(0.95, theme);
    const QRect strip = o.waveform->geometry();
    QImage full(o.size(), QImage::Format_ARGB32_Premultiplied);
    full.fill(Qt::transparent);
    o.render(&full, QPoint(), QRegion(o.rect()), QWidget::DrawChildren);
    QImage part(o.size(), QImage::Format_ARGB32_Premultiplied);
    part.fill(Qt::transparent);
    // render puts the top left of the source region at the given offset. Passing the strip's own
    // corner keeps the strip at the same coordinates as in the full image, so the two can be
    // compared pixel by pixel.
    o.render(&part, strip.topLeft(), QRegion(strip), QWidget::DrawChildren);
    int worst = 0;
    // QRect's bottom() and right() are the last pixels inside the rectangle, hence <= in both
    // loops.
    for (int y = strip.top(); y <= strip.bottom(); ++y) {
      for (int x = strip.left(); x <= strip.right(); ++x) {
        const QColor a = full.pixelColor(x, y), b = part.pixelColor(x, y);
        worst = std::max({worst, std::abs(a.red() - b.red()), std::abs(a.green() - b.green()),
                          std::abs(a.blue() - b.blue()), std::abs(a.alpha() - b.alpha())});
      }
    }
    // The largest difference on any channel, alpha included, may be 1, which leaves room for
    // rounding alone.
    EXPECT_LE(worst, 1);
    // Two empty images would also match, so this makes sure that the panel was really painted
    // behind the strip.
    EXPECT_GT(part.pixelColor(strip.left() + 5, strip.top() + 2).alpha(), 200);
  }
}

TEST_F(Overlay, ImagesOfTheStatesForPeople) {
  overlay->set_provider("Groq");
  overlay->start_recording();
  // Feeds five rising ramps from 0 to 0.95, so the picture shows a varied wave.
  for (int i = 0; i < 100; ++i) overlay->waveform->add_level((i % 20) / 20.0);
  QImage recording = overlay->grab().toImage();
  test::keep_image(recording, "overlay_recording");
  // The band shows in the waveform's area (y 10 + 16 + 6 .. +40), blue.
  const QPoint wave = overlay->waveform->mapTo(overlay.get(), QPoint(300, 20));
  // The bare panel #1c1c1e has a blue value of only 30, so more than 200 here means that the wave
  // itself was painted.
  EXPECT_GT(pixel(recording, wave.x(), wave.y()).blue(), 200);
  overlay->finish_recording();
  test::keep_image(overlay->grab().toImage(), "overlay_processing");
  overlay->show_success();
  test::keep_image(overlay->grab().toImage(), "overlay_success");
}

}  // namespace
}  // namespace voxlark
