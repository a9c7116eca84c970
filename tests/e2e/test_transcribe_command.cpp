// `voxlark transcribe` as a child process in a fresh data folder, against a loopback server.
#include <gtest/gtest.h>

#include <sstream>

#include <sys/stat.h>

#include <QProcess>
#include <QProcessEnvironment>

#include "base/json.h"
#include "base/paths.h"
#include "base/wav.h"
#include "platform/fake/memory_credential_store.h"
#include "support/loopback_server.h"
#include "support/test_paths.h"
#include "utils/dictionary.h"

namespace voxlark {
namespace {

using test::LoopbackServer;
using test::Reply;

// run() sets exit_code to -1 when the child crashed, which none of the expected codes 0, 1 and 3
// can match.
struct Outcome {
  int exit_code = -1;
  std::string out;
  std::string err;
};

class TranscribeCommand : public ::testing::Test {
 protected:
  void SetUp() override {
    std::filesystem::create_directories(dir_ / "run");
    // The XDG rules want the runtime folder open to its owner alone (mode 0700). Libraries may
    // complain about a wider one on standard error, which the tests compare exactly.
    std::filesystem::permissions(dir_ / "run", std::filesystem::perms::owner_all);
    std::filesystem::create_directories(dir_ / "home");
    wav_ = dir_ / "speech.wav";
    // The 4096 in the header matches the 4096 bytes that follow it, so the two must change
    // together.
    test::spit(wav_, wav::make_header(4096, 16000, 1) + std::string(4096, '\x02'));
    // The dictionary the program will read, with one word of ours.
    platform::set_default_credential_store(std::make_shared<platform::MemoryCredentialStore>());
    // This is the folder the child finds through APPDATA, so the word must be stored before run()
    // or start().
    auto dictionary = init_dictionary(data_folder());
    dictionary->clear();
    dictionary->add("Voxlark");
    // Kept as the dictionary code renders it, so the request check does not depend on the wording
    // around the word.
    words_ = dictionary->get_prompt_text();
  }

  // Must stay below the APPDATA folder that start() sets, or the child would read other settings
  // than the tests write.
  std::filesystem::path data_folder() const { return dir_ / "appdata" / "Voxlark"; }

  // Replaces the whole file. Without llm the section is left out entirely, and the empty prompt
  // leaves the dictionary text as the only prompt sent.
  void write_config(const Json& api, const Json& llm = Json::object()) {
    Json config = {{"config_version", 4}, {"api", api}, {"transcription", {{"language", "en"}, {"prompt", ""}}}};
    if (!llm.empty()) config["llm"] = llm;
    test::spit(data_folder() / "config.json", config.dump(2));
  }

  Json local_api() const {
    return {{"provider", "local"}, {"local_host", "127.0.0.1"}, {"local_port", server_.port()}};
  }

  // An LLM on the loopback server (/chat) with one prompt, "Shout".
  Json shout_llm() const {
    // The settings sit under the provider's own name, so "custom" must be the same in both places.
    return {{"enabled", true},
            {"provider", "custom"},
            {"provider_settings",
             {{"custom", {{"api_key", "llm-key"}, {"model", "m1"}, {"endpoint", server_.url("/chat")}}}}},
            {"prompts", Json::array({Json{{"name", "Shout"}, {"prompt", "Make it loud."}}})}};
  }

  // Blocks until the child ends, at most two minutes. The two output channels stay separate, so
  // tests can tell which one a line went to.
  Outcome run(const QStringList& args) {
    QProcess p;
    start(p, args);
    EXPECT_TRUE(p.waitForFinished(120000));
    Outcome r;
    // exitCode() has a meaning only after a normal exit, hence the check of exitStatus() first.
    r.exit_code = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    r.out = p.readAllStandardOutput().toStdString();
    r.err = p.readAllStandardError().toStdString();
    return r;
  }

  // Separate from run() so that a test can look at the child while it is still running.
  void start(QProcess& p, const QStringList& args) {
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("APPDATA", QString::fromStdString(path_to_utf8(dir_ / "appdata")));
    env.insert("XDG_RUNTIME_DIR", QString::fromStdString(path_to_utf8(dir_ / "run")));
    env.insert("HOME", QString::fromStdString(path_to_utf8(dir_ / "home")));
    // The command has to work without a display, as in a plain terminal session.
    env.remove("DISPLAY");
    // A key inherited from the developer's shell could otherwise satisfy the cases that expect "No
    // API key for OpenAI".
    env.remove("OPENAI_API_KEY");
    p.setProcessEnvironment(env);
    p.start(QString::fromStdString(std::string(VOXLARK_BINARY_DIR) + "/voxlark"), QStringList{"transcribe"} + args);
    EXPECT_TRUE(p.waitForStarted(30000));
  }

  QString wav_arg() const { return QString::fromStdString(path_to_utf8(wav_)); }

  test::TempDir dir_;
  std::filesystem::path wav_;
  std::string words_;
  LoopbackServer server_;
};

TEST_F(TranscribeCommand, PrintsTheTextAndExitsZero) {
  write_config(local_api());
  // The spaces around the text must be gone from the output, which ends in exactly one newline.
  server_.set_reply("/v1/audio/transcriptions", Reply::json(200, R"({"text":"  Hello from Voxlark.  "})"));
  const Outcome r = run({wav_arg()});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.out, "Hello from Voxlark.\n");
  EXPECT_EQ(r.err, "");
  const auto reqs = server_.requests();
  ASSERT_EQ(reqs.size(), 1u);
  // A vector of pairs, so the order of the form fields is compared along with their values.
  const std::vector<std::pair<std::string, std::string>> fields = {
      {"model", "whisper-1"}, {"response_format", "json"}, {"language", "en"}, {"prompt", words_}};
  EXPECT_EQ(reqs[0].fields(), fields);
  // The recording must arrive byte for byte, header included.
  EXPECT_EQ(reqs[0].part("file")->data, test::slurp(wav_));
}

TEST_F(TranscribeCommand, ProviderErrorGoesToStandardError) {
  write_config(local_api());
  server_.set_reply("", Reply::text(500, "boom"));
  const Outcome r = run({wav_arg()});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.out, "");
  // Status and body both come from the reply: 500 and "boom".
  EXPECT_EQ(r.err, "API Error (500): boom\n");
}

TEST_F(TranscribeCommand, AppliesTheNamedPrompt) {
  write_config(local_api(), shout_llm());
  server_.set_reply("/v1/audio/transcriptions", Reply::json(200, R"({"text":"quiet words"})"));
  server_.set_reply("/chat", Reply::json(200, R"({"choices":[{"message":{"content":"\nQUIET WORDS!\n"}}]})"));
  const Outcome r = run({wav_arg(), "--prompt-name", "Shout"});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.out, "QUIET WORDS!\n");
  const auto reqs = server_.requests();
  // The transcription comes first and the chat request second, which is why the checks below use
  // index 1.
  ASSERT_EQ(reqs.size(), 2u);
  EXPECT_EQ(reqs[1].path, "/chat");
  EXPECT_EQ(reqs[1].header("Authorization"), "Bearer llm-key");
  const Json body = Json::parse(reqs[1].body);
  // The prompt travels as the first message and the transcript as the second, never joined into
  // one.
  EXPECT_EQ(body["messages"][0]["content"], "Make it loud.");
  EXPECT_EQ(body["messages"][1]["content"], "quiet words");
}

// A failed LLM step costs the formatting, not the transcript: the text is printed as it came,
// the reason goes to standard error and the exit code tells the two apart.
TEST_F(TranscribeCommand, FailedFormattingPrintsTheTranscriptAndExitsThree) {
  struct Case {
    const char* name;
    Reply reply;
    std::string error;
  };
  // One case for each source of the reason: the status when the body is plain text, the message
  // inside a JSON error, and a fixed text when a 200 reply holds no choices.
  const std::vector<Case> cases = {
      {"server error", Reply::text(500, "boom"), "API error: 500"},
      {"refused key", Reply::json(401, R"({"error":{"message":"Incorrect API key"}})"), "Incorrect API key"},
      {"empty reply", Reply::json(200, R"({"choices":[]})"), "Empty response from LLM"},
  };
  write_config(local_api(), shout_llm());
  server_.set_reply("/v1/audio/transcriptions", Reply::json(200, R"({"text":"quiet words"})"));
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Only the /chat reply changes from case to case; the transcription reply set above stays in
    // force.
    server_.set_reply("/chat", c.reply);
    const Outcome r = run({wav_arg(), "--prompt-name", "Shout"});
    EXPECT_EQ(r.exit_code, 3);
    EXPECT_EQ(r.out, "quiet words\n");
    EXPECT_EQ(r.err, "LLM formatting failed: " + c.error + "; the text is not formatted\n");
  }
  // Requests add up over the loop: three cases with one transcription and one chat request each
  // give 6. A retry after a failed chat request would raise the count.
  EXPECT_EQ(server_.request_count(), 2 * cases.size());
}

TEST_F(TranscribeCommand, ClearErrorsWithoutARequest) {
  struct Case {
    const char* name;
    Json api;
    QStringList args;
    // Only the start of the message, since some messages go on after it, such as the one about the
    // missing key.
    std::string error_start;
  };
  const std::string missing = path_to_utf8(dir_ / "missing.wav");
  const std::string folder = path_to_utf8(dir_.path());
  const std::string fifo = path_to_utf8(dir_ / "pipe.wav");
  // Nobody writes to this pipe, so an ordinary open for reading would block. The program has to
  // check the file type first, and a hang would show as the timeout in run().
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  const std::string text = path_to_utf8(dir_ / "notes.wav");
  // Longer than a WAV header, so the file has to be refused for its content and not for its
  // length.
  test::spit(text, "These are notes, not a recording.\n" + std::string(4096, 'x'));
  const std::string short_file = path_to_utf8(dir_ / "short.wav");
  test::spit(short_file, "RIFF");
  const std::string other_riff = path_to_utf8(dir_ / "movie.avi");
  test::spit(other_riff, "RIFF\x10\0\0\0AVI LIST" + std::string(4096, '\0'));
  auto arg = [](const std::string& path) { return QStringList{QString::fromStdString(path)}; };
  const std::vector<Case> cases = {
      {"missing file", local_api(), arg(missing), "Audio file not found: " + missing},
      {"folder instead of a file", local_api(), arg(folder), "Cannot read audio file: " + folder + " is a folder"},
      {"named pipe", local_api(), arg(fifo), "Cannot read audio file: " + fifo + " is a named pipe; give a WAV file"},
      {"device", local_api(), arg("/dev/zero"), "Cannot read audio file: /dev/zero is a device; give a WAV file"},
      {"plain text", local_api(), arg(text), "Not a WAV file (no RIFF/WAVE header): " + text},
      {"shorter than a header", local_api(), arg(short_file), "Not a WAV file (no RIFF/WAVE header): " + short_file},
      {"another RIFF form", local_api(), arg(other_riff), "Not a WAV file (no RIFF/WAVE header): " + other_riff},
      {"unknown prompt name", local_api(), {wav_arg(), "--prompt-name", "Nope"}, "Unknown prompt name: Nope"},
      {"provider without key", {{"provider", "openai"}}, {wav_arg()}, "No API key for OpenAI: "},
      {"no file given", local_api(), {}, "Usage: voxlark transcribe FILE [--prompt-name NAME]"},
      {"unknown option", local_api(), {wav_arg(), "--fast"}, "Unknown option: --fast"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Written anew for each case, because one of them selects OpenAI instead of the local server.
    write_config(c.api);
    const Outcome r = run(c.args);
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.out, "");
    // rfind with position 0 can match only at the start, so a result of 0 means that err begins
    // with error_start.
    EXPECT_EQ(r.err.rfind(c.error_start, 0), 0u) << r.err;
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << "one line: " << r.err;
  }
  // Checked once after all the cases: none of them may have sent the recording anywhere.
  EXPECT_EQ(server_.request_count(), 0u);
}

TEST_F(TranscribeCommand, UnreadableSettingsAndHandEditedValuesAreExplainedOnStandardError) {
  // A broken config.json: the defaults apply (OpenAI, no key), and the person is told why.
  test::spit(data_folder() / "config.json", "{\"api\": {\"provider\": \"local\",");
  Outcome r = run({wav_arg()});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_NE(r.err.find(" - voxlark.config - ERROR - Error loading configuration: "), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("No API key for OpenAI: "), std::string::npos) << r.err;
  // The cause must come before its consequence. The two checks above make sure both texts are
  // present, so neither position is npos.
  EXPECT_LT(r.err.find("Error loading configuration"), r.err.find("No API key")) << r.err;

  // A refused hand-edited value is a warning, and the run goes on with the default.
  Json api = local_api();
  // 4294967296 is 2 to the power 32, so cutting the value to 32 bits would give the server's real
  // port again. With port 5000 the setting is 4294972296, which wraps to 5000.
  api["local_port"] = 4294967296ll + server_.port();
  write_config(api);
  r = run({wav_arg()});
  // The exit code is left unchecked, because whether something answers on port 8000 depends on the
  // machine.
  EXPECT_NE(r.err.find(" - voxlark.config - WARNING - Setting api.local_port = " + std::to_string(4294967296ll + server_.port()) +
                       " is not a whole number from 1 to 65535; using 8000"),
            std::string::npos)
      << r.err;
  EXPECT_EQ(server_.request_count(), 0u) << "the wrapped port was not used";
}

TEST_F(TranscribeCommand, RunsWithoutCoreDumps) {
  write_config(local_api());
  Reply stall;
  // The unanswered request keeps the child alive while its limits are read.
  stall.mode = Reply::Mode::Stall;
  server_.set_reply("", stall);
  QProcess p;
  start(p, {wav_arg()});
  // Wait until the program is inside its request, then read its limits.
  for (int i = 0; i < 1200 && server_.request_count() == 0; ++i) p.waitForFinished(50);
  // The loop gives up after about 60 s (1200 waits of 50 ms). waitForFinished serves as the pause
  // and returns early if the child ends.
  ASSERT_EQ(server_.request_count(), 1u);
  // Has to be read before the kill, since the /proc entry goes away with the process.
  const std::string limits = test::slurp("/proc/" + std::to_string(p.processId()) + "/limits");
  server_.stop();
  p.kill();
  p.waitForFinished(30000);
  std::string core_line;
  std::istringstream in(limits);
  for (std::string line; std::getline(in, line);) {
    if (line.rfind("Max core file size", 0) == 0) core_line = line;
  }
  ASSERT_FALSE(core_line.empty()) << limits;
  // The label itself contains spaces, so it is cut off first; the next two words are then the soft
  // and the hard limit.
  std::istringstream fields(core_line.substr(std::string("Max core file size").size()));
  std::string soft, hard;
  fields >> soft >> hard;
  EXPECT_EQ(soft, "0") << core_line;
  // With a hard limit of 0 an unprivileged process cannot raise the soft one again.
  EXPECT_EQ(hard, "0") << core_line;
}

}  // namespace
}  // namespace voxlark
