#include "win32_test_support.h"

#include <thread>

namespace voxlark::test {

bool is_wine() {
  HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
  return ntdll && GetProcAddress(ntdll, "wine_get_version") != nullptr;
}

std::wstring helper_path() {
  wchar_t self[MAX_PATH];
  const DWORD n = GetModuleFileNameW(nullptr, self, MAX_PATH);
  std::wstring path(self, n);
  path.erase(path.find_last_of(L"\\/") + 1);
  return path + VOXLARK_TEST_HELPER;
}

bool wait_until(const std::function<bool()>& done, std::chrono::milliseconds limit) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return done();
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

namespace {

std::wstring quote(const std::wstring& a) {
  std::wstring out = L"\"";
  for (wchar_t c : a) {
    if (c == L'"') out += L'\\';
    out += c;
  }
  return out + L"\"";
}

std::wstring environment_block(const std::vector<std::wstring>& extra) {
  std::wstring block;
  for (const auto& e : extra) block += e + L'\0';
  wchar_t* env = GetEnvironmentStringsW();
  for (const wchar_t* entry = env; *entry; entry += wcslen(entry) + 1) {
    const std::wstring line = entry;
    bool replaced = false;
    for (const auto& e : extra) {
      const auto name = e.substr(0, e.find(L'=') + 1);
      if (_wcsnicmp(line.c_str(), name.c_str(), name.size()) == 0) replaced = true;
    }
    if (!replaced) block += line + L'\0';
  }
  FreeEnvironmentStringsW(env);
  return block + L'\0';
}

}  // namespace

HelperProcess::HelperProcess(const std::vector<std::wstring>& arguments, const std::vector<std::wstring>& environment,
                             DWORD creation_flags) {
  SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  HANDLE child_in = nullptr, child_out = nullptr;
  if (!CreatePipe(&child_in, &input_, &inherit, 0) || !CreatePipe(&output_, &child_out, &inherit, 0)) return;
  SetHandleInformation(input_, HANDLE_FLAG_INHERIT, 0);
  SetHandleInformation(output_, HANDLE_FLAG_INHERIT, 0);
  const std::wstring program = helper_path();
  std::wstring line = quote(program);
  for (const auto& a : arguments) line += L" " + quote(a);
  std::wstring env = environment.empty() ? std::wstring() : environment_block(environment);
  STARTUPINFOW si{};
  si.cb = sizeof si;
  si.dwFlags = STARTF_USESTDHANDLES;
  si.hStdInput = child_in;
  si.hStdOutput = child_out;
  si.hStdError = GetStdHandle(STD_ERROR_HANDLE);
  PROCESS_INFORMATION pi{};
  if (CreateProcessW(program.c_str(), line.data(), nullptr, nullptr, TRUE, CREATE_UNICODE_ENVIRONMENT | creation_flags,
                     env.empty() ? nullptr : env.data(), nullptr, &si, &pi)) {
    process_ = pi.hProcess;
    id_ = pi.dwProcessId;
    CloseHandle(pi.hThread);
  }
  CloseHandle(child_in);
  CloseHandle(child_out);
}

HelperProcess::~HelperProcess() {
  if (process_ && WaitForSingleObject(process_, 0) == WAIT_TIMEOUT) kill();
  if (process_) CloseHandle(process_);
  if (input_) CloseHandle(input_);
  if (output_) CloseHandle(output_);
}

std::optional<std::string> HelperProcess::read_line() {
  for (;;) {
    const auto nl = buffer_.find('\n');
    if (nl != std::string::npos) {
      std::string line = buffer_.substr(0, nl);
      buffer_.erase(0, nl + 1);
      if (!line.empty() && line.back() == '\r') line.pop_back();
      return line;
    }
    char chunk[512];
    DWORD got = 0;
    if (!output_ || !ReadFile(output_, chunk, sizeof chunk, &got, nullptr) || got == 0) {
      if (buffer_.empty()) return std::nullopt;
      std::string rest;
      rest.swap(buffer_);
      return rest;
    }
    buffer_.append(chunk, got);
  }
}

void HelperProcess::close_input() {
  if (input_) CloseHandle(input_);
  input_ = nullptr;
}

int HelperProcess::wait(std::chrono::milliseconds limit) {
  if (!process_ || WaitForSingleObject(process_, static_cast<DWORD>(limit.count())) != WAIT_OBJECT_0) return -1;
  DWORD code = 0;
  GetExitCodeProcess(process_, &code);
  return static_cast<int>(code);
}

void HelperProcess::kill() {
  if (!process_) return;
  TerminateProcess(process_, 9);
  WaitForSingleObject(process_, 30000);
}

unsigned send_keys(const std::vector<WORD>& vks, bool up) {
  std::vector<INPUT> events;
  for (WORD vk : vks) {
    INPUT in{};
    in.type = INPUT_KEYBOARD;
    in.ki.wVk = vk;
    in.ki.dwFlags = up ? KEYEVENTF_KEYUP : 0;
    events.push_back(in);
  }
  return SendInput(static_cast<UINT>(events.size()), events.data(), sizeof(INPUT));
}

bool key_is_down(int vk) { return (GetAsyncKeyState(vk) & 0x8000) != 0; }

}  // namespace voxlark::test
