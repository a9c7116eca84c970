// Windows launch: no console window for the child, the engine's folder first on PATH, and an
// "@file" argument file when the command line holds non-ASCII text.
#include <windows.h>

#include <stdexcept>

#include <QDir>
#include <QProcessEnvironment>
#include <QTemporaryFile>

#include "platform/child_process_detail.h"

namespace voxlark::platform {

OsFamily os_family() { return OsFamily::Windows; }

namespace detail {
namespace {

struct ArgumentFile : LaunchResources {
  QTemporaryFile file{QDir::tempPath() + "/voxlark_args_XXXXXX.txt"};
};

// The 8.3 form of an existing path, which is ASCII when the volume keeps short names; the
// path unchanged when it has none.
std::wstring short_path(const std::wstring& path) {
  const DWORD needed = GetShortPathNameW(path.c_str(), nullptr, 0);
  if (needed == 0) return path;
  std::wstring out(needed, L'\0');
  const DWORD written = GetShortPathNameW(path.c_str(), out.data(), needed);
  if (written == 0 || written >= needed) return path;
  out.resize(written);
  return out;
}

QString short_path(const QString& path) {
  return QString::fromStdWString(short_path(QDir::toNativeSeparators(path).toStdWString()));
}

}  // namespace

std::unique_ptr<LaunchResources> prepare_launch(QProcess& process, const ChildProcessRequest& request) {
  process.setProgram(QString::fromStdWString(request.program.wstring()));
  // WORKAROUND: QProcess gives console programs a console window unless told otherwise.
  process.setCreateProcessArgumentsModifier(
      [](QProcess::CreateProcessArguments* args) { args->flags |= CREATE_NO_WINDOW; });
  if (!request.library_dirs.empty()) {
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    QStringList dirs;
    for (const auto& d : request.library_dirs) dirs << QString::fromStdWString(d.wstring());
    const QString old = env.value("PATH");
    if (!old.isEmpty()) dirs << old;
    env.insert("PATH", dirs.join(';'));
    process.setProcessEnvironment(env);
  }

  if (!request.allow_argument_file || all_ascii(request.arguments)) {
    QStringList args;
    for (const auto& a : request.arguments) args << QString::fromUtf8(a.data(), static_cast<qsizetype>(a.size()));
    process.setArguments(args);
    return nullptr;
  }

  // WORKAROUND: whisper-cli reads its command line in the ANSI code page, which garbles
  // Japanese text; an argument file is read as bytes, so UTF-8 arrives intact.
  std::vector<std::string> args = request.arguments;
  for (std::size_t index : request.path_arguments) {
    if (index >= args.size()) continue;
    const QString shortened = short_path(QString::fromUtf8(args[index].c_str()));
    args[index] = shortened.toUtf8().toStdString();
  }
  auto resources = std::make_unique<ArgumentFile>();
  if (!resources->file.open()) {
    throw std::runtime_error("cannot create an argument file: " + resources->file.errorString().toStdString());
  }
  const std::string text = argument_file_text(args);
  if (resources->file.write(text.data(), static_cast<qint64>(text.size())) != static_cast<qint64>(text.size()) ||
      !resources->file.flush()) {
    throw std::runtime_error("cannot write the argument file: " + resources->file.errorString().toStdString());
  }
  resources->file.close();
  process.setArguments({"@" + short_path(resources->file.fileName())});
  return resources;
}

}  // namespace detail
}  // namespace voxlark::platform
