// Linux launch: plain fork/exec through QProcess; the engine's own shared libraries are put
// first on the library path.
#include <QProcessEnvironment>

#include "platform/child_process_detail.h"

namespace voxlark::platform {

OsFamily os_family() { return OsFamily::Linux; }

namespace detail {

std::unique_ptr<LaunchResources> prepare_launch(QProcess& process, const ChildProcessRequest& request) {
  process.setProgram(QString::fromStdString(request.program.string()));
  QStringList args;
  for (const auto& a : request.arguments) args << QString::fromUtf8(a.data(), static_cast<qsizetype>(a.size()));
  process.setArguments(args);
  if (!request.library_dirs.empty()) {
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    QStringList dirs;
    for (const auto& d : request.library_dirs) dirs << QString::fromStdString(d.string());
    const QString old = env.value("LD_LIBRARY_PATH");
    if (!old.isEmpty()) dirs << old;
    env.insert("LD_LIBRARY_PATH", dirs.join(':'));
    process.setProcessEnvironment(env);
  }
  return nullptr;
}

}  // namespace detail
}  // namespace voxlark::platform
