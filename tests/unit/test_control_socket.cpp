// Where the control socket lives and which entries a client refuses to connect to.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include "platform/control_socket.h"
#include "support/test_paths.h"

namespace voxlark {
namespace {

namespace fs = std::filesystem;
using platform::ControlSocketCheck;

void make_socket(const fs::path& path) {
  const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::snprintf(address.sun_path, sizeof(address.sun_path), "%s", path.c_str());
  ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
  ::close(fd);
}

TEST(ControlSocket, LivesBesideTheInstanceLockInThePrivateFolder) {
  test::TempDir runtime;
  test::ScopedEnv env("XDG_RUNTIME_DIR", runtime.path().string());
  EXPECT_EQ(platform::control_socket_name(), (runtime / "voxlark" / "Voxlark.sock").string());

  // A runtime path too long for a Unix socket is refused rather than cut short.
  const fs::path deep = runtime / std::string(120, 'd');
  fs::create_directories(deep);
  test::ScopedEnv long_env("XDG_RUNTIME_DIR", deep.string());
  EXPECT_THROW(platform::control_socket_name(), platform::ControlSocketError);
}

TEST(ControlSocket, OnlyOurOwnSocketIsUsed) {
  test::TempDir dir;
  make_socket(dir / "ours.sock");
  test::spit(dir / "file", "not a socket");
  fs::create_symlink(dir / "ours.sock", dir / "link.sock");
  struct Case {
    const char* name;
    ControlSocketCheck::Kind kind;
    const char* reason;
  };
  const Case cases[] = {
      {"missing.sock", ControlSocketCheck::Missing, ""},
      {"ours.sock", ControlSocketCheck::Ours, ""},
      {"file", ControlSocketCheck::Refused, "it is not a socket"},
      {"link.sock", ControlSocketCheck::Refused, "it is a symbolic link"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto check = platform::check_control_socket((dir / c.name).string());
    EXPECT_EQ(check.kind, c.kind);
    EXPECT_EQ(check.reason, c.reason);
  }
  if (::geteuid() == 0) {
    make_socket(dir / "theirs.sock");
    ASSERT_EQ(::chown((dir / "theirs.sock").c_str(), 65534, 65534), 0);
    const auto check = platform::check_control_socket((dir / "theirs.sock").string());
    EXPECT_EQ(check.kind, ControlSocketCheck::Refused);
    EXPECT_EQ(check.reason, "it belongs to another user (uid 65534)");
  }
}

// Before listening, the instance frees the name: a stale socket goes, anything else is moved
// to the first free "<name>.moved-N" with what it holds, and the result says so.
TEST(ControlSocket, ClearingTheNameRemovesStaleSocketsAndMovesEverythingElseAside) {
  test::TempDir dir;
  const fs::path name = dir / "Voxlark.sock";
  struct Case {
    const char* what;
    std::function<void()> plant;
    std::string message;  // empty: nothing to report
    const char* moved_to;
  };
  const std::string at = name.string();
  const Case cases[] = {
      {"nothing", [] {}, "", nullptr},
      {"stale socket", [&] { make_socket(name); }, "", nullptr},
      {"directory", [&] { fs::create_directory(name); },
       "there was a directory at " + at + "; it was moved to " + at + ".moved-1", "Voxlark.sock.moved-1"},
      // .moved-1 is taken now: the next free number.
      {"file", [&] { test::spit(name, "notes"); },
       "there was a file at " + at + "; it was moved to " + at + ".moved-2", "Voxlark.sock.moved-2"},
      {"link", [&] { fs::create_symlink(dir / "elsewhere", name); },
       "there was a symbolic link at " + at + "; it was moved to " + at + ".moved-3", "Voxlark.sock.moved-3"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    c.plant();
    EXPECT_EQ(platform::clear_control_socket_name(at), c.message);
    EXPECT_FALSE(fs::exists(fs::symlink_status(name))) << "the name is free";
    if (c.moved_to) {
      EXPECT_TRUE(fs::exists(fs::symlink_status(dir / c.moved_to)));
    }
  }
  EXPECT_EQ(test::slurp(dir / "Voxlark.sock.moved-2"), "notes");

  // A name that cannot even be looked at is an error, not a silent failure.
  test::spit(dir / "plain-file", "x");
  EXPECT_THROW(platform::clear_control_socket_name((dir / "plain-file" / "Voxlark.sock").string()),
               platform::ControlSocketError);
}

TEST(ControlSocket, PeerOfASocketPairIsThisUser) {
  int pair[2];
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
  EXPECT_TRUE(platform::peer_is_current_user(pair[0]));
  ::close(pair[0]);
  ::close(pair[1]);
  EXPECT_FALSE(platform::peer_is_current_user(-1));
}

}  // namespace
}  // namespace voxlark
