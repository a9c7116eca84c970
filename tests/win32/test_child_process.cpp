// The child process launcher on Windows: no shell, arguments intact (also through the
// argument file with short paths), both outputs captured, the time limit ends the whole tree.
#include <gtest/gtest.h>

#include <windows.h>
// After windows.h, which it needs.
#include <shellapi.h>

#include <atomic>
#include <cctype>
#include <fstream>
#include <thread>

#include "platform/child_process.h"
#include "platform/win32/child_process_win32.h"
#include "base/win32/win32_text.h"
#include "win32_test_support.h"

namespace voxlark::platform {
namespace {

using test::helper_path;
using win32::narrow;
using win32::widen;

ChildProcessRequest helper_request(std::vector<std::string> arguments) {
  ChildProcessRequest request;
  request.program = helper_path();
  request.arguments = std::move(arguments);
  request.timeout = std::chrono::seconds(60);
  return request;
}

std::string echoed(const std::vector<std::string>& arguments) {
  std::string text;
  for (const auto& a : arguments) text += "<" + a + ">\n";
  return text;
}

// A folder of its own in the temporary folder, with a Japanese name and a blank.
struct TempFolder {
  std::filesystem::path path;
  TempFolder() {
    path = std::filesystem::temp_directory_path() /
           (L"voxlark テスト " + std::to_wstring(GetCurrentProcessId()) + L"_" + std::to_wstring(GetTickCount64()));
    std::filesystem::create_directories(path);
  }
  ~TempFolder() {
    std::error_code ec;
    std::filesystem::remove_all(path, ec);
  }
};

TEST(ChildProcessWin32, QuotedArgumentsReadBackByTheCommandLineParser) {
  const std::vector<std::wstring> cases = {L"plain",      L"",           L"with blank",         L"tab\there",
                                           L"say \"hi\"", L"C:\\dir\\",  L"C:\\my dir\\",       L"a\\\\\"b",
                                           L"trail\\",    L"\\\\server", L"日本語 の テキスト", L"\""};
  const std::wstring line = win32::command_line(L"C:\\Program Files\\x.exe", cases);
  int count = 0;
  wchar_t** parsed = CommandLineToArgvW(line.c_str(), &count);
  ASSERT_NE(parsed, nullptr);
  ASSERT_EQ(count, static_cast<int>(cases.size()) + 1) << narrow(line);
  EXPECT_EQ(std::wstring(parsed[0]), L"C:\\Program Files\\x.exe");
  for (std::size_t i = 0; i < cases.size(); ++i) EXPECT_EQ(std::wstring(parsed[i + 1]), cases[i]) << i;
  LocalFree(parsed);
}

TEST(ChildProcessWin32, ArgumentsArriveIntactAsUnicodeCommandLine) {
  const std::vector<std::string> args = {
      "-l", "ja", "with blank", "say \"hi\"", "C:\\dir\\", "", "日本語 プロンプト、です"};
  auto request = helper_request({"echo-args"});
  request.arguments.insert(request.arguments.end(), args.begin(), args.end());
  const auto result = run_child_process(request);
  ASSERT_TRUE(result.started) << result.error;
  EXPECT_FALSE(result.timed_out);
  EXPECT_EQ(result.exit_code, 0);
  EXPECT_EQ(result.standard_output, echoed(args));
  EXPECT_EQ(result.standard_error, "arguments: " + std::to_string(args.size()) + "\n");
}

TEST(ChildProcessWin32, NonAsciiArgumentsGoThroughAnArgumentFileWithShortPaths) {
  TempFolder folder;
  const auto model = folder.path / L"モデル file.bin";
  std::ofstream(model) << "model";
  const std::string model_utf8 = narrow(model.wstring());
  const std::vector<std::string> args = {"-m", model_utf8, "-l", "ja", "--prompt", "日本語の \"引用\" と 空白"};

  auto request = helper_request({"echo-args"});
  request.arguments.insert(request.arguments.end(), args.begin(), args.end());
  request.allow_argument_file = true;
  request.path_arguments = {2};  // index in request.arguments ("echo-args" is the first)
  const auto result = run_child_process(request);
  ASSERT_TRUE(result.started) << result.error;
  EXPECT_EQ(result.exit_code, 0);
  // The child's command line held only the argument file, which carried every argument.
  EXPECT_EQ(result.standard_error, "arguments: 6 from a file\n");
  std::vector<std::string> lines;
  std::string out = result.standard_output;
  for (std::size_t nl; (nl = out.find('\n')) != std::string::npos; out.erase(0, nl + 1)) {
    lines.push_back(out.substr(0, nl));
  }
  ASSERT_EQ(lines.size(), 6u) << result.standard_output;
  EXPECT_EQ(lines[0], "<-m>");
  EXPECT_EQ(lines[2], "<-l>");
  EXPECT_EQ(lines[3], "<ja>");
  EXPECT_EQ(lines[5], "<日本語の \"引用\" と 空白>");
  ASSERT_GE(lines[1].size(), 2u);
  const std::string passed_path = lines[1].substr(1, lines[1].size() - 2);
  // The model path names the same file, as an ASCII short path where the volume has them.
  wchar_t long_form[MAX_PATH] = {};
  ASSERT_GT(GetLongPathNameW(widen(passed_path).c_str(), long_form, MAX_PATH), 0u) << passed_path;
  EXPECT_TRUE(std::filesystem::equivalent(std::filesystem::path(long_form), model));
  EXPECT_TRUE(all_ascii({passed_path})) << passed_path;

  // The argument file is gone once the child has ended.
  WIN32_FIND_DATAW found;
  wchar_t temp[MAX_PATH];
  GetTempPathW(MAX_PATH, temp);
  HANDLE search = FindFirstFileW((std::wstring(temp) + L"vxa*.tmp").c_str(), &found);
  int left = 0;
  if (search != INVALID_HANDLE_VALUE) {
    do {
      std::ifstream in(std::filesystem::path(temp) / found.cFileName);
      std::string content((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
      if (content.find(model_utf8.substr(model_utf8.size() - 8)) != std::string::npos ||
          content.find("引用") != std::string::npos) {
        ++left;
      }
    } while (FindNextFileW(search, &found));
    FindClose(search);
  }
  EXPECT_EQ(left, 0);
}

// A file the child is to create keeps its own name: only its folder goes short. (The offline
// engine names its text file after "-of"; named after a short input path it would be a file
// Voxlark never reads.)
TEST(ChildProcessWin32, OutputPathsKeepTheirNameInAShortFolder) {
  TempFolder folder;
  const auto sub = folder.path / L"録音 フォルダ";
  std::filesystem::create_directories(sub);
  const auto output = sub / L"voxlark_engine_1_0.wav";
  auto request = helper_request({"echo-args", "--prompt", "日本語", "-of", narrow(output.wstring())});
  request.allow_argument_file = true;
  request.output_path_arguments = {4};
  const auto result = run_child_process(request);
  ASSERT_TRUE(result.started) << result.error;
  EXPECT_EQ(result.standard_error, "arguments: 4 from a file\n");
  const std::string out = result.standard_output;
  const auto start = out.rfind('<');
  const auto end = out.rfind('>');
  ASSERT_TRUE(start != std::string::npos && end != std::string::npos && end > start) << out;
  const std::filesystem::path passed(widen(out.substr(start + 1, end - start - 1)));
  EXPECT_EQ(passed.filename(), output.filename());
  EXPECT_TRUE(all_ascii({narrow(passed.wstring())})) << narrow(passed.wstring());
  EXPECT_TRUE(std::filesystem::equivalent(passed.parent_path(), sub));
}

TEST(ChildProcessWin32, AsciiArgumentsNeverUseTheArgumentFile) {
  auto request = helper_request({"echo-args", "a b", "c"});
  request.allow_argument_file = true;
  const auto result = run_child_process(request);
  ASSERT_TRUE(result.started) << result.error;
  EXPECT_EQ(result.standard_output, echoed({"a b", "c"}));
  EXPECT_EQ(result.standard_error, "arguments: 2\n");
}

TEST(ChildProcessWin32, CapturesBothOutputsAndTheExitCode) {
  struct Case {
    std::string code;
    int expected;
  };
  for (const Case& c : {Case{"0", 0}, Case{"3", 3}, Case{"10", 10}}) {
    const auto result = run_child_process(helper_request({"exit", c.code, "out ✓ text", "err ✗ text"}));
    ASSERT_TRUE(result.started) << result.error;
    EXPECT_FALSE(result.timed_out);
    EXPECT_FALSE(result.crashed);
    EXPECT_EQ(result.exit_code, c.expected);
    EXPECT_EQ(result.standard_output, "out ✓ text");
    EXPECT_EQ(result.standard_error, "err ✗ text");
  }
}

TEST(ChildProcessWin32, LargeOutputOnBothPipesDoesNotDeadlock) {
  // Far more than a pipe buffer on each pipe: both are drained while the child runs.
  const auto result = run_child_process(helper_request({"flood", "300000"}));
  ASSERT_TRUE(result.started) << result.error;
  EXPECT_EQ(result.exit_code, 0);
  EXPECT_EQ(result.standard_output, std::string(300000, 'x'));
  EXPECT_EQ(result.standard_error, std::string(300000, 'x'));
}

TEST(ChildProcessWin32, TheTimeLimitEndsTheChildAndWhatItStarted) {
  // The helper prints its child's id once it has started it; on a loaded machine that can
  // take longer than a short limit, so the limit grows until the helper got that far.
  auto request = helper_request({"spawn-sleep", "600000"});
  ChildProcessResult result;
  for (const int limit_ms : {1500, 5000, 20000}) {
    request.timeout = std::chrono::milliseconds(limit_ms);
    result = run_child_process(request);
    ASSERT_TRUE(result.started) << result.error;
    EXPECT_TRUE(result.timed_out);
    if (!result.standard_output.empty()) break;
  }
  EXPECT_EQ(result.standard_output.find("woke"), std::string::npos);
  ASSERT_FALSE(result.standard_output.empty()) << "the helper never started its child";
  // The grandchild went with it (otherwise it would still hold the output pipe).
  const DWORD grandchild = std::stoul(result.standard_output);
  HANDLE process = OpenProcess(SYNCHRONIZE, FALSE, grandchild);
  if (process) {
    EXPECT_EQ(WaitForSingleObject(process, 10000), WAIT_OBJECT_0);
    CloseHandle(process);
  }
}

// The abort flag, set from another thread, ends the child (or keeps it from starting) long
// before its sleep or its time limit would.
TEST(ChildProcessWin32, TheAbortFlagEndsTheChild) {
  auto request = helper_request({"sleep", "600000"});
  request.timeout = std::chrono::seconds(300);
  std::atomic<bool> abort{false};
  request.abort = &abort;
  std::thread aborter([&] { abort = true; });
  const auto result = run_child_process(request);
  aborter.join();
  EXPECT_TRUE(result.aborted) << result.error;
  EXPECT_FALSE(result.timed_out);
  EXPECT_EQ(result.standard_output.find("woke"), std::string::npos);
}

TEST(ChildProcessWin32, AChildWithinItsLimitIsNotEnded) {
  auto request = helper_request({"sleep", "200"});
  const auto result = run_child_process(request);
  ASSERT_TRUE(result.started) << result.error;
  EXPECT_FALSE(result.timed_out);
  EXPECT_EQ(result.standard_output, "woke\n");
}

TEST(ChildProcessWin32, AMissingProgramIsReportedNotStarted) {
  ChildProcessRequest request;
  request.program = std::filesystem::temp_directory_path() / L"no such program.exe";
  const auto result = run_child_process(request);
  EXPECT_FALSE(result.started);
  EXPECT_NE(result.error.find("WinError 2"), std::string::npos) << result.error;
}

TEST(ChildProcessWin32, LibraryFoldersComeFirstOnTheChildsPath) {
  // The helper's own echo of %PATH% is not available, so check through "cmd /c echo".
  wchar_t system[MAX_PATH];
  GetSystemDirectoryW(system, MAX_PATH);
  ChildProcessRequest request;
  request.program = std::filesystem::path(system) / L"cmd.exe";
  request.arguments = {"/c", "echo %PATH%"};
  request.library_dirs = {L"C:\\voxlark engine\\bin"};
  const auto result = run_child_process(request);
  ASSERT_TRUE(result.started) << result.error;
  EXPECT_EQ(result.standard_output.rfind("C:\\voxlark engine\\bin;", 0), 0u) << result.standard_output;
}

// The engine never sees the provider keys: named variables are left out (names without case,
// as Windows compares them), the rest of the environment is kept.
TEST(ChildProcessWin32, RemovedVariablesDoNotReachTheChild) {
  ASSERT_TRUE(SetEnvironmentVariableW(L"VOXLARK_TEST_SECRET", L"sk-secret"));
  ASSERT_TRUE(SetEnvironmentVariableW(L"VOXLARK_TEST_KEPT", L"kept"));
  wchar_t system[MAX_PATH];
  GetSystemDirectoryW(system, MAX_PATH);
  ChildProcessRequest request;
  request.program = std::filesystem::path(system) / L"cmd.exe";
  request.arguments = {"/c", "set VOXLARK_TEST_"};
  request.removed_environment = {"voxlark_test_secret"};
  const auto result = run_child_process(request);
  SetEnvironmentVariableW(L"VOXLARK_TEST_SECRET", nullptr);
  SetEnvironmentVariableW(L"VOXLARK_TEST_KEPT", nullptr);
  ASSERT_TRUE(result.started) << result.error;
  EXPECT_NE(result.standard_output.find("VOXLARK_TEST_KEPT=kept"), std::string::npos) << result.standard_output;
  EXPECT_EQ(result.standard_output.find("sk-secret"), std::string::npos) << result.standard_output;
}

// The engine's child gets only what a program needs to run (the system's folders, PATH, TEMP)
// and the names passed for it; every other variable of ours stays here.
TEST(ChildProcessWin32, EssentialEnvironmentKeepsOnlyWhatAProgramNeeds) {
  const struct {
    const wchar_t* name;
    const wchar_t* value;
    bool seen;
  } cases[] = {
      {L"VOXLARK_TEST_SECRET", L"sk-secret", false},
      {L"VOXLARK_TEST_PROXY", L"http://me:pw-secret@proxy.invalid", false},
      {L"VOXLARK_TEST_PASSED", L"passed-on", true},
  };
  for (const auto& c : cases) ASSERT_TRUE(SetEnvironmentVariableW(c.name, c.value));
  wchar_t system[MAX_PATH];
  GetSystemDirectoryW(system, MAX_PATH);
  ChildProcessRequest request;
  request.program = std::filesystem::path(system) / L"cmd.exe";
  request.arguments = {"/c", "set"};
  request.essential_environment_only = true;
  request.passed_environment = {"voxlark_test_passed"};
  const auto result = run_child_process(request);
  for (const auto& c : cases) SetEnvironmentVariableW(c.name, nullptr);
  ASSERT_TRUE(result.started) << result.error;
  const std::string& out = result.standard_output;
  for (const auto& c : cases) {
    const std::string entry = win32::narrow(std::wstring(c.name) + L"=" + c.value);
    EXPECT_EQ(out.find(entry) != std::string::npos, c.seen) << entry << "\n" << out;
  }
  EXPECT_EQ(out.find("secret"), std::string::npos) << out;
  // cmd.exe prints the names as the block holds them; Windows compares them without case.
  std::string upper = out;
  for (char& ch : upper) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
  for (const char* kept : {"\nSYSTEMROOT=", "\nPATH=", "\nTEMP="}) {
    EXPECT_NE(("\n" + upper).find(kept), std::string::npos) << kept << "\n" << out;
  }
}

TEST(ChildProcessWin32, IsAWindowsBuild) { EXPECT_EQ(os_family(), OsFamily::Windows); }

}  // namespace
}  // namespace voxlark::platform
