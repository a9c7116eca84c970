#include "utils/system_integration.h"

#include <exception>

#include "platform/app_theme.h"
#include "platform/autostart.h"
#include "platform/paths.h"
#include "platform/single_instance.h"
#include "utils/helpers.h"

namespace voxlark {
namespace {

std::shared_ptr<spdlog::logger> logger() { return get_logger("system_integration"); }

}  // namespace

bool ensure_single_instance(const std::string& app_name) {
  try {
    return platform::claim_single_instance(app_name);
  } catch (const std::exception& e) {
    logger()->warn("Could not check for single instance: {}", e.what());
    return true;
  }
}

bool add_to_startup(bool enable) {
  try {
    if (enable) {
      const std::string exe_path = path_to_utf8(platform::executable_path());
      platform::enable_autostart(platform::executable_path());
      logger()->info("Added to startup: {}", exe_path);
    } else if (platform::disable_autostart()) {
      logger()->info("Removed from startup");
    }
    return true;
  } catch (const std::exception& e) {
    logger()->error("Error modifying startup: {}", e.what());
    return false;
  }
}

std::string get_system_theme() {
  try {
    return platform::read_app_theme();
  } catch (const std::exception&) {
    return "light";
  }
}

}  // namespace voxlark
