// The clipboard on X11, through Qt. This process owns the clipboard's content after a copy
// and hands it out itself whenever another program asks, from its event loop; so every wait
// here keeps that loop serving requests, and a fetch by another program is observed.
#include "platform/text_clipboard.h"

#include <atomic>

#include <QClipboard>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QGuiApplication>
#include <QMimeData>
#include <QTimer>

namespace voxlark::platform {
namespace {

// Clipboard managers (KDE's Klipper, CopyQ) leave out of their history any content that
// carries this entry.
constexpr const char* PASSWORD_MANAGER_HINT = "x-kde-passwordManagerHint";

// Mime data that counts the requests another program makes for its text. Qt asks the
// owning mime data for the bytes of a format only when a client converts the selection.
class ObservedMimeData final : public QMimeData {
 public:
  explicit ObservedMimeData(std::shared_ptr<std::atomic<int>> fetches) : fetches_(std::move(fetches)) {}

 protected:
  QVariant retrieveData(const QString& mimetype, QMetaType preferred_type) const override {
    if (mimetype.startsWith(QLatin1String("text/"))) fetches_->fetch_add(1);
    return QMimeData::retrieveData(mimetype, preferred_type);
  }

 private:
  std::shared_ptr<std::atomic<int>> fetches_;
};

class QtX11Clipboard final : public TextClipboard {
 public:
  std::optional<std::string> text() override {
    QClipboard* cb = clipboard();
    const QMimeData* data = cb->mimeData(QClipboard::Clipboard);
    if (!data || !data->hasText()) return std::nullopt;
    return data->text().toStdString();
  }

  void set_text(const std::string& utf8, bool transient) override {
    QClipboard* cb = clipboard();
    fetches_ = std::make_shared<std::atomic<int>>(0);
    auto* data = new ObservedMimeData(fetches_);
    data->setText(QString::fromStdString(utf8));
    if (transient) data->setData(QString::fromLatin1(PASSWORD_MANAGER_HINT), QByteArrayLiteral("secret"));
    cb->setMimeData(data, QClipboard::Clipboard);  // the clipboard takes ownership
    if (cb->mimeData(QClipboard::Clipboard) != data) throw ClipboardError("the clipboard did not take the text");
  }

  void wait(std::chrono::milliseconds duration) override {
    QEventLoop loop;
    QTimer::singleShot(duration, &loop, &QEventLoop::quit);
    loop.exec(QEventLoop::ExcludeUserInputEvents);
  }

  void watch_fetch() override {
    if (fetches_) fetches_->store(0);
  }

  bool wait_for_fetch(std::chrono::milliseconds timeout) override {
    if (!fetches_) return false;
    QElapsedTimer clock;
    clock.start();
    QEventLoop loop;
    QTimer poll;
    poll.setInterval(5);
    QObject::connect(&poll, &QTimer::timeout, &loop, [&] {
      if (fetches_->load() > 0 || clock.elapsed() >= timeout.count()) loop.quit();
    });
    poll.start();
    if (fetches_->load() == 0) loop.exec(QEventLoop::ExcludeUserInputEvents);
    return fetches_->load() > 0;
  }

 private:
  static QClipboard* clipboard() {
    if (!qobject_cast<QGuiApplication*>(QCoreApplication::instance())) {
      throw ClipboardError("no GUI application to reach the clipboard");
    }
    QClipboard* cb = QGuiApplication::clipboard();
    if (!cb) throw ClipboardError("no clipboard available");
    return cb;
  }

  std::shared_ptr<std::atomic<int>> fetches_;
};

}  // namespace

std::unique_ptr<TextClipboard> create_text_clipboard() { return std::make_unique<QtX11Clipboard>(); }

}  // namespace voxlark::platform
