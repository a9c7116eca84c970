#include "platform/process_start.h"

#include <windows.h>
#include <shellapi.h>

#include <cstdio>

#include "base/win32/win32_text.h"

namespace voxlark::platform {

std::vector<std::string> utf8_arguments(int argc, char** argv) {
  int count = 0;
  LPWSTR* wide = ::CommandLineToArgvW(::GetCommandLineW(), &count);
  if (wide == nullptr || count != argc) {
    if (wide != nullptr) ::LocalFree(wide);
    return {argv, argv + argc};
  }
  std::vector<std::string> args;
  args.reserve(static_cast<size_t>(count));
  for (int i = 0; i < count; ++i) args.push_back(win32::narrow(wide[i]));
  ::LocalFree(wide);
  return args;
}

namespace {

// True when the standard handle leads somewhere already (a file, a pipe or a console).
bool handle_in_use(DWORD which) {
  HANDLE h = ::GetStdHandle(which);
  return h != nullptr && h != INVALID_HANDLE_VALUE && ::GetFileType(h) != FILE_TYPE_UNKNOWN;
}

}  // namespace

void attach_parent_console() {
  const bool out = handle_in_use(STD_OUTPUT_HANDLE);
  const bool err = handle_in_use(STD_ERROR_HANDLE);
  if (out && err) return;
  if (!::AttachConsole(ATTACH_PARENT_PROCESS)) return;  // started from Explorer: nowhere to print
  FILE* ignored = nullptr;
  if (!out) freopen_s(&ignored, "CONOUT$", "w", stdout);
  if (!err) freopen_s(&ignored, "CONOUT$", "w", stderr);
}

}  // namespace voxlark::platform
