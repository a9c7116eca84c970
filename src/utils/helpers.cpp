/*
 * Sets up logging, finds the program's folders, and reads and writes whole files and JSON text.
 * Loggers made by get_logger share one dist sink, so an output attached later by setup_logging or
 * add_log_sink also serves loggers that already exist. Paths cross into strings through
 * path_to_utf8 and utf8_to_path, which keep them UTF-8 in messages and Qt calls. The file and JSON
 * helpers report failure by throwing std::runtime_error, while preserve_corrupt_file returns
 * nullopt.
 */
#include "utils/helpers.h"

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <sstream>

#include <QByteArray>
#include <QDateTime>
#include <QSaveFile>
#include <QString>

#include <spdlog/pattern_formatter.h>
#include <spdlog/sinks/basic_file_sink.h>
#include <spdlog/sinks/dist_sink.h>
#include <spdlog/sinks/stdout_sinks.h>

#include "platform/paths.h"

namespace voxlark {
namespace fs = std::filesystem;

namespace {

// "%(levelname)s": the upper-case level names of the record format.
class LevelNameFlag : public spdlog::custom_flag_formatter {
 public:
  void format(const spdlog::details::log_msg& msg, const std::tm&, spdlog::memory_buf_t& dest) override {
    std::string_view name;
    switch (msg.level) {
      case spdlog::level::trace:
      case spdlog::level::debug: name = "DEBUG"; break;
      case spdlog::level::info: name = "INFO"; break;
      case spdlog::level::warn: name = "WARNING"; break;
      case spdlog::level::err: name = "ERROR"; break;
      case spdlog::level::critical: name = "CRITICAL"; break;
      default: name = "NOTSET"; break;
    }
    dest.append(name.data(), name.data() + name.size());
  }
  // Each sink gets its own formatter, and copying a pattern formatter clones its custom flags too.
  std::unique_ptr<custom_flag_formatter> clone() const override { return std::make_unique<LevelNameFlag>(); }
};

std::unique_ptr<spdlog::formatter> make_formatter() {
  auto f = std::make_unique<spdlog::pattern_formatter>();
  // The flag must be registered before set_pattern, which compiles the pattern and resolves "%*"
  // at that moment. A record then reads like "2024-05-01 09:30:00,042 - name - WARNING - text".
  f->add_flag<LevelNameFlag>('*');
  f->set_pattern("%Y-%m-%d %H:%M:%S,%e - %n - %* - %v");
  return f;
}

struct LogState {
  std::mutex mutex;
  std::shared_ptr<spdlog::sinks::dist_sink_mt> outputs = std::make_shared<spdlog::sinks::dist_sink_mt>();
  bool configured = false;
};

LogState& log_state() {
  static LogState state;
  return state;
}

}  // namespace

// Returns the registered logger of that name or makes one. The lock spans lookup and registration,
// because registering the same name twice throws in spdlog.
std::shared_ptr<spdlog::logger> get_logger(const std::string& name) {
  auto& st = log_state();
  std::lock_guard lock(st.mutex);
  if (auto existing = spdlog::get(name)) return existing;
  auto logger = std::make_shared<spdlog::logger>(name, st.outputs);
  logger->set_formatter(make_formatter());
  logger->set_level(spdlog::level::info);
  logger->flush_on(spdlog::level::info);
  spdlog::register_logger(logger);
  return logger;
}

void add_log_sink(std::shared_ptr<spdlog::sinks::sink> sink) {
  // The dist sink does not pass its formatter to a sink added later, so the format is set here
  // first.
  sink->set_formatter(make_formatter());
  log_state().outputs->add_sink(std::move(sink));
}

void remove_log_sink(const std::shared_ptr<spdlog::sinks::sink>& sink) { log_state().outputs->remove_sink(sink); }

// The first call attaches the outputs; later calls only change the level and ignore log_dir.
// get_logger locks the same non-recursive mutex, so it has to run before the lock is taken here.
std::shared_ptr<spdlog::logger> setup_logging(spdlog::level::level_enum level, std::optional<fs::path> log_dir) {
  auto logger = get_logger(APP_LOGGER_NAME);
  auto& st = log_state();
  {
    std::lock_guard lock(st.mutex);
    if (st.configured) {
      logger->set_level(level);
      return logger;
    }
    st.configured = true;
  }
  auto console = std::make_shared<spdlog::sinks::stderr_sink_mt>();
  console->set_formatter(make_formatter());
  st.outputs->add_sink(console);
  logger->set_level(level);

  fs::path log_file;
  try {
    fs::path dir = log_dir ? *log_dir : get_temp_folder();
    log_file = dir / LOG_FILE_NAME;
    auto file = std::make_shared<spdlog::sinks::basic_file_sink_mt>(path_to_utf8(log_file), false);
    file->set_formatter(make_formatter());
    // The console is attached before the file is tried, so a failure in this block can still be
    // reported on stderr, and logging goes on without the file.
    st.outputs->add_sink(file);
  } catch (const std::exception& e) {
    logger->warn("Could not create log file: {}", e.what());
    return logger;
  }
  logger->info("Logging initialized. Log file: {}", path_to_utf8(log_file));
  return logger;
}

std::string path_to_utf8(const fs::path& path) {
  auto u8 = path.u8string();
  return std::string(u8.begin(), u8.end());
}

fs::path utf8_to_path(std::string_view utf8) {
  return fs::path(std::u8string(utf8.begin(), utf8.end()));
}

// An APPDATA that is unset or empty falls back to the platform's base folder. The folder is only
// named here, not created.
fs::path get_data_folder() {
  const char* appdata = std::getenv("APPDATA");
  fs::path base = (appdata && *appdata) ? utf8_to_path(appdata) : platform::default_app_data_base();
  return base / "Voxlark";
}

fs::path get_temp_folder() { return platform::private_temp_folder(); }

fs::path get_resource_base() {
  fs::path exe = platform::executable_path();
  if (!exe.empty()) {
    // An executable at /opt/app/bin/voxlark gives /opt/app/share/voxlark; if that is no directory,
    // the current directory is used.
    fs::path installed = exe.parent_path().parent_path() / "share" / "voxlark";
    std::error_code ec;
    if (fs::is_directory(installed, ec)) return installed;
  }
  return fs::current_path();
}

// Pass a relative path only: joining an absolute one would discard the resource base.
fs::path get_resource_path(std::string_view relative_path) {
  return get_resource_base() / utf8_to_path(relative_path).make_preferred();
}

// QSaveFile writes to a temporary file and renames it over the target in commit(), so a failure
// before that leaves the old contents in place.
void write_file_atomic(const fs::path& path, std::string_view data) {
  QSaveFile file(QString::fromStdString(path_to_utf8(path)));
  if (!file.open(QIODevice::WriteOnly)) {
    throw std::runtime_error("cannot open " + path_to_utf8(path) + " for writing: " + file.errorString().toStdString());
  }
  const auto written = file.write(data.data(), static_cast<qint64>(data.size()));
  if (written != static_cast<qint64>(data.size())) {
    std::string reason = file.errorString().toStdString();
    file.cancelWriting();
    throw std::runtime_error("cannot write " + path_to_utf8(path) + ": " + reason);
  }
  if (!file.commit()) {
    throw std::runtime_error("cannot write " + path_to_utf8(path) + ": " + file.errorString().toStdString());
  }
}

// Binary mode keeps line ends as stored. An empty file gives an empty string, since the failed
// insertion marks only the string stream.
std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot open " + path_to_utf8(path) + " for reading");
  std::ostringstream ss;
  ss << in.rdbuf();
  if (in.bad()) throw std::runtime_error("cannot read " + path_to_utf8(path));
  return ss.str();
}

std::string dump_json(const Json& value) {
  // Two-space indent with non-ASCII text left as UTF-8; invalid UTF-8 becomes the replacement
  // character instead of making dump throw.
  return value.dump(2, ' ', false, nlohmann::json::error_handler_t::replace);
}

Json parse_json(std::string_view text) {
  try {
    return Json::parse(text.begin(), text.end());
  } catch (const nlohmann::json::exception& e) {
    // The JSON library's exceptions do not derive from std::runtime_error, so they are converted
    // for callers that catch that type.
    throw std::runtime_error(e.what());
  }
}

// Copies the file beside itself and leaves the original where it is. Returns the copy's path, or
// nullopt when there is nothing to copy or the copy fails.
std::optional<fs::path> preserve_corrupt_file(const fs::path& path) {
  std::error_code ec;
  if (!fs::exists(path, ec)) return std::nullopt;
  const std::string stamp = QDateTime::currentDateTime().toString("yyyyMMdd-HHmmss").toStdString();
  fs::path target = path;
  target += ".corrupt-" + stamp;
  // A second copy within the same second gets "-1", the next "-2", so earlier copies are kept.
  for (int n = 1; fs::exists(target, ec); ++n) {
    target = path;
    target += ".corrupt-" + stamp + "-" + std::to_string(n);
  }
  fs::copy_file(path, target, ec);
  if (ec) return std::nullopt;
  return target;
}

}  // namespace voxlark
