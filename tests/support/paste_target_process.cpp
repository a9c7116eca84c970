#include "support/paste_target_process.h"

#include <QByteArray>
#include <QObject>

#include "support/test_paths.h"

namespace voxlark::test {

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
