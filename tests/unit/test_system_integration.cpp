// Desktop integration: the single-instance claim across processes, the autostart entry and
// the app theme read from a desktop portal on a private session bus.
#include <filesystem>
#include <string>

#include <QProcess>
#include <QProcessEnvironment>

#include <gtest/gtest.h>

#include "platform/autostart.h"
#include "support/log_capture.h"
#include "support/test_paths.h"
#include "utils/system_integration.h"

namespace voxlark {
namespace {

namespace fs = std::filesystem;
// Upper bound of each single blocking wait, in milliseconds. A wait returns as soon as its event
// arrives, so the length costs time only when something fails.
constexpr int GENEROUS_MS = 15000;

QString probe_path() { return QString::fromStdString((test::test_bin_dir() / "integration_probe").string()); }

// A probe process with its own runtime and config folders.
class Probe {
 public:
  // `start` does not block and its failure is not reported here: a program that cannot start shows
  // up later as an empty `line()`. Error output goes to the test's own, so `line()` reads standard
  // output alone. `env` replaces the whole environment, which is why callers build it from the
  // system one.
  Probe(const QStringList& args, const QProcessEnvironment& env, const QString& program = probe_path()) {
    proc_.setProcessEnvironment(env);
    proc_.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    proc_.start(program, args);
  }
  // A failed ASSERT leaves the test early with the child still running. Killing it and waiting
  // here ends it before the temporary folders declared ahead of the probe are destroyed.
  ~Probe() {
    if (proc_.state() != QProcess::NotRunning) {
      proc_.kill();
      proc_.waitForFinished(GENEROUS_MS);
    }
  }
  // Loops because a ready-read can deliver less than a whole line. The limit applies to each wait,
  // not to the sum; when the probe exits or stays silent that long, the result is whatever was
  // read, possibly an empty string.
  std::string line() {
    while (!proc_.canReadLine() && proc_.waitForReadyRead(GENEROUS_MS)) {
    }
    return proc_.readLine().trimmed().toStdString();
  }
  // Closing the channel gives the probe end-of-file on its standard input; then its end is
  // awaited. The exit code is not looked at.
  void finish() {
    proc_.closeWriteChannel();
    EXPECT_TRUE(proc_.waitForFinished(GENEROUS_MS));
  }
  // On Unix this is SIGKILL, so no destructor or exit handler of the probe runs, unlike the end
  // that `finish()` waits for.
  void kill() {
    proc_.kill();
    EXPECT_TRUE(proc_.waitForFinished(GENEROUS_MS));
  }

 private:
  QProcess proc_;
};

// Runs a program to its end; its exit code (-1 when it did not run), its output in `out`.
int run_program(const QString& program, const QStringList& args, std::string* out) {
  QProcess p;
  p.setProcessChannelMode(QProcess::MergedChannels);
  p.start(program, args);
  // A crash or a time-out also gives -1, and `out` then keeps its old content.
  if (!p.waitForFinished(GENEROUS_MS) || p.exitStatus() != QProcess::NormalExit) return -1;
  *out = p.readAll().toStdString();
  return p.exitCode();
}

QProcessEnvironment env_with(const std::string& runtime_dir) {
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  env.insert("XDG_RUNTIME_DIR", QString::fromStdString(runtime_dir));
  return env;
}

// --- single instance -----------------------------------------------------------------------

TEST(SingleInstance, SecondProcessIsRefusedWhileTheFirstRuns) {
  test::TempDir runtime;
  const auto env = env_with(runtime.path().string());
  Probe first({"instance", "hold"}, env);
  // Waiting for the answer puts the first claim ahead of the second process; started without it,
  // the two would race for the lock.
  ASSERT_EQ(first.line(), "ONLY");
  {
    Probe second({"instance"}, env);
    EXPECT_EQ(second.line(), "OTHER");
    second.finish();
  }
  first.finish();
  // Same folder as before, but the holder has ended, so the claim is free again.
  Probe third({"instance"}, env);
  EXPECT_EQ(third.line(), "ONLY");
  third.finish();
}

TEST(SingleInstance, KilledInstanceLeavesNoStaleLock) {
  test::TempDir runtime;
  const auto env = env_with(runtime.path().string());
  Probe first({"instance", "hold"}, env);
  ASSERT_EQ(first.line(), "ONLY");
  // The first process gets no chance to clean up, so the second can answer "ONLY" only if the
  // claim ends with the process and does not hang on a leftover file.
  first.kill();
  Probe second({"instance"}, env);
  EXPECT_EQ(second.line(), "ONLY");
  second.finish();
}

TEST(SingleInstance, OtherUsersRuntimeFoldersDoNotCount) {
  test::TempDir a;
  test::TempDir b;
  Probe first({"instance", "hold"}, env_with(a.path().string()));
  ASSERT_EQ(first.line(), "ONLY");
  // Both probes run at once and both answer "ONLY": the claim is bound to the runtime folder, not
  // to the machine.
  Probe second({"instance"}, env_with(b.path().string()));
  EXPECT_EQ(second.line(), "ONLY");
  second.finish();
  first.finish();
}

TEST(SingleInstance, SameProcessAsksTwice) {
  test::TempDir runtime;
  test::ScopedEnv env("XDG_RUNTIME_DIR", runtime.path().string());
  EXPECT_TRUE(ensure_single_instance("VoxlarkTwice"));
  // The claim shuts out other processes, not the one that already holds it. The name passed in
  // becomes the lock's file name, as the next check shows.
  EXPECT_TRUE(ensure_single_instance("VoxlarkTwice"));
  EXPECT_TRUE(fs::exists(runtime / "voxlark" / "VoxlarkTwice.lock"));
}

TEST(SingleInstance, CheckThatCannotBeMadeCountsAsOnlyInstance) {
  test::TempDir runtime;
  // A folder where the lock file belongs: the lock cannot be taken. (A refused private
  // folder no longer makes the check impossible: a folder of our own replaces it.)
  fs::create_directories(runtime / "voxlark" / "VoxlarkBroken.lock");
  // Sets mode 0700 whatever the umask, so that the failure comes from the lock path and not from
  // the folder's permissions.
  fs::permissions(runtime / "voxlark", fs::perms::owner_all, fs::perm_options::replace);
  test::ScopedEnv env("XDG_RUNTIME_DIR", runtime.path().string());
  test::LogCapture logs;
  // The check fails open: an instance that cannot find out still starts, and the warning is the
  // only trace.
  EXPECT_TRUE(ensure_single_instance("VoxlarkBroken"));
  EXPECT_TRUE(logs.has_line_prefix("system_integration - WARNING - Could not check for single instance: "));
}

// --- autostart -------------------------------------------------------------------------------

class Autostart : public ::testing::Test {
 protected:
  // Must stay ahead of `xdg`, whose initialiser reads `config.path()`; members are built in the
  // order of their declaration.
  test::TempDir config;
  test::ScopedEnv xdg{"XDG_CONFIG_HOME", config.path().string()};
  fs::path entry() const { return config / "autostart" / "example.voxlark.Voxlark.desktop"; }
  fs::path legacy_entry() const { return config / "autostart" / "voxlark.desktop"; }
  test::LogCapture logs;
};

TEST_F(Autostart, EnableWritesTheEntryForThisProgram) {
  ASSERT_TRUE(add_to_startup(true));
  // The link resolves to the running test binary, which is the program `add_to_startup` registers
  // here.
  const std::string exe = fs::read_symlink("/proc/self/exe").string();
  EXPECT_EQ(test::slurp(entry()),
            "[Desktop Entry]\nType=Application\nName=Voxlark\nComment=Dictation from a global hotkey\n"
            "Icon=example.voxlark.Voxlark\nExec=\"" +
                exe + "\"\nTerminal=false\nX-GNOME-Autostart-enabled=true\n");
  EXPECT_TRUE(logs.has_line("system_integration - INFO - Added to startup: " + exe));
  std::string report;
  // Needs the validator on the search path; without it `run_program` gives -1 and the check fails.
  EXPECT_EQ(run_program("desktop-file-validate", {QString::fromStdString(entry().string())}, &report), 0) << report;
  // Written again on every call, e.g. after the program moved.
  test::spit(entry(), "stale");
  // Without an argument the call enables autostart, and the "stale" content must be replaced, not
  // kept because a file exists.
  ASSERT_TRUE(add_to_startup());
  EXPECT_NE(test::slurp(entry()).find("Exec=\"" + exe + "\""), std::string::npos);
}

TEST_F(Autostart, ProgramInAFolderWithBlanksIsQuoted) {
  test::TempDir place;
  const fs::path folder = place / "My Programs";
  fs::create_directories(folder);
  const fs::path copy = folder / "voxlark probe";
  // The registered path is that of the running program, so a path with blanks needs a real
  // executable there, run as its own process.
  fs::copy_file(probe_path().toStdString(), copy);
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  env.insert("XDG_CONFIG_HOME", QString::fromStdString(config.path().string()));
  Probe probe({"autostart"}, env, QString::fromStdString(copy.string()));
  ASSERT_EQ(probe.line(), "OK");
  probe.finish();
  // The line breaks on both sides make the match cover the whole Exec line, so a longer or
  // shortened path does not pass.
  EXPECT_NE(test::slurp(entry()).find("\nExec=\"" + copy.string() + "\"\n"), std::string::npos) << test::slurp(entry());
}

TEST_F(Autostart, ProgramInABuildFolderRegistersTheInstalledOne) {
  // A build folder holds CMakeCache.txt; the installed program is the one on the search path.
  test::TempDir place;
  const fs::path build = place / "build";
  const fs::path bin = place / "bin";
  const fs::path other_build = place / "other-build";
  const fs::path empty = place / "empty";
  for (const fs::path& folder : {build, bin, other_build, empty}) fs::create_directories(folder);
  // Empty on purpose: the presence of the file marks a build folder, not its content.
  test::spit(build / "CMakeCache.txt", "");
  test::spit(other_build / "CMakeCache.txt", "");
  // `empty` gets no copy, so a search there finds no program.
  for (const fs::path& folder : {build, bin, other_build})
    fs::copy_file(probe_path().toStdString(), folder / "voxlark");

  struct Case {
    const char* name;
    fs::path search_path;
    fs::path registered;
  };
  // The probe always runs from `build`; only the search path varies. With `bin` the entry names
  // `bin/voxlark`; with `empty` or `other-build` no installed copy turns up and the running
  // `build/voxlark` is registered.
  const Case cases[] = {
      {"installed copy on the search path", bin, bin / "voxlark"},
      {"no other copy: the build folder's", empty, build / "voxlark"},
      {"the only other copy is in a build folder too", other_build, build / "voxlark"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("XDG_CONFIG_HOME", QString::fromStdString(config.path().string()));
    // Replaces the search path entirely, so a Voxlark installed on the test machine cannot be
    // found. The probe still starts because it is given by its full path.
    env.insert("PATH", QString::fromStdString(c.search_path.string()));
    Probe probe({"autostart"}, env, QString::fromStdString((build / "voxlark").string()));
    ASSERT_EQ(probe.line(), "OK");
    probe.finish();
    EXPECT_NE(test::slurp(entry()).find("\nExec=\"" + c.registered.string() + "\"\n"), std::string::npos)
        << test::slurp(entry());
  }
  // A program outside any build folder is registered as it is, whatever the search path holds.
  EXPECT_EQ(startup_program(bin / "voxlark", other_build / "voxlark"), bin / "voxlark");
  // An empty second path stands for nothing found on the search path; the running program is then
  // kept, even from a build folder.
  EXPECT_EQ(startup_program(build / "voxlark", fs::path()), build / "voxlark");
}

TEST_F(Autostart, ExecQuotingEscapesSpecialCharacters) {
  platform::enable_autostart("/opt/a \"b\" $c `d` 100%/back\\slash/voxlark");
  // Read without the C++ escapes: a double quote, dollar sign or backtick gets one backslash
  // before it, `100%` becomes `100%%`, and the single backslash in `back\slash` becomes four.
  EXPECT_NE(test::slurp(entry()).find("\nExec=\"/opt/a \\\"b\\\" \\$c \\`d\\` 100%%/back\\\\\\\\slash/voxlark\"\n"),
            std::string::npos)
      << test::slurp(entry());
}

TEST_F(Autostart, PathWithLineBreakIsRefused) {
  // Written as it is, the line break would end the Exec line and turn `X-Injected=1/voxlark` into
  // a key of its own. The refusal must come before anything is written, hence the check for the
  // file.
  EXPECT_THROW(platform::enable_autostart("/opt/evil\nX-Injected=1/voxlark"), platform::AutostartError);
  EXPECT_FALSE(fs::exists(entry()));
}

TEST_F(Autostart, DisableRemovesTheEntryAndTwiceIsSilent) {
  ASSERT_TRUE(add_to_startup(true));
  ASSERT_TRUE(fs::exists(entry()));
  EXPECT_TRUE(add_to_startup(false));
  EXPECT_FALSE(fs::exists(entry()));
  EXPECT_TRUE(logs.has_line("system_integration - INFO - Removed from startup"));

  // A fresh capture, since `logs` already holds the lines of the first removal. Removing what is
  // not there still returns true, because the wanted state is reached.
  test::LogCapture second;
  EXPECT_TRUE(add_to_startup(false));
  EXPECT_TRUE(second.records().empty());
}

TEST_F(Autostart, EntryOfEarlierBuildsGoesButAForeignFileOfThatNameStays) {
  const std::string earlier =
      "[Desktop Entry]\nType=Application\nName=Voxlark\nComment=Dictation from a global hotkey\n"
      "Exec=\"/opt/old/voxlark\"\nTerminal=false\nX-GNOME-Autostart-enabled=true\n";
  fs::create_directories(config / "autostart");
  test::spit(legacy_entry(), earlier);
  ASSERT_TRUE(add_to_startup(true));
  EXPECT_TRUE(fs::exists(entry()));
  EXPECT_FALSE(fs::exists(legacy_entry())) << "Voxlark would start twice at login";

  // Turning autostart off removes an earlier entry alone as well.
  test::spit(legacy_entry(), earlier);
  ASSERT_TRUE(platform::disable_autostart());
  EXPECT_FALSE(fs::exists(entry()));
  EXPECT_FALSE(fs::exists(legacy_entry()));
  // With nothing left to remove this returns false, whereas `add_to_startup(false)` returns true
  // in the same situation.
  EXPECT_FALSE(platform::disable_autostart());

  // Same file name but another Name and Exec: it survives both enabling and disabling, so an
  // earlier entry is recognised by its content.
  const std::string foreign = "[Desktop Entry]\nType=Application\nName=Something else\nExec=other\n";
  test::spit(legacy_entry(), foreign);
  ASSERT_TRUE(add_to_startup(true));
  ASSERT_TRUE(add_to_startup(false));
  EXPECT_EQ(test::slurp(legacy_entry()), foreign);
}

TEST_F(Autostart, UnwritableFolderGivesErrorAndFalse) {
  // A file where the autostart folder belongs (a read-only folder does not stop root).
  test::spit(config / "autostart", "not a folder");
  // The failure reaches the caller as false plus a log line, not as an exception.
  EXPECT_FALSE(add_to_startup(true));
  EXPECT_TRUE(logs.has_line_prefix("system_integration - ERROR - Error modifying startup: "));
  EXPECT_EQ(test::slurp(config / "autostart"), "not a folder");
}

// --- app theme --------------------------------------------------------------------------------

// Every test gets its own session bus (ctest runs each test in a process of its own; the
// bus address must be set before the first D-Bus use).
class Theme : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    bus_ = new QProcess;
    bus_->setProcessChannelMode(QProcess::ForwardedErrorChannel);
    // `--nofork` keeps the daemon a direct child, so `kill()` reaches it; `--print-address=1`
    // writes the address to standard output, where the loop below reads it.
    bus_->start("dbus-daemon", {"--session", "--nofork", "--print-address=1"});
    ASSERT_TRUE(bus_->waitForStarted(GENEROUS_MS));
    while (!bus_->canReadLine() && bus_->waitForReadyRead(GENEROUS_MS)) {
    }
    address_ = bus_->readLine().trimmed();
    ASSERT_FALSE(address_.isEmpty());
    // Changes this process's environment, so the code under test and the portal started later meet
    // on the same private bus.
    qputenv("DBUS_SESSION_BUS_ADDRESS", address_);
  }
  static void TearDownTestSuite() {
    bus_->kill();
    bus_->waitForFinished(GENEROUS_MS);
    delete bus_;
  }
  // Static because the suite-wide set-up and tear-down run without a fixture object.
  static QProcess* bus_;
  static QByteArray address_;
};
QProcess* Theme::bus_ = nullptr;
QByteArray Theme::address_;

// `value` and `mode` are handed to the fake portal as its arguments. `name` also becomes part of
// the test's name, so it must be unique and hold only letters, digits and underscores.
struct PortalCase {
  const char* name;
  const char* value;
  const char* mode;
  const char* expected;
};
// GoogleTest finds this by argument-dependent lookup and prints the name instead of the struct's
// raw bytes.
void PrintTo(const PortalCase& c, std::ostream* os) { *os << c.name; }

class ThemeFromPortal : public Theme, public ::testing::WithParamInterface<PortalCase> {};

TEST_P(ThemeFromPortal, MapsTheColorScheme) {
  const PortalCase& c = GetParam();
  QProcess portal;
  portal.setProcessChannelMode(QProcess::ForwardedErrorChannel);
  portal.start(QString::fromStdString((test::test_bin_dir() / "fake_portal").string()), {c.value, c.mode});
  while (!portal.canReadLine() && portal.waitForReadyRead(GENEROUS_MS)) {
  }
  // The portal must be ready before the theme is asked for; otherwise the cases expecting "light"
  // could pass merely because nobody answered.
  ASSERT_EQ(portal.readLine().trimmed(), "READY");
  EXPECT_EQ(get_system_theme(), c.expected);
  portal.kill();
  portal.waitForFinished(GENEROUS_MS);
}

// Only the value 1 gives "dark", in the modes "current" and "old". The same 1 sent in the mode
// "string" or "silent" falls back to "light", as does the unknown 7.
INSTANTIATE_TEST_SUITE_P(Values, ThemeFromPortal,
                         ::testing::Values(PortalCase{"NoPreference", "0", "current", "light"},
                                           PortalCase{"PrefersDark", "1", "current", "dark"},
                                           PortalCase{"PrefersLight", "2", "current", "light"},
                                           PortalCase{"UnknownValue", "7", "current", "light"},
                                           PortalCase{"OldPortalDark", "1", "old", "dark"},
                                           PortalCase{"OldPortalLight", "2", "old", "light"},
                                           PortalCase{"WrongType", "1", "string", "light"},
                                           PortalCase{"PortalNeverAnswers", "1", "silent", "light"}),
                         [](const auto& info) { return std::string(info.param.name); });

// The bus works here but no portal is started on it, so the fallback covers a missing service as
// well as a missing bus.
TEST_F(Theme, NoPortalOnTheBusGivesLight) { EXPECT_EQ(get_system_theme(), "light"); }

TEST(ThemeWithoutBus, NoSessionBusGivesLight) {
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  // An address that is set but leads nowhere makes the connection fail. It goes to a separate
  // process, which has it before its first use of D-Bus.
  env.insert("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/voxlark-test-bus");
  Probe probe({"theme"}, env);
  EXPECT_EQ(probe.line(), "light");
  probe.finish();
}

}  // namespace
}  // namespace voxlark
