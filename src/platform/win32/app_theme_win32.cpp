// The app theme on Windows: AppsUseLightTheme under HKCU\...\Themes\Personalize; exactly 1
// is light, any other value dark, and a missing or unreadable value light.
#include "platform/app_theme.h"

#include "base/win32/win32_text.h"

namespace voxlark::platform {

std::string read_app_theme() {
  HKEY key = nullptr;
  if (RegOpenKeyExW(HKEY_CURRENT_USER, L"Software\\Microsoft\\Windows\\CurrentVersion\\Themes\\Personalize", 0,
                    KEY_READ, &key) != ERROR_SUCCESS) {
    return "light";
  }
  DWORD type = 0;
  DWORD value = 0;
  DWORD size = sizeof(value);
  LSTATUS rc = RegQueryValueExW(key, L"AppsUseLightTheme", nullptr, &type, reinterpret_cast<BYTE*>(&value), &size);
  RegCloseKey(key);
  if (rc == ERROR_MORE_DATA) return "dark";  // a value, but not the number 1
  if (rc != ERROR_SUCCESS) return "light";
  return type == REG_DWORD && size == sizeof(DWORD) && value == 1 ? "light" : "dark";
}

}  // namespace voxlark::platform
