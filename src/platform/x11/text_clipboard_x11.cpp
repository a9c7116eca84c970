// The clipboard on X11, through Qt. This process owns the clipboard's content after a copy
// and hands it out itself whenever another program asks, from its event loop; so every wait
// here keeps that loop serving requests, and each request is seen (with the window that
// made it) by a native event filter before Qt answers it.
#include "platform/text_clipboard.h"

#include <cstdlib>
#include <cstring>

#include <QAbstractEventDispatcher>
#include <QAbstractNativeEventFilter>
#include <QClipboard>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QGuiApplication>
#include <QMimeData>
#include <QTimer>

#include "platform/x11/x11_focus.h"

namespace voxlark::platform {
namespace {

// Clipboard managers (KDE's Klipper, CopyQ 8 and later) leave out of their history any
// content that carries this entry.
constexpr const char* PASSWORD_MANAGER_HINT = "x-kde-passwordManagerHint";

QClipboard::Mode mode_of(Selection selection) {
  return selection == Selection::Primary ? QClipboard::Selection : QClipboard::Clipboard;
}

bool is_text_format(const QString& format) {
  return format.startsWith(QLatin1String("text/")) || format == QLatin1String("UTF8_STRING") ||
         format == QLatin1String("STRING") || format == QLatin1String("TEXT") ||
         format == QLatin1String("COMPOUND_TEXT");
}

// Sees every SelectionRequest addressed to this process and counts the reads of a watched
// selection's data by the watched client. Requests for the list of formats (TARGETS) or the
// ownership time do not read the text.
class SelectionRequestWatch final : public QAbstractNativeEventFilter {
 public:
  explicit SelectionRequestWatch(xcb_connection_t* conn) : conn_(conn) {
    targets_ = intern("TARGETS");
    timestamp_ = intern("TIMESTAMP");
    clipboard_ = intern("CLIPBOARD");
    hint_ = intern(PASSWORD_MANAGER_HINT);
  }

  void watch(Selection selection, std::uint32_t client_base) {
    selection_ = selection == Selection::Primary ? xcb_atom_t{XCB_ATOM_PRIMARY} : clipboard_;
    client_base_ = client_base;
    target_reads = 0;
    other_reads = 0;
    watching = true;
  }
  void stop() { watching = false; }

  bool nativeEventFilter(const QByteArray& type, void* message, qintptr*) override {
    if (!watching || type != "xcb_generic_event_t") return false;
    auto* event = static_cast<xcb_generic_event_t*>(message);
    if ((event->response_type & 0x7f) != XCB_SELECTION_REQUEST) return false;
    auto* request = reinterpret_cast<xcb_selection_request_event_t*>(event);
    if (request->selection != selection_) return false;
    if (request->target == targets_ || request->target == timestamp_ || request->target == hint_) return false;
    if (client_base_ != 0 && x11::resource_base(conn_, request->requestor) == client_base_) {
      ++target_reads;
    } else {
      ++other_reads;
    }
    return false;  // Qt answers the request as usual
  }

  bool watching = false;
  int target_reads = 0;
  int other_reads = 0;

 private:
  xcb_atom_t intern(const char* name) {
    xcb_intern_atom_reply_t* r = xcb_intern_atom_reply(
        conn_, xcb_intern_atom(conn_, 0, static_cast<uint16_t>(std::strlen(name)), name), nullptr);
    const xcb_atom_t a = r ? r->atom : xcb_atom_t{XCB_NONE};
    std::free(r);
    return a;
  }

  xcb_connection_t* conn_;
  xcb_atom_t targets_ = xcb_atom_t{XCB_NONE};
  xcb_atom_t timestamp_ = xcb_atom_t{XCB_NONE};
  xcb_atom_t clipboard_ = xcb_atom_t{XCB_NONE};
  xcb_atom_t hint_ = xcb_atom_t{XCB_NONE};
  xcb_atom_t selection_ = xcb_atom_t{XCB_NONE};
  std::uint32_t client_base_ = 0;
};

class QtX11Clipboard final : public TextClipboard {
 public:
  using TextClipboard::set_text;
  using TextClipboard::watch_fetch;

  ~QtX11Clipboard() override {
    if (watch_ && QAbstractEventDispatcher::instance()) {
      QAbstractEventDispatcher::instance()->removeNativeEventFilter(watch_.get());
    }
  }

  std::optional<std::string> text() override {
    const QMimeData* data = clipboard()->mimeData(QClipboard::Clipboard);
    if (!data || !data->hasText()) return std::nullopt;
    return data->text().toStdString();
  }

  ClipboardSnapshot snapshot(Selection selection, std::size_t limit) override {
    const QMimeData* data = clipboard()->mimeData(mode_of(selection));
    ClipboardSnapshot snap;
    if (!data) return snap;
    std::size_t total = 0;
    for (const QString& format : data->formats()) {
      // Qt's own image form is derived from the native image formats, which are kept.
      if (format == QLatin1String("application/x-qt-image") || format == QLatin1String(PASSWORD_MANAGER_HINT)) {
        continue;
      }
      const QByteArray bytes = data->data(format);
      total += static_cast<std::size_t>(bytes.size());
      snap.formats.emplace_back(format.toStdString(), bytes.toStdString());
    }
    if (total > limit) {
      snap.complete = false;
      std::erase_if(snap.formats, [](const auto& f) { return !is_text_format(QString::fromStdString(f.first)); });
    }
    return snap;
  }

  void restore(Selection selection, const ClipboardSnapshot& snap) override {
    QClipboard* cb = clipboard();
    if (snap.empty()) {
      // Nothing was there: give the selection up, so it is empty again.
      cb->clear(mode_of(selection));
      return;
    }
    const bool taken = claim(cb, mode_of(selection), [&] {
      auto* data = new QMimeData;
      for (const auto& [format, bytes] : snap.formats) {
        data->setData(QString::fromStdString(format), QByteArray::fromStdString(bytes));
      }
      return data;
    });
    if (!taken) throw ClipboardError("the clipboard did not take the content back");
  }

  void set_text(const std::string& utf8, bool transient, Selection selection) override {
    QClipboard* cb = clipboard();
    if (selection == Selection::Primary && !cb->supportsSelection()) {
      throw ClipboardError("this display has no primary selection");
    }
    const bool taken = claim(cb, mode_of(selection), [&] {
      auto* data = new QMimeData;
      data->setText(QString::fromStdString(utf8));
      if (transient) data->setData(QString::fromLatin1(PASSWORD_MANAGER_HINT), QByteArrayLiteral("secret"));
      return data;
    });
    if (!taken) throw ClipboardError("the clipboard did not take the text");
  }

  void wait(std::chrono::milliseconds duration) override {
    QEventLoop loop;
    QTimer::singleShot(duration, &loop, &QEventLoop::quit);
    loop.exec(QEventLoop::ExcludeUserInputEvents);
  }

  void watch_fetch(Selection selection) override {
    xcb_connection_t* conn = x11::qt_connection();
    if (!conn) throw ClipboardError("no X11 connection to watch the clipboard");
    if (!watch_) {
      watch_ = std::make_unique<SelectionRequestWatch>(conn);
      QAbstractEventDispatcher::instance()->installNativeEventFilter(watch_.get());
    }
    // No focused window (resource base 0): no read can count, the paste is not confirmed.
    watch_->watch(selection, x11::focused_client(conn).resource_base);
  }

  FetchResult wait_for_fetch(std::chrono::milliseconds timeout) override {
    if (!watch_ || !watch_->watching) return FetchResult::NotFetched;
    QElapsedTimer clock;
    clock.start();
    QEventLoop loop;
    QTimer poll;
    poll.setInterval(5);
    QObject::connect(&poll, &QTimer::timeout, &loop, [&] {
      if (watch_->target_reads > 0 || clock.elapsed() >= timeout.count()) loop.quit();
    });
    poll.start();
    if (watch_->target_reads == 0) loop.exec(QEventLoop::ExcludeUserInputEvents);
    const bool fetched = watch_->target_reads > 0;
    watch_->stop();
    return fetched ? FetchResult::Fetched : FetchResult::NotFetched;
  }

 private:
  // Makes `make_data()` the content of `mode` (the clipboard takes ownership of it); false when
  // the X server refused. Qt claims a selection with the time of the last X event this process
  // handled; when another program took the selection after that (with the current time, as
  // xclip does) and this process has not handled the notice of it yet (its event loop was
  // busy), the claim is refused. The pending events bring the newer time: handled, the claim
  // is made once more.
  template <typename MakeData>
  static bool claim(QClipboard* cb, QClipboard::Mode mode, MakeData make_data) {
    for (int attempt = 0; attempt < 2; ++attempt) {
      if (attempt > 0) QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
      QMimeData* data = make_data();
      cb->setMimeData(data, mode);
      if (cb->mimeData(mode) == data) return true;
    }
    return false;
  }

  static QClipboard* clipboard() {
    if (!qobject_cast<QGuiApplication*>(QCoreApplication::instance())) {
      throw ClipboardError("no GUI application to reach the clipboard");
    }
    QClipboard* cb = QGuiApplication::clipboard();
    if (!cb) throw ClipboardError("no clipboard available");
    return cb;
  }

  std::unique_ptr<SelectionRequestWatch> watch_;
};

}  // namespace

std::unique_ptr<TextClipboard> create_text_clipboard() { return std::make_unique<QtX11Clipboard>(); }

}  // namespace voxlark::platform
