// Windows launch without Qt: CreateProcessW with no console window, both output pipes read on
// threads of their own, a job object that ends the child and everything it started when the
// time limit passes, and an "@file" argument file when the command line holds non-ASCII text.
#include "platform/win32/child_process_win32.h"

#include <algorithm>
#include <cwctype>
#include <exception>
#include <memory>
#include <thread>

#include "platform/child_process.h"
#include "base/win32/win32_text.h"

namespace voxlark::platform {

OsFamily os_family() { return OsFamily::Windows; }

namespace win32 {

std::wstring quote_argument(const std::wstring& argument) {
  if (!argument.empty() && argument.find_first_of(L" \t\n\v\"") == std::wstring::npos) return argument;
  std::wstring out = L"\"";
  std::size_t backslashes = 0;
  for (wchar_t c : argument) {
    if (c == L'\\') {
      ++backslashes;
      continue;
    }
    // Backslashes count only before a quotation mark: double them there, escape the mark.
    out.append(c == L'"' ? backslashes * 2 + 1 : backslashes, L'\\');
    backslashes = 0;
    out.push_back(c);
  }
  out.append(backslashes * 2, L'\\');  // before the closing mark
  out.push_back(L'"');
  return out;
}

std::wstring command_line(const std::wstring& program, const std::vector<std::wstring>& arguments) {
  std::wstring line = quote_argument(program);
  for (const auto& a : arguments) line += L" " + quote_argument(a);
  return line;
}

std::wstring short_path(const std::wstring& path) {
  const DWORD needed = GetShortPathNameW(path.c_str(), nullptr, 0);
  if (needed == 0) return path;
  std::wstring out(needed, L'\0');
  const DWORD written = GetShortPathNameW(path.c_str(), out.data(), needed);
  if (written == 0 || written >= needed) return path;
  out.resize(written);
  return out;
}

}  // namespace win32

namespace {

struct Handle {
  HANDLE h = nullptr;
  Handle() = default;
  explicit Handle(HANDLE handle) : h(handle == INVALID_HANDLE_VALUE ? nullptr : handle) {}
  ~Handle() { reset(); }
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  void reset(HANDLE next = nullptr) {
    if (h) CloseHandle(h);
    h = next;
  }
};

class LaunchError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

[[noreturn]] void fail(const std::string& what) { throw LaunchError(what + ": " + win32::error_text(GetLastError())); }

// The argument file lives in the user's temporary folder until the child has ended.
class ArgumentFile {
 public:
  explicit ArgumentFile(const std::string& text) {
    wchar_t folder[MAX_PATH + 1] = {};
    const DWORD n = GetTempPathW(MAX_PATH + 1, folder);
    if (n == 0 || n > MAX_PATH) fail("cannot find the temporary folder");
    wchar_t name[MAX_PATH + 1] = {};
    if (GetTempFileNameW(folder, L"vxa", 0, name) == 0) fail("cannot create an argument file");
    path_ = name;
    Handle file(
        CreateFileW(path_.c_str(), GENERIC_WRITE, 0, nullptr, TRUNCATE_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file.h) fail("cannot open the argument file");
    DWORD written = 0;
    if (!WriteFile(file.h, text.data(), static_cast<DWORD>(text.size()), &written, nullptr) || written != text.size()) {
      fail("cannot write the argument file");
    }
  }
  ~ArgumentFile() { DeleteFileW(path_.c_str()); }
  ArgumentFile(const ArgumentFile&) = delete;
  ArgumentFile& operator=(const ArgumentFile&) = delete;
  const std::wstring& path() const { return path_; }

 private:
  std::wstring path_;
};

std::wstring widen_checked(const std::string& utf8) {
  const std::wstring wide = win32::widen(utf8);
  if (wide.empty() && !utf8.empty()) throw LaunchError("an argument is not valid UTF-8");
  return wide;
}

// The part of this process's environment that the child of `request` gets (names compared
// without case, as Windows does), with its library folders put first on PATH.
std::wstring environment_for_child(const ChildProcessRequest& request) {
  const auto& dirs = request.library_dirs;
  auto upper = [](std::wstring text) {
    std::transform(text.begin(), text.end(), text.begin(), [](wchar_t c) { return std::towupper(c); });
    return text;
  };
  std::wstring prefix;
  for (const auto& d : dirs) prefix += d.wstring() + L";";
  std::wstring block;
  bool had_path = false;
  wchar_t* env = GetEnvironmentStringsW();
  if (!env) fail("cannot read the environment");
  for (const wchar_t* entry = env; *entry; entry += wcslen(entry) + 1) {
    std::wstring line = entry;
    const std::wstring name = upper(line.substr(0, line.find(L'=', 1)));
    if (!child_gets_variable(request, win32::narrow(name), OsFamily::Windows)) continue;
    if (name == L"PATH" && line.size() > 4 && !dirs.empty()) {
      line = line.substr(0, 5) + prefix + line.substr(5);
      had_path = true;
    }
    block += line;
    block.push_back(L'\0');
  }
  FreeEnvironmentStringsW(env);
  if (!had_path && !dirs.empty()) {
    block += L"PATH=" + prefix;
    block.push_back(L'\0');
  }
  block.push_back(L'\0');
  return block;
}

void read_all(HANDLE pipe, std::string& out) {
  char buffer[4096];
  DWORD got = 0;
  while (ReadFile(pipe, buffer, sizeof buffer, &got, nullptr) && got > 0) out.append(buffer, got);
}

void run(const ChildProcessRequest& request, ChildProcessResult& result) {
  if (request.abort && request.abort->load()) {
    result.aborted = true;
    result.error = "aborted";
    return;
  }
  const std::wstring program = request.program.wstring();
  std::vector<std::string> args = request.arguments;
  std::unique_ptr<ArgumentFile> argument_file;
  std::vector<std::wstring> wide_args;
  if (request.allow_argument_file && !all_ascii(args)) {
    // WORKAROUND: whisper-cli reads its command line in the ANSI code page, which garbles
    // Japanese text; an argument file is read as bytes, so UTF-8 arrives intact. Paths it
    // opens itself go as short names, which stay ASCII.
    for (std::size_t index : request.path_arguments) {
      if (index < args.size()) args[index] = win32::narrow(win32::short_path(widen_checked(args[index])));
    }
    for (std::size_t index : request.output_path_arguments) {
      if (index >= args.size()) continue;
      const std::filesystem::path file(widen_checked(args[index]));
      const std::filesystem::path folder = win32::short_path(file.parent_path().wstring());
      args[index] = win32::narrow((folder / file.filename()).wstring());
    }
    for (const auto& a : args) (void)widen_checked(a);
    argument_file = std::make_unique<ArgumentFile>(argument_file_text(args));
    wide_args.push_back(L"@" + win32::short_path(argument_file->path()));
  } else {
    for (const auto& a : args) wide_args.push_back(widen_checked(a));
  }
  std::wstring line = win32::command_line(program, wide_args);
  std::wstring environment;
  if (!request.library_dirs.empty() || !request.removed_environment.empty() || request.essential_environment_only) {
    environment = environment_for_child(request);
  }

  SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  Handle out_read, out_write, err_read, err_write;
  if (!CreatePipe(&out_read.h, &out_write.h, &inherit, 0) || !CreatePipe(&err_read.h, &err_write.h, &inherit, 0)) {
    fail("cannot create the output pipes");
  }
  SetHandleInformation(out_read.h, HANDLE_FLAG_INHERIT, 0);
  SetHandleInformation(err_read.h, HANDLE_FLAG_INHERIT, 0);
  // The child reads nothing from us: its standard input is the null device.
  Handle null_in(
      CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit, OPEN_EXISTING, 0, nullptr));
  if (!null_in.h) fail("cannot open the null device");

  // Only these three handles go to the child, so a child started at the same time by another
  // thread cannot keep our pipes open.
  HANDLE inherited[3] = {null_in.h, out_write.h, err_write.h};
  SIZE_T list_size = 0;
  InitializeProcThreadAttributeList(nullptr, 1, 0, &list_size);
  std::vector<unsigned char> list_storage(list_size);
  auto* attributes = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(list_storage.data());
  const bool have_list = list_size > 0 && InitializeProcThreadAttributeList(attributes, 1, 0, &list_size) &&
                         UpdateProcThreadAttribute(attributes, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, inherited,
                                                   sizeof inherited, nullptr, nullptr);
  struct ListGuard {
    LPPROC_THREAD_ATTRIBUTE_LIST list;
    ~ListGuard() {
      if (list) DeleteProcThreadAttributeList(list);
    }
  } list_guard{have_list ? attributes : nullptr};

  STARTUPINFOEXW startup{};
  startup.StartupInfo.cb = sizeof startup;
  startup.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
  startup.StartupInfo.hStdInput = null_in.h;
  startup.StartupInfo.hStdOutput = out_write.h;
  startup.StartupInfo.hStdError = err_write.h;
  if (have_list) startup.lpAttributeList = attributes;

  // The job ends the child's whole tree at the time limit, and whatever it left behind when
  // this function returns.
  Handle job(CreateJobObjectW(nullptr, nullptr));
  if (!job.h) fail("cannot create a job object");
  JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
  limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
  SetInformationJobObject(job.h, JobObjectExtendedLimitInformation, &limits, sizeof limits);

  DWORD flags = CREATE_NO_WINDOW | CREATE_SUSPENDED | CREATE_UNICODE_ENVIRONMENT;
  if (have_list) flags |= EXTENDED_STARTUPINFO_PRESENT;
  PROCESS_INFORMATION info{};
  if (!CreateProcessW(program.c_str(), line.data(), nullptr, nullptr, TRUE, flags,
                      environment.empty() ? nullptr : environment.data(), nullptr, &startup.StartupInfo, &info)) {
    result.error = "cannot start " + win32::narrow(program) + ": " + win32::error_text(GetLastError());
    return;
  }
  Handle process(info.hProcess);
  Handle thread(info.hThread);
  const bool in_job = AssignProcessToJobObject(job.h, process.h) != 0;
  ResumeThread(thread.h);
  result.started = true;
  // Our copies of the write ends must go, or the readers never see the end of the output.
  out_write.reset();
  err_write.reset();
  null_in.reset();

  std::thread out_reader([&] { read_all(out_read.h, result.standard_output); });
  std::thread err_reader([&] { read_all(err_read.h, result.standard_error); });

  const auto limit = std::clamp<long long>(request.timeout.count(), 1, INFINITE - 1);
  // Waited for in short slices when it can be aborted, so an abort ends it at once.
  constexpr long long ABORT_POLL_MS = 50;
  const ULONGLONG started = GetTickCount64();
  DWORD waited = WAIT_TIMEOUT;
  for (;;) {
    const long long left = limit - static_cast<long long>(GetTickCount64() - started);
    if (left <= 0) break;
    waited = WaitForSingleObject(process.h, static_cast<DWORD>(request.abort ? std::min(left, ABORT_POLL_MS) : left));
    if (waited != WAIT_TIMEOUT) break;
    if (request.abort && request.abort->load()) {
      result.aborted = true;
      break;
    }
  }
  if (waited == WAIT_TIMEOUT) {
    result.timed_out = !result.aborted;
    if (!in_job || !TerminateJobObject(job.h, 1)) TerminateProcess(process.h, 1);
    WaitForSingleObject(process.h, INFINITE);
  } else {
    DWORD code = 0;
    GetExitCodeProcess(process.h, &code);
    result.exit_code = static_cast<int>(code);
    // An NTSTATUS error (access violation, stack overflow, ...) as exit code is a crash.
    result.crashed = (code & 0xF0000000u) == 0xC0000000u;
  }
  if (in_job) TerminateJobObject(job.h, 1);  // helpers the child left running hold the pipes
  out_reader.join();
  err_reader.join();
}

}  // namespace

ChildProcessResult run_child_process(const ChildProcessRequest& request) {
  ChildProcessResult result;
  try {
    run(request, result);
  } catch (const std::exception& e) {
    result.error = e.what();
  }
  return result;
}

}  // namespace voxlark::platform
