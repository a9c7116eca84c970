// Voxlark's entry point: the tray application, or one of the commands of command_line.h.
#include <cstdio>
#include <exception>
#include <filesystem>
#include <memory>
#include <string>
#include <system_error>
#include <vector>

#include <QCoreApplication>
#include <QGuiApplication>
#include <QIcon>

#include "build_settings.h"
#include "command_line.h"
#include "control_server.h"
#include "core/offline_whisper.h"
#include "guarded_application.h"
#include "startup_download.h"
#include "transcribe_command.h"
#include "ui/setup_wizard/setup_wizard.h"
#include "utils/config_manager.h"
#include "utils/helpers.h"
#include "utils/system_integration.h"
#include "voxlark_app.h"

namespace {

using namespace voxlark;

int run_tray_application(int argc, char** argv) {
  auto log = setup_logging();

  std::error_code ec;
  std::filesystem::create_directories(get_data_folder(), ec);
  if (ec) log->warn("Could not create the data folder {}: {}", path_to_utf8(get_data_folder()), ec.message());

  if (!ensure_single_instance(APP_NAME)) {
    std::puts("Another instance is already running");
    std::fflush(stdout);
    return 0;
  }

  GuardedApplication app(argc, argv);
  QApplication::setQuitOnLastWindowClosed(false);
  QCoreApplication::setApplicationName(QString::fromUtf8(APP_NAME));
  QCoreApplication::setApplicationVersion(QString::fromUtf8(APP_VERSION));
  // The desktop entry's name, so that the desktop shows the entry's name and icon for our windows.
  QGuiApplication::setDesktopFileName(QString::fromUtf8(build::APP_ID));
  const auto icon = get_resource_path("src/ui/icons/app.ico");
  const QIcon fallback =
      std::filesystem::exists(icon, ec) ? QIcon(QString::fromStdString(path_to_utf8(icon))) : QIcon();
  QApplication::setWindowIcon(QIcon::fromTheme(QString::fromUtf8(build::APP_ID), fallback));

  try {
    auto config = init_config();
    if (config->is_first_run()) {
      log->info("First run detected, showing setup wizard");
      if (!run_setup_wizard()) {
        log->info("Setup wizard cancelled, exiting");
        return 0;
      }
    }
    config = init_config();

    if (config->get_string("api.provider", "") == "offline") {
      const std::string model = startup_offline_model_name();
      auto engine = get_offline_whisper(model);
      if (!engine->is_binary_downloaded() || !engine->is_model_downloaded()) {
        log->info("Offline mode: downloading whisper.cpp...");
        if (!_download_whisper_at_startup(&app)) {
          log->error("Failed to download whisper.cpp");
          return 1;
        }
      }
    }

    VoxlarkApp controller(&app);
    const auto control = start_control_server(controller);
    return app.exec();
  } catch (const FatalStartupError&) {
    return 1;
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (auto code = voxlark::run_command_line(argc, argv)) return *code;
  return run_tray_application(argc, argv);
}
