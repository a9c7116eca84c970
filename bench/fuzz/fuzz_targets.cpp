/*
 * Feeds arbitrary bytes to the hotkey parser, the configuration, the dictionary import, the two
 * network clients and the archive reader, and aborts when a promised property does not hold. A
 * caller looks a target up by name and calls it once per input. File-based targets first write the
 * bytes into a per-process scratch folder, while the answers target serves them from a loopback
 * HTTP server. Some state is static and outlives an input: the server, its clients and the
 * dictionary, whose content can therefore depend on earlier inputs.
 */
#include "fuzz_targets.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string_view>
#include <thread>

#include <unistd.h>

#include <httplib.h>

#include "base/logging.h"
#include "base/wav.h"
#include "core/engine_archive.h"
#include "core/llm_service.h"
#include "core/transcription.h"
#include "hotkey/hotkey_parser.h"
#include "platform/fake/memory_credential_store.h"
#include "utils/config_manager.h"
#include "utils/dictionary.h"

namespace voxlark::fuzz {

namespace fs = std::filesystem;

namespace {

// Violated promises abort, which both libFuzzer and the regression test report.
void check(bool ok, const char* what) {
  if (!ok) {
    std::fprintf(stderr, "fuzz check failed: %s\n", what);
    std::abort();
  }
}

std::string text_of(const std::uint8_t* data, std::size_t size) {
  // The explicit size keeps zero bytes inside the input; building from the pointer alone would
  // stop at the first one.
  return std::string(reinterpret_cast<const char*>(data), size);
}

// A scratch folder of this process on a memory file system when there is one.
const fs::path& scratch() {
  // The initializer runs once, on the first call. A service that reads the environment variables
  // must be created after that call to end up in this folder.
  static const fs::path dir = [] {
    fs::path base = fs::is_directory("/dev/shm") ? fs::path("/dev/shm") : fs::temp_directory_path();
    fs::path d = base / ("voxlark-fuzz-" + std::to_string(::getpid()));
    fs::create_directories(d);
    // Keep the process-wide services (the dictionary read by the transcription) in here too.
    ::setenv("APPDATA", d.c_str(), 1);
    ::setenv("XDG_RUNTIME_DIR", d.c_str(), 1);
    std::atexit([] {
      std::error_code ec;
      fs::remove_all(scratch(), ec);
    });
    return d;
  }();
  return dir;
}

void write_raw(const fs::path& path, const std::uint8_t* data, std::size_t size) {
  std::FILE* f = std::fopen(path.c_str(), "wb");
  check(f != nullptr, "scratch file can be written");
  // With no bytes the file is still left empty, because "wb" has already truncated what an earlier
  // input wrote.
  if (size) std::fwrite(data, 1, size, f);
  std::fclose(f);
}

// The loopback server of the answers target: every request gets the current answer.
class AnswerServer {
 public:
  AnswerServer() {
    const auto reply = [this](const httplib::Request&, httplib::Response& res) {
      // The handler runs on the server's threads while set() is called from the fuzzing thread, so
      // both take the lock.
      std::lock_guard lock(mutex_);
      res.status = status_;
      res.set_content(body_, "application/json");
    };
    // Without it every answer waits for the client's delayed acknowledgement.
    server_.set_tcp_nodelay(true);
    server_.set_keep_alive_max_count(1000000);
    server_.Post(".*", reply);
    server_.Get(".*", reply);
    // The system picks a free port, so several fuzzing processes can run side by side. Binding
    // before the thread starts makes the port known to the constructor.
    port_ = server_.bind_to_any_port("127.0.0.1");
    check(port_ > 0, "loopback server binds");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    // The socket already listens; connections made before the loop runs wait in its backlog.
    while (!server_.is_running()) std::this_thread::yield();
  }
  ~AnswerServer() {
    // Stopping makes listen_after_bind return, which lets the join finish. The thread uses
    // server_, so it has to end before the members are destroyed.
    server_.stop();
    if (thread_.joinable()) thread_.join();
  }
  // Status and body change under one lock, so a reply cannot pair the status of one input with the
  // body of another.
  void set(int status, std::string body) {
    std::lock_guard lock(mutex_);
    status_ = status;
    body_ = std::move(body);
  }
  int port() const { return port_; }

 private:
  httplib::Server server_;
  std::thread thread_;
  // Guards status_ and body_. port_ needs no lock, as it is written only in the constructor.
  std::mutex mutex_;
  int status_ = 200;
  std::string body_;
  int port_ = 0;
};

}  // namespace

void hotkey(const std::uint8_t* data, std::size_t size) {
  // HotkeyParseError is the accepted way to reject a text; an exception of another type escapes
  // and counts as a crash.
  try {
    const auto [mods, code] = parse_hotkey(text_of(data, size));
    check(code != 0, "a parsed hotkey has a main key");
    // The flags occupy the low four bits: 5 passes, while 16 & ~15u leaves 16 and fails.
    check((mods & ~15u) == 0, "only the four modifier flags");
  } catch (const HotkeyParseError&) {
  }
}

void config(const std::uint8_t* data, std::size_t size) {
  const fs::path dir = scratch() / "config";
  // A fresh credential store per input: keys stored for an earlier input would come back
  // into a later file's empty secret paths (the store holds what the file blanks).
  const auto store = std::make_shared<platform::MemoryCredentialStore>();
  std::error_code ec;
  fs::remove_all(dir, ec);
  fs::create_directories(dir);
  write_raw(dir / "config.json", data, size);
  ConfigManager manager(dir, store);
  check(manager.tree().is_object(), "the live tree is an object");
  (void)manager.get_int("recording.max_seconds", 300);
  (void)manager.get_int("api.local_port", 8000, 1, 65535);
  (void)manager.get_bool("behavior.auto_insert", true);
  (void)manager.get_double("ui.opacity", 0.95);
  (void)manager.get_api_key();
  (void)manager.get_model();
  (void)manager.is_first_run();
  (void)manager.get_available_models();
  check(manager.save(), "the tree can be saved");
  // What was saved reads back as the same tree.
  ConfigManager again(dir, store);
  // The second manager gets the same store, since secrets blanked in the file can only come back
  // from there.
  check(again.tree() == manager.tree(), "a saved tree loads unchanged");
}

void dictionary(const std::uint8_t* data, std::size_t size) {
  // One manager serves all inputs, so a merge can meet entries left by earlier imports.
  static std::unique_ptr<DictionaryManager> manager = [] {
    std::error_code ec;
    fs::remove_all(scratch() / "dictionary", ec);
    return std::make_unique<DictionaryManager>(scratch() / "dictionary");
  }();
  const fs::path input = scratch() / "import.json";
  write_raw(input, data, size);
  const auto before = manager->entries();
  // The parity of the length picks the mode without using up an input byte: 10 bytes merge, 11
  // replace.
  const bool merge = size % 2 == 0;
  const int n = manager->import_from_file(input, merge);
  // A failed import changes nothing; an empty one without merge empties the dictionary.
  if (n == 0) check(manager->entries() == before || (!merge && manager->entries().empty()), "0 changes nothing");
  // A merge has no such bound, because entries from before the import also count.
  if (n > 0 && !merge) check(manager->count() <= n, "a replacing import holds at most its entries");
  (void)manager->get_prompt_text();
  (void)manager->get_all(std::nullopt, false);
  // The cap keeps the copy and comparison of all entries cheap over a long run.
  if (manager->count() > 1000) manager->clear();
}

void answers(const std::uint8_t* data, std::size_t size) {
  static AnswerServer server;
  static const fs::path wav = [] {
    const fs::path p = scratch() / "speech.wav";
    // 3200 bytes at two bytes per sample are 1600 samples, or 0.1 s at 16 kHz.
    wav::write_file(p, std::string(3200, '\x01'), 16000, 1);
    return p;
  }();
  // The first byte selects the case, so an empty input has to leave before data[0] is read.
  if (size == 0) return;
  static const int statuses[] = {200, 400, 500};
  // Bit 0 picks the client and the higher bits the status. A first byte of 4 gives the
  // transcription with 4 >> 1 = 2, status 500; 3 gives the language model with 3 >> 1 = 1, status
  // 400.
  const int status = statuses[(data[0] >> 1) % 3];
  // The answer must be in place before the client sends its request below.
  server.set(status, text_of(data + 1, size - 1));
  if ((data[0] & 1) == 0) {
    // Created on first use, after the server, so the port is already known; later inputs reuse the
    // same service.
    static const auto service = [] {
      auto s = std::make_unique<TranscriptionService>();
      TranscriptionConfig c;
      c.provider = "local";
      c.local_host = "127.0.0.1";
      c.local_port = server.port();
      s->configure(c);
      return s;
    }();
    const TranscriptionResult r = service->transcribe(wav.string());
    check(r.success || !r.error.empty(), "a failure carries an error text");
    if (status != 200) check(!r.success, "an error status is never a success");
  } else {
    static const auto llm = [] {
      auto s = std::make_unique<LLMService>();
      s->provider = LLMProvider::CUSTOM;
      s->api_key = "fuzz-key";
      s->custom_endpoint = "http://127.0.0.1:" + std::to_string(server.port()) + "/v1/chat/completions";
      return s;
    }();
    const LLMResult r = llm->format_text("some text", "make it polite");
    if (status != 200) check(!r.success, "an error status is never a success");
    check(r.success || !r.error.empty(), "a failure carries an error text");
  }
}

void archive(const std::uint8_t* data, std::size_t size) {
  const fs::path path = scratch() / "engine.archive";
  write_raw(path, data, size);
  try {
    const auto members = list_archive(path);
    // Names taken from the input go through the base-name step too, and a runtime_error from it is
    // accepted like one from the listing.
    for (const auto& m : members) (void)member_base_name(m.name);
  } catch (const std::runtime_error&) {
  }
}

// An unknown name yields nullptr, which the caller must test before calling. A new target has to
// be added both here and in target_names().
Target find_target(const std::string& name) {
  if (name == "hotkey") return &hotkey;
  if (name == "config") return &config;
  if (name == "dictionary") return &dictionary;
  if (name == "answers") return &answers;
  if (name == "archive") return &archive;
  return nullptr;
}

std::vector<std::string> target_names() { return {"hotkey", "config", "dictionary", "answers", "archive"}; }

}  // namespace voxlark::fuzz
