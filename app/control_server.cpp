#include "control_server.h"

#include <algorithm>
#include <atomic>
#include <deque>
#include <map>

#include <QLocalServer>
#include <QLocalSocket>
#include <QPointer>
#include <QTimer>

#include "base/logging.h"
#include "platform/control_socket.h"
#include "voxlark_app.h"

namespace voxlark {
namespace {

constexpr const char* STATES[] = {"idle", "recording", "processing"};
enum State { IDLE = 0, RECORDING = 1, PROCESSING = 2 };

int state_index(const std::string& state) {
  if (state == "idle") return IDLE;
  if (state == "recording") return RECORDING;
  return PROCESSING;
}

std::shared_ptr<spdlog::logger> logger() { return get_logger("control_server"); }

}  // namespace

// Lives on the server's own thread: owns the QLocalServer and its connections, so status is
// answered while the GUI thread is busy with a dictation.
class ControlServer::Worker : public QObject {
 public:
  Worker(QObject* context, Handlers handlers) : context_(context), handlers_(std::move(handlers)) {}

  std::atomic<int> state{IDLE};

  bool listen(const QString& name) {
    server_ = new QLocalServer(this);
    server_->setSocketOptions(QLocalServer::UserAccessOption);
    server_->setMaxPendingConnections(MAX_WAITING_CLIENTS);
    // The instance lock is ours, so whatever is left at the name belongs to no running
    // instance (a crash, or an entry planted in our folder): it is replaced.
    try {
      const std::string done = platform::clear_control_socket_name(name.toStdString());
      if (!done.empty()) logger()->warn("Control socket: {}", done);
    } catch (const std::exception& e) {
      logger()->warn("Control socket unavailable ({}): {}", name.toStdString(), e.what());
      return false;
    }
    if (!server_->listen(name)) {
      logger()->warn("Control socket unavailable ({}): {}", name.toStdString(), server_->errorString().toStdString());
      return false;
    }
    QObject::connect(server_, &QLocalServer::newConnection, this, [this] { _accept(); });
    logger()->info("Listening for commands on {}", name.toStdString());
    return true;
  }

  void close() {
    if (server_) server_->close();  // removes the socket file
    for (auto& [id, pending] : pending_) {
      if (pending.socket) pending.socket->abort();
    }
    pending_.clear();
    waiting_.clear();
  }

  // A GUI-thread handler has begun: its reply goes out at the next change of state or when
  // it returns, whichever comes first.
  void started(quint64 id) {
    if (auto it = pending_.find(id); it != pending_.end()) it->second.started = true;
  }
  void finished(quint64 id) {
    if (auto it = pending_.find(id); it != pending_.end()) _reply_pending(it);
  }
  void state_changed() {
    for (auto it = pending_.begin(); it != pending_.end();) {
      auto next = std::next(it);
      if (it->second.started) _reply_pending(it);
      it = next;
    }
  }

 private:
  struct Pending {
    QPointer<QLocalSocket> socket;
    bool started = false;
  };

  void _accept() {
    while (QLocalSocket* socket = server_->nextPendingConnection()) {
      if (!platform::peer_is_current_user(socket->socketDescriptor())) {
        logger()->warn("Refused a control connection from another user");
        socket->abort();
        socket->deleteLater();
        continue;
      }
      _make_room_for_a_waiting_client();
      waiting_.push_back(socket);
      QObject::connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
      // Only compared, never used: the socket is gone when this runs.
      QObject::connect(socket, &QObject::destroyed, this, [this, socket] { _stop_waiting(socket); });
      QObject::connect(socket, &QLocalSocket::readyRead, this, [this, socket] { _read(socket); });
      // A client that never sends its line does not hold a connection for ever; once the line
      // is in, the connection waits for its answer.
      auto* deadline = new QTimer(socket);
      deadline->setObjectName(QStringLiteral("voxlark_deadline"));
      deadline->setSingleShot(true);
      QObject::connect(deadline, &QTimer::timeout, socket, [socket] { socket->abort(); });
      deadline->start(CLIENT_TIMEOUT_MS);
      if (socket->bytesAvailable() > 0) _read(socket);
    }
  }

  // A new connection is coming and MAX_WAITING_CLIENTS have sent nothing yet: the one that
  // has waited longest gets a last look for its request, and is dropped when it has none.
  void _make_room_for_a_waiting_client() {
    while (static_cast<int>(waiting_.size()) >= MAX_WAITING_CLIENTS) {
      QLocalSocket* oldest = waiting_.front();
      if (oldest->bytesAvailable() == 0) oldest->waitForReadyRead(0);
      _read(oldest);
      if (!waiting_.empty() && waiting_.front() == oldest) {
        waiting_.pop_front();
        logger()->debug("Dropped a control connection that sent nothing");
        oldest->abort();
        oldest->deleteLater();
      }
    }
  }

  void _stop_waiting(const QObject* socket) {
    waiting_.erase(std::remove(waiting_.begin(), waiting_.end(), socket), waiting_.end());
  }

  void _read(QLocalSocket* socket) {
    if (socket->property("voxlark_read").toBool()) return;  // one request per connection
    if (!socket->canReadLine()) {
      if (socket->bytesAvailable() > MAX_REQUEST_BYTES) {
        socket->setProperty("voxlark_read", true);
        _stop_waiting(socket);
        _reply(socket, "error request too long");
      }
      return;
    }
    socket->setProperty("voxlark_read", true);
    _stop_waiting(socket);
    if (auto* deadline = socket->findChild<QTimer*>(QStringLiteral("voxlark_deadline"))) deadline->stop();
    const QByteArray line = socket->readLine(MAX_REQUEST_BYTES + 1).trimmed();
    const int now = state.load();
    if (line == "status") {
      _reply(socket, std::string("ok ") + STATES[now]);
    } else if (line == "toggle" || line == "cancel") {
      logger()->info("Control command: {}", line.toStdString());
      if (now == PROCESSING && line == "toggle") {
        // Presses are ignored while a recording is processed and its outcome shows; a cancel
        // goes on to the controller, which cancels a dictation whose request still runs.
        _reply(socket, std::string("ok ") + STATES[now]);
        return;
      }
      if (static_cast<int>(pending_.size()) >= MAX_PENDING_COMMANDS) {
        _reply(socket, "error busy");
        return;
      }
      const quint64 id = ++next_id_;
      pending_[id] = Pending{socket, false};
      const auto handler = line == "toggle" ? handlers_.toggle : handlers_.cancel;
      QPointer<Worker> self(this);
      const bool queued = QMetaObject::invokeMethod(
          context_,
          [self, id, handler] {
            if (self)
              QMetaObject::invokeMethod(
                  self, [self, id] { self->started(id); }, Qt::QueuedConnection);
            if (handler) handler();
            if (self)
              QMetaObject::invokeMethod(
                  self, [self, id] { self->finished(id); }, Qt::QueuedConnection);
          },
          Qt::QueuedConnection);
      if (!queued) {
        pending_.erase(id);
        _reply(socket, "error the program is shutting down");
      }
    } else {
      _reply(socket, "error unknown command");
    }
  }

  void _reply_pending(std::map<quint64, Pending>::iterator it) {
    QPointer<QLocalSocket> socket = it->second.socket;
    pending_.erase(it);
    if (socket) _reply(socket, std::string("ok ") + STATES[state.load()]);
  }

  static void _reply(QLocalSocket* socket, const std::string& text) {
    socket->write(QByteArray::fromStdString(text + "\n"));
    socket->disconnectFromServer();  // after the reply has been written
  }

  QPointer<QObject> context_;
  Handlers handlers_;
  QLocalServer* server_ = nullptr;
  std::map<quint64, Pending> pending_;
  quint64 next_id_ = 0;
  // Connections that have sent nothing yet, the longest waiting first.
  std::deque<QLocalSocket*> waiting_;
};

ControlServer::ControlServer(QObject* context, Handlers handlers) : worker_(new Worker(context, std::move(handlers))) {
  thread_.setObjectName(QStringLiteral("voxlark-control"));
  worker_->moveToThread(&thread_);
  QObject::connect(&thread_, &QThread::finished, worker_, &QObject::deleteLater);
  thread_.start();
}

ControlServer::~ControlServer() {
  QMetaObject::invokeMethod(
      worker_, [w = worker_] { w->close(); }, Qt::BlockingQueuedConnection);
  thread_.quit();
  thread_.wait();
}

bool ControlServer::listen(const std::string& name) {
  bool ok = false;
  const QString qname = QString::fromStdString(name);
  QMetaObject::invokeMethod(
      worker_, [&] { ok = worker_->listen(qname); }, Qt::BlockingQueuedConnection);
  return ok;
}

void ControlServer::publish_state(const std::string& state) {
  worker_->state.store(state_index(state));
  QMetaObject::invokeMethod(
      worker_, [w = worker_] { w->state_changed(); }, Qt::QueuedConnection);
}

void ControlServer::follow(VoxlarkApp* app) {
  // Direct: the state is stored as it changes, on the GUI thread; the worker as context ends
  // the connection with the server.
  QObject::connect(
      app, &VoxlarkApp::state_changed, worker_, [this](const QString& state) { publish_state(state.toStdString()); },
      Qt::DirectConnection);
}

std::string ControlServer::state() const { return STATES[worker_->state.load()]; }

std::unique_ptr<ControlServer> start_control_server(VoxlarkApp& app) {
  ControlServer::Handlers handlers;
  handlers.toggle = [&app] { app._control_toggle(); };
  handlers.cancel = [&app] { app._handle_escape_during_recording(); };
  auto server = std::make_unique<ControlServer>(&app, std::move(handlers));
  server->publish_state(app.current_state().toStdString());
  server->follow(&app);
  std::string name;
  try {
    name = platform::control_socket_name();
  } catch (const std::exception& e) {
    logger()->warn("Control socket unavailable: {}", e.what());
    return nullptr;
  }
  if (!server->listen(name)) return nullptr;
  return server;
}

}  // namespace voxlark
