/*
 * Sorts the arguments into a command that runs to its end and yields an exit code, or a nullopt
 * that leaves the tray application to be started. The control words go on to a socket client,
 * which checks the socket's name before connecting and the listening process after, and writes
 * nothing until both have passed. It then sends one line, waits for one line back and turns that
 * into output and an exit code. Requested text goes to standard output, complaints to standard
 * error.
 */
#include "command_line.h"

#include <chrono>
#include <cstdio>
#include <cstring>
#include <vector>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QLocalSocket>

#include "platform/control_socket.h"
#include "transcribe_command.h"
#include "utils/config_manager.h"

namespace voxlark {
namespace {

constexpr int CONNECT_TIMEOUT_MS = 3000;
// toggle and cancel are answered once the GUI thread has taken them up.
constexpr int REPLY_TIMEOUT_MS = 10000;

bool is_control_command(const std::string& word) { return word == "toggle" || word == "cancel" || word == "status"; }

void print_error(const std::string& text) {
  std::fprintf(stderr, "%s\n", text.c_str());
  std::fflush(stderr);
}

}  // namespace

std::string usage_text() {
  return "Usage: voxlark [COMMAND]\n"
         "\n"
         "Without a command, Voxlark starts in the notification area (one instance per user).\n"
         "\n"
         "Commands:\n"
         "  toggle      start a dictation, or finish the running one (what the hotkey does)\n"
         "  cancel      cancel the running recording (what Escape does)\n"
         "  status      print the running instance's state: idle, recording or processing\n"
         "  transcribe FILE [--prompt-name NAME]\n"
         "              transcribe one recording with the configured provider (and the named\n"
         "              LLM prompt) and print the text; needs no display\n"
         "  --version   print the version\n"
         "  --help      print this help\n"
         "\n"
         "toggle, cancel and status exit with 0 when the running instance answered, and with 1\n"
         "when no instance runs (bind `voxlark toggle` to a desktop shortcut to dictate).\n";
}

std::optional<int> run_command_line(int argc, char** argv) {
  // Looked for at every position, unlike the other commands: `voxlark transcribe a.wav --version`
  // prints the version and transcribes nothing.
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--version") == 0) {
      std::printf("%s %s\n", APP_NAME, APP_VERSION);
      return 0;
    }
  }
  // Keeps the reads of argv[1] below in range.
  if (argc < 2) return std::nullopt;
  const std::string command = argv[1];
  if (command == "--help" || command == "-h") {
    std::fputs(usage_text().c_str(), stdout);
    return 0;
  }
  if (command == "transcribe") {
    // No display and no single-instance lock: this runs beside the tray application.
    QCoreApplication app(argc, argv);
    // argc is at least 2 here, so a bare `transcribe` passes an empty list, and `transcribe a.wav`
    // passes {"a.wav"}.
    return run_transcribe_command(std::vector<std::string>(argv + 2, argv + argc));
  }
  if (is_control_command(command)) {
    if (argc > 2) {
      print_error("voxlark " + command + " takes no arguments\n\n" + usage_text());
      return EXIT_USAGE;
    }
    QCoreApplication app(argc, argv);
    return run_control_command(command);
  }
  // Options (for Qt) start the tray application; a word that names no command is a mistake.
  if (!command.empty() && command[0] != '-') {
    print_error("Unknown command: " + command + "\n\n" + usage_text());
    return EXIT_USAGE;
  }
  return std::nullopt;
}

int run_control_command(const std::string& command) {
  std::string name;
  try {
    name = platform::control_socket_name();
  } catch (const std::exception& e) {
    print_error(std::string("Cannot reach Voxlark: ") + e.what());
    return EXIT_NOT_REACHED;
  }
  const auto check = platform::check_control_socket(name);
  if (check.kind == platform::ControlSocketCheck::Missing) {
    print_error("Voxlark is not running");
    return EXIT_NOT_REACHED;
  }
  if (check.kind == platform::ControlSocketCheck::Refused) {
    print_error("Refusing the control socket " + name + ": " + check.reason);
    return EXIT_NOT_REACHED;
  }

  QLocalSocket socket;
  socket.connectToServer(QString::fromStdString(name));
  if (!socket.waitForConnected(CONNECT_TIMEOUT_MS)) {
    const auto error = socket.error();
    if (error == QLocalSocket::ServerNotFoundError || error == QLocalSocket::ConnectionRefusedError) {
      // A socket left by an instance that ended without removing it.
      print_error("Voxlark is not running");
    } else {
      print_error("Cannot reach Voxlark: " + socket.errorString().toStdString());
    }
    return EXIT_NOT_REACHED;
  }
  // The earlier check looked at the name; this one looks at the process that accepted the
  // connection, so it can only come after connecting and must come before the command is written.
  if (!platform::peer_is_current_user(socket.socketDescriptor())) {
    socket.abort();
    print_error("Refusing the control socket " + name + ": the process listening on it runs as another user");
    return EXIT_NOT_REACHED;
  }

  // The newline completes the request: the server acts only once it can read a whole line.
  socket.write(QByteArray::fromStdString(command + "\n"));
  socket.flush();
  QElapsedTimer clock;
  clock.start();
  // A wake-up may bring only part of the line, so the wait repeats until a newline is in.
  while (!socket.canReadLine() && clock.elapsed() < REPLY_TIMEOUT_MS) {
    // The server disconnects right after replying, so a closed connection may still hold the
    // answer; the wait is given up only when nothing is left to read.
    if (socket.state() != QLocalSocket::ConnectedState && socket.bytesAvailable() == 0) break;
    socket.waitForReadyRead(static_cast<int>(REPLY_TIMEOUT_MS - clock.elapsed()));
  }
  const std::string reply = socket.readLine(256).trimmed().toStdString();
  if (reply.empty()) {
    print_error("Voxlark did not answer");
    return EXIT_NOT_REACHED;
  }
  // "ok recording" prints "recording" for status; toggle and cancel succeed silently.
  if (reply.rfind("ok ", 0) == 0) {
    if (command == "status") {
      std::printf("%s\n", reply.substr(3).c_str());
      std::fflush(stdout);
    }
    return 0;
  }
  // "error busy" is shown as "Voxlark: busy"; a reply with neither prefix is shown whole.
  print_error("Voxlark: " + (reply.rfind("error ", 0) == 0 ? reply.substr(6) : reply));
  return EXIT_NOT_REACHED;
}

}  // namespace voxlark
