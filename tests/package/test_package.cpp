// The Debian package end to end. scripts/package builds it; apt-get installs it into a fresh
// Debian 12 root made with debootstrap (kept in the build tree between runs), or, where no
// such root can be made, `cmake --install` puts it into a DESTDIR staging prefix. The program,
// the engine, the desktop entry, the AppStream data and the icons are then checked where they
// were installed, and last the package is removed again.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include <QProcess>
#include <QProcessEnvironment>

#include <unistd.h>

#include "base/json.h"
#include "base/wav.h"
#include "support/loopback_server.h"
#include "support/test_paths.h"

namespace voxlark {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// Names the desktop entry, the metainfo file and each icon, and is also searched for inside the
// first two, so a renamed id has to change in the package and here together.
constexpr const char* APP_ID = "example.voxlark.Voxlark";
// Holds the version, which the first test also expects in the output of --version; a new release
// changes both.
constexpr const char* DEB_NAME = "voxlark_3.0.0_amd64.deb";
constexpr int HICOLOR_SIZES[] = {16, 22, 24, 32, 48, 64, 128, 256, 512};

// A code of 0 means that the program started, finished in time and reported success. The initial
// -1 remains when it could not be started.
struct Outcome {
  int code = -1;
  std::string out;
  std::string err;
};

// Blocks until the program ends, with ten seconds to start and timeout_ms to finish (ten minutes
// by default). Failures come back in the Outcome; nothing is thrown or asserted here.
Outcome run(const QString& program, const QStringList& args, const QProcessEnvironment& env, int timeout_ms = 600000) {
  Outcome o;
  QProcess p;
  p.setProcessEnvironment(env);
  p.start(program, args);
  if (!p.waitForStarted(10000)) {
    o.err = "cannot start " + program.toStdString();
    return o;
  }
  // After a kill the second wait lets QProcess collect the process, and what it printed until then
  // is still read below, so a hang leaves some output to look at.
  if (!p.waitForFinished(timeout_ms)) {
    p.kill();
    p.waitForFinished(5000);
  }
  o.out = p.readAllStandardOutput().toStdString();
  o.err = p.readAllStandardError().toStdString();
  // exitCode() has a meaning only after a normal exit; a program ended by a signal gives -1.
  o.code = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
  return o;
}

Outcome run(const QString& program, const QStringList& args) {
  return run(program, args, QProcessEnvironment::systemEnvironment());
}

QString q(const fs::path& p) { return QString::fromStdString(p.string()); }
double seconds_since(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }
// Keeps the end of a long log, where a failed build usually says why: of 5000 bytes the default
// keeps the last 3000.
std::string tail(const std::string& text, std::size_t n = 3000) {
  return text.size() > n ? text.substr(text.size() - n) : text;
}

// Where the package went and how commands reach it.
struct Installation {
  // Set as the very last step of installation(), so it is true only when the build and the install
  // both succeeded.
  bool ready = false;
  std::string failure;   // why it is not ready
  bool in_root = false;  // a Debian root with apt-get, or a DESTDIR staging prefix
  fs::path work;         // the package test's folder in the build tree
  fs::path build;        // scripts/package's build folder
  fs::path deb;
  // host() joins every installed path to this folder, so the tests use the same absolute paths in
  // both modes.
  fs::path root;  // the Debian root, or the staging folder
  fs::path package_scripts = fs::path(VOXLARK_SOURCE_DIR) / "tests" / "package";

  // A path of the installed system, on this machine.
  fs::path host(const std::string& path) const { return root / fs::path(path).relative_path(); }
  // HOME of the commands run inside.
  std::string home() const { return in_root ? "/root" : host("/root").string(); }

  // Runs an installed program (an absolute path of the installed system) with a clean
  // environment plus `vars`.
  Outcome inside(const QStringList& command, const QStringList& vars = {}, int timeout_ms = 600000) const {
    // HOME comes first so that an entry in `vars` can replace it: the later assignment wins in
    // both branches.
    QStringList env_args = {"HOME=" + QString::fromStdString(home())};
    env_args += vars;
    if (in_root) {
      // The script gets the root folder and then the command line to run, for example: env
      // HOME=/root /usr/bin/voxlark --version.
      return run(q(package_scripts / "in-root"), QStringList{q(root), "env"} + env_args + command,
                 QProcessEnvironment::systemEnvironment(), timeout_ms);
    }
    // Starts empty, so settings of the calling session, such as DISPLAY, do not reach the program;
    // it gets only what is inserted here.
    QProcessEnvironment env;
    env.insert("PATH", "/usr/bin:/bin");
    env.insert("LANG", "C.UTF-8");
    // Splits at the first '=' only: "A=b=c" gives the name A and the value "b=c".
    for (const QString& v : env_args) env.insert(v.section('=', 0, 0), v.section('=', 1));
    QStringList args = command;
    // Only the program's own path is moved into the staging folder. The other arguments pass
    // unchanged, so in this mode a caller must give file arguments as paths of this machine. The
    // command must not be empty.
    const QString program = q(host(args.takeFirst().toStdString()));
    return run(program, args, env, timeout_ms);
  }

  // apt-get inside the root, with the downloaded packages kept in the build tree.
  Outcome apt_get(const QString& arguments) const {
    // Call this only when in_root is set: the script needs the shell, the apt-get and the
    // /var/cache of a real root, which a staging folder does not have.
    const fs::path archives = work / "apt-archives";
    fs::create_directories(archives);
    // apt-get is first tried with the package lists already there, and only a failure brings an
    // update and a second try. `|| rc=$?` stops `set -e` from ending the script at that point, so
    // downloaded packages are still saved before it exits with apt-get's code. The arguments
    // replace both %1 and are read by the shell unquoted.
    const QString script =
        QStringLiteral(
            "set -e; cp -n /voxlark-apt-cache/*.deb /var/cache/apt/archives/ 2>/dev/null || true; "
            "cd /tmp; rc=0; apt-get -q -y %1 || { apt-get -q update && apt-get -q -y %1; } || rc=$?; "
            "cp -n /var/cache/apt/archives/*.deb /voxlark-apt-cache/ 2>/dev/null || true; exit $rc")
            .arg(arguments);
    fs::create_directories(host("/voxlark-apt-cache"));
    // The cache folder is copied in and out around the run (no bind mount outlives it).
    run("cp", {"-an", q(archives) + "/.", q(host("/voxlark-apt-cache"))});
    // Kept before copying the cache back, so the caller sees the result of apt-get and not that of
    // cp.
    Outcome o = inside({"/bin/sh", "-c", script});
    run("cp", {"-an", q(host("/voxlark-apt-cache")) + "/.", q(archives)});
    return o;
  }
};

// Builds and installs on the first call and hands the same object to every later one. The pointer
// is set before the work starts, so a failed build is not repeated for each test; they all report
// the stored failure. The object is never deleted and lives until the process ends.
Installation& installation() {
  static Installation* the = nullptr;
  if (the) return *the;
  the = new Installation;
  Installation& in = *the;
  in.work = fs::path(VOXLARK_BINARY_DIR) / "package-test";
  in.build = in.work / "build";
  fs::create_directories(in.work);

  auto start = Clock::now();
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  env.insert("VOXLARK_PACKAGE_BUILD_DIR", q(in.build));
  // Thirty minutes instead of the default ten, as this is a whole build.
  const Outcome built = run(q(fs::path(VOXLARK_SOURCE_DIR) / "scripts" / "package"), {}, env, 1800000);
  std::printf("package test: scripts/package took %.0f s\n", seconds_since(start));
  if (built.code != 0) {
    in.failure = "scripts/package failed:\n" + tail(built.out + built.err);
    return in;
  }
  in.deb = in.build / DEB_NAME;
  // Checked apart from the exit code: a script that succeeds but names its package differently,
  // say after a version change, stops here.
  if (!fs::exists(in.deb)) {
    in.failure = "scripts/package made no " + std::string(DEB_NAME) + ":\n" + tail(built.out);
    return in;
  }

  // Why the staging prefix was used. It is only printed: falling back is not a failure.
  std::string why_not;
  const char* mode = std::getenv("VOXLARK_PACKAGE_TEST_MODE");
  // Forces the staging prefix even for root; with another value, or none, the user id decides.
  if (mode && std::string(mode) == "destdir") {
    why_not = "VOXLARK_PACKAGE_TEST_MODE=destdir";
  } else if (::geteuid() != 0) {
    why_not = "making a Debian root needs root";
  } else {
    start = Clock::now();
    in.root = in.work / "root";
    const Outcome made =
        run(q(in.package_scripts / "make-root"), {q(in.work / "bookworm-base"), q(in.root)}, env, 1800000);
    std::printf("package test: the Debian 12 root took %.0f s\n", seconds_since(start));
    // A root that cannot be made leaves in_root false, and the code below goes on with the staging
    // prefix.
    if (made.code == 0) {
      in.in_root = true;
    } else {
      why_not = "no Debian root could be made: " + tail(made.out + made.err, 600);
    }
  }

  start = Clock::now();
  if (in.in_root) {
    // The script in apt_get() changes to /tmp first, which is why "./" plus the package name finds
    // this copy. Overwriting keeps a copy that is already there from raising an exception.
    fs::copy_file(in.deb, in.host("/tmp") / DEB_NAME, fs::copy_options::overwrite_existing);
    const Outcome installed = in.apt_get(QStringLiteral("--no-install-recommends install ./") + DEB_NAME);
    if (installed.code != 0) {
      in.failure = "apt-get install failed:\n" + tail(installed.out + installed.err);
      return in;
    }
    std::printf("package test: installed with apt-get into a fresh Debian 12 root (debootstrap) in %.0f s\n",
                seconds_since(start));
  } else {
    // Replaces the root path that a failed attempt above may have left, so host() points into the
    // staging folder from here on.
    in.root = in.work / "stage";
    // Without this, files left by an earlier run could pass for installed ones.
    fs::remove_all(in.root);
    // CMake puts DESTDIR in front of each absolute install path, which gives the layout host()
    // expects.
    env.insert("DESTDIR", q(in.root));
    const Outcome installed = run("cmake", {"--install", q(in.build)}, env);
    if (installed.code != 0) {
      in.failure = "cmake --install failed:\n" + tail(installed.out + installed.err);
      return in;
    }
    std::printf("package test: installed into a DESTDIR staging prefix (%s), not a Debian root: %s\n", in.root.c_str(),
                why_not.c_str());
  }
  std::fflush(stdout);
  in.ready = true;
  return in;
}

// The tests share one installation and depend on their order: the transcribe test writes the
// config.json that the removal test reads, and the removal test takes away the program the others
// run.
class Package : public ::testing::Test {
 protected:
  void SetUp() override {
    const Installation& in = installation();
    // A fatal failure in SetUp keeps the test body from running, so the bodies can rely on a
    // finished installation.
    ASSERT_TRUE(in.ready) << in.failure;
    ::testing::Test::RecordProperty("installed_into", in.in_root ? "debian-root" : "destdir");
  }
  const Installation& in() const { return installation(); }
  // The data folder of the user the commands run as (HOME is /root of the installed system).
  fs::path data_folder() const { return in().host("/root") / ".config" / "Voxlark"; }
};

TEST_F(Package, ProgramRunsAndTranscribesThroughALoopbackProvider) {
  const Outcome version = in().inside({"/usr/bin/voxlark", "--version"});
  EXPECT_EQ(version.code, 0) << version.err;
  EXPECT_EQ(version.out, "Voxlark 3.0.0\n");
  // No instance has been started, so the expected result is exit code 1 and a message on standard
  // error.
  const Outcome status = in().inside({"/usr/bin/voxlark", "status"});
  EXPECT_EQ(status.code, 1);
  EXPECT_EQ(status.err, "Voxlark is not running\n");

  test::LoopbackServer server;
  server.set_reply("/v1/audio/transcriptions", test::Reply::json(200, R"({"text": "Hello from the package."})"));
  // Points the program at the loopback server through the "local" provider and the port the server
  // reports.
  const Json config = {{"config_version", 4},
                       {"api", {{"provider", "local"}, {"local_host", "127.0.0.1"}, {"local_port", server.port()}}},
                       {"transcription", {{"language", "en"}, {"prompt", ""}}}};
  test::spit(data_folder() / "config.json", config.dump(2));
  const std::string wav = wav::make_header(4096, 16000, 1) + std::string(4096, '\x03');
  test::spit(in().host("/tmp/sample.wav"), wav);
  // Inside the Debian root the file is /tmp/sample.wav; a staged program sees this machine's file
  // system and needs the full path.
  const std::string wav_inside = in().in_root ? "/tmp/sample.wav" : in().host("/tmp/sample.wav").string();
  const Outcome text = in().inside({"/usr/bin/voxlark", "transcribe", QString::fromStdString(wav_inside)});
  EXPECT_EQ(text.code, 0) << text.err;
  EXPECT_EQ(text.out, "Hello from the package.\n") << text.err;
  const auto requests = server.requests();
  // Both assertions must stop the test, since the lines after them index the list and follow the
  // pointer.
  ASSERT_EQ(requests.size(), 1u);
  ASSERT_TRUE(requests[0].part("file"));
  // The upload has to equal the file byte for byte, header included, so re-encoding on the way
  // would fail here.
  EXPECT_EQ(requests[0].part("file")->data, wav);
}

TEST_F(Package, InstalledEngineRuns) {
  const fs::path engine = in().host("/usr/libexec/voxlark/whisper-cli");
  if (!fs::exists(engine)) {
    // A missing engine is a failure only when the build was configured to make it; otherwise the
    // test is skipped.
    ASSERT_FALSE(VOXLARK_EXPECT_ENGINE) << "this build makes whisper-cli, but the package lacks it";
    GTEST_SKIP() << "built without the offline engine";
  }
  // Even printing the help requires the program to load with its shared libraries, so a missing
  // one shows up here.
  const Outcome help = in().inside({"/usr/libexec/voxlark/whisper-cli", "--help"});
  EXPECT_EQ(help.code, 0) << help.err;
}

TEST_F(Package, DesktopEntryMetainfoAndIconsAreValid) {
  const std::string entry = std::string("/usr/share/applications/") + APP_ID + ".desktop";
  const std::string metainfo = std::string("/usr/share/metainfo/") + APP_ID + ".metainfo.xml";
  const std::string entry_text = test::slurp(in().host(entry));
  // The newlines on both sides make this match a whole line, not a longer icon name that merely
  // begins with the id.
  EXPECT_NE(entry_text.find(std::string("\nIcon=") + APP_ID + "\n"), std::string::npos) << entry_text;
  EXPECT_NE(entry_text.find("\nExec=voxlark\n"), std::string::npos) << entry_text;
  const std::string metainfo_text = test::slurp(in().host(metainfo));
  EXPECT_NE(metainfo_text.find(std::string("<id>") + APP_ID + "</id>"), std::string::npos);
  // The manual page, where man finds it (compressed, as Debian's pages are).
  const Outcome manual = run("gzip", {"-t", q(in().host("/usr/share/man/man1/voxlark.1.gz"))});
  EXPECT_EQ(manual.code, 0) << manual.err;
  EXPECT_NE(metainfo_text.find(std::string(">") + APP_ID + ".desktop</launchable>"), std::string::npos);

  // The validators of the installed system (added to the root for this), or this machine's.
  Outcome entry_check, metainfo_check;
  // In a root the validators take paths as seen inside it; in the staging case this machine's
  // tools take the host paths.
  if (in().in_root) {
    const Outcome tools = in().apt_get("--no-install-recommends install desktop-file-utils appstream");
    ASSERT_EQ(tools.code, 0) << tail(tools.out + tools.err);
    entry_check = in().inside({"/usr/bin/desktop-file-validate", QString::fromStdString(entry)});
    metainfo_check = in().inside({"/usr/bin/appstreamcli", "validate", "--no-net", QString::fromStdString(metainfo)});
  } else {
    entry_check = run("desktop-file-validate", {q(in().host(entry))});
    metainfo_check = run("appstreamcli", {"validate", "--no-net", q(in().host(metainfo))});
  }
  EXPECT_EQ(entry_check.code, 0) << entry_check.out << entry_check.err;
  EXPECT_EQ(entry_check.out.find("error"), std::string::npos) << entry_check.out;
  EXPECT_EQ(metainfo_check.code, 0) << metainfo_check.out << metainfo_check.err;

  // Every size of the icon theme, each PNG as large as its folder says.
  const fs::path icons = in().host("/usr/share/icons/hicolor");
  for (int size : HICOLOR_SIZES) {
    const fs::path png =
        icons / (std::to_string(size) + "x" + std::to_string(size)) / "apps" / (std::string(APP_ID) + ".png");
    const std::string data = test::slurp(png);
    // A PNG has 8 signature bytes, then 4 of chunk length and 4 of chunk type, so the width is at
    // 16 and the height at 20. The last byte read is 23.
    ASSERT_GT(data.size(), 24u) << png;
    auto be32 = [&](std::size_t at) {
      // Goes through unsigned char because a plain char may be negative and would spread its sign
      // bits. The bytes 00 01 00 00 read as 65536, and 00 00 01 00 as 256.
      return (unsigned(static_cast<unsigned char>(data[at])) << 24) |
             (unsigned(static_cast<unsigned char>(data[at + 1])) << 16) |
             (unsigned(static_cast<unsigned char>(data[at + 2])) << 8) |
             unsigned(static_cast<unsigned char>(data[at + 3]));
    };
    // Starts at 1 because the first signature byte is not a letter.
    EXPECT_EQ(data.substr(1, 3), "PNG") << png;
    EXPECT_EQ(be32(16), unsigned(size)) << png;
    EXPECT_EQ(be32(20), unsigned(size)) << png;
  }
  // The scalable icon is the same drawing: rendered at 256 it differs from the PNG only in
  // anti-aliased edge pixels.
  const fs::path svg = icons / "scalable" / "apps" / (std::string(APP_ID) + ".svg");
  const fs::path rendered = in().work / "svg-256.png";
  ASSERT_EQ(run("rsvg-convert", {"-w", "256", "-h", "256", q(svg), "-o", q(rendered)}).code, 0) << svg;
  // compare writes the number of differing pixels to standard error and exits with 1 when images
  // differ, so the number is judged and not the code. The limit is 655.36, which lets 655 of the
  // 65536 pixels differ by more than the 10% fuzz.
  const Outcome diff = run("compare", {"-metric", "AE", "-fuzz", "10%", q(rendered),
                                       q(icons / "256x256" / "apps" / (std::string(APP_ID) + ".png")), "null:"});
  EXPECT_LT(std::atof(diff.err.c_str()), 256 * 256 * 0.01) << diff.err;
}

TEST_F(Package, PackageCarriesNothingFromTheBuildMachine) {
  const fs::path extract = in().work / "extract";
  // Files of an earlier package would otherwise be searched and counted too.
  fs::remove_all(extract);
  ASSERT_EQ(run("dpkg-deb", {"-x", q(in().deb), q(extract)}).code, 0);
  // The canonical form has symbolic links resolved, as tools that resolve paths would write it
  // into a binary.
  const std::vector<std::string> machine_paths = {VOXLARK_SOURCE_DIR, fs::canonical(in().build).string()};
  int files = 0;
  for (const auto& item : fs::recursive_directory_iterator(extract)) {
    if (!item.is_regular_file()) continue;
    ++files;
    const std::string data = test::slurp(item.path());
    for (const auto& path : machine_paths) {
      EXPECT_EQ(data.find(path), std::string::npos) << item.path() << " names " << path;
    }
    // The literal is split because the E would otherwise be read as another hex digit of \x7f.
    // rfind from position 0 tests only the start of the data.
    if (data.rfind("\x7f"
                   "ELF",
                   0) == 0) {
      const Outcome dynamic = run("readelf", {"-d", q(item.path())});
      // "RPATH" does not occur within "RUNPATH", so each needs its own search.
      EXPECT_EQ(dynamic.out.find("RPATH"), std::string::npos) << item.path() << dynamic.out;
      EXPECT_EQ(dynamic.out.find("RUNPATH"), std::string::npos) << item.path() << dynamic.out;
    }
  }
  // Keeps the loop from passing on an almost empty package, where there is nothing to find.
  EXPECT_GT(files, 10);
  const Outcome depends = run("dpkg-deb", {"-f", q(in().deb), "Depends"});
  EXPECT_NE(depends.out.find("libqt6widgets6"), std::string::npos) << "computed from the libraries: " << depends.out;
  // The format has no newline at its end because the dpkg-deb output brings one.
  std::printf("package test: %s is %ju bytes, %d files; Depends: %s", DEB_NAME,
              static_cast<std::uintmax_t>(fs::file_size(in().deb)), files, depends.out.c_str());
}

// Last: it takes the package away.
TEST_F(Package, RemovingThePackageLeavesTheUserDataAlone) {
  test::spit(data_folder() / "dictionary.json", "{\"mine\": true}\n");
  const std::string config = test::slurp(data_folder() / "config.json");
  // Run alone, without the transcribe test before it, this test stops here.
  ASSERT_FALSE(config.empty()) << "the transcribe check writes it";
  ASSERT_TRUE(fs::exists(in().host("/usr/bin/voxlark")));

  if (in().in_root) {
    // Purging goes further than removing, as it also deletes the package's configuration files,
    // and the user's data must survive even that.
    const Outcome purged = in().apt_get("purge voxlark");
    ASSERT_EQ(purged.code, 0) << tail(purged.out + purged.err);
  } else {
    // What uninstalling a DESTDIR install means: every file it installed goes.
    std::ifstream manifest(in().build / "install_manifest.txt");
    ASSERT_TRUE(manifest) << "no install_manifest.txt";
    // The manifest lists paths without DESTDIR, so host() maps /usr/bin/voxlark back into the
    // staging folder. Folders stay behind, and a file already gone is no error.
    for (std::string line; std::getline(manifest, line);) fs::remove(in().host(line));
  }
  EXPECT_FALSE(fs::exists(in().host("/usr/bin/voxlark")));
  EXPECT_FALSE(fs::exists(in().host(std::string("/usr/share/applications/") + APP_ID + ".desktop")));
  EXPECT_EQ(test::slurp(data_folder() / "config.json"), config);
  EXPECT_EQ(test::slurp(data_folder() / "dictionary.json"), "{\"mine\": true}\n");
}

}  // namespace
}  // namespace voxlark
