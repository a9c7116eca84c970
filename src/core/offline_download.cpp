// Streaming one offline-engine file to disk through the HTTP client.
#include <cstdio>
#include <stdexcept>

#include <QCryptographicHash>
#include <QFile>
#include <QString>

#include "core/http_client.h"
#include "core/offline_whisper.h"
#include "utils/helpers.h"

namespace voxlark {
namespace {

constexpr std::size_t CHUNK_BYTES = 8192;

}  // namespace

std::string OfflineWhisper::_download_to_file(const std::string& url, const std::filesystem::path& target,
                                              const std::function<void(int)>& on_percent) {
  QFile out(QString::fromStdString(path_to_utf8(target)));
  if (!out.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
    throw std::runtime_error("cannot write " + path_to_utf8(target) + ": " + out.errorString().toStdString());
  }
  QCryptographicHash hash(QCryptographicHash::Sha256);
  std::string pending;
  std::uint64_t written = 0;
  std::optional<std::uint64_t> announced;
  int last_pct = -1;
  std::string write_error;

  // The body goes to disk in pieces of CHUNK_BYTES whatever sizes the network delivers, so
  // the percentages advance in the same steps on every connection.
  auto write_piece = [&](std::string_view piece) -> bool {
    if (out.write(piece.data(), static_cast<qint64>(piece.size())) != static_cast<qint64>(piece.size())) {
      write_error = "cannot write " + path_to_utf8(target) + ": " + out.errorString().toStdString();
      return false;
    }
    hash.addData(QByteArrayView(piece.data(), static_cast<qsizetype>(piece.size())));
    written += piece.size();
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
  HttpClient::StreamLimits limits;
  limits.connect_timeout_s = static_cast<double>(options_.connect_timeout.count());
  limits.stall_timeout_s = static_cast<double>(options_.stall_timeout.count());
  const HttpResponse response = client.get_stream(
      url, {},
      [&](std::string_view chunk, std::uint64_t, std::optional<std::uint64_t> total) {
        announced = total;
        pending.append(chunk);
        std::size_t offset = 0;
        while (pending.size() - offset >= CHUNK_BYTES) {
          if (!write_piece(std::string_view(pending).substr(offset, CHUNK_BYTES))) return false;
          offset += CHUNK_BYTES;
        }
        pending.erase(0, offset);
        return true;
      },
      limits);

  if (!write_error.empty()) throw std::runtime_error(write_error);
  if (!response.ok()) {
    if (response.error_kind == HttpErrorKind::Timeout) {
      throw std::runtime_error("the download stalled (" + response.error + ")");
    }
    throw std::runtime_error(response.error);
  }
  if (response.status < 200 || response.status >= 300) {
    throw std::runtime_error("HTTP error " + std::to_string(response.status) + " for url: " + url);
  }
  if (!pending.empty() && !write_piece(pending)) throw std::runtime_error(write_error);
  if (announced && written != *announced) {
    throw std::runtime_error("the download ended after " + std::to_string(written) + " of " +
                             std::to_string(*announced) + " bytes");
  }
  if (!out.flush())
    throw std::runtime_error("cannot write " + path_to_utf8(target) + ": " + out.errorString().toStdString());
  out.close();
  if (out.error() != QFileDevice::NoError) {
    throw std::runtime_error("cannot write " + path_to_utf8(target) + ": " + out.errorString().toStdString());
  }
  return hash.result().toHex().toStdString();
}

}  // namespace voxlark
