// Autostart on Windows: the value "Voxlark" under HKCU\...\CurrentVersion\Run holding the
// quoted path of the executable.
#include "platform/autostart.h"

#include "base/win32/win32_text.h"

namespace voxlark::platform {
namespace {

constexpr const wchar_t* RUN_KEY = L"Software\\Microsoft\\Windows\\CurrentVersion\\Run";
constexpr const wchar_t* VALUE_NAME = L"Voxlark";

// Holds the Run key open for one call; a failed open throws, so get() only hands out a valid
// handle.
class RunKey {
 public:
  RunKey() {
    LSTATUS rc = RegOpenKeyExW(HKEY_CURRENT_USER, RUN_KEY, 0, KEY_SET_VALUE | KEY_QUERY_VALUE, &key_);
    if (rc != ERROR_SUCCESS) throw AutostartError(win32::error_text(static_cast<DWORD>(rc)));
  }
  // Skipped when the constructor throws, so there is always an open key to close here.
  ~RunKey() { RegCloseKey(key_); }
  // A copy would close the same handle twice.
  RunKey(const RunKey&) = delete;
  RunKey& operator=(const RunKey&) = delete;
  HKEY get() const { return key_; }

 private:
  HKEY key_ = nullptr;
};

}  // namespace

std::filesystem::path autostart_location() {
  // Spells out RUN_KEY and VALUE_NAME again, so a change to either must be repeated here.
  return L"HKEY_CURRENT_USER\\Software\\Microsoft\\Windows\\CurrentVersion\\Run\\Voxlark";
}

void enable_autostart(const std::filesystem::path& executable) {
  if (executable.empty()) throw AutostartError("the program's path is unknown");
  // The quotes keep a path with spaces from being split at the first one.
  const std::wstring data = L"\"" + executable.wstring() + L"\"";
  RunKey key;
  LSTATUS rc = RegSetValueExW(key.get(), VALUE_NAME, 0, REG_SZ, reinterpret_cast<const BYTE*>(data.c_str()),
                              static_cast<DWORD>((data.size() + 1) * sizeof(wchar_t)));
  if (rc != ERROR_SUCCESS) throw AutostartError(win32::error_text(static_cast<DWORD>(rc)));
}

bool disable_autostart() {
  RunKey key;
  LSTATUS rc = RegDeleteValueW(key.get(), VALUE_NAME);
  // A missing value returns false, but a missing Run key has already thrown in RunKey.
  if (rc == ERROR_FILE_NOT_FOUND) return false;
  if (rc != ERROR_SUCCESS) throw AutostartError(win32::error_text(static_cast<DWORD>(rc)));
  return true;
}

}  // namespace voxlark::platform

namespace voxlark::platform {

// Windows users know it as starting with Windows.
const char* autostart_label_key() { return "settings.start_with_windows"; }

}  // namespace voxlark::platform
