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
#include <QMessageBox>
#include <QTimer>

#include "base/json.h"
#include "base/logging.h"
#include "base/paths.h"
#include "build_settings.h"
#include "command_line.h"
#include "control_server.h"
#include "core/offline_whisper.h"
#include "guarded_application.h"
#include "platform/core_dumps.h"
#include "platform/process_start.h"
#include "startup_download.h"
#include "startup_notices.h"
#include "transcribe_command.h"
#include "ui/common/modal_prompts.h"
#include "ui/common/qt_translation.h"
#include "ui/overlay/notification.h"
#include "ui/setup_wizard/setup_wizard.h"
#include "utils/config_manager.h"
#include "utils/i18n.h"
#include "utils/providers.h"
#include "utils/system_integration.h"
#include "voxlark_app.h"

namespace {

using namespace voxlark;

// Creates the data folder; the reason when it cannot be made (empty on success).
std::string create_data_folder() {
  try {
    const std::filesystem::path folder = get_data_folder();
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);
    if (ec) return ec.message();
    if (!std::filesystem::is_directory(folder, ec)) return "it is not a folder";
    return {};
  } catch (const std::exception& e) {
    return e.what();
  }
}

// The critical box of a start that cannot go on.
void show_startup_error(const std::string& message) {
  QMessageBox box;
  box.setIcon(QMessageBox::Critical);
  box.setWindowTitle(QStringLiteral("Error"));
  box.setText(QStringLiteral("%1 Error").arg(QString::fromUtf8(APP_NAME)));
  box.setInformativeText(QString::fromStdString(message));
  box.exec();
}

// Before the controller is built: a first run or a configuration that cannot dictate yet
// opens the setup wizard (prefilled with what is stored unless nothing is). False when the
// person cancelled it. A provider whose key the credential store cannot give right now is
// set up: that start goes on after saying how to run without the store.
enum class Setup { Ready, Saved, Cancelled };
Setup complete_setup(const ConfigManager& config) {
  auto log = get_logger(APP_LOGGER_NAME);
  const bool first_run = config.is_first_run();
  if (!first_run && config.is_configured()) return Setup::Ready;
  if (!first_run && config.credential_store_unreachable()) {
    const std::string notice = credential_store_notice(config);
    log->error("{}", notice);
    ui::ModalPrompts::warning(nullptr, QString::fromUtf8(APP_NAME), QString::fromStdString(notice));
    return Setup::Ready;
  }
  const Json keys = config.get(settings::api::api_keys);
  const bool prefill = !first_run || (keys.is_object() && !keys.empty());
  if (first_run) {
    log->info("First run detected, showing setup wizard");
  } else {
    log->info("Configuration incomplete (no API key for {}), showing setup wizard",
              config.get(settings::api::provider));
  }
  if (!run_setup_wizard(nullptr, prefill)) {
    log->info("Setup wizard cancelled, exiting");
    return Setup::Cancelled;
  }
  return Setup::Saved;
}

// A second start is someone looking for Voxlark: a toast says where the running one is (in
// the interface's language) before this start ends.
void tell_already_running(int argc, char** argv) {
  GuardedApplication app(argc, argv);
  try {
    init_i18n(init_config()->get(settings::ui::language));
  } catch (const std::exception&) {
    init_i18n("en");  // the settings are the running program's business
  }
  constexpr int duration_ms = 3000;
  show_notification(t("notice.already_running"), QStringLiteral("info"), duration_ms);
  QTimer::singleShot(duration_ms + 200, &app, &QCoreApplication::quit);
  app.exec();
}

int run_tray_application(int argc, char** argv) {
  auto log = setup_logging();

  std::error_code ec;
  if (const std::string problem = create_data_folder(); !problem.empty()) {
    // Without its folder Voxlark can keep no settings: say so and end (never an abort).
    const std::string folder = path_to_utf8(get_data_folder());
    log->error("Could not create the data folder {}: {}", folder, problem);
    GuardedApplication app(argc, argv);
    show_startup_error("Voxlark cannot create its data folder\n" + folder + "\n\nReason: " + problem +
                       "\n\nMake sure this folder (or the folder named by APPDATA or XDG_CONFIG_HOME) can be "
                       "created and written to, then start Voxlark again.");
    return 1;
  }

  if (!ensure_single_instance(APP_NAME)) {
    std::puts("Another instance is already running");
    std::fflush(stdout);
    log->info("Another instance is already running; telling the person and exiting");
    tell_already_running(argc, argv);
    return 0;
  }

  GuardedApplication app(argc, argv);
  QApplication::setQuitOnLastWindowClosed(false);
  // Qt's own texts (the buttons of message boxes, for one) follow the interface language:
  // the wizard's system language first, then ui.language, and every later change of it.
  set_language_listener([](const std::string& language) { ui::install_qt_translation(language); });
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
    const Setup setup = complete_setup(*config);
    if (setup == Setup::Cancelled) return 0;
    // The wizard has written the settings: they are read again.
    if (setup == Setup::Saved) config = init_config();

    bool choose_provider = false;
    if (provider_uses_offline_engine(config->get(settings::api::provider))) {
      const std::string model = startup_offline_model_name();
      auto engine = get_offline_whisper(model);
      if (!engine->is_binary_downloaded() || !engine->is_model_downloaded()) {
        log->info("Offline mode: downloading whisper.cpp...");
        const StartupDownload download = download_whisper_at_startup(&app);
        choose_provider = download == StartupDownload::OtherProvider;
        if (download != StartupDownload::Ready) {
          // The box has said what to do; the tray lets the person pick another provider.
          log->error("Failed to download whisper.cpp");
          log->warn("Starting without the offline engine; dictation reports the missing engine until it is there");
        }
      }
    }

    AppOptions options;
    options.config = config;  // read once, not again by the controller
    VoxlarkApp controller(&app, options);
    const auto control = start_control_server(controller);
    // A signal handled while the start-up still ran (its boxes and toasts run events) has
    // cleaned up already; Qt's loop would not see that exit.
    if (controller.exit_requested()) return 0;
    // The person chose to pick another provider: Settings open as soon as the program runs.
    if (choose_provider) QTimer::singleShot(0, &controller, [&controller] { controller.show_settings(); });
    return app.exec();
  } catch (const std::exception& e) {
    log->error("Start-up failed: {}", e.what());
    show_startup_error(e.what());
    return 1;
  }
}

}  // namespace

int main(int argc, char** argv) {
  // First of all: a crash must not write the keys and recordings in memory to a core file.
  voxlark::platform::disable_core_dumps();
  // The arguments in UTF-8 (a file name to transcribe may be Japanese on Windows too).
  std::vector<std::string> args = voxlark::platform::utf8_arguments(argc, argv);
  std::vector<char*> utf8_argv;
  for (auto& a : args) utf8_argv.push_back(a.data());
  utf8_argv.push_back(nullptr);
  // A command prints to the console it was started from (the Windows program has none).
  if (argc > 1) voxlark::platform::attach_parent_console();
  if (auto code = voxlark::run_command_line(argc, utf8_argv.data())) return *code;
  return run_tray_application(argc, argv);
}
