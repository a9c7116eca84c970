#include "platform/child_process.h"

#include <algorithm>
#include <exception>

#include "platform/child_process_detail.h"

namespace voxlark::platform {

bool all_ascii(const std::vector<std::string>& arguments) {
  for (const auto& a : arguments) {
    for (unsigned char c : a) {
      if (c >= 0x80) return false;
    }
  }
  return true;
}

std::string argument_file_text(const std::vector<std::string>& arguments) {
  std::string text;
  for (const auto& a : arguments) {
    std::string line = a;
    for (char& c : line) {
      if (c == '\n' || c == '\r') c = ' ';
    }
    text += line;
    text += '\n';
  }
  return text;
}

ChildProcessResult run_child_process(const ChildProcessRequest& request) {
  ChildProcessResult result;
  try {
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
    const auto limit_ms = static_cast<int>(std::max<long long>(1, request.timeout.count()));
    if (!process.waitForFinished(limit_ms)) {
      if (process.state() != QProcess::NotRunning) {
        result.timed_out = true;
        process.kill();
        process.waitForFinished(-1);
      } else {
        result.error = process.errorString().toStdString();
      }
    }
    result.standard_output = process.readAllStandardOutput().toStdString();
    result.standard_error = process.readAllStandardError().toStdString();
    if (!result.timed_out) {
      result.crashed = process.exitStatus() == QProcess::CrashExit;
      result.exit_code = process.exitCode();
    }
  } catch (const std::exception& e) {
    result.error = e.what();
  }
  return result;
}

}  // namespace voxlark::platform
