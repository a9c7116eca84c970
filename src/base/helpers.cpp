#include "base/files.h"
#include "base/json.h"
#include "base/logging.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <mutex>

#include <QByteArray>
#include <QDateTime>
#include <QFile>
#include <QRandomGenerator>
#include <QSaveFile>
#include <QString>

#include <spdlog/pattern_formatter.h>
#include <spdlog/sinks/rotating_file_sink.h>
#include <spdlog/sinks/dist_sink.h>
#include <spdlog/sinks/stdout_sinks.h>

#include "base/paths.h"

#ifndef _WIN32
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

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
      case spdlog::level::debug:
        name = "DEBUG";
        break;
      case spdlog::level::info:
        name = "INFO";
        break;
      case spdlog::level::warn:
        name = "WARNING";
        break;
      case spdlog::level::err:
        name = "ERROR";
        break;
      case spdlog::level::critical:
        name = "CRITICAL";
        break;
      default:
        name = "NOTSET";
        break;
    }
    dest.append(name.data(), name.data() + name.size());
  }
  std::unique_ptr<custom_flag_formatter> clone() const override { return std::make_unique<LevelNameFlag>(); }
};

std::unique_ptr<spdlog::formatter> make_formatter() {
  auto f = std::make_unique<spdlog::pattern_formatter>();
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
  sink->set_formatter(make_formatter());
  log_state().outputs->add_sink(std::move(sink));
}

void remove_log_sink(const std::shared_ptr<spdlog::sinks::sink>& sink) { log_state().outputs->remove_sink(sink); }

std::shared_ptr<spdlog::sinks::sink> make_log_file_sink(const fs::path& path, std::size_t max_bytes,
                                                        std::size_t backups) {
  spdlog::file_event_handlers events;
#ifndef _WIN32
  // The log tells what the person did and when: owner only. A new file (the first one, or
  // the fresh one after each rotation) is created so; an existing one is closed down to it.
  events.before_open = [](const spdlog::filename_t& name) {
    const int fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    if (fd >= 0) ::close(fd);
  };
  events.after_open = [](const spdlog::filename_t&, std::FILE* file) {
    if (file) ::fchmod(::fileno(file), 0600);
  };
#endif
  return std::make_shared<spdlog::sinks::rotating_file_sink_mt>(path_to_utf8(path), max_bytes, backups, false,
                                                                events);
}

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
    auto file = make_log_file_sink(log_file);
    file->set_formatter(make_formatter());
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

fs::path utf8_to_path(std::string_view utf8) { return fs::path(std::u8string(utf8.begin(), utf8.end())); }

fs::path get_data_folder() {
  const char* appdata = std::getenv("APPDATA");
  fs::path base = (appdata && *appdata) ? utf8_to_path(appdata) : platform::default_app_data_base();
  return base / "Voxlark";
}

void create_private_folder(const fs::path& path, std::error_code& ec) {
  ec.clear();
  const bool existed = fs::is_directory(path, ec);
  ec.clear();
  if (!existed) {
    if (path.has_parent_path()) fs::create_directories(path.parent_path(), ec);
    if (ec) return;
    if (!fs::create_directory(path, ec) && ec) return;
  } else if (path.filename() != "Voxlark") {
    return;
  }
  std::error_code perm_ec;  // a folder we do not own cannot be tightened; it is still usable
  fs::permissions(path, fs::perms::owner_all, fs::perm_options::replace, perm_ec);
}

fs::path get_temp_folder() { return platform::private_temp_folder(); }

fs::path get_resource_base() {
  // Installed: <prefix>/bin/voxlark with <prefix>/share/voxlark, or (the Windows installer and
  // zip) voxlark.exe with share\voxlark beside it.
  fs::path exe = platform::executable_path();
  if (!exe.empty()) {
    for (const fs::path& base : {exe.parent_path().parent_path(), exe.parent_path()}) {
      fs::path installed = base / "share" / "voxlark";
      std::error_code ec;
      if (fs::is_directory(installed, ec)) return installed;
    }
  }
  return fs::current_path();
}

fs::path get_resource_path(std::string_view relative_path) {
  return get_resource_base() / utf8_to_path(relative_path).make_preferred();
}

namespace {

// Qt's file permissions for std::filesystem's.
QFileDevice::Permissions qt_permissions(fs::perms perms) {
  QFileDevice::Permissions out;
  const auto has = [&](fs::perms p) { return (perms & p) != fs::perms::none; };
  if (has(fs::perms::owner_read)) out |= QFileDevice::ReadOwner | QFileDevice::ReadUser;
  if (has(fs::perms::owner_write)) out |= QFileDevice::WriteOwner | QFileDevice::WriteUser;
  if (has(fs::perms::owner_exec)) out |= QFileDevice::ExeOwner | QFileDevice::ExeUser;
  if (has(fs::perms::group_read)) out |= QFileDevice::ReadGroup;
  if (has(fs::perms::group_write)) out |= QFileDevice::WriteGroup;
  if (has(fs::perms::group_exec)) out |= QFileDevice::ExeGroup;
  if (has(fs::perms::others_read)) out |= QFileDevice::ReadOther;
  if (has(fs::perms::others_write)) out |= QFileDevice::WriteOther;
  if (has(fs::perms::others_exec)) out |= QFileDevice::ExeOther;
  return out;
}

// The six letters QSaveFile puts after "<name>." in the name of its temporary copy (ASCII
// letters of both cases). A copy left by an interrupted write has them; a name with letters
// of one case only, or a capitalised word ("backup", "BACKUP", "Backup"), may be the
// person's own and is never taken for one.
bool is_write_copy_suffix(std::string_view suffix) {
  if (suffix.size() != 6) return false;
  bool upper = false;
  bool lower = false;
  for (char c : suffix) {
    if (c >= 'A' && c <= 'Z') {
      upper = true;
    } else if (c >= 'a' && c <= 'z') {
      lower = true;
    } else {
      return false;
    }
  }
  const bool capitalised = suffix[0] >= 'A' && suffix[0] <= 'Z' &&
                           std::all_of(suffix.begin() + 1, suffix.end(), [](char c) { return c >= 'a' && c <= 'z'; });
  return upper && lower && !capitalised;
}

// A name beside `path` that nothing has, of the form of QSaveFile's temporary copies (so a
// copy left by an interrupted write is cleaned like theirs).
fs::path unused_write_copy_name(const fs::path& path) {
  static constexpr char LETTERS[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ";
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::string suffix(6, 'a');
    for (char& c : suffix) c = LETTERS[QRandomGenerator::global()->bounded(52)];
    suffix[0] = LETTERS[QRandomGenerator::global()->bounded(26)];       // lower case
    suffix[1] = LETTERS[26 + QRandomGenerator::global()->bounded(26)];  // upper case
    fs::path candidate = path;
    candidate += "." + suffix;
    std::error_code ec;
    if (!fs::exists(fs::symlink_status(candidate, ec))) return candidate;
  }
  throw std::runtime_error("cannot find a free temporary name beside " + path_to_utf8(path));
}

}  // namespace

void write_file_atomic(const fs::path& path, std::string_view data, std::optional<fs::perms> perms) {
  write_file_atomic(path, std::vector<std::string_view>{data}, perms);
}

void write_file_atomic(const fs::path& path, const std::vector<std::string_view>& pieces,
                       std::optional<fs::perms> perms) {
  const std::string name = path_to_utf8(path);
  {
    // Never rename over (or, through a symbolic link, next to) a device, FIFO or folder.
    std::error_code ec;
    const auto st = fs::status(path, ec);
    if (!ec && fs::exists(st) && !fs::is_regular_file(st)) {
      throw std::runtime_error("cannot write " + name + ": it exists and is not a regular file");
    }
    // Never through a symbolic link either: QSaveFile would overwrite the link's target
    // (another of the person's files) and give it this file's permissions. The new file
    // is written beside the link and takes the link's place; the target stays as it was.
    if (fs::is_symlink(fs::symlink_status(path, ec))) {
      std::error_code link_ec;
      get_logger(APP_LOGGER_NAME)
          ->warn("{} is a symbolic link (to {}): it is replaced by a file of its own, its target is left as it was",
                 name, path_to_utf8(fs::read_symlink(path, link_ec)));
      const fs::path copy = unused_write_copy_name(path);
      write_file_atomic(copy, pieces, perms);
      fs::rename(copy, path, ec);
      if (ec) {
        std::error_code ignored;
        fs::remove(copy, ignored);
        throw std::runtime_error("cannot write " + name + " in place of its symbolic link: " + ec.message());
      }
      return;
    }
  }
  QSaveFile file(QString::fromStdString(name));
  // Unbuffered: a buffered QSaveFile can meet a full disk only at its final flush and still
  // commit, renaming an empty file over the old one. Written directly, every failure shows
  // at write().
  if (!file.open(QIODevice::WriteOnly | QIODevice::Unbuffered)) {
    throw std::runtime_error("cannot open " + name + " for writing: " + file.errorString().toStdString());
  }
  const auto fail = [&](const std::string& what) {
    std::string reason = file.errorString().toStdString();
    file.cancelWriting();
    throw std::runtime_error("cannot write " + name + ": " + what + (reason.empty() ? "" : " (" + reason + ")"));
  };
  if (perms && !file.setPermissions(qt_permissions(*perms))) fail("cannot set its permissions");
  std::size_t total = 0;
  for (const std::string_view piece : pieces) total += piece.size();
  std::size_t done = 0;
  for (const std::string_view piece : pieces) {
    std::size_t at = 0;
    while (at < piece.size()) {
      const auto n = file.write(piece.data() + at, static_cast<qint64>(piece.size() - at));
      if (n <= 0) fail("short write after " + std::to_string(done) + " of " + std::to_string(total) + " bytes");
      at += static_cast<std::size_t>(n);
      done += static_cast<std::size_t>(n);
    }
  }
  if (!file.flush()) fail("flush failed");
  // What the temporary file holds before it replaces the target.
  if (file.size() != static_cast<qint64>(total)) {
    fail("the written file holds " + std::to_string(file.size()) + " of " + std::to_string(total) + " bytes");
  }
  if (!file.commit()) {
    throw std::runtime_error("cannot write " + name + ": " + file.errorString().toStdString());
  }
}

std::string read_file(const fs::path& path, std::uintmax_t max_bytes) {
  const std::string name = path_to_utf8(path);
  std::error_code ec;
  // Only a regular file: a device (/dev/zero) never ends and a FIFO blocks the open.
  const auto st = fs::status(path, ec);
  if (ec) throw std::runtime_error("cannot open " + name + " for reading: " + ec.message());
  if (!fs::is_regular_file(st)) throw std::runtime_error("cannot read " + name + ": not a regular file");
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot open " + name + " for reading");
  const auto too_large = [&] {
    return std::runtime_error(name + " is too large (more than " + std::to_string(max_bytes) + " bytes)");
  };
  const auto size = fs::file_size(path, ec);
  if (!ec && size > max_bytes) throw too_large();
  std::string out;
  if (!ec) out.reserve(static_cast<std::size_t>(size));
  // Read in blocks with the cap checked as we go: the file may grow while it is read.
  char block[64 * 1024];
  while (in) {
    in.read(block, sizeof block);
    const auto got = static_cast<std::size_t>(in.gcount());
    if (got == 0) break;
    if (out.size() + got > max_bytes) throw too_large();
    out.append(block, got);
  }
  if (in.bad()) throw std::runtime_error("cannot read " + name);
  return out;
}

std::string dump_json(const Json& value) { return value.dump(2, ' ', false, nlohmann::json::error_handler_t::replace); }

bool has_content(const fs::path& path) {
  std::error_code ec;
  const auto size = fs::file_size(path, ec);
  return !ec && size > 0;
}

std::optional<fs::path> preserve_corrupt_file(const fs::path& path) {
  std::error_code ec;
  const bool link = fs::is_symlink(fs::symlink_status(path, ec));
  // An empty file (what an interrupted write of older versions could leave) holds nothing.
  if (!has_content(path)) return std::nullopt;
  const std::string stamp = QDateTime::currentDateTime().toString("yyyyMMdd-HHmmss").toStdString();
  fs::path target = path;
  target += ".corrupt-" + stamp;
  for (int n = 1; fs::exists(fs::symlink_status(target, ec)); ++n) {
    target = path;
    target += ".corrupt-" + stamp + "-" + std::to_string(n);
  }
  if (link) {
    // The link is what was there: it is kept as it is, and its target (which the save that
    // follows leaves alone) is neither read nor copied.
    fs::copy_symlink(path, target, ec);
    if (ec) return std::nullopt;
    return target;
  }
  // The copy is the person's settings: owner only from its creation, whatever the
  // original's permissions were.
  QFile source(QString::fromStdString(path_to_utf8(path)));
  QFile copy(QString::fromStdString(path_to_utf8(target)));
  if (!source.open(QIODevice::ReadOnly)) return std::nullopt;
  if (!copy.open(QIODevice::WriteOnly | QIODevice::NewOnly | QIODevice::Unbuffered,
                 qt_permissions(PRIVATE_FILE_PERMS))) {
    return std::nullopt;
  }
  bool ok = copy.setPermissions(qt_permissions(PRIVATE_FILE_PERMS));
  char block[64 * 1024];
  while (ok) {
    const qint64 got = source.read(block, sizeof block);
    if (got < 0) ok = false;
    if (got <= 0) break;
    if (copy.write(block, got) != got) ok = false;
  }
  copy.close();
  if (!ok || copy.error() != QFileDevice::NoError) {
    fs::remove(target, ec);
    return std::nullopt;
  }
  return target;
}

std::vector<fs::path> remove_stale_write_copies(const fs::path& path, std::chrono::seconds min_age) {
  std::vector<fs::path> removed;
  const std::string prefix = path_to_utf8(path.filename()) + ".";
  std::error_code ec;
  fs::directory_iterator it(path.parent_path(), ec);
  if (ec) return removed;
  const auto now = fs::file_time_type::clock::now();
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    const fs::path candidate = it->path();
    const std::string name = path_to_utf8(candidate.filename());
    if (name.size() != prefix.size() + 6 || name.compare(0, prefix.size(), prefix) != 0) continue;
    if (!is_write_copy_suffix(std::string_view(name).substr(prefix.size()))) continue;
    std::error_code item_ec;
    // Regular files only (a link is not followed), and only old ones: a younger copy may
    // belong to a save of another Voxlark process that is still running.
    if (!fs::is_regular_file(fs::symlink_status(candidate, item_ec))) continue;
    const auto written = fs::last_write_time(candidate, item_ec);
    if (item_ec || now - written < min_age) continue;
    if (fs::remove(candidate, item_ec)) removed.push_back(candidate);
  }
  return removed;
}

}  // namespace voxlark
