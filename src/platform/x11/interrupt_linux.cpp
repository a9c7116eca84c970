// SIGINT and SIGTERM through a self-pipe: the handler writes the signal number into a socket
// pair and a QSocketNotifier reads it on the GUI thread, where Qt may be used.
#include "platform/interrupt.h"

#include <csignal>
#include <cstring>
#include <stdexcept>
#include <utility>

#include <sys/socket.h>
#include <unistd.h>

#include <QObject>
#include <QPointer>
#include <QSocketNotifier>

namespace voxlark::platform {
namespace {

constexpr int INTERRUPT_SIGNALS[] = {SIGINT, SIGTERM};

int g_fds[2] = {-1, -1};
std::function<void(int)> g_callback;
QPointer<QSocketNotifier> g_notifier;

void on_signal(int signum) {
  const unsigned char byte = static_cast<unsigned char>(signum);
  // Only async-signal-safe calls here; a full pipe drops the extra signal.
  [[maybe_unused]] const ssize_t written = ::write(g_fds[0], &byte, 1);
}

}  // namespace

void watch_interrupt(QObject* context, std::function<void(int)> on_interrupt) {
  g_callback = std::move(on_interrupt);
  if (g_fds[0] < 0) {
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0, g_fds) != 0) {
      throw std::runtime_error(std::string("cannot create the interrupt pipe: ") + std::strerror(errno));
    }
  }
  delete g_notifier.data();
  g_notifier = new QSocketNotifier(g_fds[1], QSocketNotifier::Read, context);
  QObject::connect(g_notifier.data(), &QSocketNotifier::activated, [] {
    unsigned char byte = 0;
    while (::read(g_fds[1], &byte, 1) == 1) {
      if (g_callback) g_callback(byte);
    }
  });
  struct sigaction action {};
  action.sa_handler = &on_signal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  // SIGTERM (logout, `systemctl --user stop`, `kill`) asks for the same clean end as Ctrl+C.
  for (const int signum : INTERRUPT_SIGNALS) ::sigaction(signum, &action, nullptr);
}

}  // namespace voxlark::platform
