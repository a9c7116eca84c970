// Autostart on Linux: an XDG autostart entry, $XDG_CONFIG_HOME/autostart/voxlark.desktop
// (~/.config when the variable is unset), which desktop sessions run at login.
#include "platform/autostart.h"

#include <system_error>

#include <QByteArray>
#include <QSaveFile>
#include <QString>

#include "platform/paths.h"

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

}  // namespace

fs::path autostart_location() { return default_app_data_base() / "autostart" / "voxlark.desktop"; }

void enable_autostart(const fs::path& executable) {
  if (executable.empty()) throw AutostartError("the program's path is unknown");
  const fs::path entry = autostart_location();
  const std::string content =
      "[Desktop Entry]\n"
      "Type=Application\n"
      "Name=Voxlark\n"
      "Comment=Dictation from a global hotkey\n"
      "Exec=" + exec_quoted(executable.string()) + "\n"
      "Terminal=false\n"
      "X-GNOME-Autostart-enabled=true\n";
  std::error_code ec;
  fs::create_directories(entry.parent_path(), ec);
  if (ec) throw AutostartError("cannot create " + entry.parent_path().string() + ": " + ec.message());
  // Written beside the target and renamed over it, so a session never reads half an entry.
  QSaveFile file(QString::fromStdString(entry.string()));
  if (!file.open(QIODevice::WriteOnly)) {
    throw AutostartError("cannot write " + entry.string() + ": " + file.errorString().toStdString());
  }
  file.write(QByteArray::fromStdString(content));
  if (!file.commit()) throw AutostartError("cannot write " + entry.string() + ": " + file.errorString().toStdString());
}

bool disable_autostart() {
  const fs::path entry = autostart_location();
  std::error_code ec;
  bool removed = fs::remove(entry, ec);
  if (ec) throw AutostartError("cannot remove " + entry.string() + ": " + ec.message());
  return removed;
}

}  // namespace voxlark::platform
