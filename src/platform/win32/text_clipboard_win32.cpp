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

void require_clipboard(Selection selection) {
  if (selection != Selection::Clipboard) throw ClipboardError("Windows has no primary selection");
}

class QtWin32Clipboard final : public TextClipboard {
 public:
  using TextClipboard::set_text;
  using TextClipboard::watch_fetch;

  std::optional<std::string> text() override {
    const QMimeData* data = clipboard()->mimeData(QClipboard::Clipboard);
    if (!data || !data->hasText()) return std::nullopt;
    return data->text().toStdString();
  }

  ClipboardSnapshot snapshot(Selection selection, std::size_t limit) override {
    require_clipboard(selection);
    ClipboardSnapshot snap;
    const QMimeData* data = clipboard()->mimeData(QClipboard::Clipboard);
    if (!data) return snap;
    std::size_t total = 0;
    for (const QString& format : data->formats()) {
      const QByteArray bytes = data->data(format);
      total += static_cast<std::size_t>(bytes.size());
      snap.formats.emplace_back(format.toStdString(), bytes.toStdString());
    }
    if (total > limit) {
      snap.complete = false;
      std::erase_if(snap.formats, [](const auto& f) { return f.first.rfind("text/", 0) != 0; });
    }
    return snap;
  }

  void restore(Selection selection, const ClipboardSnapshot& snap) override {
    require_clipboard(selection);
    if (snap.empty()) {
      clipboard()->clear(QClipboard::Clipboard);
      return;
    }
    auto* data = new QMimeData;
    for (const auto& [format, bytes] : snap.formats) {
      data->setData(QString::fromStdString(format), QByteArray::fromStdString(bytes));
    }
    clipboard()->setMimeData(data, QClipboard::Clipboard);
    if (FAILED(OleFlushClipboard())) throw ClipboardError("the clipboard did not take the content back");
  }

  void set_text(const std::string& utf8, bool transient, Selection selection) override {
    require_clipboard(selection);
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

  void watch_fetch(Selection selection) override { require_clipboard(selection); }

  // The flushed clipboard serves every reader without this process, so no read is seen.
  FetchResult wait_for_fetch(std::chrono::milliseconds) override { return FetchResult::Unobservable; }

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
