// The daily update check: asks Voxlark's update server for the newest version and tells the
// caller when it is newer than the running one. Every failure simply gives no update.
#pragma once

#include <optional>
#include <string>

#include "build_settings.h"
#include "base/json.h"

namespace voxlark {

class ConfigManager;
class HttpClient;

// The update-information document on the update server.
inline const std::string VERSION_URL = std::string(build::UPDATE_SERVER) + "/voxlark/version.json";
// Time limit of the request, in seconds.
inline constexpr double TIMEOUT = 5;
// Seconds between two checks (24 h).
inline constexpr double CHECK_INTERVAL = 86400;

// True when CHECK_INTERVAL has passed since `update.last_check`; `now` (seconds since the
// epoch) defaults to the wall clock.
bool should_check_for_updates(const ConfigManager& config, std::optional<double> now = std::nullopt);

// Stores the current time (or `now`) in `update.last_check` and saves the configuration.
void update_last_check_time(ConfigManager& config, std::optional<double> now = std::nullopt);

// The update document when the server offers a newer version than `current_version`,
// otherwise nothing. `url` and `client` exist for tests; the program uses the defaults.
std::optional<Json> check_for_updates(const std::string& current_version, const std::string& url = VERSION_URL,
                                      HttpClient* client = nullptr);

// Compares dotted version numbers numerically (3.0.10 > 3.0.9); nullopt when either text is
// not a plain dotted number. <0, 0, >0 like strcmp.
std::optional<int> compare_versions(const std::string& a, const std::string& b);

}  // namespace voxlark
