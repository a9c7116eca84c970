#include "ui/settings/offline_download_dialog.h"

#include <exception>
#include <mutex>

#include <QHBoxLayout>
#include <QLabel>
#include <QLayout>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>

#include "base/logging.h"
#include "ui/common/download_texts.h"
#include "ui/common/signs.h"
#include "utils/i18n.h"

namespace voxlark {
namespace {

std::shared_ptr<spdlog::logger> log() { return get_logger("voxlark.settings"); }

// One download at a time: a worker whose dialog was cancelled runs on, and a second one for
// the same files would write the same ".part" file at once.
std::mutex& download_mutex() {
  static std::mutex mutex;
  return mutex;
}

}  // namespace

DownloadThread::DownloadThread(QString model_name, OfflineWhisperOptions options, QObject* parent)
    : QThread(parent), model_name_(std::move(model_name)), options_(std::move(options)) {
  // Queued to the thread that owns this object, after run() has returned.
  connect(this, &QThread::finished, this, &QObject::deleteLater);
}

void DownloadThread::run() {
  std::unique_lock lock(download_mutex(), std::try_to_lock);
  if (!lock.owns_lock()) {
    log()->info("Waiting for a running offline download to end");
    lock.lock();
  }
  try {
    OfflineWhisper engine(model_name_.toStdString(), "ja", options_);
    const ProgressCallback report = [this](const std::string& line) { emit progress(QString::fromStdString(line)); };
    engine.set_transfer_callback([this](const TransferProgress& figures) { emit transfer(ui::transfer_text(figures)); });
    auto failed = [&](const std::string& message) {
      emit failure_reason(ui::download_failure_reason(engine.last_download_failure()));
      emit finished(false, QString::fromStdString(message));
    };
    if (!engine.is_binary_downloaded()) {
      emit progress(t("settings.offline.downloading_binary"));
      const auto [ok, message] = engine.download_binary(report);
      if (!ok) {
        failed(message);
        return;
      }
    }
    if (!engine.is_model_downloaded()) {
      emit progress(t("settings.offline.downloading_model"));
      const auto [ok, message] = engine.download_model(report);
      if (!ok) {
        failed(message);
        return;
      }
    }
    emit finished(true, t("settings.offline.ready"));
  } catch (const std::exception& e) {
    log()->error("Download error: {}", e.what());
    emit finished(false, QString::fromUtf8(e.what()));
  }
}

OfflineDownloadDialog::OfflineDownloadDialog(QString model_name, QWidget* parent, OfflineWhisperOptions options)
    : QDialog(parent), model_name_(std::move(model_name)), options_(std::move(options)) {
  setWindowTitle(t("settings.offline.download_title"));
  setMinimumWidth(400);
  setModal(true);

  auto* layout = new QVBoxLayout(this);
  status_label = new QLabel(t("settings.offline.preparing"), this);
  status_label->setWordWrap(true);
  layout->addWidget(status_label);

  progress_bar = new QProgressBar(this);
  progress_bar->setRange(0, 0);  // busy: no percentage until the end
  layout->addWidget(progress_bar);

  detail_label = new QLabel(this);
  detail_label->setStyleSheet(QStringLiteral("color: gray; font-size: 11px;"));
  detail_label->setWordWrap(true);
  layout->addWidget(detail_label);

  auto* buttons = new QHBoxLayout();
  buttons->addStretch();
  cancel_button = new QPushButton(t("button.cancel"), this);
  close_button = new QPushButton(t("button.close"), this);
  close_button->hide();
  buttons->addWidget(cancel_button);
  buttons->addWidget(close_button);
  layout->addLayout(buttons);

  connect(cancel_button, &QPushButton::clicked, this, &QDialog::reject);
  connect(close_button, &QPushButton::clicked, this, &QDialog::accept);
}

void OfflineDownloadDialog::start_download() {
  if (download_thread) return;  // one worker per dialog
  // Parentless: the worker outlives a dialog that is closed while it runs, and deletes itself.
  auto* worker = new DownloadThread(model_name_, options_);
  connect(worker, &DownloadThread::progress, this, &OfflineDownloadDialog::_update_progress, Qt::QueuedConnection);
  // Bytes and speed go under the engine's line while the download runs; the outcome replaces them.
  connect(
      worker, &DownloadThread::transfer, this, [this](const QString& figures) { detail_label->setText(figures); },
      Qt::QueuedConnection);
  connect(
      worker, &DownloadThread::failure_reason, this, [this](const QString& reason) { failure_reason_ = reason; },
      Qt::QueuedConnection);
  connect(worker, &DownloadThread::finished, this, &OfflineDownloadDialog::_download_finished, Qt::QueuedConnection);
  download_thread = worker;
  if (on_worker_created) on_worker_created(worker);
  worker->start();
}

void OfflineDownloadDialog::_update_progress(const QString& message) { status_label->setText(message); }

void OfflineDownloadDialog::_download_finished(bool success, const QString& message) {
  progress_bar->setRange(0, 100);
  if (success) {
    progress_bar->setValue(100);
    status_label->setText(ui::sign(ui::Sign::Success) + QStringLiteral(" ") + t("settings.offline.download_complete"));
  } else {
    progress_bar->setValue(0);
    // The reason, in the interface's language, under the failure; the engine's own message
    // stays in the detail line below.
    status_label->setText(ui::sign(ui::Sign::Failure) + QStringLiteral(" ") + t("settings.offline.download_failed") +
                          (failure_reason_.isEmpty() ? QString() : QStringLiteral("\n") + failure_reason_));
  }
  detail_label->setText(message);
  cancel_button->hide();
  close_button->show();
  // A long message wraps onto more lines: the window grows (never shrinks) to show them.
  if (QLayout* box = layout()) {
    box->activate();
    const int needed = box->hasHeightForWidth() ? box->totalHeightForWidth(width()) : box->totalSizeHint().height();
    if (needed > height()) resize(width(), needed);
  }
}

}  // namespace voxlark
