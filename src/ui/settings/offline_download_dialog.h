// The small modal window that downloads the offline engine's program and model on a worker
// thread, showing the engine's progress lines and then the outcome.
#pragma once

#include <functional>

#include <QDialog>
#include <QPointer>
#include <QString>
#include <QThread>

#include "core/offline_whisper.h"

class QLabel;
class QProgressBar;
class QPushButton;

namespace voxlark {

// Fetches whatever the offline engine is missing for one model. The object deletes itself
// once its run has ended, so a dialog closed early never destroys a running worker.
class DownloadThread : public QThread {
  Q_OBJECT

 public:
  explicit DownloadThread(QString model_name, OfflineWhisperOptions options = {}, QObject* parent = nullptr);

  const QString& model_name() const { return model_name_; }

 signals:
  // A line of progress text, emitted on the worker thread.
  void progress(const QString& message);
  // The transfer's bytes and speed as a line of text, emitted on the worker thread.
  void transfer(const QString& figures);
  // Why the run failed, in the interface's language (empty when no reason is known); emitted
  // right before a failed run's `finished`.
  void failure_reason(const QString& reason);
  // The outcome, emitted exactly once per run as the last thing the run does (not to be
  // confused with QThread's own end-of-run notification).
  void finished(bool success, const QString& message);

 protected:
  void run() override;

 private:
  QString model_name_;
  OfflineWhisperOptions options_;
};

class OfflineDownloadDialog : public QDialog {
  Q_OBJECT

 public:
  explicit OfflineDownloadDialog(QString model_name = QStringLiteral("base"), QWidget* parent = nullptr,
                                 OfflineWhisperOptions options = {});

  // Creates the worker for this dialog's model, connects it and starts it.
  void start_download();

  const QString& model_name() const { return model_name_; }

  // The running worker; null before start_download and once the worker has ended.
  QPointer<DownloadThread> download_thread;
  // Called with the new worker, connected but not yet started (so that a listener, a test's
  // say, hears it from its first line).
  std::function<void(DownloadThread*)> on_worker_created;

  // Controls, reachable for tests.
  QLabel* status_label = nullptr;
  QProgressBar* progress_bar = nullptr;
  QLabel* detail_label = nullptr;
  QPushButton* cancel_button = nullptr;
  QPushButton* close_button = nullptr;

 private:
  void _update_progress(const QString& message);
  void _download_finished(bool success, const QString& message);

  QString model_name_;
  OfflineWhisperOptions options_;
  QString failure_reason_;
};

}  // namespace voxlark
