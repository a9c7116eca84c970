/*
 * Drives end-to-end tests by starting child processes with QProcess and watching them through
 * pipes, log files and exit codes. Waits have a deadline, and a time-out comes back as a value
 * such as -1, false or nullopt, which the test has to check. VoxlarkProcess builds one environment
 * from its root folder and the variables set so far; start() and run_command() both use it, so a
 * command meets the running program in the same runtime folder. PrivateDisplay changes DISPLAY in
 * the test process itself, so it must exist before the programs meant for it are started.
 */
#include "app_harness.h"
#include "base/json.h"

#include <cstdlib>
#include <ctime>
#include <iostream>
#include <thread>

#include <QByteArray>
#include <QProcessEnvironment>

#include "support/paste_target_process.h"

#include <sys/prctl.h>
#include <csignal>

namespace voxlark::test {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

// A child started for a test ends with the test process, even when that one crashes or is
// killed at its time limit: a program left running would keep its hotkey grab and windows on
// the X server and break the tests after it.
void end_with_the_test(QProcess& process) {
  // The modifier runs in the child between fork and exec, so it must be set before start(), and
  // the setting survives the exec. Linux ties the signal to the thread that started the child: if
  // that thread ends, the child is killed too.
  process.setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGKILL); });
}

// Waits for a started program to end; false (and the program killed) when it does not start
// or end in time.
bool run_to_end(QProcess& p, int timeout_ms) {
  // Starting has its own limit of 10 s, so a call can last longer than `timeout_ms`.
  if (!p.waitForStarted(10000)) return false;
  if (!p.waitForFinished(timeout_ms)) {
    p.kill();
    p.waitForFinished(5000);
    return false;
  }
  return true;
}

// The exit code of an ended program; -1 when it crashed.
int exit_code(const QProcess& p) { return p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1; }

}  // namespace

// `out` receives standard output and error mixed, also when the tool ends with a non-zero code; it
// stays untouched when the tool does not start or end in time.
int run_tool(const QString& program, const QStringList& args, int timeout_ms, std::string* out) {
  QProcess p;
  p.setProcessChannelMode(QProcess::MergedChannels);
  p.start(program, args);
  if (!run_to_end(p, timeout_ms)) return -1;
  if (out) *out = p.readAll().toStdString();
  return exit_code(p);
}

Json loopback_config(int port, const std::string& hotkey) {
  return {{"config_version", 4},
          {"api", {{"provider", "local"}, {"local_host", "127.0.0.1"}, {"local_port", port}}},
          {"transcription", {{"language", "en"}, {"prompt", ""}}},
          {"ui", {{"language", "en"}}},
          {"recording", {{"hotkey", hotkey}}},
          {"behavior", {{"start_with_windows", false}}},
          {"update", {{"last_check", static_cast<double>(std::time(nullptr))}}}};
}

// The sample is made on the first call and kept, with its folder, until the test process ends.
// When the tools fail, `wav` stays empty, which is what callers check, and the next call tries
// again.
const SpeechSample& speech_sample() {
  static TempDir dir;
  static SpeechSample sample;
  if (sample.wav.empty()) {
    const fs::path raw = dir / "raw.wav";
    const fs::path wav = dir / "speech.wav";
    run_tool("espeak-ng", {"-w", QString::fromStdString(raw.string()), "voxlark dictation test, one two three"});
    run_tool("sox", {QString::fromStdString(raw.string()), "-r", "16000", "-c", "1", "-b", "16",
                     QString::fromStdString(wav.string())});
    std::string data = slurp(wav);
    // A plain WAV header takes 44 bytes, and 16000 samples of 2 bytes make 32000 bytes a second: a
    // file of 64044 bytes lasts 2.0 s. A file with no samples counts as a failure.
    if (data.size() > 44) {
      sample.wav = wav;
      sample.seconds = static_cast<double>(data.size() - 44) / 32000.0;
    }
  }
  return sample;
}

// --- editor ----------------------------------------------------------------------------------

PasteTarget::PasteTarget() {
  end_with_the_test(process_);
  // Only standard output carries the editor's messages; its errors go straight to the test's own
  // error output.
  process_.setProcessChannelMode(QProcess::ForwardedErrorChannel);
  process_.start(QString::fromStdString((test_bin_dir() / "paste_target").string()), {});
}

PasteTarget::~PasteTarget() {
  process_.kill();
  process_.waitForFinished(5000);
}

// Takes in whatever output has arrived, line by line. An incomplete line waits in `buffer_`: after
// "READY\nTEXT SG" the editor is ready, and the text becomes "Hi" only once "k=\n" follows. Base64
// keeps a text with line breaks on one line, and each TEXT line replaces the text before it.
void PasteTarget::_read() {
  buffer_ += process_.readAllStandardOutput().toStdString();
  std::size_t nl;
  while ((nl = buffer_.find('\n')) != std::string::npos) {
    const std::string line = buffer_.substr(0, nl);
    buffer_.erase(0, nl + 1);
    if (line == "READY") ready_ = true;
    if (line.rfind("TEXT ", 0) == 0) {
      text_ = QByteArray::fromBase64(QByteArray::fromStdString(line.substr(5))).toStdString();
    }
  }
}

bool PasteTarget::wait_ready(int timeout_ms) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  auto next_push = std::chrono::steady_clock::now() + 500ms;
  while (!ready_ && std::chrono::steady_clock::now() < end) {
    process_.waitForReadyRead(100);
    _read();
    // The editor asks for the focus itself; whenever that takes a while, its window is also
    // focused from outside.
    if (!ready_ && std::chrono::steady_clock::now() >= next_push) {
      focus_window_of(process_.processId());
      next_push = std::chrono::steady_clock::now() + 500ms;
    }
  }
  return ready_;
}

// On a time-out the last text seen is returned, so a failed comparison shows what the editor
// really held.
std::string PasteTarget::wait_text(const std::string& expected, int timeout_ms) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  _read();
  while (text_ != expected && std::chrono::steady_clock::now() < end) {
    process_.waitForReadyRead(100);
    _read();
  }
  return text_;
}

std::string PasteTarget::text() {
  process_.waitForReadyRead(50);
  _read();
  return text_;
}

// --- the program -----------------------------------------------------------------------------

VoxlarkProcess::VoxlarkProcess(const fs::path& root) : root_(root) {
  fs::create_directories(data_folder());
  fs::create_directories(root_ / "run");
  // A runtime folder must belong to its owner alone under the XDG rules; create_directories by
  // itself would leave the mode to the umask.
  fs::permissions(root_ / "run", fs::perms::owner_all, fs::perm_options::replace);
  fs::create_directories(root_ / "home");
  fs::create_directories(config_home());
}

// A program still running here is killed and gets no chance to clean up; a test that checks the
// clean-up has to end it with a signal or stop() first.
VoxlarkProcess::~VoxlarkProcess() {
  if (running()) {
    process_.kill();
    process_.waitForFinished(5000);
  }
}

void VoxlarkProcess::write_config(const Json& config) { spit(data_folder() / "config.json", config.dump(2)); }

QProcessEnvironment VoxlarkProcess::environment() const {
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  // The sound server of the test environment lives in its runtime folder; the program gets
  // a runtime folder of its own, so it is told where the server is.
  const QString runtime = env.value("XDG_RUNTIME_DIR");
  if (!runtime.isEmpty() && !env.contains("PULSE_SERVER"))
    env.insert("PULSE_SERVER", "unix:" + runtime + "/pulse/native");
  env.insert("APPDATA", QString::fromStdString((root_ / "appdata").string()));
  env.insert("XDG_RUNTIME_DIR", QString::fromStdString((root_ / "run").string()));
  env.insert("XDG_CONFIG_HOME", QString::fromStdString(config_home().string()));
  // Keys set on the developer's machine must not reach the program, or a test of a missing key
  // would find one. set_env() can still put them back.
  env.remove("OPENAI_API_KEY");
  env.remove("GROQ_API_KEY");
  // Applied last and in call order, so a test can override even the folders above, and the latest
  // value for a name wins.
  for (const auto& [name, value] : env_) {
    if (value) {
      env.insert(QString::fromStdString(name), QString::fromStdString(*value));
    } else {
      env.remove(QString::fromStdString(name));
    }
  }
  return env;
}

QString VoxlarkProcess::program() const {
  return program_.empty() ? QString::fromUtf8(VOXLARK_BINARY_DIR) + "/voxlark"
                          : QString::fromStdString(program_.string());
}

// Uses a process of its own, so it works while the main program runs. On a time-out `out` and
// `err` keep their old contents.
int VoxlarkProcess::run_command(const QStringList& args, std::string* out, std::string* err, int timeout_ms) const {
  QProcess p;
  p.setProcessEnvironment(environment());
  p.start(program(), args);
  if (!run_to_end(p, timeout_ms)) return -1;
  if (out) *out = p.readAllStandardOutput().toStdString();
  if (err) *err = p.readAllStandardError().toStdString();
  return exit_code(p);
}

void VoxlarkProcess::start() {
  process_.setProcessEnvironment(environment());
  end_with_the_test(process_);
  process_.setWorkingDirectory(QString::fromUtf8(VOXLARK_SOURCE_DIR));
  // Both files are emptied at each start. Two objects with the same root share them, so starting
  // the second also clears the first one's log.
  process_.setStandardOutputFile(QString::fromStdString((root_ / "stdout.txt").string()));
  process_.setStandardErrorFile(QString::fromStdString(stderr_file().string()));
  process_.start(program(), {});
  process_.waitForStarted(10000);
}

void VoxlarkProcess::set_env(const std::string& name, std::optional<std::string> value) {
  env_.emplace_back(name, std::move(value));
}

std::string VoxlarkProcess::log() const { return slurp(stderr_file()); }

// The returned position can be passed as `from` to find the next occurrence: a match of 5
// characters at 100 gives 105. The log is searched before the deadline is checked, so a zero
// time-out still looks once.
std::optional<std::size_t> VoxlarkProcess::wait_log(const std::string& text, int timeout_ms, std::size_t from) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  while (true) {
    const std::string all = log();
    if (from < all.size()) {
      const auto pos = all.find(text, from);
      if (pos != std::string::npos) return pos + text.size();
    }
    if (std::chrono::steady_clock::now() >= end) return std::nullopt;
    std::this_thread::sleep_for(25ms);
  }
}

int VoxlarkProcess::wait_exit(int timeout_ms) {
  // Qt also returns false for a process it already knows has ended, so the exit code is available
  // from one successful call per start.
  if (!process_.waitForFinished(timeout_ms)) return -1;
  return exit_code(process_);
}

void VoxlarkProcess::interrupt() { send_signal(SIGINT); }

void VoxlarkProcess::send_signal(int signum) {
  // Qt reports pid 0 when nothing runs, and kill() with 0 would signal the test's whole process
  // group.
  if (process_.processId() > 0) ::kill(static_cast<pid_t>(process_.processId()), signum);
}

// A program that outlasts the time-out is left running; the destructor kills it.
void VoxlarkProcess::stop(int timeout_ms) {
  if (!running()) return;
  interrupt();
  wait_exit(timeout_ms);
}

void press_keys(const std::string& keys) { run_tool("xdotool", {"key", QString::fromStdString(keys)}); }

namespace {

// Whether a client can talk to X display `display`.
bool takes_clients(const std::string& display) {
  QProcess p;
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  // Set for this child alone, because the test's own DISPLAY changes only after the server has
  // passed this check.
  env.insert("DISPLAY", QString::fromStdString(display));
  p.setProcessEnvironment(env);
  p.setProcessChannelMode(QProcess::MergedChannels);
  p.start("xdotool", {"getdisplaygeometry"});
  return run_to_end(p, 30000) && exit_code(p) == 0;
}

}  // namespace

PrivateDisplay::PrivateDisplay() {
  // A server that reported its number but takes no client is started again (with what it
  // said kept in its log, printed when it ends on its own).
  for (int attempt = 0; attempt < 3 && display_.empty(); ++attempt) {
    // A fresh file per attempt, so that a number left by a failed server is not read as the new
    // one's.
    const std::filesystem::path number = dir_ / ("display" + std::to_string(attempt));
    xvfb_.setStandardErrorFile(QString::fromStdString((dir_ / "xvfb.log").string()), QIODevice::Append);
    // Xvfb picks a free display and writes its number to descriptor 3, which the shell points at
    // the file. With exec the server takes over the shell's pid, so terminate() and kill() reach
    // the server itself.
    xvfb_.start("sh", {"-c", QString::fromStdString("exec Xvfb -displayfd 3 -screen 0 1280x800x24 -nolisten tcp 3>" +
                                                    number.string())});
    std::string found;
    // Xvfb writes the number once it accepts connections; a loaded machine may take a while.
    for (int i = 0; i < 2400 && found.empty() && xvfb_.state() != QProcess::NotRunning; ++i) {
      const std::string text = slurp(number);
      // The closing newline shows that the number is complete; without it, "1" could be the start
      // of "12". "12\n" gives "12", and the display becomes ":12".
      if (!text.empty() && text.back() == '\n') found = text.substr(0, text.size() - 1);
      else std::this_thread::sleep_for(std::chrono::milliseconds(25));
    }
    if (!found.empty() && takes_clients(":" + found)) {
      display_ = ":" + found;
    } else {
      std::cerr << "PrivateDisplay: Xvfb " << (found.empty() ? "reported no display" : ":" + found + " took no client")
                << "\n" << slurp(dir_ / "xvfb.log") << std::flush;
      // The same QProcess serves the next attempt and cannot start again while its server runs.
      stop();
    }
  }
  if (!display_.empty()) env_.emplace("DISPLAY", display_);
}

void PrivateDisplay::stop() {
  // Ended with SIGTERM, the server removes its socket; a killed one leaves it behind.
  if (xvfb_.state() == QProcess::NotRunning) return;
  xvfb_.terminate();
  if (!xvfb_.waitForFinished(5000)) {
    xvfb_.kill();
    xvfb_.waitForFinished(5000);
  }
}

std::string PrivateDisplay::describe() const {
  std::string sockets;
  // With an error code, a missing socket folder gives an empty list instead of an exception in the
  // middle of a failure message.
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator("/tmp/.X11-unix", ec)) {
    sockets += " " + entry.path().filename().string();
  }
  return "display " + display_ + (xvfb_.state() == QProcess::NotRunning ? " (server ended)" : " (server runs)") +
         (!display_.empty() && takes_clients(display_) ? ", takes clients" : ", takes no client") +
         "; sockets in /tmp/.X11-unix:" + sockets + "\n" + slurp(dir_ / "xvfb.log");
}

PrivateDisplay::~PrivateDisplay() {
  env_.reset();
  // Checked before stop(), after which a server that had run to the end of the test would look
  // just like one that ended early.
  if (!display_.empty() && xvfb_.state() == QProcess::NotRunning) {
    std::cerr << "PrivateDisplay: Xvfb " << display_ << " ended before the test (status " << xvfb_.exitCode()
              << ")\n" << slurp(dir_ / "xvfb.log") << std::flush;
  }
  stop();
}

}  // namespace voxlark::test
