/*
 * Builds translated texts for a download: a failure code picks a fixed sentence, and progress
 * figures are formatted as megabytes and put into a template's named placeholders.
 */
#include "ui/common/download_texts.h"

#include "utils/i18n.h"

namespace voxlark::ui {
namespace {

// A megabyte here is 1048576 bytes, so 62500000 bytes give 59.6.
QString megabytes(double bytes) { return QString::number(bytes / (1024.0 * 1024.0), 'f', 1); }

}  // namespace

QString download_failure_reason(DownloadFailure failure) {
  switch (failure) {
    case DownloadFailure::NotAvailable:
      return t("download.failure.not_available");
    case DownloadFailure::Unreachable:
      return t("download.failure.unreachable");
    case DownloadFailure::Connection:
      return t("download.failure.connection");
    case DownloadFailure::TimedOut:
      return t("download.failure.timed_out");
    case DownloadFailure::Server:
      return t("download.failure.server");
    case DownloadFailure::Corrupt:
      return t("download.failure.corrupt");
    case DownloadFailure::Incomplete:
      return t("download.failure.incomplete");
    case DownloadFailure::Disk:
      return t("download.failure.disk");
    // These two leave the switch for the empty return below, as does a value outside the
    // enumeration.
    case DownloadFailure::None:
    case DownloadFailure::Other:
      break;
  }
  return {};
}

QString transfer_text(const TransferProgress& progress) {
  const QString speed = megabytes(progress.bytes_per_second);
  // A missing total and a total of 0 both fall through to the text without one.
  if (progress.total && *progress.total > 0) {
    return t("download.transfer.of_total", QString(),
             {{"done", megabytes(static_cast<double>(progress.done))},
              {"total", megabytes(static_cast<double>(*progress.total))},
              {"speed", speed}});
  }
  return t("download.transfer.no_total", QString(),
           {{"done", megabytes(static_cast<double>(progress.done))}, {"speed", speed}});
}

}  // namespace voxlark::ui
