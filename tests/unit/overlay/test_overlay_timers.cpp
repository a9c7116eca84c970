// The overlay's timers: each animation ticks only in its state and while it can be seen.
#include <algorithm>
#include <chrono>
#include <functional>
#include <vector>

#include <QAbstractEventDispatcher>
#include <QCoreApplication>

#include <gtest/gtest.h>

#include "ui/overlay/recording_overlay.h"
#include "utils/i18n.h"

namespace voxlark {
namespace {

// Timers registered by the overlay and everything inside it (QTimer objects, startTimer,
// QBasicTimer alike), by their intervals.
std::vector<int> running_timer_intervals(const QObject& root) {
  // Qt's own zero-delay work (the prompt list's deferred layout) is done first.
  QCoreApplication::processEvents();
  QCoreApplication::sendPostedEvents();
  std::vector<int> out;
  QAbstractEventDispatcher* dispatcher = QAbstractEventDispatcher::instance(root.thread());
  QList<const QObject*> objects{&root};
  for (const QObject* o : root.findChildren<QObject*>()) objects.push_back(o);
  for (const QObject* o : objects) {
    for (const auto& info : dispatcher->registeredTimers(const_cast<QObject*>(o))) out.push_back(info.interval);
  }
  std::sort(out.begin(), out.end());
  return out;
}

// Nothing ticks on a hidden overlay, nor on a visible idle one whose wave is kept still;
// each state's own animation runs only while it can be seen.
TEST(OverlayTimers, RunOnlyForWhatMovesOnScreen) {
  init_i18n("en");
  struct Case {
    const char* name;
    std::function<void(RecordingOverlay&)> act;
    bool animate_idle;
    std::vector<int> visible;  // intervals running while shown
  };
  const Case cases[] = {
      {"idle", [](RecordingOverlay&) {}, true, {33}},
      {"idle, still wave", [](RecordingOverlay&) {}, false, {}},
      {"recording", [](RecordingOverlay& o) { o.start_recording(); }, false, {33, 500, 1000}},
      {"transcribing", [](RecordingOverlay& o) { o.show_processing("Groq"); }, false, {400, 60000}},
      {"formatting", [](RecordingOverlay& o) { o.show_llm_processing("gpt"); }, false, {400, 60000}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RecordingOverlay o;
    // A still clock: the elapsed timer resumes on the recording's whole second, which is then
    // a full interval away.
    o.set_clock([] { return RecordingOverlay::Clock::time_point(std::chrono::hours(1)); });
    o.waveform->set_animate_idle(c.animate_idle);
    c.act(o);
    ASSERT_TRUE(o.isVisible());
    EXPECT_EQ(running_timer_intervals(o), c.visible);
    o.hide();
    // Hidden, only the processing watchdog stays (the controller's time-out must still come).
    const bool processing = o.state() == RecordingOverlay::STATE_PROCESSING;
    EXPECT_EQ(running_timer_intervals(o), processing ? std::vector<int>{60000} : std::vector<int>{});
    o.show();
    EXPECT_EQ(running_timer_intervals(o), c.visible) << "shown again, the state's animation resumes";
  }

  // A recording shown again after a hidden stretch shows the time that passed at once.
  auto now = RecordingOverlay::Clock::time_point(std::chrono::hours(1));
  RecordingOverlay overlay;
  overlay.set_clock([&now] { return now; });
  overlay.start_recording();
  overlay.hide();
  now += std::chrono::seconds(65);
  overlay.show();
  EXPECT_EQ(overlay.timer_label->text(), "1:05");
  overlay.hide();
  overlay.set_state(RecordingOverlay::STATE_IDLE);
  EXPECT_TRUE(running_timer_intervals(overlay).empty());
}

}  // namespace
}  // namespace voxlark
