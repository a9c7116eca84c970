// Folders on Windows: the home folder is the user profile, roaming data without APPDATA
// falls back to it, and the user's temporary folder is already private to the user.
#include "base/paths.h"

#include <windows.h>
// After windows.h, which they need.
#include <knownfolders.h>
#include <shlobj.h>

#include <stdexcept>

#include "base/win32/win32_text.h"

namespace voxlark::platform {
namespace fs = std::filesystem;

namespace {

std::wstring env(const wchar_t* name) {
  const DWORD needed = GetEnvironmentVariableW(name, nullptr, 0);
  if (needed == 0) return {};
  std::wstring value(needed, L'\0');
  const DWORD n = GetEnvironmentVariableW(name, value.data(), needed);
  value.resize(n < needed ? n : 0);
  return value;
}

}  // namespace

fs::path home_folder() {
  if (std::wstring profile = env(L"USERPROFILE"); !profile.empty()) return profile;
  wchar_t* known = nullptr;
  fs::path result;
  if (SUCCEEDED(SHGetKnownFolderPath(FOLDERID_Profile, 0, nullptr, &known)) && known) result = known;
  CoTaskMemFree(known);
  if (!result.empty()) return result;
  std::wstring drive = env(L"HOMEDRIVE"), path = env(L"HOMEPATH");
  if (!drive.empty() && !path.empty()) return drive + path;
  return fs::current_path();
}

fs::path default_app_data_base() { return home_folder(); }

fs::path private_temp_folder() {
  wchar_t buffer[MAX_PATH + 1] = {};
  const DWORD n = GetTempPathW(MAX_PATH + 1, buffer);
  if (n == 0 || n > MAX_PATH) {
    throw std::runtime_error("cannot find the temporary folder: " + win32::error_text(GetLastError()));
  }
  fs::path dir(std::wstring(buffer, n));
  if (!dir.has_filename() && dir != dir.root_path()) dir = dir.parent_path();  // no trailing separator
  std::error_code ec;
  fs::create_directories(dir, ec);
  if (!fs::is_directory(dir)) {
    throw std::runtime_error("cannot create the temporary folder " + win32::narrow(dir.wstring()) +
                             (ec ? ": " + ec.message() : std::string()));
  }
  return dir;
}

fs::path executable_path() {
  std::wstring buffer(MAX_PATH, L'\0');
  for (;;) {
    const DWORD n = GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
    if (n == 0) return {};
    if (n < buffer.size()) {
      buffer.resize(n);
      return buffer;
    }
    buffer.resize(buffer.size() * 2);  // truncated: try a larger buffer
  }
}

}  // namespace voxlark::platform
