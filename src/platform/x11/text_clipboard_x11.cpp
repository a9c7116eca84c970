// The clipboard on X11, through Qt. This process owns the clipboard's content after a copy
// and hands it out itself whenever another program asks, from its event loop; so every wait
// here keeps that loop serving requests, and each request is seen (with the window that
// made it) by a native event filter before Qt answers it.
#include "platform/text_clipboard.h"

#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <vector>

#include <QAbstractEventDispatcher>
#include <QAbstractNativeEventFilter>
#include <QClipboard>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QGuiApplication>
#include <QMimeData>
#include <QTimer>

#include "base/logging.h"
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

// Sees every SelectionRequest addressed to this process. While a selection holds a transient
// text (a dictation that is there only to be pasted), it is handed only to the program that
// has the keyboard focus at the request. Every other requestor (a clipboard manager keeping a
// history) is kept waiting, and answered once the selection holds other content (the previous
// content put back, or the text left there as an ordinary copy) with what it holds then: a
// refusal would look like an empty clipboard, which some managers (diodon, xfce4-clipman)
// "repair" by taking the clipboard with their last entry in the middle of the paste. And while
// a paste is watched, the reads of the watched selection's data by the watched program are
// counted. Requests for the list of formats (TARGETS) or the ownership time do not read the
// text.
class SelectionRequestWatch final : public QAbstractNativeEventFilter {
 public:
  explicit SelectionRequestWatch(xcb_connection_t* conn) : conn_(conn) {
    targets_ = intern("TARGETS");
    timestamp_ = intern("TIMESTAMP");
    clipboard_ = intern("CLIPBOARD");
    hint_ = intern(PASSWORD_MANAGER_HINT);
  }

  void watch(Selection selection, const x11::FocusedClient& focused) {
    selection_ = atom_of(selection);
    window = focused.window;
    program = x11::program_of(conn_, focused.window);
    target_reads = 0;
    other_reads = 0;
    watching = true;
  }
  void stop() { watching = false; }

  // Whether a transient text in `selection` is served to the focused program only. When the
  // guard ends, the requests kept waiting go to Qt, which answers them with the content now.
  void guard(Selection selection, bool on) {
    const int index = selection == Selection::Primary ? 1 : 0;
    guarded_[index] = on;
    if (!on) replay(index);
  }

  bool nativeEventFilter(const QByteArray& type, void* message, qintptr*) override {
    if (type != "xcb_generic_event_t") return false;
    auto* event = static_cast<xcb_generic_event_t*>(message);
    if ((event->response_type & 0x7f) != XCB_SELECTION_REQUEST) return false;
    auto* request = reinterpret_cast<xcb_selection_request_event_t*>(event);
    const int index = request->selection == clipboard_ ? 0 : request->selection == XCB_ATOM_PRIMARY ? 1 : -1;
    if (index < 0 || request->target == timestamp_) return false;
    if (guarded_[index] && !from_focused_program(request->requestor)) {
      if (held_[index].size() >= HELD_LIMIT) {
        refuse(*request);
      } else {
        if (held_[index].empty()) {
          const auto log = get_logger("clipboard");
          log->info(
              "Another program asked for the text on the clipboard; it gets what the clipboard holds once "
              "the paste is over");
        }
        held_[index].push_back(*request);
      }
      ++held;
      return true;  // answered later (or refused): Qt does not see it now
    }
    if (!watching || request->selection != selection_) return false;
    if (request->target == targets_ || request->target == hint_) return false;
    if (x11::belongs_to(conn_, request->requestor, program)) {
      ++target_reads;
    } else {
      ++other_reads;
    }
    return false;  // Qt answers the request as usual
  }

  bool watching = false;
  xcb_window_t window = xcb_window_t{XCB_NONE};  // the focused client's window when the watch began
  x11::ProgramId program;                        // the program the watched reads must come from
  int target_reads = 0;
  int other_reads = 0;
  int held = 0;  // requests kept from a transient text

 private:
  xcb_atom_t atom_of(Selection selection) const {
    return selection == Selection::Primary ? xcb_atom_t{XCB_ATOM_PRIMARY} : clipboard_;
  }

  bool from_focused_program(xcb_window_t requestor) {
    const x11::FocusedClient focused = x11::focused_client(conn_);
    if (focused.window == xcb_window_t{XCB_NONE}) return false;
    // The program behind a window does not change: looked up once per focused window.
    if (focused.window != focused_window_) {
      focused_window_ = focused.window;
      focused_program_ = x11::program_of(conn_, focused.window);
    }
    return x11::belongs_to(conn_, requestor, focused_program_);
  }

  // Hands the requests kept waiting for `index` back to this process (an event sent to its own
  // window reaches this filter and then Qt again). Qt refuses a request older than its
  // ownership; these ask for the content at the time of the answer.
  void replay(int index) {
    for (xcb_selection_request_event_t request : held_[index]) {
      request.response_type = XCB_SELECTION_REQUEST;
      request.time = XCB_CURRENT_TIME;
      xcb_send_event(conn_, 0, request.owner, XCB_EVENT_MASK_NO_EVENT, reinterpret_cast<const char*>(&request));
    }
    if (!held_[index].empty()) xcb_flush(conn_);
    held_[index].clear();
  }

  // The answer of an owner that cannot give what was asked for: no property.
  void refuse(const xcb_selection_request_event_t& request) {
    xcb_selection_notify_event_t notify{};
    notify.response_type = XCB_SELECTION_NOTIFY;
    notify.time = request.time;
    notify.requestor = request.requestor;
    notify.selection = request.selection;
    notify.target = request.target;
    notify.property = xcb_atom_t{XCB_NONE};
    xcb_send_event(conn_, 0, request.requestor, XCB_EVENT_MASK_NO_EVENT, reinterpret_cast<const char*>(&notify));
    xcb_flush(conn_);
  }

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
  bool guarded_[2] = {false, false};
  // More requests than a few clipboard managers make are refused at once.
  static constexpr std::size_t HELD_LIMIT = 64;
  std::vector<xcb_selection_request_event_t> held_[2];
  xcb_window_t focused_window_ = xcb_window_t{XCB_NONE};
  x11::ProgramId focused_program_;
};

class QtX11Clipboard final : public TextClipboard {
 public:
  using TextClipboard::set_text;
  using TextClipboard::watch_fetch;

  ~QtX11Clipboard() override {
    late_.reset();
    if (watch_) {
      // Requests kept waiting get their answer from Qt, whatever the clipboard holds now.
      watch_->guard(Selection::Clipboard, false);
      watch_->guard(Selection::Primary, false);
    }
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
      if (watch_) watch_->guard(selection, false);
      owner_[index_of(selection)] = xcb_window_t{XCB_NONE};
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
    owned(selection, false);
  }

  void set_text(const std::string& utf8, bool transient, Selection selection) override {
    QClipboard* cb = clipboard();
    if (selection == Selection::Primary && !cb->supportsSelection()) {
      throw ClipboardError("this display has no primary selection");
    }
    // A transient text is guarded from its first moment on the clipboard: clipboard managers
    // ask for it as soon as they learn of the new owner.
    if (transient) ensure_watch();
    if (watch_) watch_->guard(selection, transient);
    const bool taken = claim(cb, mode_of(selection), [&] {
      auto* data = new QMimeData;
      data->setText(QString::fromStdString(utf8));
      if (transient) data->setData(QString::fromLatin1(PASSWORD_MANAGER_HINT), QByteArrayLiteral("secret"));
      return data;
    });
    if (!taken) throw ClipboardError("the clipboard did not take the text");
    owned(selection, transient);
  }

  void wait(std::chrono::milliseconds duration) override {
    QEventLoop loop;
    QTimer::singleShot(duration, &loop, &QEventLoop::quit);
    loop.exec(QEventLoop::ExcludeUserInputEvents);
  }

  void watch_fetch(Selection selection) override {
    xcb_connection_t* conn = x11::qt_connection();
    if (!conn) throw ClipboardError("no X11 connection to watch the clipboard");
    ensure_watch();
    late_.reset();
    watched_ = selection;
    // No focused window: no read can count, the paste is not confirmed.
    watch_->watch(selection, x11::focused_client(conn));
  }

  FetchResult wait_for_fetch(std::chrono::milliseconds timeout) override {
    if (!watch_ || !watch_->watching) return FetchResult::NotFetched;
    QElapsedTimer clock;
    clock.start();
    QEventLoop loop;
    QTimer poll;
    poll.setInterval(5);
    bool taken = false;
    QObject::connect(&poll, &QTimer::timeout, &loop, [&] {
      if (watch_->target_reads > 0 || clock.elapsed() >= timeout.count()) loop.quit();
      // Somebody else's content is what the focused program would read now.
      if (watch_->target_reads == 0 && !still_ours(watched_)) {
        taken = true;
        loop.quit();
      }
    });
    poll.start();
    if (watch_->target_reads == 0) loop.exec(QEventLoop::ExcludeUserInputEvents);
    if (watch_->target_reads > 0) {
      watch_->stop();
      return FetchResult::Fetched;
    }
    if (taken) {
      watch_->stop();
      return FetchResult::Taken;
    }
    // Still watching: watch_on may go on with it.
    return FetchResult::NotFetched;
  }

  bool still_ours(Selection selection) override {
    const xcb_window_t mine = owner_[index_of(selection)];
    xcb_connection_t* conn = x11::qt_connection();
    if (!conn || mine == xcb_window_t{XCB_NONE}) return true;
    return selection_owner(conn, selection) == mine;
  }

  bool watch_on(std::chrono::milliseconds limit, std::function<void(FetchResult)> done) override {
    xcb_connection_t* conn = x11::qt_connection();
    if (!conn || !watch_ || !watch_->watching || watch_->window == xcb_window_t{XCB_NONE}) return false;
    late_ = std::make_unique<QTimer>();
    late_->setInterval(50);
    auto clock = std::make_shared<QElapsedTimer>();
    clock->start();
    QObject::connect(late_.get(), &QTimer::timeout, [this, conn, clock, limit, done = std::move(done)] {
      FetchResult result = FetchResult::NotFetched;
      if (watch_->target_reads > 0) {
        result = FetchResult::Fetched;
      } else if (!still_ours(watched_)) {
        result = FetchResult::Taken;
      } else if (x11::window_exists(conn, watch_->window) &&
                 x11::belongs_to(conn, x11::focused_client(conn).window, watch_->program) &&
                 clock->elapsed() < limit.count()) {
        return;  // the program lives, has the focus and may still read
      }
      watch_->stop();
      // The timer (and this function with its `done`) goes once the call has returned.
      QTimer* timer = late_.release();
      timer->stop();
      timer->deleteLater();
      done(result);
    });
    late_->start();
    return true;
  }

  void stop_watching() override {
    late_.reset();
    if (watch_) watch_->stop();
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

  static int index_of(Selection selection) { return selection == Selection::Primary ? 1 : 0; }

  static xcb_window_t selection_owner(xcb_connection_t* conn, Selection selection) {
    const char* name = selection == Selection::Primary ? "PRIMARY" : "CLIPBOARD";
    xcb_intern_atom_reply_t* a =
        xcb_intern_atom_reply(conn, xcb_intern_atom(conn, 0, static_cast<uint16_t>(std::strlen(name)), name), nullptr);
    const xcb_atom_t atom = a ? a->atom : xcb_atom_t{XCB_NONE};
    std::free(a);
    xcb_get_selection_owner_reply_t* r =
        xcb_get_selection_owner_reply(conn, xcb_get_selection_owner(conn, atom), nullptr);
    const xcb_window_t owner = r ? r->owner : xcb_window_t{XCB_NONE};
    std::free(r);
    return owner;
  }

  void ensure_watch() {
    xcb_connection_t* conn = x11::qt_connection();
    if (watch_ || !conn) return;
    watch_ = std::make_unique<SelectionRequestWatch>(conn);
    QAbstractEventDispatcher::instance()->installNativeEventFilter(watch_.get());
  }

  // Notes the window this process owns `selection` with now, to see later whether another
  // program has taken it.
  void owned(Selection selection, bool transient) {
    xcb_connection_t* conn = x11::qt_connection();
    owner_[index_of(selection)] = conn ? selection_owner(conn, selection) : xcb_window_t{XCB_NONE};
    if (watch_) watch_->guard(selection, transient);
  }

  std::unique_ptr<SelectionRequestWatch> watch_;
  Selection watched_ = Selection::Clipboard;
  xcb_window_t owner_[2] = {xcb_window_t{XCB_NONE}, xcb_window_t{XCB_NONE}};
  std::unique_ptr<QTimer> late_;  // the watch that goes on after wait_for_fetch (watch_on)
};

}  // namespace

std::unique_ptr<TextClipboard> create_text_clipboard() { return std::make_unique<QtX11Clipboard>(); }

}  // namespace voxlark::platform
