// The running instance's end of `voxlark toggle`, `cancel` and `status`: a local socket in
// the private per-user runtime folder. One request line per connection ("toggle", "cancel"
// or "status"), one reply line ("ok <state>" or "error <reason>").
#pragma once

#include <functional>
#include <memory>
#include <string>

#include <QObject>
#include <QThread>

namespace voxlark {

class VoxlarkApp;

class ControlServer {
 public:
  // Longest request line accepted, and how long a client may take to send it (a real client
  // writes its line as soon as it is connected).
  static constexpr int MAX_REQUEST_BYTES = 64;
  static constexpr int CLIENT_TIMEOUT_MS = 2000;
  // Each state of a connection has its own limit, so that connections stuck in one state
  // never keep a request in another out. Connections that have sent nothing yet: past this
  // many, the one that has waited longest is dropped to make room for the new one.
  static constexpr int MAX_WAITING_CLIENTS = 16;
  // Commands waiting for the GUI thread (toggle, cancel): past this many, a new one is
  // answered "error busy" at once. Status is always answered at once.
  static constexpr int MAX_PENDING_COMMANDS = 16;

  struct Handlers {
    std::function<void()> toggle;  // what the hotkey does
    std::function<void()> cancel;  // what Escape does
  };

  // The handlers run on the thread of `context` (the GUI thread), while that object lives.
  ControlServer(QObject* context, Handlers handlers);
  // Stops listening and removes the socket.
  ~ControlServer();
  ControlServer(const ControlServer&) = delete;
  ControlServer& operator=(const ControlServer&) = delete;

  // Starts listening at `name` (a stale socket left there is replaced, anything else moved
  // aside, and the log says so); false when it cannot, with the reason logged.
  bool listen(const std::string& name);

  // The state status reports; any thread. "idle" and "recording" as given, everything else
  // (transcribing, formatting, the outcome display) as "processing".
  void publish_state(const std::string& state);
  std::string state() const;
  // Publishes every state change of `app` from now on.
  void follow(VoxlarkApp* app);

  class Worker;

 private:
  QThread thread_;
  Worker* worker_ = nullptr;
};

// Starts the control socket of the running program, fed by `app`; null when it cannot listen
// (the program then runs without it).
std::unique_ptr<ControlServer> start_control_server(VoxlarkApp& app);

}  // namespace voxlark
