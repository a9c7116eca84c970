// Voxlark's entry point: the tray application, `--version` and `transcribe`.
#include <cstdio>
#include <cstring>
#include <exception>
#include <filesystem>
#include <memory>
#include <string>
#include <system_error>
#include <vector>

#include <QCoreApplication>
#include <QIcon>

#include "core/offline_whisper.h"
#include "guarded_application.h"
#include "startup_download.h"
#include "transcribe_command.h"
#include "ui/common/qt_translation.h"
#include "ui/setup_wizard/setup_wizard.h"
#include "utils/config_manager.h"
#include "utils/helpers.h"
#include "utils/i18n.h"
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
  // Qt's own texts (the buttons of message boxes, for one) follow the interface language:
  // the wizard's system language first, then ui.language, and every later change of it.
  set_language_listener([](const std::string& language) { ui::install_qt_translation(language); });
  QCoreApplication::setApplicationName(QString::fromUtf8(APP_NAME));
  QCoreApplication::setApplicationVersion(QString::fromUtf8(APP_VERSION));
  const auto icon = get_resource_path("src/ui/icons/app.ico");
  if (std::filesystem::exists(icon, ec)) QApplication::setWindowIcon(QIcon(QString::fromStdString(path_to_utf8(icon))));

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
    return app.exec();
  } catch (const FatalStartupError&) {
    return 1;
  }
}

}  // namespace

int main(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--version") == 0) {
      std::puts("Voxlark 3.0.0");
      return 0;
    }
  }
  if (argc >= 2 && std::strcmp(argv[1], "transcribe") == 0) {
    // No display and no single-instance lock: this runs beside the tray application.
    QCoreApplication app(argc, argv);
    return voxlark::run_transcribe_command(std::vector<std::string>(argv + 2, argv + argc));
  }
  return run_tray_application(argc, argv);
}
