// A first start of the real program in a fresh data folder under Xvfb: the setup wizard opens,
// a cancel ends the process with 0, and finishing with "local" leads into the tray program.
// The wizard is driven with real key presses (xdotool, XTest).
#include <csignal>

#include <QProcess>
#include <QProcessEnvironment>

#include <gtest/gtest.h>

#include "app_harness.h"
#include "base/json.h"
#include "base/paths.h"
#include "build_settings.h"
#include "support/test_paths.h"

namespace voxlark {
namespace {
namespace fs = std::filesystem;

constexpr int WAIT_MS = 60000;  // generous: only guards against hangs
// What main() printed before it ran the tray application; seeing it again is a regression.
constexpr const char* PLACEHOLDER_TEXT = "the tray application is not assembled yet";

// Runs xdotool to the end; its standard output.
std::string xdotool(const QStringList& args) {
  QProcess p;
  p.start("xdotool", args);
  if (!p.waitForFinished(WAIT_MS)) {
    p.kill();
    p.waitForFinished();
    ADD_FAILURE() << "xdotool " << args.join(' ').toStdString() << " did not finish";
    return {};
  }
  EXPECT_EQ(p.exitCode(), 0) << "xdotool " << args.join(' ').toStdString() << ": "
                             << p.readAllStandardError().toStdString();
  return p.readAllStandardOutput().trimmed().toStdString();
}

class FirstRun : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(display_.ok()) << "Xvfb did not start";
    for (const char* sub : {"run", "home", "appdata"}) fs::create_directories(dir_ / sub);
    fs::permissions(dir_ / "run", fs::perms::owner_all);
  }
  void TearDown() override {
    if (program_.state() != QProcess::NotRunning) {
      program_.kill();
      program_.waitForFinished();
    }
  }

  fs::path config_file() const { return dir_ / "appdata" / "Voxlark" / "config.json"; }

  void start(const fs::path& program = fs::path(VOXLARK_BINARY_DIR) / "voxlark") {
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("APPDATA", QString::fromStdString(path_to_utf8(dir_ / "appdata")));
    env.insert("XDG_RUNTIME_DIR", QString::fromStdString(path_to_utf8(dir_ / "run")));
    env.insert("HOME", QString::fromStdString(path_to_utf8(dir_ / "home")));
    env.insert("LC_ALL", "en_US.UTF-8");
    env.insert("QT_QPA_PLATFORM", "xcb");
    // No whisper-cli can be found on this PATH.
    fs::create_directories(dir_ / "emptybin");
    env.insert("PATH", QString::fromStdString(path_to_utf8(dir_ / "emptybin")));
    for (const char* key :
         {"OPENAI_API_KEY", "AZURE_OPENAI_API_KEY", "GROQ_API_KEY", "OPENROUTER_API_KEY", "SAKURA_AI_TOKEN"}) {
      env.remove(key);
    }
    program_.setProcessEnvironment(env);
    program_.setProcessChannelMode(QProcess::MergedChannels);
    program_.start(QString::fromStdString(path_to_utf8(program)), {});
    ASSERT_TRUE(program_.waitForStarted(WAIT_MS));
  }

  // Waits until the wizard's window shows (then gives it the keyboard focus and returns true)
  // or the program ends without one (false).
  bool focus_wizard() {
    for (;;) {
      QProcess search;
      search.start("xdotool", {"search", "--onlyvisible", "--name", "^Welcome to Voxlark$"});
      search.waitForFinished(WAIT_MS);
      const QString ids = QString::fromUtf8(search.readAllStandardOutput()).trimmed();
      if (search.exitCode() == 0 && !ids.isEmpty()) {
        xdotool({"windowfocus", "--sync", ids.split('\n').first()});
        return true;
      }
      if (program_.waitForFinished(200)) {
        output_ += program_.readAll().toStdString();
        return false;
      }
    }
  }

  // The wizard is up; otherwise the test fails.
  void expect_wizard() {
    if (focus_wizard()) return;
    EXPECT_EQ(output_.find(PLACEHOLDER_TEXT), std::string::npos) << "main() no longer starts the tray application";
    FAIL() << "the program ended without showing the setup wizard: " << output_;
  }

  // Reads the program's output until `text` appears or the program ends.
  bool wait_for_output(const std::string& text) {
    while (output_.find(text) == std::string::npos) {
      if (program_.state() == QProcess::NotRunning) {
        output_ += program_.readAll().toStdString();
        return output_.find(text) != std::string::npos;
      }
      program_.waitForReadyRead(1000);
      output_ += program_.readAll().toStdString();
    }
    return true;
  }

  int wait_for_exit() {
    if (program_.state() != QProcess::NotRunning) {
      EXPECT_TRUE(program_.waitForFinished(WAIT_MS)) << output_;
    }
    output_ += program_.readAll().toStdString();
    return program_.exitStatus() == QProcess::NormalExit ? program_.exitCode() : -1;
  }

  // First member: the program and the tools of each test run on this X server alone.
  test::PrivateDisplay display_;
  test::TempDir dir_;
  QProcess program_;
  std::string output_;
};

TEST_F(FirstRun, FreshDataFolderOpensTheWizardAndCancelEndsWithZero) {
  start();
  expect_wizard();
  if (IsSkipped() || HasFatalFailure()) return;
  // A window that has just been mapped may not take keys yet on a loaded machine: press
  // Escape again until the program ends (a second Escape has nothing left to cancel).
  for (int attempt = 0; attempt < 20 && !program_.waitForFinished(attempt == 0 ? 0 : 1000); ++attempt) {
    xdotool({"key", "Escape"});
  }
  EXPECT_EQ(wait_for_exit(), 0) << output_;
  EXPECT_NE(output_.find("First run detected, showing setup wizard"), std::string::npos) << output_;
  EXPECT_NE(output_.find("Setup wizard cancelled, exiting"), std::string::npos) << output_;
  // Nothing was chosen, so the next start is a first run again.
  const std::string config = test::slurp(config_file());
  EXPECT_EQ(config.find("\"provider\": \"local\""), std::string::npos);
  EXPECT_EQ(output_.find("Persistent overlay created and shown"), std::string::npos) << output_;
}

TEST_F(FirstRun, FinishingWithLocalLeadsToTheTrayProgram) {
  start();
  expect_wizard();
  if (IsSkipped() || HasFatalFailure()) return;
  // Welcome → Next; on the provider page the provider list has the focus with "offline"
  // (the last entry) selected: two up is "local". Then Next, Next (languages), Finish.
  xdotool({"key", "--delay", "100", "Return"});
  xdotool({"key", "--delay", "100", "Up", "Up", "Return", "Return", "Return"});
  ASSERT_TRUE(wait_for_output("Persistent overlay created and shown")) << output_;
  const Json config = parse_json(test::slurp(config_file()));
  EXPECT_EQ(config["api"]["provider"], "local");
  EXPECT_EQ(config["api"]["local_host"], "localhost");
  EXPECT_EQ(config["api"]["local_port"], 8000);
  EXPECT_TRUE(config["ui"].contains("language"));
  // Next through the languages page on an English system keeps English for both.
  EXPECT_EQ(config["ui"]["language"], "en");
  EXPECT_EQ(config["transcription"]["language"], "en");
  ::kill(static_cast<pid_t>(program_.processId()), SIGINT);
  EXPECT_EQ(wait_for_exit(), 0) << output_;
}

// With the offline provider chosen and no engine program anywhere, a build without a Linux
// engine archive cannot download one: start-up shows the error box, then starts the tray
// program anyway so another provider can be picked in Settings.
TEST_F(FirstRun, OfflineEngineThatCannotBeDownloadedShowsTheErrorBoxAndStartsAnyway) {
  if (*build::WHISPER_LINUX_ARCHIVE_URL != '\0') GTEST_SKIP() << "this build would download from the network";
  test::spit(config_file(), R"({"config_version": 4, "api": {"provider": "offline", "model": "base"}})");
  // The build tree has an engine beside build/voxlark; a copy of the program elsewhere has none.
  fs::create_directories(dir_ / "elsewhere");
  fs::copy_file(fs::path(VOXLARK_BINARY_DIR) / "voxlark", dir_ / "elsewhere" / "voxlark");
  start(dir_ / "elsewhere" / "voxlark");
  // Confirm every "Offline Mode" window (the error box takes Return) until the tray program runs.
  bool saw_window = false;
  for (;;) {
    QProcess search;
    search.start("xdotool", {"search", "--onlyvisible", "--name", "^Offline Mode$"});
    search.waitForFinished(WAIT_MS);
    const QString ids = QString::fromUtf8(search.readAllStandardOutput()).trimmed();
    if (search.exitCode() == 0 && !ids.isEmpty()) {
      saw_window = true;
      QProcess::execute("xdotool", {"windowfocus", "--sync", ids.split('\n').last(), "key", "Return"});
    }
    output_ += program_.readAll().toStdString();
    if (output_.find("Persistent overlay created and shown") != std::string::npos) break;
    if (program_.waitForFinished(200)) break;
  }
  EXPECT_EQ(output_.find(PLACEHOLDER_TEXT), std::string::npos) << "main() no longer starts the tray application";
  EXPECT_TRUE(saw_window);
  ASSERT_TRUE(wait_for_output("Persistent overlay created and shown")) << output_;
  EXPECT_NE(output_.find("Offline mode: downloading whisper.cpp..."), std::string::npos) << output_;
  EXPECT_NE(output_.find("Download failed: Binary download failed: "), std::string::npos) << output_;
  EXPECT_NE(output_.find("Failed to download whisper.cpp"), std::string::npos) << output_;
  // The model was never tried.
  EXPECT_EQ(output_.find("Downloading Whisper model"), std::string::npos) << output_;
  ::kill(static_cast<pid_t>(program_.processId()), SIGINT);
  EXPECT_EQ(wait_for_exit(), 0) << output_;
}

}  // namespace
}  // namespace voxlark
