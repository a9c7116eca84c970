/*
 * Turns recordings into text on the user's own machine by running whisper-cli as a child process,
 * and fetches that program and its model when they are absent. transcribe first calls
 * ensure_ready, which runs download_binary and download_model as needed; both stream through
 * _download_to_file, which hands back a SHA-256 digest for them to compare. The engine then works
 * on a private copy of the recording, and its text is read from the file beside that copy or else
 * from standard output. Standard exceptions raised on the way become error texts at the outer edge
 * of these methods. Callers can share one instance through get_offline_whisper.
 */
#include "core/offline_whisper.h"

#include <atomic>
#include <cstdlib>
#include <exception>
#include <mutex>
#include <regex>
#include <stdexcept>
#include <system_error>

#include <QCoreApplication>
#include <QFile>
#include <QStandardPaths>
#include <QString>
#include <QStringConverter>

#include "base/files.h"
#include "base/logging.h"
#include "build_settings.h"
#include "core/engine_archive.h"
#include "base/paths.h"
#include "utils/providers.h"

namespace voxlark {
namespace fs = std::filesystem;

const char* const WHISPER_CPP_RELEASE_BASE = build::WHISPER_RELEASE_BASE;

namespace {

// The reason of a failed download step: its own where it named one.
DownloadFailure failure_of(const std::exception& e) {
  // The pointer form of dynamic_cast gives null for another type, so an exception without a kind,
  // such as a plain std::runtime_error, is reported as Other.
  const auto* known = dynamic_cast<const DownloadError*>(&e);
  return known ? known->kind() : DownloadFailure::Other;
}

// whisper-cli writes a long loading log with the reason somewhere in it (timings may follow):
// a long error text keeps the lines that say what went wrong, or else its end, so the capped
// text that people see still tells the reason.
std::string engine_error(const std::string& err) {
  constexpr std::size_t KEEP = 400;
  if (err.size() <= KEEP) return err;
  std::string reasons;
  std::size_t start = 0;
  while (start < err.size()) {
    std::size_t end = err.find('\n', start);
    if (end == std::string::npos) end = err.size();
    const std::string line = err.substr(start, end - start);
    const std::string lower = QString::fromStdString(line).toLower().toStdString();
    // The search runs on a lower-case copy while the line is kept as it was written, so "Failed to
    // open" is found and shown unchanged.
    if (lower.find("error") != std::string::npos || lower.find("failed") != std::string::npos ||
        lower.find("invalid") != std::string::npos) {
      reasons += (reasons.empty() ? "" : "\n") + line;
    }
    start = end + 1;
  }
  const std::string& kept = reasons.empty() ? err : reasons;
  if (kept.size() <= KEEP) return kept;
  std::size_t from = kept.size() - KEEP;
  // For 1000 kept bytes the cut starts at 600 and moves on to the start of the next line. A line
  // break that is the very last byte is ignored, since nothing would remain after it. Without a
  // break the cut may fall inside a character, and the loop below then steps over UTF-8
  // continuation bytes so that no half character is left.
  if (const auto nl = kept.find('\n', from); nl != std::string::npos && nl + 1 < kept.size()) from = nl + 1;
  while (from < kept.size() && (static_cast<unsigned char>(kept[from]) & 0xC0) == 0x80) ++from;
  return "\u2026" + kept.substr(from);
}

constexpr std::int64_t MIB = 1048576;

std::shared_ptr<spdlog::logger> log() { return get_logger(APP_LOGGER_NAME); }

// `key` is what whisper_model looks up, while `name` makes the file name: the key "large" is
// stored as "ggml-large-v3.bin". `size_mb` is a nominal size in units of 1048576 bytes; the
// download cap, the time limit and the completeness check are all worked out from it, so a new
// entry needs a realistic value.
WhisperModel make_model(const char* key, const char* name, int size_mb, const char* description, const char* sha) {
  WhisperModel m;
  m.key = key;
  m.name = name;
  m.file = std::string("ggml-") + name + ".bin";
  m.size_mb = size_mb;
  m.description = description;
  m.url = std::string(build::WHISPER_MODEL_BASE) + "/" + m.file;
  m.sha256 = sha;
  return m;
}

// A folder that cannot be made is only logged and its path is returned all the same; the failure
// then shows where a file in it is opened.
fs::path ensure_dir(const fs::path& dir) {
  std::error_code ec;
  fs::create_directories(dir, ec);
  if (ec) log()->warn("Could not create folder {}: {}", path_to_utf8(dir), ec.message());
  return dir;
}

// The engine files of one operating system: the program's name in the bin folder, the
// archive's local name and which archive members are kept.
struct EngineLayout {
  const char* program;           // "whisper.exe" / "whisper"
  const char* archive;           // local name of the downloaded archive
  const char* release_program;   // member base name of the program
  const char* fallback_program;  // lower-case base name of an older release's program, or nullptr
  // The name a member with this base name is stored under, or empty when it is not kept.
  std::string (*target_for)(const std::string& base_name);
};

// The program is renamed because find_binary looks for `layout.program` in the bin folder. The
// names are compared with exact case, and an empty result means that the member is left out.
std::string windows_target(const std::string& base) {
  if (base == "whisper-cli.exe") return "whisper.exe";
  if (base == "whisper.dll" || base == "ggml.dll" || base == "ggml-base.dll" || base == "ggml-cpu.dll") return base;
  return {};
}

bool is_shared_library_name(const std::string& base) {
  // The whole name must match: "libggml-cpu.so" and "libwhisper.so.1.7" pass,
  // "libwhisper.so.debug" does not. The pattern admits no slash, so a name accepted here cannot
  // lead out of the bin folder.
  static const std::regex lib(R"(lib[A-Za-z0-9_+.-]*\.so(\.[0-9]+)*)");
  return std::regex_match(base, lib);
}

std::string linux_target(const std::string& base) {
  if (base == "whisper-cli") return "whisper";
  if (is_shared_library_name(base)) return base;
  return {};
}

// Any system other than Windows gets the Linux layout. The layouts are static, so the returned
// reference stays valid.
const EngineLayout& layout_for(platform::OsFamily os) {
  static const EngineLayout windows{"whisper.exe", "whisper.zip", "whisper-cli.exe", "main.exe", &windows_target};
  static const EngineLayout linux_layout{"whisper", "whisper.tar.gz", "whisper-cli", nullptr, &linux_target};
  return os == platform::OsFamily::Windows ? windows : linux_layout;
}

// The engine installed with the program: "<dir>/libexec/voxlark/whisper-cli" beside it
// ("whisper-cli.exe" on Windows, where the installer puts it), or, for a program in a "bin"
// folder, the same under the folder above (the usual <prefix>/bin + <prefix>/libexec layout of
// an installed package).
std::optional<fs::path> engine_beside(const fs::path& program_dir, const EngineLayout& layout) {
  // With an empty folder the relative path below would be looked up in the current directory,
  // which could turn up an unrelated program.
  if (program_dir.empty()) return std::nullopt;
  const fs::path relative = fs::path("libexec") / "voxlark" / layout.release_program;
  std::vector<fs::path> candidates = {program_dir / relative};
  // For a program in /usr/bin the candidates are /usr/bin/libexec/voxlark/whisper-cli and then
  // /usr/libexec/voxlark/whisper-cli; the first regular file wins.
  if (program_dir.filename() == "bin") candidates.push_back(program_dir.parent_path() / relative);
  for (const auto& c : candidates) {
    std::error_code ec;
    if (fs::is_regular_file(c, ec)) return c;
  }
  return std::nullopt;
}

// Searches in a fixed order: the bin folder in the data folder, the engine installed with the
// program, then PATH, which is skipped on Windows or when `search_path` is off. A downloaded or
// hand-placed engine therefore takes precedence over the installed one. When nothing is found, the
// returned path is still the place in the bin folder, so callers must look at `source` or test
// whether the file exists.
EngineLocation find_binary(const OfflineWhisperOptions& options) {
  const EngineLayout& layout = layout_for(options.os_family);
  fs::path in_bin = OfflineWhisper::get_bin_dir() / layout.program;
  std::error_code ec;
  if (fs::exists(in_bin, ec)) return {in_bin, EngineSource::OfflineFolder};
  const fs::path program_dir = options.program_dir ? *options.program_dir : platform::executable_path().parent_path();
  if (auto beside = engine_beside(program_dir, layout)) return {*beside, EngineSource::BesideProgram};
  if (options.os_family == platform::OsFamily::Windows) return {in_bin, EngineSource::None};
  if (options.search_path) {
    const QString on_path = QStandardPaths::findExecutable(QStringLiteral("whisper-cli"));
    if (!on_path.isEmpty()) return {utf8_to_path(on_path.toStdString()), EngineSource::Path};
  }
  return {in_bin, EngineSource::None};
}

const char* source_text(EngineSource source) {
  switch (source) {
    case EngineSource::OfflineFolder:
      return "the offline folder";
    case EngineSource::BesideProgram:
      return "installed with Voxlark";
    case EngineSource::Path:
      return "found on PATH";
    case EngineSource::None:
      break;
  }
  return "not found";
}

// The variables that may hold a provider key: the engine never needs them.
std::vector<std::string> key_variables() {
  std::vector<std::string> names;
  for (const auto& p : API_PROVIDERS()) {
    if (p.key_env_var) names.push_back(*p.key_env_var);
  }
  return names;
}

// Further variables the person wants the engine to get (for example a GPU backend's
// settings): the names in VOXLARK_ENGINE_ENVIRONMENT, separated by blanks or commas, a
// trailing "*" standing for every name that begins with the rest ("GGML_*").
std::vector<std::string> passed_variables() {
  std::vector<std::string> names;
  // getenv returns null for an unset variable; the loop then runs over an empty text and the list
  // stays empty.
  const char* listed = std::getenv("VOXLARK_ENGINE_ENVIRONMENT");
  std::string name;
  for (const char* c = listed ? listed : ""; ; ++c) {
    // The end of the text is handled as one more separator, so the last name is stored before the
    // loop ends. "GGML_*, OTHER" gives "GGML_*" and "OTHER"; the blank after the comma meets an
    // empty name and adds nothing.
    if (*c == '\0' || *c == ' ' || *c == ',' || *c == '\t') {
      if (!name.empty()) names.push_back(name);
      name.clear();
      if (*c == '\0') break;
    } else {
      name.push_back(*c);
    }
  }
  return names;
}

// A private copy of a recording for one engine run, in Voxlark's own temporary folder: the
// engine writes "<copy>.txt" beside it, so a file next to the caller's recording is never
// touched. Both are removed when the run is over.
class PrivateInput {
 public:
  explicit PrivateInput(const std::string& source) {
    // Shared by all objects of the process, so runs in parallel threads get different names; the
    // process id keeps two running programs apart.
    static std::atomic<unsigned> counter{0};
    const fs::path folder = get_temp_folder();
    for (int attempt = 0; attempt < 100; ++attempt) {
      const std::string name = "voxlark_engine_" + std::to_string(QCoreApplication::applicationPid()) + "_" +
                               std::to_string(counter++) + ".wav";
      const fs::path candidate = folder / name;
      std::error_code ec;
      // symlink_status does not follow links, so even a link whose target is gone counts as a
      // taken name. The text file's name must be free as well, because the engine will write there
      // and the destructor deletes it.
      if (fs::exists(fs::symlink_status(candidate, ec)) || fs::exists(text_file_of(candidate), ec)) continue;
      path_ = candidate;
      break;
    }
    if (path_.empty()) throw std::runtime_error("cannot choose a temporary file in " + path_to_utf8(folder));
    QFile in(QString::fromStdString(source));
    if (!in.open(QIODevice::ReadOnly)) {
      throw std::runtime_error("cannot read " + source + ": " + in.errorString().toStdString());
    }
    QFile out(QString::fromStdString(path_to_utf8(path_)));
    // NewOnly makes opening fail if the name was taken after the check above, instead of
    // overwriting that file. Unbuffered lets a write error show at the write itself rather than
    // when the file is closed.
    if (!out.open(QIODevice::WriteOnly | QIODevice::NewOnly | QIODevice::Unbuffered)) {
      throw std::runtime_error("cannot write " + path_to_utf8(path_) + ": " + out.errorString().toStdString());
    }
    // Done before the first byte is copied, so the recording is not put into a file with wider
    // rights first.
    out.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    std::vector<char> buffer(256 * 1024);
    for (;;) {
      // A negative count is a read error and zero is the end of the file; only the latter ends the
      // copy normally.
      const qint64 n = in.read(buffer.data(), static_cast<qint64>(buffer.size()));
      if (n < 0) throw std::runtime_error("cannot read " + source + ": " + in.errorString().toStdString());
      if (n == 0) break;
      if (out.write(buffer.data(), n) != n) {
        throw std::runtime_error("cannot write " + path_to_utf8(path_) + ": " + out.errorString().toStdString());
      }
    }
  }
  // Errors are ignored: the text file is usually gone already, since transcribe deletes it after
  // reading, and a destructor must not throw.
  ~PrivateInput() {
    std::error_code ec;
    if (!path_.empty()) {
      fs::remove(path_, ec);
      fs::remove(text_file_of(path_), ec);
    }
  }
  PrivateInput(const PrivateInput&) = delete;
  PrivateInput& operator=(const PrivateInput&) = delete;

  const fs::path& path() const { return path_; }
  // The ending is added to the full name, "a.wav" becoming "a.wav.txt", because the engine adds
  // ".txt" to the "-of" value that build_arguments passes.
  static fs::path text_file_of(const fs::path& wav) { return utf8_to_path(path_to_utf8(wav) + ".txt"); }

 private:
  fs::path path_;
};

// Changes ASCII letters only, which is enough for its two uses: hex digests, so that one
// configured in capitals equals the lower-case result of _download_to_file, and member names
// compared with the fallback program.
std::string lower(std::string s) {
  for (char& c : s) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return s;
}

std::string trimmed(const QString& text) { return text.trimmed().toStdString(); }

// Standard output and error: UTF-8 with invalid sequences replaced.
QString decode_lossy(const std::string& bytes) {
  return QString::fromUtf8(bytes.data(), static_cast<qsizetype>(bytes.size()));
}

std::int64_t elapsed_ms(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
}

// Counts code points, neither bytes nor UTF-16 units: "né" is three bytes but counts as 2, and an
// emoji outside the basic plane counts as 1.
std::size_t char_count(const std::string& utf8) {
  return static_cast<std::size_t>(QString::fromStdString(utf8).toUcs4().size());
}

}  // namespace

// The order matters: whisper_model falls back to the entry at index 1, so "base" has to stay in
// second place unless that index is changed too.
const std::vector<WhisperModel> WHISPER_MODELS = {
    make_model("tiny", "tiny", 75, "Fastest, lowest accuracy", build::WHISPER_MODEL_SHA256_TINY),
    make_model("base", "base", 142, "Good balance of speed and accuracy", build::WHISPER_MODEL_SHA256_BASE),
    make_model("small", "small", 466, "Better accuracy, slower", build::WHISPER_MODEL_SHA256_SMALL),
    make_model("medium", "medium", 1500, "High accuracy, requires more RAM", build::WHISPER_MODEL_SHA256_MEDIUM),
    make_model("large", "large-v3", 3000, "Best accuracy, slowest", build::WHISPER_MODEL_SHA256_LARGE_V3),
};

// An unknown name gives the "base" model instead of an error, so the callers here need no check.
// The reference points into the constant table and stays valid while the program runs.
const WhisperModel& whisper_model(const std::string& model_name) {
  for (const auto& m : WHISPER_MODELS) {
    if (m.key == model_name) return m;
  }
  return WHISPER_MODELS[1];
}

// Allows 5 % above the nominal size. For "tiny", 75 * 1048576 = 78643200 bytes plus 3932160 gives
// a cap of 82575360 bytes.
std::uint64_t model_download_cap(const WhisperModel& model) {
  const std::uint64_t nominal = static_cast<std::uint64_t>(model.size_mb) * 1048576u;
  return nominal + nominal / 20;
}

// Ten minutes plus the time the nominal size takes at 128 KiB/s. For "tiny" that is 78643200 /
// 131072 = 600 s, so 1200 s in all; for "large" it is 24000 s plus 600 s.
std::chrono::seconds model_download_time_limit(const WhisperModel& model) {
  constexpr std::uint64_t SLOWEST_BYTES_PER_S = 128u * 1024u;
  const std::uint64_t nominal = static_cast<std::uint64_t>(model.size_mb) * 1048576u;
  return std::chrono::minutes(10) + std::chrono::seconds(nominal / SLOWEST_BYTES_PER_S);
}

OfflineWhisper::OfflineWhisper(std::string model_name, std::string language, OfflineWhisperOptions options)
    : model_name_(std::move(model_name)), language_(std::move(language)), options_(std::move(options)) {}

// Each of these three getters tries to create its folder on every call, so a folder deleted while
// the program runs comes back at the next use.
fs::path OfflineWhisper::get_app_dir() { return ensure_dir(get_data_folder()); }
fs::path OfflineWhisper::get_models_dir() { return ensure_dir(get_app_dir() / "models"); }
fs::path OfflineWhisper::get_bin_dir() { return ensure_dir(get_app_dir() / "bin"); }

// Looks with default options, so the overrides of an existing instance (system, program folder,
// PATH search) have no influence; locate_binary is the one that respects them.
bool OfflineWhisper::is_available() { return find_binary(OfflineWhisperOptions{}).source != EngineSource::None; }

fs::path OfflineWhisper::get_binary_path() const { return find_binary(options_).program; }

EngineLocation OfflineWhisper::locate_binary() const { return find_binary(options_); }

// Picks the advice by how this build was configured; any status other than "built" and
// "source-missing" gets the last text. download_binary adds it to its own error when there is no
// download address.
std::string OfflineWhisper::missing_engine_text() const {
  const std::string bin_program = path_to_utf8(get_bin_dir() / layout_for(options_.os_family).program);
  const std::string status = build::ENGINE_STATUS;
  if (status == "built") {
    return "whisper-cli was not found. It is installed with Voxlark as libexec/voxlark/whisper-cli beside the "
           "program; reinstall Voxlark (or run scripts/build in a source tree), or put a whisper-cli program at " +
           bin_program;
  }
  if (status == "source-missing") {
    return "whisper-cli was not found. This build of Voxlark has no engine because whisper.cpp's source was "
           "missing when it was configured: run scripts/setup (it fetches the source with npm), then scripts/build, "
           "or put a whisper-cli program at " +
           bin_program;
  }
  return "whisper-cli was not found. This build of Voxlark was made without its engine (VOXLARK_BUILD_ENGINE=OFF): "
         "build it with the engine, put a whisper-cli program at " +
         bin_program + ", or install one on PATH";
}

fs::path OfflineWhisper::get_model_path() const { return get_models_dir() / whisper_model(model_name_).file; }

// True for an engine from any of the places find_binary knows, not just a downloaded one, so
// ensure_ready downloads nothing when one is installed with the program or found on PATH.
bool OfflineWhisper::is_binary_downloaded() const {
  std::error_code ec;
  return fs::exists(get_binary_path(), ec);
}

// Judges by size alone and does not read the contents; the digest is compared once, in
// download_model. Anything that is not a regular file, or whose size cannot be read, counts as
// absent.
bool OfflineWhisper::is_model_downloaded() const {
  const fs::path path = get_model_path();
  std::error_code ec;
  if (!fs::is_regular_file(path, ec)) return false;
  const auto actual = fs::file_size(path, ec);
  if (ec) return false;
  const std::int64_t expected = static_cast<std::int64_t>(whisper_model(model_name_).size_mb) * MIB;
  // actual >= 0.8 * expected, compared exactly in integers.
  if (static_cast<std::int64_t>(actual) * 10 >= expected * 8) return true;
  log()->warn("Model file appears incomplete: {} bytes, expected ~{} bytes", actual, expected);
  return false;
}

// An address in the options goes first. The result may be empty where no archive is configured,
// which download_binary reports as NotAvailable before any request is made.
std::string OfflineWhisper::_binary_url() const {
  if (options_.binary_url) return *options_.binary_url;
  if (options_.os_family == platform::OsFamily::Windows) {
    return std::string(WHISPER_CPP_RELEASE_BASE) + "/" + build::WHISPER_WIN_ARCHIVE;
  }
  return build::WHISPER_LINUX_ARCHIVE_URL;
}

std::string OfflineWhisper::_binary_sha256() const {
  if (options_.binary_sha256) return *options_.binary_sha256;
  return options_.os_family == platform::OsFamily::Windows ? build::WHISPER_WIN_ARCHIVE_SHA256
                                                           : build::WHISPER_LINUX_ARCHIVE_SHA256;
}

// The override replaces only the base; the file name from the table is still appended after a
// slash.
std::string OfflineWhisper::_model_url() const {
  const WhisperModel& m = whisper_model(model_name_);
  if (options_.model_base_url) return *options_.model_base_url + "/" + m.file;
  return m.url;
}

std::string OfflineWhisper::_model_sha256() const {
  const WhisperModel& m = whisper_model(model_name_);
  // The overrides are keyed by file name, so "ggml-base.bin" is found where the model key "base"
  // would not be.
  auto it = options_.model_sha256.find(m.file);
  return it != options_.model_sha256.end() ? it->second : m.sha256;
}

// Works in the order download, digest check, extraction, deletion of the archive, and a look for
// the program. Failures are thrown inside and turned into the returned pair at the end, with
// last_failure_ keeping the kind for callers that need more than the text.
DownloadResult OfflineWhisper::download_binary(const ProgressCallback& progress_callback,
                                               const std::atomic<bool>* abort) {
  const std::string url = _binary_url();
  last_failure_ = DownloadFailure::None;
  try {
    if (url.empty()) {
      throw DownloadError(DownloadFailure::NotAvailable,
                          "no whisper.cpp build for this system is configured for download; " + missing_engine_text());
    }
    log()->info("Downloading whisper.cpp from: {}", url);
    if (progress_callback) progress_callback("Downloading whisper.cpp binary...");
    const std::string pinned = lower(_binary_sha256());
    // Checked before the transfer starts, so an archive that could not be verified is not
    // downloaded at all.
    if (pinned.empty()) throw DownloadError(DownloadFailure::NotAvailable, "no SHA-256 digest is configured for " + url);
    const fs::path archive = get_bin_dir() / layout_for(options_.os_family).archive;
    // The archive has neither a size cap nor a total time limit; the connect and stall timeouts
    // from options_ still apply, and `abort` can end it.
    const std::string digest = _download_to_file(url, archive, {}, DownloadLimits{std::nullopt, std::nullopt, abort});
    // _download_to_file has succeeded at this point and keeps its file, so a mismatch has to be
    // cleaned up here, before anything is unpacked.
    if (digest != pinned) {
      std::error_code ec;
      fs::remove(archive, ec);
      throw DownloadError(DownloadFailure::Corrupt,
                          "SHA-256 mismatch for the downloaded archive (expected " + pinned + ", got " + digest + ")");
    }
    if (progress_callback) progress_callback("Extracting whisper.cpp...");
    try {
      _extract_binary(archive, progress_callback);
    } catch (const DownloadError&) {
      throw;
    } catch (const std::exception& e) {
      // A file that cannot be written is the disk's fault; anything else, the archive's.
      const std::string what = e.what();
      // The kind is read from the beginning of the message, so the texts thrown in _extract_binary
      // are part of the logic: rewording "cannot write" or "cannot make" there would turn a disk
      // failure into Corrupt.
      const bool disk = what.rfind("cannot write", 0) == 0 || what.rfind("cannot make", 0) == 0;
      throw DownloadError(disk ? DownloadFailure::Disk : DownloadFailure::Corrupt, what);
    }
    std::error_code ec;
    fs::remove(archive, ec);
    if (ec) throw DownloadError(DownloadFailure::Disk, "cannot delete " + path_to_utf8(archive) + ": " + ec.message());
    // Extraction raises no error when the archive has no member for the program, so its presence
    // is tested here.
    if (fs::exists(get_bin_dir() / layout_for(options_.os_family).program, ec)) {
      log()->info("whisper.cpp binary downloaded successfully");
      return {true, "Binary downloaded successfully"};
    }
    // This way out throws nothing, so the catch below does not run and the kind must be set by
    // hand.
    last_failure_ = DownloadFailure::Corrupt;
    return {false, "Failed to extract binary from zip"};
  } catch (const std::exception& e) {
    last_failure_ = failure_of(e);
    const std::string message = std::string(BINARY_DOWNLOAD_FAILED) + e.what();
    log()->error(message);
    return {false, message};
  }
}

// Chooses members by base name, whatever folder they have in the archive, and extracts them in one
// call into the bin folder itself. The indexes in `targets` refer to the list from list_archive,
// so both calls must be given the same archive.
void OfflineWhisper::_extract_binary(const fs::path& archive, const ProgressCallback&) {
  const EngineLayout& layout = layout_for(options_.os_family);
  const fs::path bin = get_bin_dir();
  const std::vector<ArchiveMember> members = list_archive(archive);
  std::string names;
  for (const auto& m : members) names += (names.empty() ? "'" : ", '") + m.name + "'";
  log()->info("ZIP contents: [{}]", names);

  std::map<std::size_t, fs::path> targets;
  std::vector<std::pair<std::size_t, std::string>> written;  // index, target name
  bool program_met = false;
  std::optional<std::size_t> fallback;
  for (std::size_t i = 0; i < members.size(); ++i) {
    if (!members[i].regular) continue;  // folders, links and devices are never written
    const std::string base = member_base_name(members[i].name);
    if (base == layout.release_program) program_met = true;
    const std::string target = layout.target_for(base);
    if (!target.empty()) {
      targets[i] = bin / target;
      written.emplace_back(i, target);
    } else if (layout.fallback_program && !fallback && lower(base) == layout.fallback_program) {
      fallback = i;
    }
  }
  // An archive holding both "whisper-cli.exe" and "main.exe" uses the former, wherever it stands
  // in the list; "main.exe" is stored as "whisper.exe" only when the former is absent. The Linux
  // layout names no fallback, so this stays false there.
  bool use_fallback = !program_met && fallback.has_value();
  if (use_fallback) targets[*fallback] = bin / layout.program;
  extract_archive_members(archive, targets);
  for (const auto& [index, target] : written) log()->info("Extracted {} as {}", members[index].name, target);
  if (use_fallback) log()->info("Extracted {} as {} (fallback)", members[*fallback].name, layout.program);

  // Shared libraries are often published as a file plus version links; the links are
  // recreated as copies of their target so that nothing ever points outside the folder.
  if (options_.os_family == platform::OsFamily::Linux) {
    // A link may name another link ("libx.so" -> "libx.so.1" -> "libx.so.1.2"), in any order.
    std::vector<const ArchiveMember*> links;
    for (const auto& m : members) {
      if (m.link_target.empty() || !is_shared_library_name(member_base_name(m.name))) continue;
      // The target must be a bare library name; one with a folder in it, such as "../libx.so", is
      // passed over.
      if (m.link_target.find('/') != std::string::npos || !is_shared_library_name(m.link_target)) continue;
      links.push_back(&m);
    }
    // Repeats until a pass copies nothing. With libx.so.1.2 extracted and the links listed as
    // libx.so, libx.so.1, the first pass skips libx.so and copies libx.so.1, and the second copies
    // libx.so. Links that name each other in a circle, or a file that is absent, are never copied,
    // and the loop still ends.
    for (bool progress = true; progress;) {
      progress = false;
      for (auto it = links.begin(); it != links.end();) {
        const ArchiveMember& m = **it;
        const std::string base = member_base_name(m.name);
        std::error_code ec;
        // symlink_status looks at the entry itself, so a link already lying in the folder is not
        // taken as a source.
        if (!fs::is_regular_file(fs::symlink_status(bin / m.link_target, ec))) {
          ++it;
          continue;
        }
        fs::copy_file(bin / m.link_target, bin / base, fs::copy_options::overwrite_existing, ec);
        if (ec) throw std::runtime_error("cannot write " + path_to_utf8(bin / base) + ": " + ec.message());
        log()->info("Extracted {} as {}", m.name, base);
        it = links.erase(it);
        progress = true;
      }
    }
    std::error_code ec;
    const fs::path program = bin / layout.program;
    if (fs::is_regular_file(program, ec)) {
      // `add` leaves the other permission bits as they are; without an execute bit the program
      // could not be started.
      fs::permissions(program, fs::perms::owner_exec | fs::perms::group_exec | fs::perms::others_exec,
                      fs::perm_options::add, ec);
      if (ec) throw std::runtime_error("cannot make " + path_to_utf8(program) + " executable: " + ec.message());
    }
  }
}

DownloadResult OfflineWhisper::download_model(const ProgressCallback& progress_callback,
                                              const std::atomic<bool>* abort) {
  const WhisperModel& model = whisper_model(model_name_);
  last_failure_ = DownloadFailure::None;
  try {
    const fs::path target = get_model_path();
    log()->info("Downloading Whisper model: {}", model.name);
    if (progress_callback) {
      progress_callback("Downloading " + model.name + " model (~" + std::to_string(model.size_mb) + "MB)...");
    }
    const std::string pinned = lower(_model_sha256());
    // The body goes to "<model>.part" and takes the model's name only once it is whole and
    // verified: a cut-off download above 80 % of the nominal size would otherwise count as
    // complete, and a failed re-download would have destroyed a good model.
    // A failed download leaves no "<model>.part" behind (nothing to resume from).
    const fs::path partial = utf8_to_path(path_to_utf8(target) + ".part");
    // A time limit in the options replaces the computed one entirely; the size cap always follows
    // from the table.
    const DownloadLimits limits{model_download_cap(model),
                                options_.model_time_limit.value_or(model_download_time_limit(model)), abort};
    const std::string digest = _download_to_file(
        _model_url(), partial,
        [&](int pct) {
          if (progress_callback) progress_callback("Downloading model: " + std::to_string(pct) + "%");
        },
        limits);
    std::error_code ec;
    if (!pinned.empty() && digest != pinned) {
      fs::remove(partial, ec);
      throw DownloadError(DownloadFailure::Corrupt, "SHA-256 mismatch for " + model.file + " (expected " + pinned +
                                                        ", got " + digest + "); the file was deleted");
    }
    // Both names lie in the same folder, so this is a plain rename without copying, and an earlier
    // model under the final name is replaced in one step.
    fs::rename(partial, target, ec);
    if (ec) {
      // The reason is saved first because the removal below reuses `ec` and would overwrite it.
      const std::string why = ec.message();
      fs::remove(partial, ec);
      throw DownloadError(DownloadFailure::Disk, "cannot rename " + path_to_utf8(partial) + ": " + why);
    }
    const std::string message = "Model " + model.name + " downloaded successfully";
    log()->info(message);
    return {true, message};
  } catch (const std::exception& e) {
    last_failure_ = failure_of(e);
    const std::string message = std::string(MODEL_DOWNLOAD_FAILED) + e.what();
    log()->error(message);
    return {false, message};
  }
}

// Takes the engine first, then the model, and stops at the first failure with that step's message.
// With both present it only looks at the files and makes no request, so it can run before every
// transcription.
DownloadResult OfflineWhisper::ensure_ready(const ProgressCallback& progress_callback,
                                            const std::atomic<bool>* abort) {
  if (!is_binary_downloaded()) {
    auto result = download_binary(progress_callback, abort);
    if (!result.first) return result;
  }
  if (!is_model_downloaded()) {
    auto result = download_model(progress_callback, abort);
    if (!result.first) return result;
  }
  return {true, "Ready"};
}

// The positions matter: transcribe names indexes 1 and 3 as paths and 5 as the output path. New
// arguments belong at the end, or those indexes must be changed with them.
std::vector<std::string> OfflineWhisper::build_arguments(const std::string& audio_file_path,
                                                         const std::string& prompt) const {
  // "-of" names the text file (the engine adds ".txt") rather than leaving it to the engine:
  // when the input goes as a short path, the engine would name its text after that short name.
  std::vector<std::string> args = {"-m", path_to_utf8(get_model_path()), "-f", audio_file_path, "-of",
                                   audio_file_path, "-l", language_, "-otxt", "--no-timestamps"};
  // An empty prompt leaves the option out altogether instead of passing an empty value.
  if (!prompt.empty()) {
    args.emplace_back("--prompt");
    args.push_back(prompt);
  }
  return args;
}

// Blocks until the engine ends, times out or is aborted. The clock starts before ensure_ready, so
// a first run that has to download also counts that time in `duration_ms`.
OfflineTranscriptionResult OfflineWhisper::transcribe(const std::string& audio_file_path, const std::string& prompt,
                                                 const std::atomic<bool>* abort) {
  const auto start = std::chrono::steady_clock::now();
  OfflineTranscriptionResult result;
  try {
    const auto [ready, message] = ensure_ready({}, abort);
    if (!ready) {
      // An aborted download comes back as an ordinary download failure; the flag tells the two
      // apart, so the caller sees the same text as for an engine ended midway.
      result.error = abort && abort->load() ? std::string(CANCELLED) : message;
      return result;
    }
    log()->info("Transcribing with whisper.cpp: {}", audio_file_path);
    const EngineLocation engine = find_binary(options_);
    static std::atomic<bool> reported{false};
    // exchange lets exactly one thread see false, so the line is logged once per process, even
    // with several instances.
    if (!reported.exchange(true)) {
      log()->info("Offline engine: {} ({})", path_to_utf8(engine.program), source_text(engine.source));
    }

    // The engine reads a private copy and writes its text beside that copy, so the caller's
    // folder (for `voxlark transcribe FILE`, the person's own) never gains or loses a file.
    const PrivateInput input(audio_file_path);
    const fs::path text_file = PrivateInput::text_file_of(input.path());

    platform::ChildProcessRequest request;
    request.program = engine.program;
    request.arguments = build_arguments(path_to_utf8(input.path()), prompt);
    request.timeout = options_.transcribe_timeout;
    request.allow_argument_file = true;  // whisper-cli reads "@file" (see child_process.h)
    request.path_arguments = {1, 3};     // "-m" and "-f" values
    request.output_path_arguments = {5};  // "-of": the text file's name stays the one read below
    // The engine is outside code working on the person's audio: it gets what a program needs
    // to run, never the provider keys or anything else of ours.
    request.essential_environment_only = true;
    request.passed_environment = passed_variables();
    request.removed_environment = key_variables();
    request.abort = abort;
    // An engine in the bin folder has its shared libraries beside it, so that folder is named for
    // the library search; an engine from elsewhere is left to find its own.
    if (request.program.parent_path() == get_bin_dir()) request.library_dirs.push_back(get_bin_dir());
    const platform::ChildProcessResult run = platform::run_child_process(request);
    result.duration_ms = elapsed_ms(start);

    if (run.aborted) {
      result.error = std::string(CANCELLED);
      log()->info("{}: the engine was ended", result.error);
      return result;
    }
    // Thrown rather than returned, so the catch below adds its prefix and also fills `reason`,
    // which the other failures here leave alone.
    if (!run.started) throw std::runtime_error("cannot start " + path_to_utf8(request.program) + ": " + run.error);
    if (run.timed_out) {
      result.error = "Transcription timed out";
      log()->error(result.error);
      return result;
    }
    const std::string err_text = trimmed(decode_lossy(run.standard_error));
    std::error_code ec;
    if (run.exit_code == 0 && !run.crashed) {
      std::string text;
      // The text file is preferred; standard output serves only when the engine wrote none.
      if (fs::exists(text_file, ec)) {
        const std::string bytes = read_file(text_file);
        // Stateless makes a sequence cut off at the end of the file an error too, instead of being
        // held back for a next call. The file is thus decoded strictly, unlike the engine's
        // console output, where bad bytes are replaced.
        QStringDecoder decoder(QStringConverter::Utf8, QStringConverter::Flag::Stateless);
        QString decoded = decoder.decode(QByteArrayView(bytes.data(), static_cast<qsizetype>(bytes.size())));
        if (decoder.hasError()) throw std::runtime_error(path_to_utf8(text_file) + " is not valid UTF-8");
        // The pairs go first; replacing single "\r" first would turn each "\r\n" into two line
        // breaks.
        decoded.replace(QStringLiteral("\r\n"), QStringLiteral("\n")).replace(QChar('\r'), QChar('\n'));
        text = trimmed(decoded);
        fs::remove(text_file, ec);
        if (ec) throw std::runtime_error("cannot delete " + path_to_utf8(text_file) + ": " + ec.message());
      } else {
        text = trimmed(decode_lossy(run.standard_output));
        // whisper-cli also exits 0 on bad arguments, undecodable audio or an output file it
        // cannot open: no output at all plus a message on standard error is such a failure.
        if (text.empty() && !err_text.empty()) {
          result.error = engine_error(err_text);
          log()->error("whisper.cpp error: {}", err_text);
          return result;
        }
      }
      log()->info("Transcription complete: {} chars in {}ms", char_count(text), result.duration_ms);
      result.success = true;
      result.text = text;
      result.model = model_name_;
      return result;
    }
    result.error = err_text.empty() ? "Unknown error" : engine_error(err_text);
    log()->error("whisper.cpp error: {}", err_text.empty() ? result.error : err_text);
    return result;
  } catch (const std::exception& e) {
    // Measured again because the exception may have come before the engine ran, when no duration
    // had been set.
    result.duration_ms = elapsed_ms(start);
    result.error = std::string("Transcription failed: ") + e.what();
    // The same text without the prefix, for callers that put it into a message of their own.
    result.reason = e.what();
    log()->error(result.error);
    return result;
  }
}

// Keeps one instance for the whole process, guarded by the mutex. Asking for "base" with "en" and
// then with "de" gives the same object with its language changed, which earlier holders notice
// too; asking for "small" makes a new object, while those who still hold the old one keep it alive
// through their shared_ptr.
std::shared_ptr<OfflineWhisper> get_offline_whisper(const std::string& model_name, const std::string& language) {
  static std::mutex mutex;
  static std::shared_ptr<OfflineWhisper> instance;
  std::lock_guard lock(mutex);
  if (!instance || instance->model_name() != model_name) {
    instance = std::make_shared<OfflineWhisper>(model_name, language);
  } else {
    instance->set_language(language);
  }
  return instance;
}

}  // namespace voxlark
