// The offline recognition engine: downloads whisper.cpp's command-line program and a model
// file into the data folder on demand, checks that they are present and complete, and runs
// the program once per recording as a hidden child process.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/child_process.h"

namespace voxlark {

inline constexpr const char* WHISPER_CPP_VERSION = "v1.8.3";
// Release folder of whisper.cpp's published builds (a build setting).
extern const char* const WHISPER_CPP_RELEASE_BASE;

// One entry of the model catalogue.
struct WhisperModel {
  std::string key;          // the name the user chooses ("large")
  std::string name;         // file-name part ("large-v3")
  std::string file;         // "ggml-large-v3.bin"
  int size_mb = 0;          // nominal size in units of 1,048,576 bytes
  std::string description;  // catalogue text
  std::string url;          // download address (build setting base + file)
  std::string sha256;       // pinned digest of the published file (lower-case hex)
};

// The model catalogue, in the order tiny, base, small, medium, large.
extern const std::vector<WhisperModel> WHISPER_MODELS;

// The catalogue entry of a model name; names the catalogue does not hold give "base".
const WhisperModel& whisper_model(const std::string& model_name);

// The most bytes a download of the model may bring: its nominal size plus 5 %. A server that
// announces or sends more is refused, so that a broken or hostile one cannot fill the disk.
std::uint64_t model_download_cap(const WhisperModel& model);
// The longest a whole download of the model may take: ten minutes plus its nominal size at
// 128 KiB/s, so that a server trickling bytes (never stalling) cannot hold it for ever.
std::chrono::seconds model_download_time_limit(const WhisperModel& model);

struct OfflineTranscriptionResult {
  bool success = false;
  std::string text;              // recognised text, trimmed
  std::string error;             // error text when success is false
  std::string reason;            // the error without the context around it, when they differ
  std::int64_t duration_ms = 0;  // since the start of transcribe
  std::string model;             // requested model name, on success
};

// (success, message) of a download or readiness check.
using DownloadResult = std::pair<bool, std::string>;
// Receives progress texts on the downloading thread.
using ProgressCallback = std::function<void(const std::string&)>;

// Why a download failed, so that the interface can name a reason the person can act on (in
// the interface's language) beside the engine's own message.
enum class DownloadFailure {
  None,
  NotAvailable,  // no engine build for this system can be downloaded
  Unreachable,   // no connection could be made to the server
  Connection,    // the connection broke off or could not be secured
  TimedOut,      // the server sent nothing for too long, or the time limit passed
  Server,        // the server answered with an error status
  Corrupt,       // what arrived is not the expected file (digest, size, archive)
  Incomplete,    // the transfer ended before the file was whole
  Disk,          // the file could not be written
  Other,
};

// A download step that failed for a known reason.
class DownloadError : public std::runtime_error {
 public:
  DownloadError(DownloadFailure kind, const std::string& message) : std::runtime_error(message), kind_(kind) {}
  DownloadFailure kind() const { return kind_; }

 private:
  DownloadFailure kind_;
};

// How far a file transfer has got: bytes so far, the announced length (when there is one)
// and the mean rate since the transfer began.
struct TransferProgress {
  std::uint64_t done = 0;
  std::optional<std::uint64_t> total;
  double bytes_per_second = 0;
};
// Receives transfer figures on the downloading thread, a few times a second and once at the end.
using TransferCallback = std::function<void(const TransferProgress&)>;

// Where the engine program was found, in the order it is looked for.
enum class EngineSource {
  OfflineFolder,  // the offline folder's bin/whisper (whisper.exe on Windows): one the person put there wins
  BesideProgram,  // Linux: installed with Voxlark, <program dir>/libexec/voxlark/whisper-cli
  Path,           // Linux: whisper-cli on PATH
  None,           // nowhere; the program path is then the offline folder's
};

struct EngineLocation {
  std::filesystem::path program;
  EngineSource source = EngineSource::None;
};

// Where the engine downloads from and the limits it keeps. The defaults are the build
// settings of this platform; tests point the engine at loopback through this argument.
struct OfflineWhisperOptions {
  std::optional<std::string> binary_url;                 // engine archive address
  std::optional<std::string> binary_sha256;              // its pinned digest
  std::optional<std::string> model_base_url;             // folder of the model files
  std::map<std::string, std::string> model_sha256;       // by file name ("ggml-tiny.bin")
  platform::OsFamily os_family = platform::os_family();  // which engine files apply
  bool search_path = true;                               // Linux: fall back to whisper-cli on PATH
  // Linux: the folder of the running program, where an installed engine sits (default: the
  // executable's folder).
  std::optional<std::filesystem::path> program_dir;
  std::chrono::milliseconds transcribe_timeout{120000};
  std::chrono::seconds connect_timeout{30};
  std::chrono::seconds stall_timeout{60};  // a download with no bytes for this long fails
  // The time limit of a whole model download (default: model_download_time_limit).
  std::optional<std::chrono::seconds> model_time_limit;
};

class OfflineWhisper {
 public:
  explicit OfflineWhisper(std::string model_name = "base", std::string language = "ja",
                          OfflineWhisperOptions options = {});

  // The data folder ("Voxlark" under APPDATA or the platform default), created on each call.
  static std::filesystem::path get_app_dir();
  // Its "models" and "bin" sub-folders, created on each call.
  static std::filesystem::path get_models_dir();
  static std::filesystem::path get_bin_dir();

  // Shown when the program is missing on a system where Voxlark cannot download it: what to
  // do about it for this build.
  std::string missing_engine_text() const;

  // True when the engine program can be found (see EngineSource for where it is looked for).
  static bool is_available();

  // The program that transcribe runs (may not exist).
  std::filesystem::path get_binary_path() const;
  // The same with where it was found.
  EngineLocation locate_binary() const;
  // The model file of this engine's model name.
  std::filesystem::path get_model_path() const;
  bool is_binary_downloaded() const;
  // True when a download location for the engine program of this system is configured.
  bool can_download_binary() const { return !_binary_url().empty(); }
  // The model file exists and holds at least 80 % of the nominal size.
  bool is_model_downloaded() const;

  // A failed download's message is one of these followed by the reason.
  static constexpr std::string_view BINARY_DOWNLOAD_FAILED = "Failed to download binary: ";
  static constexpr std::string_view MODEL_DOWNLOAD_FAILED = "Failed to download model: ";
  // `abort` (when given; set from any thread) ends a download under way as a failure.
  DownloadResult download_binary(const ProgressCallback& progress_callback = {},
                                 const std::atomic<bool>* abort = nullptr);
  DownloadResult download_model(const ProgressCallback& progress_callback = {},
                                const std::atomic<bool>* abort = nullptr);
  // Downloads whatever is missing; (true, "Ready") when both are present.
  DownloadResult ensure_ready(const ProgressCallback& progress_callback = {}, const std::atomic<bool>* abort = nullptr);
  // Why the last failed download of this engine failed (None after a success).
  DownloadFailure last_download_failure() const { return last_failure_; }
  // Where the downloads report bytes and speed (the progress texts stay as they are).
  void set_transfer_callback(TransferCallback callback) { transfer_callback_ = std::move(callback); }

  // Recognises a WAV file; downloads a missing program or model first. The program is ended
  // as soon as *abort (when given; set from any thread) becomes true: the result is then the
  // failure "Transcription cancelled".
  OfflineTranscriptionResult transcribe(const std::string& audio_file_path, const std::string& prompt = {},
                                        const std::atomic<bool>* abort = nullptr);
  static constexpr std::string_view CANCELLED = "Transcription cancelled";

  const std::string& model_name() const { return model_name_; }
  const std::string& language() const { return language_; }
  void set_language(std::string language) { language_ = std::move(language); }

  // The command line transcribe passes to the program (program excluded).
  std::vector<std::string> build_arguments(const std::string& audio_file_path, const std::string& prompt) const;

 private:
  std::string _binary_url() const;
  std::string _binary_sha256() const;
  std::string _model_url() const;
  std::string _model_sha256() const;
  // What one download may take: at most `max_bytes` (when set), within `time_limit` (when set).
  struct DownloadLimits {
    std::optional<std::uint64_t> max_bytes;
    std::optional<std::chrono::seconds> time_limit;
    const std::atomic<bool>* abort;  // ends the download once true (value-initialized: none)
  };
  // Streams url into target, hashing as it goes; returns the hex SHA-256. Throws on failure,
  // and then leaves no target behind.
  std::string _download_to_file(const std::string& url, const std::filesystem::path& target,
                                const std::function<void(int)>& on_percent, const DownloadLimits& limits = {});
  void _extract_binary(const std::filesystem::path& archive, const ProgressCallback& progress_callback);

  std::string model_name_;
  std::string language_;
  OfflineWhisperOptions options_;
  DownloadFailure last_failure_ = DownloadFailure::None;
  TransferCallback transfer_callback_;
};

// The process-wide engine: a different model name replaces it, the same one only takes the
// new language.
std::shared_ptr<OfflineWhisper> get_offline_whisper(const std::string& model_name = "base",
                                                    const std::string& language = "ja");

}  // namespace voxlark
