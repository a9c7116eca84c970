// The clipboard on Windows, through Qt. The clipboard is flushed after every write, so it
// holds the data itself and the waits of a paste sequence can be plain sleeps; there is no
// fetch to wait for.
#include "platform/text_clipboard.h"

#include <thread>

#include <QClipboard>
#include <QCoreApplication>
#include <QGuiApplication>
#include <QMimeData>

#include <ole2.h>
#include <windows.h>

namespace voxlark::platform {
namespace {

// Qt names native clipboard formats this way; these two keep a text out of clipboard
// monitors and out of the Windows clipboard history.
constexpr const char* EXCLUDE_FROM_MONITORS =
    "application/x-qt-windows-mime;value=\"ExcludeClipboardContentFromMonitorProcessing\"";
constexpr const char* CAN_INCLUDE_IN_HISTORY = "application/x-qt-windows-mime;value=\"CanIncludeInClipboardHistory\"";

class QtWin32Clipboard final : public TextClipboard {
 public:
  std::optional<std::string> text() override {
    const QMimeData* data = clipboard()->mimeData(QClipboard::Clipboard);
    if (!data || !data->hasText()) return std::nullopt;
    return data->text().toStdString();
  }

  void set_text(const std::string& utf8, bool transient) override {
    auto* data = new QMimeData;
    data->setText(QString::fromStdString(utf8));
    if (transient) {
      const DWORD zero = 0;
      data->setData(QString::fromLatin1(EXCLUDE_FROM_MONITORS), QByteArray(4, '\0'));
      data->setData(QString::fromLatin1(CAN_INCLUDE_IN_HISTORY),
                    QByteArray(reinterpret_cast<const char*>(&zero), sizeof(zero)));
    }
    clipboard()->setMimeData(data, QClipboard::Clipboard);
    // WORKAROUND: Qt renders the data on request from this (blocked) thread; flushing hands
    // the rendered data to the system clipboard so the sleeping GUI thread serves nothing.
    if (FAILED(OleFlushClipboard())) throw ClipboardError("the clipboard did not take the text");
  }

  void wait(std::chrono::milliseconds duration) override { std::this_thread::sleep_for(duration); }

  void watch_fetch() override {}

  bool wait_for_fetch(std::chrono::milliseconds) override { return true; }

 private:
  static QClipboard* clipboard() {
    if (!qobject_cast<QGuiApplication*>(QCoreApplication::instance())) {
      throw ClipboardError("no GUI application to reach the clipboard");
    }
    QClipboard* cb = QGuiApplication::clipboard();
    if (!cb) throw ClipboardError("no clipboard available");
    return cb;
  }
};

}  // namespace

std::unique_ptr<TextClipboard> create_text_clipboard() { return std::make_unique<QtWin32Clipboard>(); }

}  // namespace voxlark::platform
