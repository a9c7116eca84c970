#include "startup_download.h"

#include "base/logging.h"
#include "base/paths.h"
#include "ui/common/download_texts.h"
#include "ui/common/modal_prompts.h"
#include "utils/config_manager.h"
#include "utils/i18n.h"

#include <QApplication>
#include <QProgressDialog>
#include <QRegularExpression>

#include <exception>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>

namespace voxlark {
namespace {

std::shared_ptr<spdlog::logger> log() { return get_logger(APP_LOGGER_NAME); }

// A failed piece as the box names it: what it is and why, each said once (the download's own
// message already begins with "Failed to download …", which the box's text says itself).
std::string shown_failure(const std::string& piece, const std::string& message, std::string_view prefix) {
  const bool prefixed = message.compare(0, prefix.size(), prefix) == 0;
  return piece + ": " + (prefixed ? message.substr(prefix.size()) : message);
}

// A download of one piece failed: `what()` is the log's text, `shown` the box's, `reason` the
// cause in the interface's language (empty when none is known).
struct PieceFailed : std::runtime_error {
  PieceFailed(const std::string& logged, std::string shown_text, QString why)
      : std::runtime_error(logged), shown(std::move(shown_text)), reason(std::move(why)) {}
  std::string shown;
  QString reason;
};

}  // namespace

std::string startup_offline_model_name() {
  const std::string model = get_config()->get_model("offline");
  return model.empty() ? std::string("base") : model;
}

std::optional<int> StartupDownloadProgress::parse_percentage(const QString& message) {
  const qsizetype percent = message.indexOf(QLatin1Char('%'));
  if (percent < 0) return std::nullopt;
  const QStringList pieces =
      message.left(percent).split(QRegularExpression(QStringLiteral("\\s+")), Qt::SkipEmptyParts);
  if (pieces.isEmpty()) return std::nullopt;
  bool ok = false;
  const int value = pieces.last().toInt(&ok);
  if (!ok) return std::nullopt;
  return value;
}

void StartupDownloadProgress::on_progress(const QString& message) {
  // A new step begins without the figures of the last one.
  if (!parse_percentage(message)) figures_.clear();
  message_ = message;
  show_label();
  if (const auto value = parse_percentage(message)) dialog_->setValue(*value);
  if (app_) app_->processEvents();
}

void StartupDownloadProgress::on_transfer(const QString& figures) {
  figures_ = figures;
  show_label();
  if (app_) app_->processEvents();
}

void StartupDownloadProgress::show_label() {
  dialog_->setLabelText(figures_.isEmpty() ? message_ : message_ + QStringLiteral("\n") + figures_);
}

bool _download_whisper_at_startup(QApplication* app) { return _download_whisper_at_startup(app, {}); }

bool _download_whisper_at_startup(QApplication* app, const OfflineWhisperOptions& options) {
  return download_whisper_at_startup(app, options) == StartupDownload::Ready;
}

namespace {

// One try at the missing pieces; the text for the box when it failed.
std::optional<QString> try_download(QApplication* app, const OfflineWhisperOptions& options,
                                        const std::string& model_name) {
  QProgressDialog dialog(t("wizard.offline.downloading"), QString(), 0, 100);
  dialog.setWindowTitle(t("wizard.offline.title"));
  dialog.setWindowModality(Qt::ApplicationModal);
  dialog.setMinimumDuration(0);
  dialog.setAutoClose(false);
  dialog.setAutoReset(false);
  dialog.setMinimumWidth(400);
  dialog.setCancelButton(nullptr);
  dialog.setValue(0);
  dialog.show();
  // At start-up no other window of ours is there: the progress opens in front.
  dialog.raise();
  dialog.activateWindow();
  if (app) app->processEvents();

  StartupDownloadProgress progress(app, &dialog);
  const ProgressCallback on_progress = [&progress](const std::string& message) {
    progress.on_progress(QString::fromStdString(message));
  };

  std::string error_msg;
  std::string shown_msg;
  QString reason;
  try {
    OfflineWhisper whisper(model_name, "ja", options);
    whisper.set_transfer_callback(
        [&progress](const TransferProgress& figures) { progress.on_transfer(ui::transfer_text(figures)); });
    if (!whisper.is_binary_downloaded()) {
      on_progress(t("wizard.offline.downloading_binary").toStdString());
      const auto [ok, msg] = whisper.download_binary(on_progress);
      if (!ok) {
        throw PieceFailed("Binary download failed: " + msg,
                          shown_failure("whisper.cpp", msg, OfflineWhisper::BINARY_DOWNLOAD_FAILED),
                          ui::download_failure_reason(whisper.last_download_failure()));
      }
    }
    if (!whisper.is_model_downloaded()) {
      on_progress(t("wizard.offline.downloading_model").toStdString());
      const auto [ok, msg] = whisper.download_model(on_progress);
      if (!ok) {
        throw PieceFailed("Model download failed: " + msg,
                          shown_failure(path_to_utf8(whisper.get_model_path().filename()), msg,
                                        OfflineWhisper::MODEL_DOWNLOAD_FAILED),
                          ui::download_failure_reason(whisper.last_download_failure()));
      }
    }
    dialog.setValue(100);
    dialog.close();
    log()->info("Whisper.cpp download complete");
    return std::nullopt;
  } catch (const PieceFailed& e) {
    error_msg = e.what();
    shown_msg = e.shown;
    reason = e.reason;
  } catch (const std::exception& e) {
    error_msg = e.what();
  } catch (...) {
    error_msg = "unknown error";
  }
  if (shown_msg.empty()) shown_msg = error_msg;
  dialog.close();
  log()->error("Download failed: {}", error_msg);
  // The reason first, in the interface's language; what the engine said after it.
  const QString failure =
      t("wizard.offline.error", QString(), {{"error", QString::fromStdString(shown_msg)}});
  return reason.isEmpty() ? failure : reason + QStringLiteral("\n\n") + failure;
}

}  // namespace

StartupDownload download_whisper_at_startup(QApplication* app, const OfflineWhisperOptions& options) {
  const std::string model_name = startup_offline_model_name();
  for (;;) {
    log()->info("Starting whisper.cpp download for model: {}", model_name);
    const auto failure = try_download(app, options, model_name);
    if (!failure) return StartupDownload::Ready;
    // The box says what went wrong and lets the person try again (say, once the network is
    // up), start without the engine, or pick another provider.
    const auto answer = ui::ModalPrompts::choose(
        nullptr, QMessageBox::Critical, t("wizard.offline.title"),
        *failure + QStringLiteral("\n\n") + t("wizard.offline.continue"),
        QMessageBox::Retry | QMessageBox::Open | QMessageBox::Ignore, QMessageBox::Ignore,
        {{QMessageBox::Open, t("wizard.offline.choose_provider")},
         {QMessageBox::Ignore, t("wizard.offline.start_without")}});
    if (answer == QMessageBox::Retry) {
      log()->info("Trying the download again");
      continue;
    }
    if (answer == QMessageBox::Open) {
      log()->info("Another provider is to be chosen in Settings");
      return StartupDownload::OtherProvider;
    }
    return StartupDownload::WithoutEngine;
  }
}

}  // namespace voxlark
