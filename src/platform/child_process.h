// Running a helper program as a child process: no shell, no console window, captured output
// and a time limit after which the child is ended.
#pragma once

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

namespace voxlark::platform {

// The operating-system family the program was built for; decides which engine files apply.
enum class OsFamily { Windows, Linux };
OsFamily os_family();

struct ChildProcessRequest {
  std::filesystem::path program;                     // full path of the program to run
  std::vector<std::string> arguments;                // UTF-8, each passed as exactly one argument
  std::chrono::milliseconds timeout{120000};         // the child is ended when this passes
  std::vector<std::filesystem::path> library_dirs;   // searched first for the child's shared libraries
};

struct ChildProcessResult {
  bool started = false;    // false: the program could not be started (see error)
  bool timed_out = false;  // true: the limit passed and the child was ended
  int exit_code = -1;      // valid when started and not timed out
  bool crashed = false;    // the child ended through a signal or crash
  std::string standard_output;  // raw bytes
  std::string standard_error;   // raw bytes
  std::string error;            // why it could not be started or run
};

// Runs the child and waits for it (blocking the calling thread). Never throws.
ChildProcessResult run_child_process(const ChildProcessRequest& request);

}  // namespace voxlark::platform
