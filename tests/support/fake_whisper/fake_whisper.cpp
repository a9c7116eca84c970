// A stand-in for whisper.cpp's command-line program, for the offline engine's tests. It keeps
// the real program's contract: "-f <wav>" with "-otxt" writes "<wav>.txt" (or "<name>.txt" with
// "-of <name>") with one line per segment, each line starting with a blank; failures go to
// standard error with an exit code.
//
// The test chooses the behaviour through environment variables:
//   FAKE_WHISPER_RECORD   file that receives the arguments, each followed by a NUL byte
//   FAKE_WHISPER_ENV      file that receives the value of LD_LIBRARY_PATH
//   FAKE_WHISPER_ENVIRON  file that receives the whole environment, each entry followed by a NUL
//   FAKE_WHISPER_INPUT    file that receives a copy of the "-f" file as the program saw it
//   FAKE_WHISPER_MODE     file (default) | stdout | silent_error | exit | hang | bad_utf8
//   FAKE_WHISPER_TEXT     segments separated by '\n'
//   FAKE_WHISPER_CRLF     when set, the text file uses CR LF line ends
//   FAKE_WHISPER_EXIT     exit code for mode "exit"
//   FAKE_WHISPER_STDERR   text written to standard error for modes "exit" and "silent_error"
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace {

std::string env(const char* name, const char* fallback = "") {
  const char* v = std::getenv(name);
  return v ? v : fallback;
}

std::vector<std::string> segments(const std::string& text) {
  std::vector<std::string> out;
  std::stringstream ss(text);
  std::string line;
  while (std::getline(ss, line)) out.push_back(line);
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  const std::vector<std::string> args(argv + 1, argv + argc);
  if (const std::string record = env("FAKE_WHISPER_RECORD"); !record.empty()) {
    std::ofstream out(record, std::ios::binary);
    for (const auto& a : args) out << a << '\0';
  }
  if (const std::string env_file = env("FAKE_WHISPER_ENV"); !env_file.empty()) {
    std::ofstream(env_file, std::ios::binary) << env("LD_LIBRARY_PATH");
  }

  if (const std::string environ_file = env("FAKE_WHISPER_ENVIRON"); !environ_file.empty()) {
    std::ofstream out(environ_file, std::ios::binary);
    for (char** e = environ; *e; ++e) out << *e << '\0';
  }

  std::string wav;
  std::string output_name;
  bool otxt = false;
  for (std::size_t i = 0; i < args.size(); ++i) {
    if (args[i] == "-f" && i + 1 < args.size()) wav = args[i + 1];
    if (args[i] == "-of" && i + 1 < args.size()) output_name = args[i + 1];
    if (args[i] == "-otxt") otxt = true;
  }
  if (output_name.empty()) output_name = wav;
  if (const std::string input_copy = env("FAKE_WHISPER_INPUT"); !input_copy.empty() && !wav.empty()) {
    std::ifstream in(wav, std::ios::binary);
    std::ofstream(input_copy, std::ios::binary) << in.rdbuf();
  }
  const std::string mode = env("FAKE_WHISPER_MODE", "file");
  // Like whisper.cpp, a successful run still reports model loading on standard error.
  if (mode == "file" || mode == "stdout" || mode == "bad_utf8") {
    std::cerr << "whisper_init_from_file_with_params_no_state: loading model\n";
  }
  const auto text = segments(env("FAKE_WHISPER_TEXT"));
  if (mode == "hang") {
    for (;;) std::this_thread::sleep_for(std::chrono::seconds(1));
  }
  if (mode == "exit") {
    std::fprintf(stderr, "%s", env("FAKE_WHISPER_STDERR").c_str());
    return std::atoi(env("FAKE_WHISPER_EXIT", "1").c_str());
  }
  if (mode == "silent_error") {
    std::fprintf(stderr, "%s", env("FAKE_WHISPER_STDERR").c_str());
    return 0;
  }
  if (wav.empty()) {
    std::fprintf(stderr, "error: no input files specified\n");
    return 2;
  }
  // Standard output always holds a newline and the segments run together.
  std::cout << "\n";
  for (const auto& s : text) std::cout << " " << s;
  std::cout.flush();
  if (mode == "stdout" || !otxt) return 0;

  std::ofstream out(output_name + ".txt", std::ios::binary);
  if (!out) {
    std::fprintf(stderr, "failed to open '%s.txt' for writing\n", output_name.c_str());
    return 0;
  }
  if (mode == "bad_utf8") {
    out << " caf\xc3\x28 broken\n";
    return 0;
  }
  const char* eol = env("FAKE_WHISPER_CRLF").empty() ? "\n" : "\r\n";
  for (const auto& s : text) out << " " << s << eol;
  return 0;
}
