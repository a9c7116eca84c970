// DictationPipeline: what happens to a finished recording, from the recorded frames to the
// delivered text: the checks, the WAV file, the transcription, the formatting, the delivery,
// the saved copy. The transcription and formatting requests (and the offline engine) run on a
// worker thread of the pipeline; each result comes back to the GUI thread in order, where the
// overlay, the toasts and the delivery (clipboard and key injection) are handled. The GUI
// thread therefore never waits for the network or the engine, and a dictation in processing
// can be cancelled: its request is aborted, the engine ended, nothing delivered.
#pragma once

#include "base/logging.h"
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <QObject>
#include <QString>

namespace spdlog {
class logger;
}

class QThread;

namespace voxlark {

class AudioRecorder;
class ConfigManager;
class LLMService;
class RecordingOverlay;
class TextDelivery;
class TranscriptionService;

// What the pipeline uses of the controller that owns it; each is called on the GUI thread.
struct DictationHost {
  std::function<RecordingOverlay*()> overlay;  // null before the overlay exists
  std::function<AudioRecorder&()> recorder;    // the recorder holding the finished recording
  // The services in force now. The transcription service is held by the worker for as long
  // as its request runs, so new settings may replace it meanwhile.
  std::function<std::shared_ptr<TranscriptionService>()> transcription;
  std::function<LLMService&()> llm;  // the GUI thread's LLM settings (read, never used remotely)
  std::function<TextDelivery&()> delivery;
  std::function<void(const QString& message, const QString& icon_type)> toast;
  std::function<void()> failed;     // a dictation failed (the tray shows it for a while)
  std::function<void()> stop_cue;   // starts the stop cue, not waited for
  std::function<void()> release_escape;  // both forms of the Escape registration
  std::function<bool()> arm_escape;      // the system-wide form; false when it failed
};

class DictationPipeline : public QObject {
  Q_OBJECT

 public:
  DictationPipeline(std::shared_ptr<ConfigManager> config, DictationHost host, QObject* parent = nullptr);
  // Aborts a step still running and waits for the worker thread to end.
  ~DictationPipeline() override;

  // The overlay's recording_done: the checks and the WAV file now, then the transcription on
  // the worker; the rest follows when its result is back. Returns without waiting for it.
  void process_recording();
  // True from process_recording until the outcome is shown or the dictation is cancelled.
  bool busy() const { return job_ != nullptr; }
  // True while a request (or the engine) runs on the worker for the dictation in processing.
  bool waiting() const { return waiting_; }
  // Cancels the dictation in processing while its request runs: the request is aborted, the
  // engine ended, nothing is delivered and the overlay says "Cancelled". False (and nothing
  // done) when no request of it runs.
  bool cancel();
  // The program is ending: a running step is aborted and no result is used any more.
  void shutdown();

  // The steps, for the controller's delegates.
  // Rewrites `text` with the named prompt on the worker; `done` receives the text to deliver,
  // or nothing when formatting failed (it is not called when the dictation was cancelled).
  void _apply_llm_formatting(const std::string& text, const std::string& prompt_name,
                             std::function<void(std::optional<std::string>)> done);
  // Copies and/or pastes the final text as the settings say and shows where it went.
  void _deliver_text(const std::string& text);
  // After a failed formatting: the transcription goes to the clipboard (not pasted), so it
  // is not lost. True when it is there.
  bool _keep_unformatted_text(const std::string& text);
  // The text as it goes to the clipboard and the focused window: with one trailing space
  // when behavior.add_trailing_space is on (the log counts the text without it).
  std::string _as_delivered(const std::string& text);
  // Copies the temporary recording file into the recordings folder.
  void _save_recording(const std::string& temp_file_path, bool success);

  // Test seam: called with each step's name as it begins ("checks", "wav", "transcription"
  // (on the worker), "formatting" (on the worker), "delivery", "save"); what it throws is a
  // failure of that step.
  void set_step_hook(std::function<void(std::string_view step)> hook) { step_hook_ = std::move(hook); }

 signals:
  // The dictation's processing ended, whichever way (outcome shown, failure, cancel).
  void finished();

 private:
  struct Job;
  // The formatting settings copied for the worker.
  struct LlmSettings;

  void _step(std::string_view name);
  // Steps up to the hand-off of the transcription.
  void _begin();
  void _on_transcribed(const std::shared_ptr<Job>& job);
  void _on_formatted(const std::shared_ptr<Job>& job, std::optional<std::string> formatted);
  // Saving the copy and removing the temporary file, then the end.
  void _tidy_up(const std::shared_ptr<Job>& job, bool success);
  // An error escaped a step: logged, shown, and the overlay returns to idle.
  void _processing_failed(const std::string& reason);
  void _finish();
  void _set_idle();
  bool _overlay_visible() const;
  // Runs `work` on the worker with the job's abort flag; `then` runs on the GUI thread with
  // its result unless the dictation was cancelled or the program is ending meanwhile.
  void _run_on_worker(const std::shared_ptr<Job>& job, std::function<void()> work, std::function<void()> then);

  std::shared_ptr<ConfigManager> config_;
  DictationHost host_;
  std::shared_ptr<spdlog::logger> log_;
  std::shared_ptr<Job> job_;
  std::uint64_t next_job_id_ = 1;
  bool waiting_ = false;
  bool shut_down_ = false;
  // The worker's own LLM service (its connection is reused); used on the worker thread only.
  std::shared_ptr<LLMService> worker_llm_;
  QThread* worker_thread_ = nullptr;
  QObject* worker_context_ = nullptr;  // lives on the worker thread; receives the steps
  std::function<void(std::string_view)> step_hook_;
};

}  // namespace voxlark
