// The offline engine's downloads from a loopback HTTP server: engine archives built here,
// digests, extraction rules, hostile archives, model percentages, failures and stalls.
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <set>
#include <thread>

#include <QByteArray>
#include <QCryptographicHash>

#include <gtest/gtest.h>
#include <httplib.h>

#include "base/paths.h"
#include "build_settings.h"
#include "core/offline_whisper.h"
#include "support/fake_whisper/archive_builder.h"
#include "support/log_capture.h"
#include "support/test_paths.h"

namespace voxlark {
namespace {
namespace fs = std::filesystem;
using test::ArchiveEntrySpec;
using test::ArchiveFormat;
using test::ScopedEnv;
using test::TempDir;

// Gives the digest as 64 lower-case hex digits, the form in which the options take the pinned
// digests. Tests compute it from the bytes they serve, or from other bytes to provoke a mismatch.
std::string sha256_hex(const std::string& data) {
  return QCryptographicHash::hash(QByteArray(data.data(), static_cast<qsizetype>(data.size())),
                                  QCryptographicHash::Sha256)
      .toHex()
      .toStdString();
}

// Makes test data that depends on nothing but its length, so a downloaded file can be compared
// byte for byte. The i / 7 term matters: with i * 131 alone the bytes would repeat every 256, and
// a piece lost or doubled at such a boundary could go unnoticed. For i = 7 the sum is 917 + 1 =
// 918, which is stored as 150.
std::string pattern_bytes(std::size_t n) {
  std::string s(n, '\0');
  for (std::size_t i = 0; i < n; ++i) s[i] = static_cast<char>((i * 131 + i / 7) & 0xff);
  return s;
}

// Every regular file and link under `root`, relative to it.
std::set<std::string> tree(const fs::path& root) {
  // The iterator throws if root does not exist, so callers that expect an empty set also need the
  // folder to be there. Empty sub-folders add nothing to the result.
  std::set<std::string> out;
  for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it) {
    // is_directory() follows links, so without the second test a link to a folder would be passed
    // over like a folder.
    if (!it->is_directory() || it->is_symlink()) out.insert(fs::relative(it->path(), root).generic_string());
  }
  return out;
}

// The most a model answer without a proper end sends: well above any model's cap.
constexpr std::size_t SERVED_AT_MOST = 256u * 1024 * 1024;

// Serves /archive, /models/<file> (with Content-Length, chunked, or stalling) and 404s.
class DownloadServer {
 public:
  // The routes are registered before the server starts to listen. Their handlers run on the HTTP
  // library's threads, which is why what they share with the test is behind a mutex or atomic.
  DownloadServer() {
    server_.Get("/archive", [this](const httplib::Request&, httplib::Response& res) {
      // Counted before anything is sent, so tests can prove that a step made no request by
      // comparing the count before and after it.
      ++requests_;
      std::lock_guard lock(mutex_);
      res.set_content(archive_, "application/zip");
    });
    server_.Get(R"(/models/(.+))", [this](const httplib::Request& req, httplib::Response& res) {
      ++requests_;
      std::lock_guard lock(mutex_);
      last_model_path_ = req.matches[1];
      if (model_mode_ == "chunked") {
        // The provider below runs after this handler has returned and given up the lock. It
        // therefore owns a shared copy of the body, which a later set_model() cannot change under
        // it.
        auto body = std::make_shared<std::string>(model_);
        res.set_chunked_content_provider("application/octet-stream",
                                         [body](std::size_t offset, httplib::DataSink& sink) {
                                           // The last piece is cut to what is left. With 300000
                                           // bytes the thirtieth call has offset 290000 and n =
                                           // 10000, reaches the end and calls done(); without that
                                           // call the chunked body would have no end.
                                           const std::size_t n = std::min<std::size_t>(10000, body->size() - offset);
                                           sink.write(body->data() + offset, n);
                                           if (offset + n == body->size()) sink.done();
                                           return true;
                                         });
      } else if (model_mode_ == "stall") {
        auto body = std::make_shared<std::string>(model_);
        res.set_content_provider(body->size(), "application/octet-stream",
                                 [this, body](std::size_t offset, std::size_t, httplib::DataSink& sink) {
                                   // The first call sends 8192 bytes of a longer announced body,
                                   // so a model served in this mode must be at least that long.
                                   // The next call arrives with a non-zero offset and falls
                                   // through to the wait.
                                   if (offset == 0) return sink.write(body->data(), 8192);
                                   std::unique_lock wait(stall_mutex_);
                                   // Holds the connection open without sending until the
                                   // destructor sets released_. The client has to give up by
                                   // itself, through its stall limit or an abort.
                                   stall_cv_.wait(wait, [this] { return released_; });
                                   return false;
                                 });
      } else if (model_mode_ == "huge") {
        // Announces 10 GiB and sends for as long as anyone reads (up to SERVED_AT_MOST, so
        // that a client without a cap fails the test instead of filling the disk).
        res.set_content_provider(10ull << 30, "application/octet-stream",
                                 [](std::size_t offset, std::size_t, httplib::DataSink& sink) {
                                   // Built once and shared by later calls, so that sending many
                                   // megabytes does not compute the pattern again for each piece.
                                   static const std::string piece = pattern_bytes(65536);
                                   // Returning false breaks the transfer off, well short of the 10
                                   // GiB announced.
                                   if (offset >= SERVED_AT_MOST) return false;
                                   return sink.write(piece.data(), piece.size());
                                 });
      } else if (model_mode_ == "endless") {
        // No length, and a body that does not end (before SERVED_AT_MOST).
        res.set_chunked_content_provider("application/octet-stream", [](std::size_t offset, httplib::DataSink& sink) {
          static const std::string piece = pattern_bytes(65536);
          if (offset >= SERVED_AT_MOST) {
            // A chunked body has to be finished with done(). A client without a cap would then see
            // a complete download, and the test would notice.
            sink.done();
            return true;
          }
          return sink.write(piece.data(), piece.size());
        });
      } else if (model_mode_ == "trickle") {
        // A megabyte announced, a few bytes now and then: never stalled, never done (for at
        // least ten seconds, after which the connection closes).
        res.set_content_provider(
            1024 * 1024, "application/octet-stream", [this](std::size_t offset, std::size_t, httplib::DataSink& sink) {
              // Ten bytes a call reach 2000 after 200 calls, and 200 waits of 50 ms make the ten
              // seconds. The gaps are far shorter than a stall limit of a second, so the limit on
              // the whole download has to end this one.
              if (offset >= 2000) return false;
              std::unique_lock wait(stall_mutex_);
              // Waiting on the condition variable instead of sleeping lets the destructor end the
              // transfer at once.
              if (stall_cv_.wait_for(wait, std::chrono::milliseconds(50), [this] { return released_; })) return false;
              return sink.write("0123456789", 10);
            });
      } else if (model_mode_ == "cut") {
        // Half of the announced length, then the connection closes.
        auto body = std::make_shared<std::string>(model_);
        res.set_content_provider(body->size(), "application/octet-stream",
                                 [body](std::size_t offset, std::size_t, httplib::DataSink& sink) {
                                   // For a megabyte the first call sends up to 524288 bytes. When
                                   // the offset has reached that half, false closes the connection
                                   // with the other half still owed.
                                   if (offset >= body->size() / 2) return false;
                                   return sink.write(body->data() + offset, body->size() / 2 - offset);
                                 });
      } else {
        // The mode "length", and any name not handled above, sends the whole model with its
        // Content-Length.
        res.set_content(model_, "application/octet-stream");
      }
    });
    server_.Get("/missing", [this](const httplib::Request&, httplib::Response& res) {
      ++requests_;
      res.status = 404;
      res.set_content("Not Found", "text/plain");
    });
    // The system picks a free port. Binding happens here and not on the thread, so port_ is known
    // before the constructor returns and url() can be used straight away.
    port_ = server_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    // stop() only works once the accept loop runs.
    while (!server_.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  // The stalled handlers are released first, because stopping the server waits for handlers that
  // are still running. The join comes last and ensures that no handler touches the members while
  // they are destroyed.
  ~DownloadServer() {
    {
      // The flag changes under the mutex the waiting handlers use; otherwise a handler between its
      // check and its wait could miss the notification.
      std::lock_guard lock(stall_mutex_);
      released_ = true;
    }
    stall_cv_.notify_all();
    server_.stop();
    thread_.join();
  }

  std::string url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(port_) + path; }
  void set_archive(std::string data) {
    std::lock_guard lock(mutex_);
    archive_ = std::move(data);
  }
  // Leaving out the mode goes back to "length", so a test that had a stalling model gets a normal
  // one with its next plain call. Body and mode change under one lock, so a request cannot see the
  // new body with the old mode.
  void set_model(std::string data, std::string mode = "length") {
    std::lock_guard lock(mutex_);
    model_ = std::move(data);
    model_mode_ = std::move(mode);
  }
  int requests() const { return requests_; }
  // Returns a copy made under the lock, since a handler may be writing the string at the same
  // time.
  std::string last_model_path() {
    std::lock_guard lock(mutex_);
    return last_model_path_;
  }

 private:
  httplib::Server server_;
  std::thread thread_;
  int port_ = 0;
  std::mutex mutex_;
  std::string archive_, model_, model_mode_ = "length", last_model_path_;
  std::atomic<int> requests_{0};
  // Separate from mutex_, so a transfer that waits in "stall" or "trickle" does not block
  // set_model() or other requests.
  std::mutex stall_mutex_;
  std::condition_variable stall_cv_;
  bool released_ = false;
};

class OfflineDownload : public ::testing::Test {
 protected:
  // Points APPDATA into the test's own folder before any engine is made, so binaries and models
  // land where bin() looks and not in the user's profile. The optional delays this until dir_
  // exists and keeps the setting for the whole test.
  void SetUp() override { appdata_.emplace("APPDATA", path_to_utf8(dir_ / "roaming")); }

  fs::path bin() const { return dir_ / "roaming" / "Voxlark" / "bin"; }

  // Builds an archive, serves it and returns options that fetch it with its right digest.
  OfflineWhisperOptions serve_archive(ArchiveFormat format, const std::vector<ArchiveEntrySpec>& entries,
                                      platform::OsFamily os) {
    // The archive exists as a file just long enough to be read back. It is removed so that the
    // bytes the server hands out are the one copy left.
    const fs::path file = dir_ / "built.archive";
    test::build_archive(file, format, entries);
    const std::string data = test::slurp(file);
    fs::remove(file);
    server_.set_archive(data);
    OfflineWhisperOptions o;
    // The family comes from the test and not from the host, so the Windows and the Linux
    // extraction rules can be exercised on the same machine.
    o.os_family = os;
    o.search_path = false;
    o.binary_url = server_.url("/archive");
    // Taken from the very bytes being served, so the check passes by default; tests for a wrong
    // digest overwrite the field afterwards.
    o.binary_sha256 = sha256_hex(data);
    o.model_base_url = server_.url("/models");
    return o;
  }

  TempDir dir_;
  std::optional<ScopedEnv> appdata_;
  DownloadServer server_;
};

// An entry lists name, content, link target and a folder flag. The contents differ from member to
// member, so a test can tell which one ended up in a file.
const std::vector<ArchiveEntrySpec> WINDOWS_RELEASE = {
    {"Release/", "", "", true},   {"Release/whisper-cli.exe", "CLI"},     {"Release/whisper.dll", "WHISPER"},
    {"Release/ggml.dll", "GGML"}, {"Release/ggml-base.dll", "GGML-BASE"}, {"Release/ggml-cpu.dll", "GGML-CPU"},
    {"Release/SDL2.dll", "SDL"},  {"Release/whisper-bench.exe", "BENCH"},
};

TEST_F(OfflineDownload, WindowsReleaseInASubFolderYieldsTheProgramAndItsLibraries) {
  auto opts = serve_archive(ArchiveFormat::Zip, WINDOWS_RELEASE, platform::OsFamily::Windows);
  OfflineWhisper engine("base", "ja", opts);
  std::vector<std::string> progress;
  test::LogCapture log;
  const auto [ok, message] = engine.download_binary([&](const std::string& t) { progress.push_back(t); });
  ASSERT_TRUE(ok) << message;
  EXPECT_EQ(message, "Binary downloaded successfully");
  EXPECT_EQ(progress, (std::vector<std::string>{"Downloading whisper.cpp binary...", "Extracting whisper.cpp..."}));
  // Eight entries become five files: the Release/ level is dropped, whisper-cli.exe is renamed to
  // whisper.exe, and SDL2.dll and whisper-bench.exe are left out.
  EXPECT_EQ(tree(bin()),
            (std::set<std::string>{"whisper.exe", "whisper.dll", "ggml.dll", "ggml-base.dll", "ggml-cpu.dll"}));
  EXPECT_EQ(test::slurp(bin() / "whisper.exe"), "CLI");
  EXPECT_EQ(test::slurp(bin() / "ggml-cpu.dll"), "GGML-CPU");
  EXPECT_TRUE(engine.is_binary_downloaded());
  EXPECT_TRUE(log.line_contains("Downloading whisper.cpp from: " + server_.url("/archive")));
  // Checks just the start of the logged list, which is why the text has no closing bracket.
  EXPECT_TRUE(log.line_contains("ZIP contents: ['Release/', 'Release/whisper-cli.exe', 'Release/whisper.dll'"));
  EXPECT_TRUE(log.line_contains("Extracted Release/whisper-cli.exe as whisper.exe"));
  EXPECT_TRUE(log.line_contains("whisper.cpp binary downloaded successfully"));
}

// The rows differ in which member wins. Of two whisper-cli.exe the later one replaces the earlier,
// while of two fallback main.exe the first is kept. The fallback matches MAIN.EXE in any letter
// case, but Whisper-CLI.exe is not accepted as the current program.
TEST_F(OfflineDownload, ExtractionRulesForOlderAndUnusualArchives) {
  struct Case {
    const char* what;
    std::vector<ArchiveEntrySpec> entries;
    bool ok;
    std::string program;  // expected content of whisper.exe
    // Left empty in rows where the log is not checked.
    std::string log_line;
  };
  const std::vector<Case> cases = {
      {"older release",
       {{"old/README.md", "r"}, {"old/MAIN.EXE", "OLD1"}, {"other/main.exe", "OLD2"}},
       true,
       "OLD1",
       "Extracted old/MAIN.EXE as whisper.exe (fallback)"},
      {"last member wins",
       {{"a/whisper-cli.exe", "A"}, {"b/whisper-cli.exe", "B"}},
       true,
       "B",
       "Extracted b/whisper-cli.exe as whisper.exe"},
      {"current program beats main.exe", {{"main.exe", "OLD"}, {"x/whisper-cli.exe", "NEW"}}, true, "NEW", ""},
      {"names are matched exactly", {{"x/Whisper-CLI.exe", "X"}, {"x/whisper.dll", "W"}}, false, "", ""},
      {"neither program", {{"Release/README.txt", "nothing"}}, false, "", ""},
  };
  for (const auto& c : cases) {
    // A whisper.exe left by the previous row would make the rows that expect a failure fail
    // themselves.
    fs::remove_all(bin());
    auto opts = serve_archive(ArchiveFormat::Zip, c.entries, platform::OsFamily::Windows);
    test::LogCapture log;
    const auto [ok, message] = OfflineWhisper("base", "ja", opts).download_binary();
    EXPECT_EQ(ok, c.ok) << c.what << ": " << message;
    // The downloaded archive is deleted whether or not a program was found in it.
    EXPECT_FALSE(fs::exists(bin() / "whisper.zip")) << c.what;
    if (c.ok) {
      EXPECT_EQ(test::slurp(bin() / "whisper.exe"), c.program) << c.what;
    } else {
      EXPECT_EQ(message, "Failed to extract binary from zip") << c.what;
      EXPECT_FALSE(fs::exists(bin() / "whisper.exe")) << c.what;
    }
    if (!c.log_line.empty()) {
      EXPECT_TRUE(log.line_contains(c.log_line)) << c.what << "\n" << log.dump();
    }
  }
}

TEST_F(OfflineDownload, ArchiveWithAnotherDigestIsDeletedUnextracted) {
  auto opts = serve_archive(ArchiveFormat::Zip, WINDOWS_RELEASE, platform::OsFamily::Windows);
  // Replaces the right digest by one of other bytes, so the transfer itself works and the
  // comparison after it is what fails.
  opts.binary_sha256 = sha256_hex("something else");
  OfflineWhisper engine("base", "ja", opts);
  const auto [ok, message] = engine.download_binary();
  EXPECT_FALSE(ok);
  // rfind() with position 0 can match at the start alone, so this tests a prefix without searching
  // the rest of the message.
  EXPECT_EQ(message.rfind("Failed to download binary: ", 0), 0u) << message;
  EXPECT_NE(message.find("SHA-256"), std::string::npos) << message;
  EXPECT_EQ(engine.last_download_failure(), DownloadFailure::Corrupt);
  // tree() needs the folder to exist, so this also shows that bin() was created and that neither
  // the archive nor a member stayed in it.
  EXPECT_TRUE(tree(bin()).empty());

  // Without any pinned digest nothing is fetched at all.
  opts.binary_sha256 = "";
  // The first engine has already made a request, so the count is compared with its value here and
  // not with zero.
  const int before = server_.requests();
  OfflineWhisper unpinned("base", "ja", opts);
  const auto [ok2, message2] = unpinned.download_binary();
  EXPECT_FALSE(ok2);
  EXPECT_EQ(message2.rfind("Failed to download binary: ", 0), 0u) << message2;
  EXPECT_EQ(unpinned.last_download_failure(), DownloadFailure::NotAvailable);
  EXPECT_EQ(server_.requests(), before);
}

TEST_F(OfflineDownload, HostileMemberNamesNeverWriteOutsideTheBinFolder) {
  // The folder lies beside "roaming". From roaming/Voxlark/bin the three "../" of the first entry
  // lead exactly here, so an extractor that followed member names would create outside/evil.dll.
  const fs::path outside = dir_ / "outside";
  fs::create_directories(outside);
  test::spit(outside / "victim.txt", "original");
  const std::string abs_dll = path_to_utf8(outside / "ggml.dll");
  const std::vector<std::pair<ArchiveFormat, platform::OsFamily>> kinds = {
      {ArchiveFormat::Zip, platform::OsFamily::Windows}, {ArchiveFormat::TarGz, platform::OsFamily::Linux}};
  for (const auto& [format, os] : kinds) {
    fs::remove_all(bin());
    // Mixes climbing paths, an absolute path, links that point outside and a plain file with a
    // name the engine does not use. One list serves both formats; each family picks out the names
    // that are its own.
    const std::vector<ArchiveEntrySpec> entries = {
        {"../../../outside/evil.dll", "EVIL"},
        {"../whisper.dll", "UP"},
        {abs_dll, "ABS"},
        {"Release/whisper-cli.exe", "", path_to_utf8(outside / "victim.txt")},
        {"Release/whisper-cli", "", path_to_utf8(outside / "victim.txt")},
        {"Release/libwhisper.so.1", "", path_to_utf8(outside / "victim.txt")},
        {"Release/libggml.so", "", "../../outside/victim.txt"},
        {"../../outside/libggml.so.2", "LIB"},
        {"Release/victim.txt", "OVERWRITE"},
    };
    auto opts = serve_archive(format, entries, os);
    const auto [ok, message] = OfflineWhisper("base", "ja", opts).download_binary();
    EXPECT_FALSE(ok);  // the only "programs" are links, which are never written
    // The text says "zip" for the tar.gz round too, and it is the result even though libraries
    // were extracted: without a program the download counts as failed.
    EXPECT_EQ(message, "Failed to extract binary from zip");
    // The listing catches a new file outside, and the content check after it catches a write into
    // the existing one through a link.
    EXPECT_EQ(tree(outside), (std::set<std::string>{"victim.txt"}));
    EXPECT_EQ(test::slurp(outside / "victim.txt"), "original");
    for (const auto& name : tree(bin())) EXPECT_FALSE(fs::is_symlink(bin() / name)) << name;
    if (os == platform::OsFamily::Windows) {
      // A library's path is cut down to its last part, so "../whisper.dll" and the absolute path
      // to ggml.dll both land inside the folder. evil.dll is dropped because it is not one of the
      // engine's libraries.
      EXPECT_EQ(tree(bin()), (std::set<std::string>{"whisper.dll", "ggml.dll"}));
      EXPECT_EQ(test::slurp(bin() / "ggml.dll"), "ABS");
    } else {
      EXPECT_EQ(tree(bin()), (std::set<std::string>{"libggml.so.2"}));
    }
  }
}

TEST_F(OfflineDownload, LinuxArchiveInstallsAProgramThatTranscribes) {
  // The program in the archive is a real executable, since the end of the test runs what was
  // installed.
  const std::string program = test::slurp(test::test_bin_dir() / "fake_whisper");
  ASSERT_FALSE(program.empty());
  // The links form a chain from libwhisper.so over libwhisper.so.1 to the file ending in 1.8.7,
  // and the first link stands before the member it names, so links cannot be resolved in a single
  // pass in archive order. libggml.so points at nothing in the archive and is left out without
  // failing the rest.
  auto opts = serve_archive(ArchiveFormat::TarGz,
                            {{"whisper-bin/", "", "", true},
                             {"whisper-bin/whisper-cli", program},
                             {"whisper-bin/libwhisper.so", "", "libwhisper.so.1"},
                             {"whisper-bin/libwhisper.so.1.8.7", "LIBWHISPER"},
                             {"whisper-bin/libwhisper.so.1", "", "libwhisper.so.1.8.7"},
                             {"whisper-bin/libggml.so", "", "libmissing.so"},
                             {"whisper-bin/whisper-server", "SERVER"}},
                            platform::OsFamily::Linux);
  OfflineWhisper engine("base", "ja", opts);
  const auto [ok, message] = engine.download_binary();
  ASSERT_TRUE(ok) << message;
  EXPECT_EQ(tree(bin()), (std::set<std::string>{"whisper", "libwhisper.so.1.8.7", "libwhisper.so.1", "libwhisper.so"}));
  // Both shorter names must lead to the library's content, because a program may ask for either of
  // them.
  EXPECT_EQ(test::slurp(bin() / "libwhisper.so.1"), "LIBWHISPER");
  EXPECT_EQ(test::slurp(bin() / "libwhisper.so"), "LIBWHISPER");
  EXPECT_EQ(engine.get_binary_path(), bin() / "whisper");

  test::spit(engine.get_model_path(), "");
  // Whether a model is present is judged by its size, so an empty file grown to 142 MiB, that is
  // 148897792 bytes, passes for the base model. The fake program does not need real content.
  fs::resize_file(engine.get_model_path(), 142ull * 1048576);
  const fs::path wav = dir_ / "a.wav";
  test::spit(wav, "RIFF");
  // The first variable holds the text the fake program is to answer with, and the second names
  // that variable to the engine.
  ScopedEnv text("FAKE_WHISPER_TEXT", "installed");
  ScopedEnv passed("VOXLARK_ENGINE_ENVIRONMENT", "FAKE_WHISPER_TEXT");
  const auto result = engine.transcribe(path_to_utf8(wav));
  ASSERT_TRUE(result.success) << result.error;
  EXPECT_EQ(result.text, "installed");
}

TEST_F(OfflineDownload, LinuxWithoutAConfiguredArchiveSaysWhatToDoForThisBuild) {
  // The rest concerns builds without an archive address of their own; a build that has one would
  // start a real download here.
  if (*build::WHISPER_LINUX_ARCHIVE_URL != '\0') GTEST_SKIP() << "this build downloads a Linux archive";
  OfflineWhisperOptions opts;
  opts.os_family = platform::OsFamily::Linux;
  std::vector<std::string> progress;
  OfflineWhisper engine("base", "ja", opts);
  const auto [ok, message] = engine.download_binary([&](const std::string& t) { progress.push_back(t); });
  EXPECT_FALSE(ok);
  EXPECT_EQ(message.rfind("Failed to download binary: ", 0), 0u) << message;
  EXPECT_EQ(engine.last_download_failure(), DownloadFailure::NotAvailable);
  // What to do depends on how this build got (or did not get) its own engine.
  const std::string status = build::ENGINE_STATUS;
  // Three kinds of build need three different hints, and any status other than the two named falls
  // into the last. The test follows the build it was compiled with, so one run covers one of the
  // branches.
  const char* advice = status == "built"            ? "It is installed with Voxlark as libexec/voxlark/whisper-cli"
                       : status == "source-missing" ? "run scripts/setup (it fetches the source with npm)"
                                                    : "VOXLARK_BUILD_ENGINE=OFF";
  EXPECT_NE(message.find("whisper-cli was not found. "), std::string::npos) << message;
  EXPECT_NE(message.find(advice), std::string::npos) << message;
  EXPECT_NE(message.find(path_to_utf8(OfflineWhisper::get_bin_dir() / "whisper")), std::string::npos) << message;
  EXPECT_EQ(message.find("distribution"), std::string::npos) << "Debian has no such package: " << message;
  // The failure comes before the first progress text, so a user is not told of a download that
  // cannot start.
  EXPECT_TRUE(progress.empty());
}

TEST_F(OfflineDownload, ModelWithAnnouncedLengthReportsEachPercentageOnceInOrder) {
  // The extra 123 bytes make the length an uneven number, so the last piece and the percentages do
  // not fall on round boundaries.
  const std::string model = pattern_bytes(2 * 1024 * 1024 + 123);
  server_.set_model(model);
  // The archive is empty and is not fetched; the call just supplies options that point at this
  // server.
  auto opts = serve_archive(ArchiveFormat::Zip, {}, platform::OsFamily::Linux);
  // Pins the test data's digest under the model's file name; without it the pattern bytes would be
  // refused as a corrupt model.
  opts.model_sha256["ggml-tiny.bin"] = sha256_hex(model);
  OfflineWhisper engine("tiny", "ja", opts);
  std::vector<std::string> progress;
  std::vector<TransferProgress> transfers;
  engine.set_transfer_callback([&](const TransferProgress& figures) { transfers.push_back(figures); });
  test::LogCapture log;
  const auto [ok, message] = engine.download_model([&](const std::string& t) { progress.push_back(t); });
  ASSERT_TRUE(ok) << message;
  EXPECT_EQ(message, "Model tiny downloaded successfully");
  EXPECT_EQ(engine.last_download_failure(), DownloadFailure::None);
  // The figures grow and end with the whole file, its announced length and a rate.
  ASSERT_FALSE(transfers.empty());
  // Equal neighbours are allowed, so a report that repeats the same count is fine, but the figure
  // may not go back.
  for (std::size_t i = 1; i < transfers.size(); ++i) EXPECT_GE(transfers[i].done, transfers[i - 1].done);
  EXPECT_EQ(transfers.back().done, model.size());
  EXPECT_EQ(transfers.back().total, std::optional<std::uint64_t>(model.size()));
  EXPECT_GT(transfers.back().bytes_per_second, 0);
  std::vector<std::string> expected = {"Downloading tiny model (~75MB)..."};
  // Together with the announcement this makes 102 texts. Comparing the whole list shows a number
  // that is skipped, repeated or out of order.
  for (int pct = 0; pct <= 100; ++pct) expected.push_back("Downloading model: " + std::to_string(pct) + "%");
  EXPECT_EQ(progress, expected);
  EXPECT_EQ(server_.last_model_path(), "ggml-tiny.bin");
  EXPECT_EQ(test::slurp(engine.get_model_path()), model);
  EXPECT_TRUE(log.line_contains("Downloading Whisper model: tiny"));
  EXPECT_TRUE(log.line_contains("Model tiny downloaded successfully"));
}

TEST_F(OfflineDownload, ModelWithoutLengthSucceedsWithoutPercentages) {
  const std::string model = pattern_bytes(300000);
  server_.set_model(model, "chunked");
  auto opts = serve_archive(ArchiveFormat::Zip, {}, platform::OsFamily::Linux);
  opts.model_sha256["ggml-large-v3.bin"] = sha256_hex(model);
  // The key "large" stands for large-v3: the file name, the messages and the digest's key use the
  // longer name.
  OfflineWhisper engine("large", "ja", opts);
  std::vector<std::string> progress;
  const auto [ok, message] = engine.download_model([&](const std::string& t) { progress.push_back(t); });
  ASSERT_TRUE(ok) << message;
  EXPECT_EQ(message, "Model large-v3 downloaded successfully");
  // Without a Content-Length there is no total to take a percentage of, so the announcement
  // remains the one text.
  EXPECT_EQ(progress, (std::vector<std::string>{"Downloading large-v3 model (~3000MB)..."}));
  EXPECT_EQ(test::slurp(engine.get_model_path()), model);
}

TEST_F(OfflineDownload, ModelWithAnotherDigestIsDeleted) {
  server_.set_model(pattern_bytes(50000));
  auto opts = serve_archive(ArchiveFormat::Zip, {}, platform::OsFamily::Linux);
  // The served bytes arrive in full, so what fails is the digest and not the transfer, and the
  // reason is Corrupt instead of Connection.
  opts.model_sha256["ggml-base.bin"] = sha256_hex("the published model");
  OfflineWhisper engine("base", "ja", opts);
  const auto [ok, message] = engine.download_model();
  EXPECT_FALSE(ok);
  EXPECT_EQ(message.rfind("Failed to download model: SHA-256 mismatch for ggml-base.bin", 0), 0u) << message;
  EXPECT_EQ(engine.last_download_failure(), DownloadFailure::Corrupt);
  EXPECT_FALSE(fs::exists(engine.get_model_path()));
  EXPECT_TRUE(tree(OfflineWhisper::get_models_dir()).empty());
}

TEST_F(OfflineDownload, FailedDownloadLeavesAnExistingModelAlone) {
  auto opts = serve_archive(ArchiveFormat::Zip, {}, platform::OsFamily::Windows);
  opts.model_base_url = server_.url("/missing");
  OfflineWhisper engine("tiny", "ja", opts);
  test::spit(engine.get_model_path(), "GOOD");
  // Growing the file to 75 MiB keeps its first four bytes and makes it large enough to count as
  // the tiny model.
  fs::resize_file(engine.get_model_path(), 75ull * 1048576);
  EXPECT_FALSE(engine.download_model().first);
  EXPECT_TRUE(engine.is_model_downloaded());
  // The size alone would not reveal a file that had been replaced, so the marker at its start is
  // read back as well.
  EXPECT_EQ(test::slurp(engine.get_model_path()).substr(0, 4), "GOOD");
}

TEST_F(OfflineDownload, NotFoundAndStalledDownloadsFail) {
  auto opts = serve_archive(ArchiveFormat::Zip, {}, platform::OsFamily::Windows);
  opts.binary_url = server_.url("/missing");
  opts.model_base_url = server_.url("/missing");
  OfflineWhisper missing("base", "ja", opts);
  const auto [bin_ok, bin_message] = missing.download_binary();
  EXPECT_FALSE(bin_ok);
  EXPECT_EQ(bin_message.rfind("Failed to download binary: ", 0), 0u) << bin_message;
  EXPECT_NE(bin_message.find("404"), std::string::npos) << bin_message;
  // The reason belongs to the latest download, so it is read here, before the model download on
  // the same engine sets it again.
  EXPECT_EQ(missing.last_download_failure(), DownloadFailure::Server);
  EXPECT_FALSE(fs::exists(bin() / "whisper.exe"));
  const auto [model_ok, model_message] = missing.download_model();
  EXPECT_FALSE(model_ok);
  EXPECT_EQ(model_message.rfind("Failed to download model: ", 0), 0u) << model_message;
  EXPECT_NE(model_message.find("404"), std::string::npos) << model_message;
  EXPECT_EQ(missing.last_download_failure(), DownloadFailure::Server);
  EXPECT_FALSE(missing.is_model_downloaded());

  // The server announces a megabyte, sends one piece and then goes silent.
  server_.set_model(pattern_bytes(1024 * 1024), "stall");
  auto stall_opts = serve_archive(ArchiveFormat::Zip, {}, platform::OsFamily::Windows);
  // One second is enough to tell silence from a slow start on the loopback and keeps the test
  // quick.
  stall_opts.stall_timeout = std::chrono::seconds(1);
  OfflineWhisper stalled("tiny", "ja", stall_opts);
  std::vector<std::string> progress;
  const auto [ok, message] = stalled.download_model([&](const std::string& t) { progress.push_back(t); });
  EXPECT_FALSE(ok);
  EXPECT_EQ(message.rfind("Failed to download model: ", 0), 0u) << message;
  EXPECT_EQ(stalled.last_download_failure(), DownloadFailure::TimedOut);
  EXPECT_FALSE(stalled.is_model_downloaded());
  // The piece that arrived was written, and is gone with the failure: neither under the
  // model's own name nor as "<model>.part".
  EXPECT_FALSE(fs::exists(stalled.get_model_path()));
  EXPECT_FALSE(fs::exists(path_to_utf8(stalled.get_model_path()) + ".part"));
  EXPECT_TRUE(tree(OfflineWhisper::get_models_dir()).empty());
  ASSERT_GE(progress.size(), 2u);
  // 8192 of 1048576 bytes are less than one percent, so the piece that arrived is reported as 0%.
  // This proves that data had come in before the silence.
  EXPECT_EQ(progress[1], "Downloading model: 0%");
}

// A download that the dictation's cancel (or the program's end) aborts stops at once, not at
// its stall limit, and leaves nothing behind.
TEST_F(OfflineDownload, AbortedModelDownloadStopsAndLeavesNothing) {
  server_.set_model(pattern_bytes(1024 * 1024), "stall");
  auto opts = serve_archive(ArchiveFormat::Zip, {}, platform::OsFamily::Windows);
  // With ten minutes allowed for silence, a test that ends promptly shows that the abort flag, and
  // not the stall limit, stopped the download.
  opts.stall_timeout = std::chrono::seconds(600);
  OfflineWhisper engine("tiny", "ja", opts);
  std::atomic<bool> abort{false};
  // The first piece has arrived when the first percentage is told; the server then goes silent.
  const auto [ok, message] = engine.download_model(
      [&](const std::string& t) {
        // The flag is raised from inside the progress callback, while the download is under way.
        // It is atomic, so it may be set and read from different threads.
        if (t == "Downloading model: 0%") abort = true;
      },
      &abort);
  EXPECT_FALSE(ok);
  EXPECT_EQ(message.rfind("Failed to download model: ", 0), 0u) << message;
  EXPECT_NE(message.find("cancelled"), std::string::npos) << message;
  EXPECT_FALSE(fs::exists(engine.get_model_path()));
  EXPECT_FALSE(fs::exists(path_to_utf8(engine.get_model_path()) + ".part"));

  // With the flag set before the transcription, nothing is downloaded and the result says why.
  const OfflineTranscriptionResult result = engine.transcribe((dir_ / "none.wav").string(), {}, &abort);
  EXPECT_FALSE(result.success);
  EXPECT_EQ(result.error, OfflineWhisper::CANCELLED);
}

// Servers that would fill the disk or hold the download for ever: each download stops with
// its own reason and leaves nothing in the models folder.
TEST_F(OfflineDownload, OversizedEndlessAndTricklingModelsAreStoppedAndLeaveNothing) {
  // Taken from the engine's own function, so the expected messages follow the cap when a model's
  // size changes.
  const std::string cap = std::to_string(model_download_cap(whisper_model("tiny")));
  struct Case {
    const char* what;
    const char* mode;
    // An empty value leaves the engine's own limit in force. The trickle row sets one second, or
    // it would run until the server gives up after ten.
    std::optional<std::chrono::seconds> time_limit;
    std::string error;  // how the message goes on after "Failed to download model: "
    bool percentages;   // whether any "Downloading model: N%" was reported
    DownloadFailure failure;
  };
  // The first two rows hit the same cap in different ways: 10 GiB is refused from the announced
  // length, while the endless body has to be counted as it arrives. The row that is cut off leaves
  // its error empty, so just the common prefix is compared.
  const std::vector<Case> cases = {
      {"10 GiB announced", "huge", std::nullopt,
       "the server announced 10737418240 bytes, more than the " + cap + " bytes this file can have", false,
       DownloadFailure::Corrupt},
      {"no length, no end", "endless", std::nullopt, "the server sent at least ", false, DownloadFailure::Corrupt},
      {"a few bytes every 50 ms", "trickle", std::chrono::seconds(1),
       "the download did not finish within its time limit of 1 s", false, DownloadFailure::TimedOut},
      {"cut off half-way", "cut", std::nullopt, "", true, DownloadFailure::Connection},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    server_.set_model(pattern_bytes(1024 * 1024), c.mode);
    auto opts = serve_archive(ArchiveFormat::Zip, {}, platform::OsFamily::Linux);
    opts.model_time_limit = c.time_limit;
    OfflineWhisper engine("tiny", "ja", opts);
    std::vector<std::string> progress;
    const auto [ok, message] = engine.download_model([&](const std::string& t) { progress.push_back(t); });
    EXPECT_FALSE(ok);
    const std::string expected = "Failed to download model: " + c.error;
    EXPECT_EQ(message.rfind(expected, 0), 0u) << message;
    EXPECT_EQ(engine.last_download_failure(), c.failure) << message;
    // The number of bytes received before the stop varies, so the message is checked in two parts,
    // the text before the number above and the text after it here.
    if (std::string(c.mode) == "endless") {
      EXPECT_NE(message.find(", more than the " + cap + " bytes this file can have"), std::string::npos) << message;
    }
    ASSERT_GE(progress.size(), 1u);
    // The first text is the announcement, so a second one means that a percentage was reported.
    EXPECT_EQ(progress.size() > 1, c.percentages) << progress.back();
    EXPECT_FALSE(engine.is_model_downloaded());
    EXPECT_TRUE(tree(OfflineWhisper::get_models_dir()).empty()) << "a partial file was left behind";
  }
}

// A server nobody answers at and a model file that cannot be written are told apart from the
// server's own failures.
TEST_F(OfflineDownload, UnreachableServerAndUnwritableFileNameTheirReason) {
  auto opts = serve_archive(ArchiveFormat::Zip, {}, platform::OsFamily::Linux);
  opts.model_base_url = "http://127.0.0.1:1/models";  // nothing listens on port 1
  OfflineWhisper unreachable("tiny", "ja", opts);
  EXPECT_FALSE(unreachable.download_model().first);
  EXPECT_EQ(unreachable.last_download_failure(), DownloadFailure::Unreachable);

  server_.set_model(pattern_bytes(5000));
  // Takes fresh options, because opts still points at the port where nothing listens.
  OfflineWhisper blocked("tiny", "ja", serve_archive(ArchiveFormat::Zip, {}, platform::OsFamily::Linux));
  // A folder where the download's file would go: it cannot be opened for writing.
  fs::create_directories(path_to_utf8(blocked.get_model_path()) + ".part");
  const auto [ok, message] = blocked.download_model();
  EXPECT_FALSE(ok);
  EXPECT_NE(message.find("cannot write"), std::string::npos) << message;
  EXPECT_EQ(blocked.last_download_failure(), DownloadFailure::Disk);
}

// The cap never refuses a genuine model: the published files (sizes in bytes) fit under it,
// and the time limit grows with the size.
TEST(ModelDownloadLimits, FitThePublishedModels) {
  // These sizes are written out here on purpose: computing them from the model table would compare
  // the cap with its own source.
  const std::vector<std::pair<std::string, std::uint64_t>> published = {
      {"tiny", 77691713}, {"base", 147951465}, {"small", 487601967}, {"medium", 1533763059}, {"large", 3095033483},
  };
  std::chrono::seconds previous{0};
  for (const auto& [key, bytes] : published) {
    SCOPED_TRACE(key);
    const WhisperModel& model = whisper_model(key);
    // Ensures that the lookup found this model and did not hand back another one, whose limits
    // would then be compared with the wrong size.
    ASSERT_EQ(model.key, key);
    EXPECT_GT(model_download_cap(model), bytes);
    // The cap must stay under 1.2 times the size. For tiny that means more than 77691713 and less
    // than 93230055 bytes.
    EXPECT_LT(model_download_cap(model), bytes + bytes / 5) << "the margin stays small";
    // previous starts at zero and the table is sorted by size, so the limits must be positive and
    // grow strictly from row to row.
    EXPECT_GT(model_download_time_limit(model), previous);
    previous = model_download_time_limit(model);
  }
  EXPECT_EQ(model_download_time_limit(whisper_model("tiny")), std::chrono::seconds(600 + 600));
}

TEST_F(OfflineDownload, EnsureReadyDownloadsWhatIsMissingAndThenNothing) {
  const std::string model = pattern_bytes(40000);
  server_.set_model(model);
  auto opts = serve_archive(ArchiveFormat::Zip, WINDOWS_RELEASE, platform::OsFamily::Windows);
  opts.model_sha256["ggml-small.bin"] = sha256_hex(model);
  OfflineWhisper engine("small", "ja", opts);
  std::vector<std::string> progress;
  const auto [ok, message] = engine.ensure_ready([&](const std::string& t) { progress.push_back(t); });
  ASSERT_TRUE(ok) << message;
  EXPECT_EQ(message, "Ready");
  // Only the first three texts are compared; the percentages that come after them are covered by
  // the model tests.
  ASSERT_GE(progress.size(), 3u);
  EXPECT_EQ(progress[0], "Downloading whisper.cpp binary...");
  EXPECT_EQ(progress[1], "Extracting whisper.cpp...");
  EXPECT_EQ(progress[2], "Downloading small model (~466MB)...");
  // One request for the archive and one for the model, so nothing was fetched twice.
  EXPECT_EQ(server_.requests(), 2);

  // A failed model download stops with its own pair.
  opts.model_base_url = server_.url("/missing");
  // The program is already installed, so this engine goes straight to the model. The 40000 bytes
  // stored earlier are far too small to count as the small model, which is why it tries to
  // download again.
  const auto [fail_ok, fail_message] = OfflineWhisper("small", "ja", opts).ensure_ready();
  EXPECT_FALSE(fail_ok);
  EXPECT_EQ(fail_message.rfind("Failed to download model: ", 0), 0u) << fail_message;

  // Grown to 466 MiB, the file now passes for the complete model, and the next call finds both
  // parts present and sends no request.
  fs::resize_file(engine.get_model_path(), 466ull * 1048576);
  const int before = server_.requests();
  EXPECT_EQ(engine.ensure_ready(), (DownloadResult{true, "Ready"}));
  EXPECT_EQ(server_.requests(), before);
}

}  // namespace
}  // namespace voxlark
