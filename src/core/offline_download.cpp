// Streaming one offline-engine file to disk through the HTTP client.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <stdexcept>
#include <system_error>

#include <QCryptographicHash>
#include <QFile>
#include <QString>

#include "base/paths.h"
#include "core/http_client.h"
#include "core/offline_whisper.h"

namespace voxlark {
namespace {

// Sets the grain of the percentages: with 1,000,000 bytes announced, the first piece gives 819200
// / 1000000 = 0 % and the second 1638400 / 1000000 = 1 %.
constexpr std::size_t CHUNK_BYTES = 8192;

}  // namespace

// Returns the SHA-256 of the written file as lower-case hex, or throws a DownloadError naming the
// kind of failure. An existing file at `target` is emptied on opening. Comparing the digest, and
// deleting the file when it differs, is left to the caller.
std::string OfflineWhisper::_download_to_file(const std::string& url, const std::filesystem::path& target,
                                              const std::function<void(int)>& on_percent,
                                              const DownloadLimits& limits) {
  QFile out(QString::fromStdString(path_to_utf8(target)));
  if (!out.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
    throw DownloadError(DownloadFailure::Disk,
                        "cannot write " + path_to_utf8(target) + ": " + out.errorString().toStdString());
  }
  // Whatever goes wrong from here on, nothing of a failed download stays on the disk.
  struct PartialFile {
    QFile& file;
    const std::filesystem::path& path;
    bool keep = false;
    // The guard is declared after `out`, so it runs while `out` still exists. The file is closed
    // first because Windows may refuse to delete an open one, and the error code keeps a failed
    // removal from throwing while another exception is on its way.
    ~PartialFile() {
      if (keep) return;
      file.close();
      std::error_code ec;
      std::filesystem::remove(path, ec);
    }
  } partial{out, target};

  QCryptographicHash hash(QCryptographicHash::Sha256);
  std::string pending;
  std::uint64_t written = 0;
  // Counts bytes as they arrive, while `written` counts those handed to the file; the difference
  // waits in `pending`. The size cap goes by `received`, progress and the completeness check by
  // `written`.
  std::uint64_t received = 0;
  std::optional<std::uint64_t> announced;
  int last_pct = -1;
  std::string write_error;
  std::string size_error;
  const auto started = std::chrono::steady_clock::now();
  std::optional<std::chrono::steady_clock::time_point> last_report;

  // Bytes and rate, a few times a second (every chunk would flood the interface) and at the end.
  auto report_transfer = [&](bool final) {
    if (!transfer_callback_) return;
    const auto now = std::chrono::steady_clock::now();
    // The first report passes because `last_report` is still empty; later ones within 200 ms are
    // dropped unless they are final.
    if (!final && last_report && now - *last_report < std::chrono::milliseconds(200)) return;
    last_report = now;
    const double seconds = std::chrono::duration<double>(now - started).count();
    transfer_callback_(TransferProgress{written, announced, seconds > 0 ? static_cast<double>(written) / seconds : 0});
  };

  // Reads `limits.max_bytes` without a check, so it may be called only where a cap is set.
  auto too_large = [&](std::uint64_t bytes, const char* how) {
    return std::string("the server ") + how + " " + std::to_string(bytes) + " bytes, more than the " +
           std::to_string(*limits.max_bytes) + " bytes this file can have";
  };

  // The body goes to disk in pieces of CHUNK_BYTES whatever sizes the network delivers, so
  // the percentages advance in the same steps on every connection.
  auto write_piece = [&](std::string_view piece) -> bool {
    // A short write counts as a failure. The text is stored here and thrown after get_stream has
    // returned, so this error does not have to travel through the HTTP client.
    if (out.write(piece.data(), static_cast<qint64>(piece.size())) != static_cast<qint64>(piece.size())) {
      write_error = "cannot write " + path_to_utf8(target) + ": " + out.errorString().toStdString();
      return false;
    }
    // Hashed after the write and in the same order, so the digest covers the bytes that went to
    // the file.
    hash.addData(QByteArrayView(piece.data(), static_cast<qsizetype>(piece.size())));
    written += piece.size();
    report_transfer(false);
    if (announced && *announced > 0 && on_percent) {
      const int pct = static_cast<int>(written * 100 / *announced);
      if (pct != last_pct) {
        last_pct = pct;
        on_percent(pct);
      }
    }
    return true;
  };

  HttpClient client;
  client.set_abort_flag(limits.abort);
  HttpClient::StreamLimits stream_limits;
  stream_limits.connect_timeout_s = static_cast<double>(options_.connect_timeout.count());
  stream_limits.stall_timeout_s = static_cast<double>(options_.stall_timeout.count());
  if (limits.time_limit) stream_limits.total_timeout_s = static_cast<double>(limits.time_limit->count());
  const HttpResponse response = client.get_stream(
      url, {},
      [&](std::string_view chunk, std::uint64_t, std::optional<std::uint64_t> total) {
        announced = total;
        // A length beyond the cap is refused before a byte is written; without a length the
        // body is cut off where it passes the cap.
        if (limits.max_bytes && total && *total > *limits.max_bytes) {
          size_error = too_large(*total, "announced");
          return false;
        }
        received += chunk.size();
        if (limits.max_bytes && received > *limits.max_bytes) {
          size_error = too_large(received, "sent at least");
          return false;
        }
        pending.append(chunk);
        // `offset` walks over the whole pieces and the rest is moved down once at the end: 5000
        // bytes pending plus 16000 arriving make 21000, which gives two pieces and leaves 4616.
        std::size_t offset = 0;
        while (pending.size() - offset >= CHUNK_BYTES) {
          if (!write_piece(std::string_view(pending).substr(offset, CHUNK_BYTES))) return false;
          offset += CHUNK_BYTES;
        }
        pending.erase(0, offset);
        return true;
      },
      stream_limits);

  // Our own reasons for stopping come before the response; otherwise a full disk or an oversized
  // file would be judged by whatever the client reports for the broken-off transfer.
  if (!write_error.empty()) throw DownloadError(DownloadFailure::Disk, write_error);
  if (!size_error.empty()) throw DownloadError(DownloadFailure::Corrupt, size_error);
  if (!response.ok()) {
    if (response.error_kind == HttpErrorKind::Timeout) {
      // curl's own clock may end the call a little before ours reads the limit.
      const auto spent = std::chrono::steady_clock::now() - started;
      // With a limit of 600 s the tolerance is min(60 s, 1 s) = 1 s, so a timeout from 599 s on
      // counts as the limit; with 5 s it is 0.5 s. An earlier timeout gets the text about stalling
      // below.
      if (limits.time_limit &&
          spent + std::min<std::chrono::steady_clock::duration>(std::chrono::milliseconds(*limits.time_limit) / 10,
                                                                std::chrono::seconds(1)) >=
              *limits.time_limit) {
        throw DownloadError(DownloadFailure::TimedOut, "the download did not finish within its time limit of " +
                                                           std::to_string(limits.time_limit->count()) + " s");
      }
      throw DownloadError(DownloadFailure::TimedOut, "the download stalled (" + response.error + ")");
    }
    if (response.error_kind == HttpErrorKind::Connection) {
      throw DownloadError(response.connection_failure == HttpConnectionFailure::Unreachable
                              ? DownloadFailure::Unreachable
                              : DownloadFailure::Connection,
                          response.error);
    }
    throw DownloadError(DownloadFailure::Other, response.error);
  }
  if (response.status < 200 || response.status >= 300) {
    throw DownloadError(DownloadFailure::Server, "HTTP error " + std::to_string(response.status) + " for url: " + url);
  }
  // The callback writes full pieces only, so the last one, shorter than CHUNK_BYTES, is still
  // waiting here. It must be written before the length is compared; without an announced length
  // there is nothing to compare.
  if (!pending.empty() && !write_piece(pending)) throw DownloadError(DownloadFailure::Disk, write_error);
  if (announced && written != *announced) {
    throw DownloadError(DownloadFailure::Incomplete, "the download ended after " + std::to_string(written) + " of " +
                                                         std::to_string(*announced) + " bytes");
  }
  // QFile buffers writes, so a full disk may show only on flushing or closing; both are checked
  // before the file counts as complete.
  if (!out.flush()) {
    throw DownloadError(DownloadFailure::Disk,
                        "cannot write " + path_to_utf8(target) + ": " + out.errorString().toStdString());
  }
  out.close();
  if (out.error() != QFileDevice::NoError) {
    throw DownloadError(DownloadFailure::Disk,
                        "cannot write " + path_to_utf8(target) + ": " + out.errorString().toStdString());
  }
  report_transfer(true);
  // Set after the last callback, so an exception thrown from there still removes the file.
  partial.keep = true;
  return hash.result().toHex().toStdString();
}

}  // namespace voxlark
