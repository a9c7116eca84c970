/*
 * Runs a private PulseAudio daemon with a virtual microphone and speaker for the tests, and makes
 * speech recordings to play into it. Sound played to micsink comes out of the source vmic, and
 * what a program plays to vspeaker can be recorded from vspeaker.monitor. The constructor does not
 * return until sound flows from both, and leaves either ok_ set or a reason in error_. The daemon
 * can then be frozen, thawed or killed to imitate a failing sound server.
 */
#include "pulse_server.h"

#include <chrono>
#include <csignal>
#include <thread>

#include <QProcessEnvironment>

#include <sys/types.h>

#include "support/test_paths.h"

namespace voxlark::test {
namespace {

// A program that cannot be started, crashes, takes over 60 s or returns a code other than 0 gives
// false.
bool run_plain(const QString& program, const QStringList& args) {
  QProcess p;
  p.start(program, args);
  return p.waitForFinished(60000) && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
}

// True once a new low-latency recording stream on `source` has received its first bytes
// (at most 60 s, a guard against a hung server only).
bool data_arrives(const QString& source) {
  QProcess probe;
  probe.start("parec", {"--latency-msec=20", "-d", source});
  const bool arrived = probe.waitForReadyRead(60000) && probe.bytesAvailable() > 0;
  probe.kill();
  // Waits for the killed reader to end, so that the QProcess is not destroyed while its child
  // still runs.
  probe.waitForFinished(10000);
  return arrived;
}

}  // namespace

PulseServer::PulseServer() {
  const auto base = dir_.path();
  const auto socket = base / "native";
  std::filesystem::create_directories(base / "run");
  std::filesystem::permissions(base / "run", std::filesystem::perms::owner_all);
  std::filesystem::create_directories(base / "home");
  // The order matters: vmic is built on micsink.monitor, so micsink has to be loaded before it,
  // and the defaults can name only devices that exist.
  spit(base / "vmic.pa",
       "load-module module-native-protocol-unix auth-anonymous=1 socket=" + socket.string() + "\n"
       "load-module module-null-sink sink_name=micsink rate=16000 channels=1\n"
       "load-module module-remap-source master=micsink.monitor source_name=vmic\n"
       "load-module module-null-sink sink_name=vspeaker rate=16000 channels=1\n"
       "set-default-source vmic\n"
       "set-default-sink vspeaker\n");

  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  env.remove("DISPLAY");
  env.remove("PULSE_SERVER");
  env.insert("HOME", QString::fromStdString((base / "home").string()));
  env.insert("XDG_RUNTIME_DIR", QString::fromStdString((base / "run").string()));
  // An address where nothing listens keeps the daemon off the user's session bus.
  env.insert("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent");
  daemon_.setProcessEnvironment(env);
  daemon_.setProcessChannelMode(QProcess::ForwardedErrorChannel);
  daemon_.setStandardOutputFile(QProcess::nullDevice());
  // Stays in the foreground, so that daemon_ holds the process id of the server itself, which the
  // signals below need. It reads only our script (-n, -F) and does not quit when no client is
  // connected.
  daemon_.start("pulseaudio", {"--daemonize=no", "--exit-idle-time=-1", "-n", "-F",
                               QString::fromStdString((base / "vmic.pa").string()), "--log-level=error",
                               "--log-target=file:" + QString::fromStdString((base / "pulse.log").string())});
  if (!daemon_.waitForStarted(10000)) {
    error_ = "pulseaudio did not start";
    return;
  }
  // Must come before the first pactl or parec, which find the server through the environment they
  // inherit.
  server_env_.emplace("PULSE_SERVER", "unix:" + socket.string());
  bool up = false;
  // A started process may not have its socket yet, so pactl is tried up to 400 times with 25 ms
  // pauses, about 10 s plus the calls themselves.
  for (int i = 0; i < 400 && !up; ++i) {
    up = run_plain("pactl", {"info"});
    if (!up) std::this_thread::sleep_for(std::chrono::milliseconds(25));
  }
  if (!up) {
    error_ = "pulseaudio does not answer: " + slurp(base / "pulse.log");
    return;
  }
  // WORKAROUND: an idle null sink can hold a new stream's first data back for about 2 s;
  // two low-latency readers keep both sinks running. The server is ready once a new stream
  // on each of them gets data.
  keep_mic_awake_.setStandardOutputFile(QProcess::nullDevice());
  keep_speaker_awake_.setStandardOutputFile(QProcess::nullDevice());
  keep_mic_awake_.start("parec", {"--latency-msec=20", "-d", "vmic"});
  keep_speaker_awake_.start("parec", {"--latency-msec=20", "-d", "vspeaker.monitor"});
  for (const char* source : {"vmic", "vspeaker.monitor"}) {
    if (!data_arrives(source)) {
      error_ = std::string("no data from ") + source + ": " + slurp(base / "pulse.log");
      return;
    }
  }
  ok_ = true;
}

// Also works after a constructor that stopped early, as processes that are not running are
// skipped. The readers end before the daemon that feeds them.
PulseServer::~PulseServer() {
  thaw_server();
  for (QProcess* p : {&keep_mic_awake_, &keep_speaker_awake_, &daemon_}) {
    if (p->state() != QProcess::NotRunning) {
      p->kill();
      p->waitForFinished(10000);
    }
  }
}

// Returns after the daemon is gone, normally; its process id is then 0, so freezing and thawing do
// nothing.
void PulseServer::kill_server() {
  daemon_.kill();
  daemon_.waitForFinished(10000);
}

void PulseServer::freeze_server() {
  // The check matters: kill() with process id 0 would stop the whole process group, the tests
  // included.
  if (daemon_.processId() > 0) ::kill(static_cast<pid_t>(daemon_.processId()), SIGSTOP);
}

void PulseServer::thaw_server() {
  if (daemon_.processId() > 0) ::kill(static_cast<pid_t>(daemon_.processId()), SIGCONT);
}

// Unlike run_plain, shows the program's output and returns its exit code; -1 means it did not
// start, crashed or ran over 60 s.
int PulseServer::run(const QString& program, const QStringList& args) {
  QProcess p;
  p.setProcessChannelMode(QProcess::ForwardedChannels);
  p.start(program, args);
  if (!p.waitForFinished(60000) || p.exitStatus() != QProcess::NormalExit) return -1;
  return p.exitCode();
}

bool make_speech_wav(const std::string& text, const std::filesystem::path& wav, int rate) {
  // espeak-ng chooses its own sample rate, so its output goes to a second file, "a-raw.wav" for
  // "a.wav", and sox converts that to 16-bit mono at the wanted rate. The raw file stays in the
  // folder.
  const auto raw = wav.parent_path() / (wav.stem().string() + "-raw.wav");
  return run_plain("espeak-ng", {"-w", QString::fromStdString(raw.string()), QString::fromStdString(text)}) &&
         run_plain("sox", {QString::fromStdString(raw.string()), "-r", QString::number(rate), "-c", "1", "-b", "16",
                           QString::fromStdString(wav.string())});
}

}  // namespace voxlark::test
