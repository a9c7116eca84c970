/*
 * Decides when an update check is due, fetches the version document and compares its version with
 * the running one. The pieces are independent: check_for_updates neither reads nor stores the time
 * of the last check, so a caller combines it with should_check_for_updates before and
 * update_last_check_time around it. Failures inside the fetch travel as exceptions as far as the
 * handlers at its end, where each kind gets its own debug line and the caller receives nullopt.
 */
#include "core/version_checker.h"
#include "base/json.h"
#include "base/logging.h"

#include <stdexcept>

#include <QDateTime>
#include <QRegularExpression>
#include <QString>
#include <QVersionNumber>

#include "core/http_client.h"
#include "utils/config_manager.h"

namespace voxlark {

namespace {

std::shared_ptr<spdlog::logger> log() { return get_logger(APP_LOGGER_NAME); }

double wall_clock_seconds() { return static_cast<double>(QDateTime::currentMSecsSinceEpoch()) / 1000.0; }

// The anchored pattern comes first because QVersionNumber::fromString stops at a suffix and would
// read "3.0-beta" as 3.0. Here "3.0.10" gives the segments 3, 0, 10, while "v3.0", "3.0-beta" and
// an empty text give nullopt.
std::optional<QVersionNumber> parse_version(const std::string& text) {
  static const QRegularExpression plain(QStringLiteral("^\\d+(\\.\\d+)*$"));
  const QString s = QString::fromStdString(text);
  if (!plain.match(s).hasMatch()) return std::nullopt;
  const QVersionNumber v = QVersionNumber::fromString(s);
  if (v.isNull()) return std::nullopt;
  return v;
}

// A failure of the response itself (bad status, unreadable body): the network error line.
struct NetworkError : std::runtime_error {
  using std::runtime_error::runtime_error;
};
// A body or version text that cannot be read.
struct ParseError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

}  // namespace

std::optional<int> compare_versions(const std::string& a, const std::string& b) {
  const auto va = parse_version(a);
  const auto vb = parse_version(b);
  if (!va || !vb) return std::nullopt;
  // Segments are compared as numbers from the left, and a longer version ranks above its own
  // prefix: "3.0.0" counts as newer than "3.0".
  return QVersionNumber::compare(*va, *vb);
}

bool should_check_for_updates(const ConfigManager& config, std::optional<double> now) {
  const double last = config.get(settings::update::last_check);
  const double current = now.value_or(wall_clock_seconds());
  // With a last check at 1000, a clock of 87400 gives 86400 and the check is due; a clock of 44200
  // gives 43200, which is logged as 12.0 hours to go.
  const double elapsed = current - last;
  // A last check "in the future" means the clock was changed: check rather than wait for it.
  if (elapsed >= CHECK_INTERVAL || elapsed < 0) return true;
  const double hours_until_next = (CHECK_INTERVAL - elapsed) / 3600.0;
  log()->debug("Skipping update check (next check in {:.1f} hours)", hours_until_next);
  return false;
}

// A failed store is logged and dropped, so it cannot disturb the caller; the old time stays the
// basis for the next decision.
void update_last_check_time(ConfigManager& config, std::optional<double> now) {
  try {
    config.set(settings::update::last_check, now.value_or(wall_clock_seconds()), true);
  } catch (const std::exception& e) {
    log()->debug("Could not store the update check time: {}", e.what());
  }
}

std::optional<Json> check_for_updates(const std::string& current_version, const std::string& url,
                                      HttpClient* client) {
  try {
    HttpClient own;
    HttpClient& http = client ? *client : own;
    const HttpResponse response = http.get(url, {}, TIMEOUT);
    if (response.error_kind == HttpErrorKind::Timeout) {
      log()->debug("Version check timed out");
      return std::nullopt;
    }
    if (!response.ok()) throw NetworkError(response.error);
    // Other statuses go on to the JSON parser, so an answer with an empty body ends as a parse
    // error.
    if (response.status >= 400 && response.status <= 599) {
      throw NetworkError("HTTP error " + std::to_string(response.status) + " for " + url);
    }

    Json info;
    try {
      info = parse_json(response.body);
    } catch (const std::exception& e) {
      throw ParseError(e.what());
    }
    if (!info.is_object()) throw std::runtime_error("update information is not a JSON object");

    // A document without "version" counts as 0.0.0, which is not newer than a release such as
    // 3.0.9 and so offers no update.
    std::string server_version = "0.0.0";
    if (auto it = info.find("version"); it != info.end()) {
      if (!it->is_string()) throw ParseError("\"version\" is not a text");
      server_version = it->get<std::string>();
    }
    const auto order = compare_versions(server_version, current_version);
    if (!order) throw ParseError("invalid version text '" + server_version + "'");
    if (*order > 0) {
      log()->info("Update available: {} -> {}", current_version, server_version);
      return info;
    }
    log()->debug("No update available (current: {}, server: {})", current_version, server_version);
    // The two specific handlers must stay ahead of the general one: both types derive from
    // std::runtime_error and would otherwise be caught there.
    return std::nullopt;
  } catch (const NetworkError& e) {
    log()->debug("Version check network error: {}", e.what());
  } catch (const ParseError& e) {
    log()->debug("Version check JSON parse error: {}", e.what());
  } catch (const std::exception& e) {
    log()->debug("Version check failed: {}", e.what());
  }
  return std::nullopt;
}

}  // namespace voxlark
