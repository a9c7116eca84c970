// Helpers of the Win32 tests: Wine detection, the helper program as a child process with
// pipes, and bounded waits (time-outs only guard against hangs; no test asserts on time).
#pragma once

#include <windows.h>

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace voxlark::test {

// True under Wine (ntdll exports wine_get_version). Known Wine differences are skipped there
// while the Windows assertion stays in the test.
bool is_wine();

// Full path of the helper program built beside the test programs.
std::wstring helper_path();

// Polls `done` until it holds or `limit` passes; returns its last value.
bool wait_until(const std::function<bool()>& done, std::chrono::milliseconds limit = std::chrono::seconds(20));

// The helper program running as a child, with its standard input and output as pipes.
class HelperProcess {
 public:
  // `environment`: extra NAME=VALUE entries for the child; `creation_flags` are added to
  // CreateProcessW's (CREATE_NEW_PROCESS_GROUP, say).
  explicit HelperProcess(const std::vector<std::wstring>& arguments, const std::vector<std::wstring>& environment = {},
                         DWORD creation_flags = 0);
  ~HelperProcess();
  HelperProcess(const HelperProcess&) = delete;
  HelperProcess& operator=(const HelperProcess&) = delete;

  bool started() const { return process_ != nullptr; }
  DWORD id() const { return id_; }
  HANDLE handle() const { return process_; }
  // The next line of the child's output without its line end; nullopt at the end of output.
  std::optional<std::string> read_line();
  // Ends the child's standard input (helpers that hold something then exit).
  void close_input();
  // Waits for the child to end (at most `limit`) and returns its exit code, or -1.
  int wait(std::chrono::milliseconds limit = std::chrono::seconds(30));
  void kill();

 private:
  HANDLE process_ = nullptr;
  HANDLE input_ = nullptr;
  HANDLE output_ = nullptr;
  DWORD id_ = 0;
  std::string buffer_;
};

// Sends key-downs (or key-ups) of the virtual-key codes through SendInput; the count sent.
unsigned send_keys(const std::vector<WORD>& vks, bool up);
bool key_is_down(int vk);

}  // namespace voxlark::test
