// `voxlark toggle`, `cancel` and `status` against the real program under Xvfb: a dictation
// driven from the command line lands in the editor, cancel ends a recording, status follows
// every state, and the control socket is refused when someone else is behind it.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include <fcntl.h>
#include <pwd.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QLocalServer>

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
