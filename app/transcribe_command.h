// `voxlark transcribe FILE [--prompt-name NAME]`: one recording file through the configured
// provider (and optionally a formatting prompt), without the tray, the display or the
// single-instance lock.
#pragma once

#include <string>
#include <vector>

namespace voxlark {

// Exit code of a run whose transcript was printed unformatted because the LLM step failed
// (the reason is on standard error).
inline constexpr int EXIT_NOT_FORMATTED = 3;

// Runs the command with the arguments after "transcribe". Prints the text on standard output
// and returns 0, or prints one error line on standard error and returns 1; when the named
// prompt's LLM request fails, prints the transcript as it came, the failure on standard error,
// and returns EXIT_NOT_FORMATTED. Needs a QCoreApplication (the credential store runs Qt jobs).
int run_transcribe_command(const std::vector<std::string>& args);

}  // namespace voxlark
