// A private PulseAudio server for one test process: a virtual microphone "vmic" (fed through
// the sink "micsink") as the default source and a virtual speaker "vspeaker" as the default
// sink. PULSE_SERVER points this process (and the programs it starts) at it, so tests
// running in parallel never hear each other.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include <QProcess>
#include <QStringList>

#include "support/test_paths.h"

namespace voxlark::test {

class PulseServer {
 public:
  // Starts the server and waits until it answers and its sinks are awake; check ok().
  PulseServer();
  ~PulseServer();
  PulseServer(const PulseServer&) = delete;
  PulseServer& operator=(const PulseServer&) = delete;

  bool ok() const { return ok_; }
  const std::string& error() const { return error_; }
  // Kills the server (SIGKILL, by its process id) as if the sound system had crashed.
  void kill_server();
  // Freezes (SIGSTOP) or thaws (SIGCONT) the server, as if the sound system had hung.
  void freeze_server();
  void thaw_server();
  // Runs a PulseAudio client program (paplay, pactl, …) against the server and waits for it;
  // returns its exit code (-1 when it did not start or finish within 60 s).
  int run(const QString& program, const QStringList& args);
  std::filesystem::path folder() const { return dir_.path(); }

 private:
  TempDir dir_;
  QProcess daemon_;
  QProcess keep_mic_awake_;
  QProcess keep_speaker_awake_;
  std::optional<ScopedEnv> server_env_;
  bool ok_ = false;
  std::string error_;
};

// Writes `text` as speech (espeak-ng, converted by sox to 16-bit mono at `rate`) to `wav`.
bool make_speech_wav(const std::string& text, const std::filesystem::path& wav, int rate = 16000);

}  // namespace voxlark::test
