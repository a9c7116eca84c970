#include "dictation_pipeline.h"

#include <exception>
#include <system_error>
#include <utility>
#include <vector>

#include <QCoreApplication>
#include <QDateTime>
#include <QMetaObject>
#include <QPointer>
#include <QThread>

#include "core/audio_recorder.h"
#include "core/clipboard.h"
#include "core/llm_service.h"
#include "core/paste_keys.h"
#include "core/transcription.h"
#include "failure_reasons.h"
#include "hotkey/hotkey_parser.h"
#include "ui/overlay/recording_overlay.h"
#include "utils/config_manager.h"
#include "utils/dictionary.h"
#include "base/files.h"
#include "base/json.h"
#include "base/logging.h"
#include "base/paths.h"
#include "utils/i18n.h"
#include "utils/providers.h"
#include "voxlark_app.h"

namespace voxlark {

namespace fs = std::filesystem;

namespace {

constexpr double MIN_DURATION_S = 0.5;
constexpr double MIN_AVERAGE_LEVEL = 0.003;

QString qs(const std::string& text) { return QString::fromStdString(text); }

}  // namespace

// One dictation from its checks to its outcome. The worker reaches it only through the
// shared pointer it was handed and the atomic abort flag.
struct DictationPipeline::Job {
  std::uint64_t id = 0;
  std::atomic<bool> abort{false};
  std::string temp_file_path;
  // Written by the worker, read on the GUI thread once its result has been handed back.
  TranscriptionResult transcription;
  LLMResult formatting;
};

struct DictationPipeline::LlmSettings {
  LLMProvider provider = LLMProvider::OPENAI;
  std::string api_key;
  std::string model;
  std::string custom_endpoint;
  std::string custom_name;
};

DictationPipeline::DictationPipeline(std::shared_ptr<ConfigManager> config, DictationHost host, QObject* parent)
    : QObject(parent),
      config_(std::move(config)),
      host_(std::move(host)),
      log_(get_logger(APP_LOGGER_NAME)),
      worker_llm_(std::make_shared<LLMService>()) {}

DictationPipeline::~DictationPipeline() {
  shutdown();
  if (worker_thread_) {
    worker_thread_->quit();
    worker_thread_->wait();
    delete worker_context_;
    delete worker_thread_;
  }
}

void DictationPipeline::shutdown() {
  shut_down_ = true;
  if (job_) job_->abort = true;
}

void DictationPipeline::_step(std::string_view name) {
  if (step_hook_) step_hook_(name);
}

void DictationPipeline::_set_idle() {
  if (RecordingOverlay* overlay = host_.overlay()) overlay->set_state(RecordingOverlay::STATE_IDLE);
}

bool DictationPipeline::_overlay_visible() const {
  RecordingOverlay* overlay = host_.overlay();
  return overlay && overlay->isVisible();
}

void DictationPipeline::_finish() {
  job_.reset();
  waiting_ = false;
  emit finished();
}

void DictationPipeline::process_recording() {
  if (job_) {
    // A result still pending belongs to a dictation that the overlay no longer shows.
    job_->abort = true;
    job_.reset();
  }
  waiting_ = false;
  job_ = std::make_shared<Job>();
  job_->id = next_job_id_++;
  // Every way out ends in a state the person can leave: an error anywhere in the pipeline
  // is reported and the overlay returns to idle, instead of staying in processing (where
  // every press is ignored).
  try {
    _begin();
  } catch (const std::exception& e) {
    _processing_failed(e.what());
  } catch (...) {
    _processing_failed("unknown error");
  }
}

void DictationPipeline::_processing_failed(const std::string& reason) {
  log_->error("Processing failed: {}", reason);
  if (job_) job_->abort = true;
  host_.failed();
  try {
    AudioRecorder& recorder = host_.recorder();
    if (recorder.is_recording()) recorder.stop_recording();
    host_.release_escape();
  } catch (const std::exception& e) {
    log_->error("Clean-up after the failed processing failed: {}", e.what());
  }
  RecordingOverlay* overlay = host_.overlay();
  if (overlay) {
    try {
      if (_overlay_visible()) {
        overlay->show_error(t("overlay.processing_failed", QStringLiteral("Processing failed")));
      } else {
        overlay->set_state(RecordingOverlay::STATE_IDLE);
      }
      host_.toast(t("recording.error", QString(), {{"error", QString::fromStdString(reason)}}), QStringLiteral("error"));
    } catch (const std::exception& e) {
      log_->error("The failure could not be shown: {}", e.what());
      overlay->set_state(RecordingOverlay::STATE_IDLE);
    }
  }
  _finish();
}

void DictationPipeline::_begin() {
  AudioRecorder& recorder = host_.recorder();
  RecordingOverlay* overlay = host_.overlay();

  log_->info("Processing recording...");
  host_.release_escape();
  // The stop cue sounds while the recording is finished, written and sent: it is not waited
  // for, and the recording ends where the stop was asked, so the cue is not in it.
  if (config_->get(settings::behavior::play_sound)) host_.stop_cue();

  _step("checks");
  if (!recorder.stop_recording()) {
    log_->error("Failed to stop recording");
    host_.failed();
    host_.toast(QStringLiteral("No recording to process"), QStringLiteral("error"));
    _set_idle();
    _finish();
    return;
  }
  // However the processing ends, the recording's blocks (tens of megabytes for a long one)
  // are given back; once the WAV file is written nothing needs them.
  struct ReleaseFrames {
    AudioRecorder& recorder;
    ~ReleaseFrames() { recorder.release_frames(); }
  } release_frames{recorder};
  if (recorder.frame_count() == 0) {
    log_->error("No audio data was recorded");
    host_.failed();
    // A microphone that could not be used is no silence: the person is told which it was.
    if (const std::optional<CaptureFailure> failure = recorder.capture_failure()) {
      host_.toast(capture_failure_reason(*failure), QStringLiteral("error"));
    } else {
      host_.toast(t("recording.no_audio"), QStringLiteral("error"));
    }
    _set_idle();
    _finish();
    return;
  }
  const double duration = recorder.get_duration();
  if (duration < MIN_DURATION_S) {
    log_->warn("Recording too short: {:.1f}s", duration);
    host_.toast(t("recording.too_short"), QStringLiteral("warning"));
    _set_idle();
    _finish();
    return;
  }
  const double avg_level = recorder.get_average_level();
  log_->info("Recording audio level: {:.4f}", avg_level);
  if (avg_level < MIN_AVERAGE_LEVEL) {
    log_->warn("Recording appears to be silent: level={:.4f}", avg_level);
    host_.toast(t("recording.too_quiet"), QStringLiteral("warning"));
    _set_idle();
    _finish();
    return;
  }
  _step("wav");
  std::string temp_file_path;
  try {
    temp_file_path = get_temp_audio_path();
  } catch (const std::exception& e) {
    // No private temporary folder can be had: the recording cannot be written, and the
    // person hears it now rather than at the processing time-out.
    log_->error("No private temporary folder for the recording: {}", e.what());
  }
  const bool saved = !temp_file_path.empty() && recorder.save_wav(utf8_to_path(temp_file_path));
  recorder.release_frames();
  if (!saved) {
    log_->error("Failed to save audio file");
    host_.failed();
    host_.toast(QStringLiteral("Failed to save audio file"), QStringLiteral("error"));
    _set_idle();
    _finish();
    return;
  }

  const std::string provider = config_->get(settings::api::provider);
  if (overlay) overlay->show_processing(qs(provider_display_name(provider)));

  log_->info("Sending to API [{}]: {}", provider, temp_file_path);
  std::shared_ptr<Job> job = job_;
  job->temp_file_path = temp_file_path;
  // What the worker needs of the GUI thread's objects is read here: the service in force
  // (kept alive by the worker while settings may replace it) and the dictionary's words.
  std::shared_ptr<TranscriptionService> service = host_.transcription();
  std::optional<std::string> dictionary_text;
  if (auto dictionary = get_dictionary()) dictionary_text = dictionary->get_prompt_text();
  auto hook = step_hook_;
  _run_on_worker(
      job,
      [job, service, temp_file_path, dictionary_text = std::move(dictionary_text), hook] {
        if (hook) hook("transcription");
        TranscribeControl control;
        control.dictionary_text = dictionary_text;
        control.abort = &job->abort;
        job->transcription = service->transcribe(temp_file_path, {}, control);
      },
      [this, job] { _on_transcribed(job); });
}

void DictationPipeline::_run_on_worker(const std::shared_ptr<Job>& job, std::function<void()> work,
                                       std::function<void()> then) {
  if (!worker_thread_) {
    worker_thread_ = new QThread;
    worker_thread_->setObjectName(QStringLiteral("dictation worker"));
    worker_context_ = new QObject;
    worker_context_->moveToThread(worker_thread_);
    worker_thread_->start();
  }
  // Escape cancels the dictation while its request runs, as it cancels a recording.
  if (!host_.arm_escape()) {
    log_->warn("Failed to register ESC hotkey via API, might not work when window is unfocused");
  }
  // The wait for the request has its own time limit (and Escape): the watchdog starts afresh
  // once the result is back and watches until the outcome is shown.
  if (RecordingOverlay* overlay = host_.overlay()) overlay->stop_processing_watchdog();
  waiting_ = true;
  QPointer<DictationPipeline> self(this);
  // The error text of a step that failed with an error on the worker (empty: none).
  auto error = std::make_shared<std::string>();
  auto back = [self, job, error, then = std::move(then)] {
    if (!self) return;
    DictationPipeline& pipeline = *self;
    if (pipeline.shut_down_ || pipeline.job_ != job) {
      pipeline.log_->info("The result of a cancelled dictation is dropped");
      return;
    }
    pipeline.waiting_ = false;
    try {
      pipeline.host_.release_escape();
      if (RecordingOverlay* overlay = pipeline.host_.overlay()) overlay->restart_processing_watchdog();
      if (!error->empty()) {
        pipeline._processing_failed(*error);
        return;
      }
      then();
    } catch (const std::exception& e) {
      pipeline._processing_failed(e.what());
    } catch (...) {
      pipeline._processing_failed("unknown error");
    }
  };
  QMetaObject::invokeMethod(
      worker_context_,
      [this, job, error, work = std::move(work), back = std::move(back)] {
        try {
          if (!job->abort) work();
        } catch (const std::exception& e) {
          *error = e.what();
          if (error->empty()) *error = "unknown error";
        } catch (...) {
          *error = "unknown error";
        }
        // `this` outlives the worker thread (its destructor waits for it).
        QMetaObject::invokeMethod(this, back, Qt::QueuedConnection);
      },
      Qt::QueuedConnection);
}

bool DictationPipeline::cancel() {
  if (!job_ || !waiting_) return false;
  log_->info("Dictation cancelled while processing: the request is abandoned");
  job_->abort = true;
  const std::string temp_file_path = job_->temp_file_path;
  host_.release_escape();
  if (RecordingOverlay* overlay = host_.overlay()) overlay->cancel_processing();
  std::error_code ec;
  if (!temp_file_path.empty()) fs::remove(utf8_to_path(temp_file_path), ec);
  _finish();
  return true;
}

void DictationPipeline::_on_transcribed(const std::shared_ptr<Job>& job) {
  const TranscriptionResult& result = job->transcription;
  RecordingOverlay* overlay = host_.overlay();
  if (result.success) {
    std::string text = result.text;
    log_->info("Transcription successful: {} chars, {}ms", count_code_points(text), result.duration_ms);
    const std::string prompt_name = overlay ? overlay->get_selected_prompt_name().toStdString() : std::string();
    try {
      config_->set(settings::llm::selected_prompt, prompt_name, true);
    } catch (const std::exception& e) {
      // A hand-edited "llm" that is no object: the choice is not remembered, the text still
      // goes out.
      log_->warn("The selected prompt could not be remembered: {}", e.what());
    }
    if (!prompt_name.empty() && host_.llm().is_configured()) {
      _apply_llm_formatting(text, prompt_name, [this, job, text](std::optional<std::string> formatted) {
        if (!formatted) {
          // The transcription is not thrown away: it goes to the clipboard, unpasted, since
          // the person asked for the formatted text. A visible overlay shows the failure and
          // returns to idle itself.
          if (_keep_unformatted_text(text)) {
            host_.toast(t("recording.formatting_failed_on_clipboard",
                          QStringLiteral("Formatting failed. The transcription is on the clipboard.")),
                        QStringLiteral("warning"));
          } else if (!_overlay_visible()) {
            host_.toast(t("settings.llm.formatting_failed"), QStringLiteral("error"));
          }
          if (!_overlay_visible()) _set_idle();
          _finish();
          return;
        }
        _on_formatted(job, std::move(formatted));
      });
      return;
    }
    _on_formatted(job, std::move(text));
    return;
  }
  // The offline engine's own failures begin with these words already: they are said once.
  constexpr std::string_view FAILED = "Transcription failed: ";
  std::string_view logged = result.error;
  if (logged.substr(0, FAILED.size()) == FAILED) logged.remove_prefix(FAILED.size());
  log_->error("Transcription failed: {}", logged);
  host_.failed();
  // The person gets the reason in a line of its own, the log the whole error text.
  const QString reason = transcription_failure_reason(result);
  const QString toast = t("recording.error", QString(), {{"error", reason}});
  if (_overlay_visible()) {
    // A reason too long for the overlay's line is also told whole in the toast.
    if (!overlay->show_error(t("overlay.transcription_failed", QStringLiteral("Transcription failed")), reason)) {
      host_.toast(toast, QStringLiteral("error"));
    }
  } else {
    host_.toast(toast, QStringLiteral("error"));
    _set_idle();
  }
  _tidy_up(job, false);
}

void DictationPipeline::_on_formatted(const std::shared_ptr<Job>& job, std::optional<std::string> formatted) {
  _step("delivery");
  _deliver_text(*formatted);
  _tidy_up(job, true);
}

void DictationPipeline::_tidy_up(const std::shared_ptr<Job>& job, bool success) {
  const std::string& temp_file_path = job->temp_file_path;
  _step("save");
  if (config_->get(settings::recording::save_recordings)) _save_recording(temp_file_path, success);

  std::error_code ec;
  if (fs::exists(utf8_to_path(temp_file_path), ec)) {
    if (fs::remove(utf8_to_path(temp_file_path), ec)) {
      log_->debug("Temp file removed: {}", temp_file_path);
    } else {
      log_->warn("Failed to remove temp file: {}", ec.message());
    }
  }
  _finish();
}

void DictationPipeline::_apply_llm_formatting(const std::string& text, const std::string& prompt_name,
                                              std::function<void(std::optional<std::string>)> done) {
  std::string prompt_text;
  const Json prompts = config_->get(settings::llm::prompts);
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
    done(text);
    return;
  }
  LLMService& llm = host_.llm();
  if (RecordingOverlay* overlay = host_.overlay()) overlay->show_llm_processing(qs(llm.get_model_display_name()));

  llm.reload_config();
  log_->info("Applying LLM formatting with prompt: {}", prompt_name);
  // The worker formats with a copy of the settings just read: the GUI thread's service may be
  // reloaded meanwhile.
  LlmSettings settings{llm.provider, llm.api_key, llm.model, llm.custom_endpoint, llm.custom_name};
  std::shared_ptr<Job> job = job_;
  if (!job) {
    // Outside a dictation (a caller of its own): there is nothing to hand the result to.
    throw std::logic_error("formatting needs a dictation in processing");
  }
  std::shared_ptr<LLMService> worker_llm = worker_llm_;
  auto hook = step_hook_;
  _run_on_worker(
      job,
      [job, worker_llm, settings = std::move(settings), text, prompt_text, hook] {
        if (hook) hook("formatting");
        worker_llm->provider = settings.provider;
        worker_llm->api_key = settings.api_key;
        worker_llm->model = settings.model;
        worker_llm->custom_endpoint = settings.custom_endpoint;
        worker_llm->custom_name = settings.custom_name;
        job->formatting = worker_llm->format_text(text, prompt_text, LLMService::DEFAULT_TIMEOUT_S, &job->abort);
      },
      [this, job, done = std::move(done)] {
        const LLMResult& result = job->formatting;
        if (result.success) {
          log_->info("LLM formatting successful: {} chars, {}ms", count_code_points(result.text), result.duration_ms);
          done(result.text);
          return;
        }
        log_->error("LLM formatting failed: {}", result.error);
        // Without an overlay the caller's toast tells the failure (and where the text went).
        if (_overlay_visible()) host_.overlay()->show_error(t("settings.llm.formatting_failed"));
        done(std::nullopt);
      });
}

std::string DictationPipeline::_as_delivered(const std::string& text) {
  return config_->get(settings::behavior::add_trailing_space) ? with_trailing_space(text) : text;
}

bool DictationPipeline::_keep_unformatted_text(const std::string& text) {
  // Pasted by hand into the same field, it is spaced as a delivered text would be.
  if (!host_.delivery().copy_to_clipboard(_as_delivered(text))) return false;
  log_->warn("Formatting failed; the unformatted transcription was left on the clipboard");
  return true;
}

void DictationPipeline::_deliver_text(const std::string& text) {
  TextDelivery& delivery = host_.delivery();
  RecordingOverlay* overlay = host_.overlay();
  // The person's paste keys by window class; entries that cannot be used are named in the log.
  std::vector<std::string> warnings;
  delivery.set_paste_key_settings(paste_key_settings(config_->get(settings::behavior::paste_keys),
                                                     config_->get(settings::behavior::terminal_classes), warnings));
  for (const std::string& warning : warnings) log_->warn("{}", warning);
  // The paste waits for the hotkey's own key too, should it still be down.
  unsigned hotkey_vk = 0;
  try {
    hotkey_vk = parse_hotkey(config_->get(settings::recording::hotkey)).second;
  } catch (const HotkeyParseError&) {
    // A hotkey that does not parse was never registered: only the modifiers are waited for.
  }
  delivery.set_hotkey_key(hotkey_vk);

  const bool copy = config_->get(settings::behavior::copy_to_clipboard);
  const bool insert = config_->get(settings::behavior::auto_insert);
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
  const bool show_success_toast = config_->get(settings::behavior::show_notification);
  auto outcome = [&](bool success, const QString& overlay_text, const QString& toast, const QString& icon) {
    if (_overlay_visible()) {
      if (success) {
        overlay->show_success(overlay_text);
      } else {
        overlay->show_error(overlay_text);
      }
    } else if (overlay) {
      overlay->set_state(RecordingOverlay::STATE_IDLE);
    }
    if (icon == QLatin1String("error")) host_.failed();
    if (!success || show_success_toast || icon == QLatin1String("warning")) host_.toast(toast, icon);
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

void DictationPipeline::_save_recording(const std::string& temp_file_path, bool success) {
  const std::string save_folder = config_->get(settings::recording::save_folder);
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

}  // namespace voxlark
