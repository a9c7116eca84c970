// Running a helper program as a child process: no shell, no console window, captured output
// and a time limit after which the child is ended.
#pragma once

#include <atomic>
#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

namespace voxlark::platform {

// The operating-system family the program was built for; decides which engine files apply.
enum class OsFamily { Windows, Linux };
OsFamily os_family();

struct ChildProcessRequest {
  std::filesystem::path program;                    // full path of the program to run
  std::vector<std::string> arguments;               // UTF-8, each passed as exactly one argument
  std::chrono::milliseconds timeout{120000};        // the child is ended when this passes
  std::vector<std::filesystem::path> library_dirs;  // searched first for the child's shared libraries
  // Variables of this process's environment that the child must not inherit (for example
  // the provider keys), matched by exact name (on Windows ignoring case).
  std::vector<std::string> removed_environment;
  // When set, the child gets only the variables a program needs to run (is_essential_variable)
  // and those named in `passed_environment` (a name ending in "*" stands for every name that
  // begins with the rest); everything else of ours (keys, tokens, a proxy password) stays
  // here. `removed_environment` is left out in any case.
  bool essential_environment_only = false;
  std::vector<std::string> passed_environment;
  // Windows: when an argument is not ASCII, pass them all through an "@file" argument file
  // (for programs that read their command line in the ANSI code page), with the arguments at
  // `path_arguments` turned into short paths.
  bool allow_argument_file = false;
  std::vector<std::size_t> path_arguments;
  // Like `path_arguments`, for files the child is to create: only their folder goes short (a
  // file that does not exist yet has no short name), so the name must be ASCII itself.
  std::vector<std::size_t> output_path_arguments;
  // When set: the child is ended as soon as *abort becomes true (it may be set from any
  // thread), and not started when it is true already. It must outlive the call.
  const std::atomic<bool>* abort = nullptr;
};

struct ChildProcessResult {
  bool started = false;         // false: the program could not be started (see error)
  bool timed_out = false;       // true: the limit passed and the child was ended
  bool aborted = false;         // true: the abort flag ended the child (or kept it from starting)
  int exit_code = -1;           // valid when started and not timed out
  bool crashed = false;         // the child ended through a signal or crash
  std::string standard_output;  // raw bytes
  std::string standard_error;   // raw bytes
  std::string error;            // why it could not be started or run
};

// The variables any program may need on `os`. Linux: PATH, HOME, the temporary folder
// (TMPDIR, TMP, TEMP), the locale (LANG, LANGUAGE, LC_*), TZ and LD_LIBRARY_PATH. Windows
// (names without case): PATH, PATHEXT, the system's folders and shell (SystemRoot,
// SystemDrive, windir, ComSpec), the user's folders (USERPROFILE, HOMEDRIVE, HOMEPATH, APPDATA,
// LOCALAPPDATA, ProgramData, the ProgramFiles and CommonProgramFiles variants), TEMP, TMP,
// the processor description (NUMBER_OF_PROCESSORS, PROCESSOR_*), OS, and the per-drive
// current folders ("=C:").
bool is_essential_variable(const std::string& name, OsFamily os);

// Whether the child of `request`, started on `os`, gets this process's variable `name`.
bool child_gets_variable(const ChildProcessRequest& request, const std::string& name, OsFamily os);

// True when every byte of every argument is ASCII.
bool all_ascii(const std::vector<std::string>& arguments);

// The text of an "@file" argument file: each argument on its own line, LF line ends, UTF-8.
// A line break inside an argument cannot be carried and becomes a blank.
std::string argument_file_text(const std::vector<std::string>& arguments);

// Runs the child and waits for it (blocking the calling thread). Never throws.
ChildProcessResult run_child_process(const ChildProcessRequest& request);

}  // namespace voxlark::platform
