// Where the control socket lives and which entries a client refuses to connect to.
#include <gtest/gtest.h>

#include <filesystem>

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
