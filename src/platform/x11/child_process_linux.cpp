// Linux launch: plain fork/exec through QProcess; the engine's own shared libraries are put
// first on the library path and only the variables the child may see are passed on.
#include <algorithm>
#include <exception>

#include <QElapsedTimer>
#include <QProcessEnvironment>

#include "platform/child_process_detail.h"

namespace voxlark::platform {

// Runs a child program to its end and returns its output, exit state or the reason it failed.
// run_child_process has prepare_launch fill in program, arguments and environment, starts the
// child, closes its input, then waits until it ends, the time limit passes or the abort flag is
// set. A child still running after that is killed, and whatever it printed is still collected.
// Exceptions derived from std::exception end up in the result's error text.
OsFamily os_family() { return OsFamily::Linux; }

namespace detail {

std::unique_ptr<LaunchResources> prepare_launch(QProcess& process, const ChildProcessRequest& request) {
  process.setProgram(QString::fromStdString(request.program.string()));
  QStringList args;
  for (const auto& a : request.arguments) args << QString::fromUtf8(a.data(), static_cast<qsizetype>(a.size()));
  process.setArguments(args);
  // With none of these set, QProcess keeps its default and the child inherits the whole
  // environment.
  if (!request.library_dirs.empty() || !request.removed_environment.empty() || request.essential_environment_only) {
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    for (const QString& name : env.keys()) {
      if (!child_gets_variable(request, name.toStdString(), OsFamily::Linux)) env.remove(name);
    }
    if (!request.library_dirs.empty()) {
      QStringList dirs;
      for (const auto& d : request.library_dirs) dirs << QString::fromStdString(d.string());
      // Read after the filter, so a value the child may not see is not added back. Directories /a
      // and /b with an old value of /c give /a:/b:/c; an empty old value is skipped, since the
      // loader takes an empty entry as the current directory.
      const QString old = env.value("LD_LIBRARY_PATH");
      if (!old.isEmpty()) dirs << old;
      env.insert("LD_LIBRARY_PATH", dirs.join(':'));
    }
    process.setProcessEnvironment(env);
  }
  return nullptr;
}

}  // namespace detail

ChildProcessResult run_child_process(const ChildProcessRequest& request) {
  ChildProcessResult result;
  try {
    if (request.abort && request.abort->load()) {
      result.aborted = true;
      result.error = "aborted";
      return result;
    }
    QProcess process;
    process.setProcessChannelMode(QProcess::SeparateChannels);
    process.setInputChannelMode(QProcess::ManagedInputChannel);
    auto resources = detail::prepare_launch(process, request);
    process.start(QIODevice::ReadWrite);
    if (!process.waitForStarted(-1)) {
      result.error = process.errorString().toStdString();
      return result;
    }
    result.started = true;
    process.closeWriteChannel();  // the child reads nothing from us
    // A zero or negative timeout becomes 1 ms.
    const auto limit_ms = std::max<long long>(1, request.timeout.count());
    // Waited for in short slices when it can be aborted, so an abort ends it at once.
    constexpr long long ABORT_POLL_MS = 50;
    QElapsedTimer clock;
    clock.start();
    bool finished = false;
    while (!finished) {
      const long long left = limit_ms - clock.elapsed();
      if (left <= 0) break;
      // With an abort flag and 120 ms left, the waits are at most 50, 50 and 20 ms.
      finished = process.waitForFinished(static_cast<int>(request.abort ? std::min(left, ABORT_POLL_MS) : left));
      if (!finished && process.state() == QProcess::NotRunning) break;
      if (!finished && request.abort && request.abort->load()) {
        result.aborted = true;
        break;
      }
    }
    if (!finished) {
      if (process.state() != QProcess::NotRunning) {
        // An abort is not also reported as a timeout.
        result.timed_out = !result.aborted;
        process.kill();
        process.waitForFinished(-1);
      } else {
        result.error = process.errorString().toStdString();
      }
    }
    result.standard_output = process.readAllStandardOutput().toStdString();
    result.standard_error = process.readAllStandardError().toStdString();
    // After a kill, the exit status would only reflect the kill, so it is not reported.
    if (!result.timed_out && !result.aborted) {
      result.crashed = process.exitStatus() == QProcess::CrashExit;
      result.exit_code = process.exitCode();
    }
  } catch (const std::exception& e) {
    result.error = e.what();
  }
  return result;
}

}  // namespace voxlark::platform
