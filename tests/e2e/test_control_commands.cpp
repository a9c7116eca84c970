// `voxlark toggle`, `cancel` and `status` against the real program under Xvfb: a dictation
// driven from the command line lands in the editor, cancel ends a recording, status follows
// every state, and the control socket is refused when someone else is behind it.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <deque>
#include <functional>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <pwd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QLocalServer>

#include "base/json.h"
#include "app_harness.h"
#include "support/loopback_server.h"

namespace voxlark {
namespace {

namespace fs = std::filesystem;
using test::LoopbackServer;
using test::Reply;
using test::VoxlarkProcess;

// A hotkey of these tests alone, so that nothing else on the shared X server holds it.
constexpr const char* HOTKEY = "ctrl+shift+f10";
constexpr uid_t NOBODY = 65534;
// How many silent connections the program holds before it drops the oldest.
constexpr int ControlServerLimit = 16;

struct Outcome {
  int code = -1;
  std::string out;
  std::string err;
};

class ControlCommands : public ::testing::Test {
 protected:
  void SetUp() override {
    app_ = std::make_unique<VoxlarkProcess>(dir_.path());
    Reply reply = Reply::json(200, R"({"text": "Hello from the command line."})");
    // Long enough for status to see the processing state.
    reply.delay_ms = 1500;
    server_.set_reply("/v1/audio/transcriptions", reply);
  }

  void TearDown() override {
    if (app_) app_->stop(10000);
  }

  Json config() const { return test::loopback_config(server_.port(), HOTKEY); }

  bool start() {
    app_->write_config(config());
    app_->start();
    return app_->wait_log("Listening for commands on", 30000).has_value();
  }

  Outcome voxlark(const QStringList& args) const {
    Outcome o;
    o.code = app_->run_command(args, &o.out, &o.err);
    return o;
  }

  // Asks status until it reports `state` (the outcome display ends on a timer).
  bool wait_status(const std::string& state, int timeout_ms = 15000) const {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    while (std::chrono::steady_clock::now() < end) {
      if (voxlark({"status"}).out == state + "\n") return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return false;
  }

  fs::path socket_path() const { return app_->temp_folder() / "Voxlark.sock"; }

  test::TempDir dir_;
  LoopbackServer server_;
  std::unique_ptr<VoxlarkProcess> app_;
};

TEST_F(ControlCommands, HelpListsEveryCommand) {
  const Outcome help = voxlark({"--help"});
  EXPECT_EQ(help.code, 0);
  for (const char* command :
       {"toggle", "cancel", "status", "transcribe FILE [--prompt-name NAME]", "--version", "--help"}) {
    EXPECT_NE(help.out.find(std::string("  ") + command), std::string::npos) << command << "\n" << help.out;
  }
  const Outcome unknown = voxlark({"togle"});
  EXPECT_EQ(unknown.code, 2);
  EXPECT_EQ(unknown.err.rfind("Unknown command: togle\n", 0), 0u) << unknown.err;
}

TEST_F(ControlCommands, ToggleTwiceDictatesIntoTheEditorAndStatusFollowsEachState) {
  ASSERT_FALSE(test::speech_sample().wav.empty()) << "espeak-ng and sox must be installed";
  test::PasteTarget editor;
  ASSERT_TRUE(editor.wait_ready());
  ASSERT_TRUE(start()) << app_->log();
  EXPECT_EQ(voxlark({"status"}).out, "idle\n");

  const Outcome first = voxlark({"toggle"});
  ASSERT_EQ(first.code, 0) << first.err;
  EXPECT_EQ(first.out, "");
  // The answer comes once the recording has started.
  EXPECT_EQ(voxlark({"status"}).out, "recording\n");
  ASSERT_TRUE(app_->wait_log("Recording started", 15000)) << app_->log();
  ASSERT_EQ(test::run_tool("paplay", {"--device=micsink", QString::fromStdString(test::speech_sample().wav.string())}),
            0);

  ASSERT_EQ(voxlark({"toggle"}).code, 0);
  EXPECT_EQ(voxlark({"status"}).out, "processing\n") << "the provider answers after 1.5 s";
  EXPECT_EQ(editor.wait_text("Hello from the command line."), "Hello from the command line.") << app_->log();
  EXPECT_TRUE(wait_status("idle")) << app_->log();
  ASSERT_EQ(server_.requests().size(), 1u);
  EXPECT_NE(app_->log().find("Control command: toggle"), std::string::npos);
}

TEST_F(ControlCommands, CancelDuringARecordingCancelsIt) {
  ASSERT_TRUE(start()) << app_->log();
  // Nothing to cancel: a no-op, like Escape.
  EXPECT_EQ(voxlark({"cancel"}).code, 0);
  EXPECT_EQ(voxlark({"status"}).out, "idle\n");

  ASSERT_EQ(voxlark({"toggle"}).code, 0);
  // The command is answered once the app has taken it; the recording starts after that.
  EXPECT_TRUE(wait_status("recording")) << app_->log();
  const Outcome cancel = voxlark({"cancel"});
  EXPECT_EQ(cancel.code, 0) << cancel.err;
  EXPECT_EQ(voxlark({"status"}).out, "idle\n");
  ASSERT_TRUE(app_->wait_log("Recording cancelled", 10000)) << app_->log();
  EXPECT_NE(app_->log().find("ESC pressed during recording - cancelling"), std::string::npos);
  EXPECT_TRUE(server_.requests().empty());

  // A new dictation can start straight away.
  EXPECT_EQ(voxlark({"toggle"}).code, 0);
  EXPECT_TRUE(wait_status("recording")) << app_->log();
  EXPECT_EQ(voxlark({"cancel"}).code, 0);
}

// A dictation waiting for its provider is cancelled from the command line: the program stays
// responsive (status answers, cancel is acted on while the request is held), nothing reaches
// the editor, and the provider's late answer is not used.
TEST_F(ControlCommands, CancelWhileTheProviderIsSlowDeliversNothing) {
  ASSERT_FALSE(test::speech_sample().wav.empty()) << "espeak-ng and sox must be installed";
  Reply slow = Reply::json(200, R"({"text": "Too late for the editor."})");
  slow.delay_ms = 20000;
  server_.set_reply("/v1/audio/transcriptions", slow);
  test::PasteTarget editor;
  ASSERT_TRUE(editor.wait_ready());
  ASSERT_TRUE(start()) << app_->log();
  ASSERT_EQ(voxlark({"toggle"}).code, 0);
  ASSERT_TRUE(app_->wait_log("Recording started", 15000)) << app_->log();
  ASSERT_EQ(test::run_tool("paplay", {"--device=micsink", QString::fromStdString(test::speech_sample().wav.string())}),
            0);
  ASSERT_EQ(voxlark({"toggle"}).code, 0);
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (server_.request_count() == 0 && std::chrono::steady_clock::now() < end) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  ASSERT_EQ(server_.request_count(), 1u) << app_->log();
  EXPECT_EQ(voxlark({"status"}).out, "processing\n");

  const Outcome cancel = voxlark({"cancel"});
  EXPECT_EQ(cancel.code, 0) << cancel.err;
  ASSERT_TRUE(app_->wait_log("ESC pressed during processing - cancelling", 10000)) << app_->log();
  EXPECT_TRUE(wait_status("idle", 5000)) << "long before the provider's answer\n" << app_->log();
  ASSERT_TRUE(app_->wait_log("The result of a cancelled dictation is dropped", 15000)) << app_->log();
  EXPECT_NE(app_->log().find("Transcription cancelled"), std::string::npos) << app_->log();
  EXPECT_EQ(app_->log().find("Transcription successful"), std::string::npos) << app_->log();
  EXPECT_EQ(editor.text(), "");
  // The next dictation starts as usual.
  ASSERT_EQ(voxlark({"toggle"}).code, 0);
  EXPECT_TRUE(wait_status("recording")) << app_->log();
  EXPECT_EQ(voxlark({"cancel"}).code, 0);
  EXPECT_TRUE(wait_status("idle")) << app_->log();
}

TEST_F(ControlCommands, NoInstanceGivesExitOneAndAClearMessage) {
  // No socket at all, then one left behind by an instance that is gone.
  for (bool stale : {false, true}) {
    if (stale) {
      fs::create_directories(app_->temp_folder());
      fs::permissions(app_->temp_folder(), fs::perms::owner_all, fs::perm_options::replace);
      const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
      sockaddr_un address{};
      address.sun_family = AF_UNIX;
      std::snprintf(address.sun_path, sizeof(address.sun_path), "%s", socket_path().c_str());
      ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
      ::close(fd);
    }
    for (const char* command : {"toggle", "cancel", "status"}) {
      SCOPED_TRACE(std::string(command) + (stale ? " with a stale socket" : ""));
      const Outcome o = voxlark({command});
      EXPECT_EQ(o.code, 1);
      EXPECT_EQ(o.out, "");
      EXPECT_EQ(o.err, "Voxlark is not running\n");
    }
  }
}

// Connections that never send a line (a stuck or hostile client of this user) cannot keep a
// command out: the longest waiting is dropped when a new connection needs its place, and each
// is closed after a short time anyway, even when they are renewed all the time.
TEST_F(ControlCommands, SilentConnectionsNeverKeepACommandOut) {
  ASSERT_TRUE(start()) << app_->log();
  const auto connect_silent = [this] {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::snprintf(address.sun_path, sizeof(address.sun_path), "%s", socket_path().c_str());
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0) {
      ::close(fd);
      return -1;
    }
    return fd;
  };
  // True once the program has closed its end of `fd` (within a generous bound).
  const auto closed_by_the_program = [](int fd) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (std::chrono::steady_clock::now() < end) {
      pollfd p{fd, POLLIN, 0};
      if (::poll(&p, 1, 200) > 0) {
        char byte;
        return ::read(fd, &byte, 1) <= 0;
      }
    }
    return false;
  };

  const struct {
    const char* name;
    int silent;
    const char* command;
  } cases[] = {
      {"exactly the limit, status", ControlServerLimit, "status"},
      {"four times the limit, status", 4 * ControlServerLimit, "status"},
      {"four times the limit, toggle", 4 * ControlServerLimit, "toggle"},
      {"four times the limit, cancel", 4 * ControlServerLimit, "cancel"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<int> silent;
    for (int i = 0; i < c.silent; ++i) {
      const int fd = connect_silent();
      ASSERT_GE(fd, 0) << std::strerror(errno);
      silent.push_back(fd);
    }
    const Outcome o = voxlark({c.command});
    EXPECT_EQ(o.code, 0) << o.err;
    EXPECT_EQ(o.err, "");
    if (std::string(c.command) == "status") {
      EXPECT_EQ(o.out, "idle\n");
    }
    if (std::string(c.command) == "toggle") {
      EXPECT_TRUE(wait_status("recording")) << app_->log();
      ASSERT_EQ(voxlark({"cancel"}).code, 0);
      EXPECT_TRUE(wait_status("idle")) << app_->log();
    }
    for (int fd : silent) {
      EXPECT_TRUE(closed_by_the_program(fd)) << "a silent connection was kept";
      ::close(fd);
    }
  }

  // Renewed for ever: a flood keeps opening silent connections while commands come in.
  std::atomic<bool> stop{false};
  std::atomic<int> opened{0};
  std::thread flood([&] {
    std::deque<int> open;
    while (!stop) {
      const int fd = connect_silent();
      if (fd >= 0) {
        open.push_back(fd);
        ++opened;
      }
      if (open.size() > static_cast<std::size_t>(2 * ControlServerLimit)) {
        ::close(open.front());
        open.pop_front();
      }
    }
    for (int fd : open) ::close(fd);
  });
  while (opened < 4 * ControlServerLimit) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  for (int i = 0; i < 5; ++i) {
    const Outcome o = voxlark({"status"});
    EXPECT_EQ(o.out, "idle\n") << o.err;
  }
  stop = true;
  flood.join();
}

// Something planted where the socket belongs (a directory, a file, a link, a pipe) is moved
// aside with everything in it, the log says so, and the socket works.
TEST_F(ControlCommands, EntryPlantedAtTheSocketIsMovedAsideAndTheSocketWorks) {
  struct Case {
    const char* name;
    const char* what;
    std::function<void(const fs::path&)> plant;
    std::function<void(const fs::path&)> check_kept;
  };
  const fs::path outside = dir_ / "outside.txt";
  test::spit(outside, "not to be touched");
  const Case cases[] = {
      {"directory", "a directory",
       [](const fs::path& at) {
         fs::create_directory(at);
         test::spit(at / "inside.txt", "kept");
       },
       [](const fs::path& moved) { EXPECT_EQ(test::slurp(moved / "inside.txt"), "kept"); }},
      {"file", "a file", [](const fs::path& at) { test::spit(at, "someone's notes"); },
       [](const fs::path& moved) { EXPECT_EQ(test::slurp(moved), "someone's notes"); }},
      {"link", "a symbolic link", [&](const fs::path& at) { fs::create_symlink(outside, at); },
       [&](const fs::path& moved) {
         EXPECT_TRUE(fs::is_symlink(moved));
         EXPECT_EQ(test::slurp(outside), "not to be touched");
       }},
      {"pipe", "an entry that is not a socket", [](const fs::path& at) { ASSERT_EQ(::mkfifo(at.c_str(), 0600), 0); },
       [](const fs::path& moved) { EXPECT_TRUE(fs::is_fifo(moved)); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    VoxlarkProcess app(dir_ / c.name);
    fs::create_directories(app.temp_folder());
    fs::permissions(app.temp_folder(), fs::perms::owner_all, fs::perm_options::replace);
    const fs::path at = app.temp_folder() / "Voxlark.sock";
    c.plant(at);
    app.write_config(config());
    app.start();
    ASSERT_TRUE(app.wait_log("Listening for commands on", 30000)) << app.log();
    std::string out, err;
    EXPECT_EQ(app.run_command({"status"}, &out, &err), 0) << err;
    EXPECT_EQ(out, "idle\n");
    const fs::path moved = app.temp_folder() / "Voxlark.sock.moved-1";
    EXPECT_NE(app.log().find("Control socket: there was " + std::string(c.what) + " at " + at.string() +
                             "; it was moved to " + moved.string()),
              std::string::npos)
        << app.log();
    c.check_kept(moved);
    app.stop();
  }
}

TEST_F(ControlCommands, SocketOfAnotherUserIsRefused) {
  if (::geteuid() != 0) GTEST_SKIP() << "planting another user's socket needs root";
  fs::create_directories(app_->temp_folder());
  fs::permissions(app_->temp_folder(), fs::perms::owner_all, fs::perm_options::replace);
  const QString path = QString::fromStdString(socket_path().string());

  // A listening socket that belongs to another user: never connected to.
  {
    QLocalServer planted;
    ASSERT_TRUE(planted.listen(path));
    ASSERT_EQ(::chown(socket_path().c_str(), NOBODY, NOBODY), 0);
    for (const char* command : {"toggle", "status"}) {
      const Outcome o = voxlark({command});
      EXPECT_EQ(o.code, 1);
      EXPECT_EQ(o.out, "");
      EXPECT_NE(o.err.find("Refusing the control socket " + socket_path().string() +
                           ": it belongs to another user (uid 65534)"),
                std::string::npos)
          << o.err;
    }
    EXPECT_FALSE(planted.waitForNewConnection(200));
  }

  // Our socket file, but the process listening on it runs as another user.
  fs::remove(socket_path());
  int report[2];
  ASSERT_EQ(::pipe(report), 0);
  const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::snprintf(address.sun_path, sizeof(address.sun_path), "%s", socket_path().c_str());
  ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
  const pid_t child = ::fork();
  if (child == 0) {
    // Only async-signal-safe calls here. The peer credentials are taken at listen().
    ::close(report[0]);
    if (::setgid(NOBODY) != 0 || ::setuid(NOBODY) != 0 || ::listen(fd, 1) != 0) ::_exit(3);
    if (::write(report[1], "L", 1) != 1) ::_exit(3);
    ::alarm(20);
    const int client = ::accept(fd, nullptr, nullptr);
    char buffer[64];
    const ssize_t n = client >= 0 ? ::read(client, buffer, sizeof(buffer)) : -1;
    const char got = n > 0 ? 'D' : 'N';  // data, or none before the client closed
    if (::write(report[1], &got, 1) != 1) ::_exit(3);
    ::_exit(0);
  }
  ::close(fd);
  ::close(report[1]);
  char listening = 0;
  ASSERT_EQ(::read(report[0], &listening, 1), 1);
  const Outcome o = voxlark({"toggle"});
  EXPECT_EQ(o.code, 1);
  EXPECT_NE(o.err.find("the process listening on it runs as another user"), std::string::npos) << o.err;
  char received = 0;
  EXPECT_EQ(::read(report[0], &received, 1), 1);
  EXPECT_EQ(received, 'N') << "the command was sent to a stranger";
  ::close(report[0]);
  int status = 0;
  ::waitpid(child, &status, 0);

  // The instance itself replaces whatever it finds at the name, and answers.
  ASSERT_TRUE(start()) << app_->log();
  EXPECT_EQ(voxlark({"status"}).out, "idle\n");
}

}  // namespace
}  // namespace voxlark
