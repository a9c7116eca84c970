// What a program's start needs from the system: its arguments as UTF-8, and a console to print
// to when it runs as a command.
#pragma once

#include <string>
#include <vector>

namespace voxlark::platform {

// The program's arguments in UTF-8, argv[0] included. On Windows argv holds them in the ANSI
// code page (a Japanese file name is lost there), so they are read again from the wide command
// line; elsewhere they are argv as given.
std::vector<std::string> utf8_arguments(int argc, char** argv);

// A windowed (GUI) Windows program has no console: a command-line mode (--version, transcribe,
// status, ...) started from cmd or PowerShell attaches to the console of its parent so that its
// output appears there. Output already redirected to a file or pipe is kept. Elsewhere a no-op.
void attach_parent_console();

}  // namespace voxlark::platform
