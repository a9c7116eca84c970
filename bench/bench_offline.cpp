// Offline transcription through Voxlark (TranscriptionService → OfflineWhisper → whisper-cli
// as a child process, the dictation path) against whisper-cli run alone with the same
// arguments on the same WAV and model. Runs alternate so load changes hit both alike; the
// figures are medians. Voxlark's overhead should stay under 3 % of the engine's own time.
//
// Usage: bench_offline [RUNS] [WAV]   (default 7 runs on an espeak-ng sentence)
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <QCoreApplication>
#include <QProcess>
#include <QTemporaryDir>

#include "base/logging.h"
#include "core/offline_whisper.h"
#include "core/transcription.h"
#include "utils/dictionary.h"

using namespace voxlark;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  const std::size_t n = v.size();
  return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2.0;
}

double ms_since(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

bool run(const QString& program, const QStringList& args) {
  QProcess p;
  p.start(program, args);
  return p.waitForFinished(300000) && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
}

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 7;
  QTemporaryDir dir;
  const fs::path root = dir.path().toStdString();
  fs::create_directories(root / "run");
  fs::permissions(root / "run", fs::perms::owner_all);
  ::setenv("APPDATA", (root / "appdata").c_str(), 1);
  ::setenv("XDG_RUNTIME_DIR", (root / "run").c_str(), 1);
  ::unsetenv("OPENAI_API_KEY");

  fs::path wav = argc > 2 ? fs::path(argv[2]) : root / "speech.wav";
  if (argc <= 2) {
    const QString raw = QString::fromStdString((root / "raw.wav").string());
    if (!run("espeak-ng", {"-w", raw, "Voxlark offline benchmark, one two three four five six seven."}) ||
        !run("sox", {raw, "-r", "16000", "-c", "1", "-b", "16", QString::fromStdString(wav.string())})) {
      std::fprintf(stderr, "espeak-ng and sox are needed to make the sample (or pass a WAV)\n");
      return 1;
    }
  }
  const fs::path engine = VOXLARK_ENGINE_BINARY;
  const fs::path model = VOXLARK_TEST_MODEL;
  // The engine goes into the offline folder, the model under the "tiny" name.
  fs::copy_file(engine, OfflineWhisper::get_bin_dir() / "whisper");
  fs::create_symlink(model, OfflineWhisper::get_models_dir() / "ggml-tiny.bin");
  init_dictionary(OfflineWhisper::get_app_dir())->clear();

  TranscriptionService service(nullptr);
  service.configure({.provider = "offline", .model = "tiny", .language = "en", .prompt = ""});
  const fs::path alone_wav = root / "alone.wav";
  fs::copy_file(wav, alone_wav);
  const QStringList alone_args = {"-m",    QString::fromStdString(model.string()),
                                  "-f",    QString::fromStdString(alone_wav.string()),
                                  "-l",    "en",
                                  "-otxt", "--no-timestamps"};

  // One untimed run of each warms the page cache for the model and the program.
  run(QString::fromStdString(engine.string()), alone_args);
  if (const auto r = service.transcribe(wav.string()); !r.success) {
    std::fprintf(stderr, "transcription failed: %s\n", r.error.c_str());
    return 1;
  }

  std::vector<double> alone, voxlark;
  auto run_alone = [&] {
    const auto start = Clock::now();
    const bool ok = run(QString::fromStdString(engine.string()), alone_args);
    alone.push_back(ms_since(start));
    fs::remove(alone_wav.string() + ".txt");
    return ok;
  };
  auto run_voxlark = [&] {
    const auto start = Clock::now();
    const auto r = service.transcribe(wav.string());
    voxlark.push_back(ms_since(start));
    if (!r.success) std::fprintf(stderr, "transcription failed: %s\n", r.error.c_str());
    return r.success;
  };
  // Alternating order (A B, B A, ...) so that neither side always runs first.
  for (int i = 0; i < runs; ++i) {
    const bool ok = (i % 2 == 0) ? (run_alone() && run_voxlark()) : (run_voxlark() && run_alone());
    if (!ok) {
      std::fprintf(stderr, "a run failed\n");
      return 1;
    }
  }
  const double a = median(alone);
  const double v = median(voxlark);
  std::printf("offline transcription, %d runs each, %s (%.1f KB)\n", runs, wav.filename().c_str(),
              static_cast<double>(fs::file_size(wav)) / 1024.0);
  std::printf("  whisper-cli alone      median %8.1f ms (fastest %.1f ms)\n", a,
              *std::min_element(alone.begin(), alone.end()));
  std::printf("  through Voxlark        median %8.1f ms (fastest %.1f ms)\n", v,
              *std::min_element(voxlark.begin(), voxlark.end()));
  // The difference within each pair cancels the load changes between pairs.
  std::vector<double> differences;
  for (std::size_t i = 0; i < alone.size(); ++i) differences.push_back(voxlark[i] - alone[i]);
  const double d = median(differences);
  std::printf("  overhead (medians)     %8.1f ms = %.2f %% of the engine's time\n", v - a, 100.0 * (v - a) / a);
  std::printf("  overhead (pairs)       %8.1f ms = %.2f %% of the engine's time (target < 3 %%)\n", d, 100.0 * d / a);
  return 0;
}
