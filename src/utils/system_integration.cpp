/*
 * Wraps the platform layer's single-instance, autostart and theme calls so that their standard
 * exceptions become plain return values. add_to_startup first lets startup_program choose which
 * executable to register.
 */
#include "utils/system_integration.h"

#include <exception>
#include <filesystem>
#include <system_error>

#include <QStandardPaths>

#include "base/logging.h"
#include "platform/app_theme.h"
#include "platform/autostart.h"
#include "base/paths.h"
#include "platform/single_instance.h"

namespace voxlark {
namespace {

std::shared_ptr<spdlog::logger> logger() { return get_logger("system_integration"); }

namespace fs = std::filesystem;

// A program CMake built in place: its folder holds the build's cache.
bool in_build_folder(const fs::path& program) {
  std::error_code ec;
  // With the error code, a folder that can't be examined gives false instead of throwing, so the
  // program counts as outside a build folder.
  return fs::exists(program.parent_path() / "CMakeCache.txt", ec);
}

}  // namespace

fs::path startup_program(const fs::path& running, const fs::path& installed) {
  // An empty running path is returned unchanged, even when an installed program was found.
  if (running.empty() || !in_build_folder(running)) return running;
  if (!installed.empty() && !in_build_folder(installed)) return installed;
  return running;
}

bool ensure_single_instance(const std::string& app_name) {
  try {
    return platform::claim_single_instance(app_name);
  } catch (const std::exception& e) {
    logger()->warn("Could not check for single instance: {}", e.what());
    // A failed check must not keep the program from starting, so it counts as the only instance.
    return true;
  }
}

bool add_to_startup(bool enable) {
  try {
    if (enable) {
      // A copy found on the search path is the installed program.
      const fs::path installed = QStandardPaths::findExecutable(QStringLiteral("voxlark")).toStdU16String();
      // findExecutable gives an empty string when nothing is found, which startup_program takes as
      // no installed copy.
      const fs::path program = startup_program(platform::executable_path(), installed);
      platform::enable_autostart(program);
      logger()->info("Added to startup: {}", path_to_utf8(program));
    } else if (platform::disable_autostart()) {
      // Logged only when disable_autostart returns true; the result is success either way.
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
