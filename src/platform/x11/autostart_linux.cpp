// Autostart on Linux: an XDG autostart entry, $XDG_CONFIG_HOME/autostart/<app id>.desktop
// (~/.config when the variable is unset), which desktop sessions run at login. It carries the
// application id and icon of the installed desktop entry.
#include "platform/autostart.h"

#include <system_error>

#include <QByteArray>
#include <QFile>
#include <QSaveFile>
#include <QString>

#include "build_settings.h"
#include "base/paths.h"

namespace voxlark::platform {
namespace fs = std::filesystem;
namespace {

// Quotes a path for the Exec key: inside double quotes ", `, $ and \ take a backslash, a
// literal % is written %%, and the value as a whole escapes each backslash once more.
std::string exec_quoted(const std::string& path) {
  std::string quoted = "\"";
  for (char c : path) {
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) {
      throw AutostartError("the program path contains a control character");
    }
    switch (c) {
      case '"':
      case '`':
      case '$':
        quoted += '\\';
        quoted += c;
        break;
      case '\\':
        quoted += "\\\\\\\\";
        break;
      case '%':
        quoted += "%%";
        break;
      default:
        quoted += c;
    }
  }
  quoted += '"';
  return quoted;
}

// Earlier builds wrote "voxlark.desktop"; it goes whenever the entry is written or removed,
// so that Voxlark never starts twice. A file of that name that is not ours stays. True when
// one was removed.
bool remove_legacy_entry() {
  const fs::path legacy = default_app_data_base() / "autostart" / "voxlark.desktop";
  if (legacy == autostart_location()) return false;
  QFile file(QString::fromStdString(legacy.string()));
  if (!file.open(QIODevice::ReadOnly)) return false;
  const QByteArray content = file.read(4096);
  file.close();
  return content.startsWith("[Desktop Entry]\nType=Application\nName=Voxlark\n") && file.remove();
}

}  // namespace

fs::path autostart_location() {
  return default_app_data_base() / "autostart" / (std::string(build::APP_ID) + ".desktop");
}

void enable_autostart(const fs::path& executable) {
  if (executable.empty()) throw AutostartError("the program's path is unknown");
  const fs::path entry = autostart_location();
  const std::string content =
      "[Desktop Entry]\n"
      "Type=Application\n"
      "Name=Voxlark\n"
      "Comment=Dictation from a global hotkey\n"
      "Icon=" +
      std::string(build::APP_ID) +
      "\n"
      "Exec=" +
      exec_quoted(executable.string()) +
      "\n"
      "Terminal=false\n"
      "X-GNOME-Autostart-enabled=true\n";
  std::error_code ec;
  fs::create_directories(entry.parent_path(), ec);
  if (ec) throw AutostartError("cannot create " + entry.parent_path().string() + ": " + ec.message());
  // Written beside the target and renamed over it, so a session never reads half an entry.
  QSaveFile file(QString::fromStdString(entry.string()));
  // Unbuffered, so that a full disk shows at write() rather than as an empty file committed.
  if (!file.open(QIODevice::WriteOnly | QIODevice::Unbuffered) ||
      file.write(content.data(), static_cast<qint64>(content.size())) != static_cast<qint64>(content.size())) {
    throw AutostartError("cannot write " + entry.string() + ": " + file.errorString().toStdString());
  }
  if (!file.commit()) throw AutostartError("cannot write " + entry.string() + ": " + file.errorString().toStdString());
  remove_legacy_entry();
}

bool disable_autostart() {
  const fs::path entry = autostart_location();
  std::error_code ec;
  bool removed = fs::remove(entry, ec);
  if (ec) throw AutostartError("cannot remove " + entry.string() + ": " + ec.message());
  const bool removed_legacy = remove_legacy_entry();
  return removed || removed_legacy;
}

}  // namespace voxlark::platform

namespace voxlark::platform {

// Linux desktops call it starting at login.
const char* autostart_label_key() { return "settings.start_at_login"; }

}  // namespace voxlark::platform
