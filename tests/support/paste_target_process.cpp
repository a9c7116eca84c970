#include "support/paste_target_process.h"

#include <QByteArray>
#include <QObject>

#include "support/test_paths.h"

namespace voxlark::test {

namespace {

// Runs xdotool with `args` to its end (at most 10 s); its standard output, and in `ok`
// whether it succeeded.
QByteArray xdotool(const QStringList& args, bool* ok = nullptr) {
  QProcess p;
  p.start(QStringLiteral("xdotool"), args);
  if (!p.waitForFinished(10000)) {
    p.kill();
    p.waitForFinished(5000);
    if (ok) *ok = false;
    return {};
  }
  if (ok) *ok = p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
  return p.readAllStandardOutput();
}

}  // namespace

bool focus_window_of(qint64 pid) {
  bool any = false;
  for (const QByteArray& id : xdotool({"search", "--onlyvisible", "--pid", QString::number(pid)}).split('\n')) {
    if (id.trimmed().isEmpty()) continue;
    any = true;
    // The window manager activates the window; without one, the X focus is set directly.
    bool activated = false;
    xdotool({"windowactivate", QString::fromLatin1(id.trimmed())}, &activated);
    if (!activated) xdotool({"windowfocus", QString::fromLatin1(id.trimmed())});
  }
  return any;
}

PasteTargetProcess::PasteTargetProcess(const QStringList& args) {
  proc_.setProgram(QString::fromStdString((test_bin_dir() / "paste_target").string()));
  proc_.setArguments(args);
  proc_.setProcessChannelMode(QProcess::ForwardedErrorChannel);
  QObject::connect(&proc_, &QProcess::readyReadStandardOutput, [this] {
    while (proc_.canReadLine()) {
      QByteArray line = proc_.readLine().trimmed();
      if (line == "READY") ready_ = true;
      if (line.startsWith("TEXT")) text_ = QByteArray::fromBase64(line.mid(5)).toStdString();
    }
  });
  proc_.start();
}

PasteTargetProcess::~PasteTargetProcess() {
  proc_.kill();
  proc_.waitForFinished(20000);  // only to end a hung test
}

}  // namespace voxlark::test
