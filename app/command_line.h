// Voxlark's command line: the commands that run and end without the tray application
// (`--version`, `--help`, `transcribe`, and `toggle`, `cancel`, `status`, which talk to the
// running instance).
#pragma once

#include <optional>
#include <string>

namespace voxlark {

// Exit codes of the commands that talk to the running instance.
inline constexpr int EXIT_NOT_REACHED = 1;  // no instance runs, or its socket was refused
inline constexpr int EXIT_USAGE = 2;        // unknown command or stray arguments

// The text of `voxlark --help`.
std::string usage_text();

// Runs the command that `argv` names and returns its exit code; nullopt when the arguments
// ask for the tray application (no command, or only options for Qt).
std::optional<int> run_command_line(int argc, char** argv);

// `voxlark toggle|cancel|status`: sends `command` to the running instance. status prints the
// state on standard output; errors go to standard error. Needs a QCoreApplication.
int run_control_command(const std::string& command);

}  // namespace voxlark
