// The current user's registry: the autostart Run value and the AppsUseLightTheme reading.
#include <gtest/gtest.h>

#include "platform/app_theme.h"
#include "platform/autostart.h"
#include "base/win32/win32_text.h"

namespace voxlark::platform {
namespace {

constexpr const wchar_t* RUN_KEY = L"Software\\Microsoft\\Windows\\CurrentVersion\\Run";
constexpr const wchar_t* PERSONALIZE_KEY = L"Software\\Microsoft\\Windows\\CurrentVersion\\Themes\\Personalize";

// The value's type and data, or nullopt when it is absent.
std::optional<std::pair<DWORD, std::wstring>> read_string(const wchar_t* key, const wchar_t* name) {
  wchar_t data[1024] = {};
  DWORD size = sizeof data - sizeof(wchar_t);
  DWORD type = 0;
  if (RegGetValueW(HKEY_CURRENT_USER, key, name, RRF_RT_ANY, &type, data, &size) != ERROR_SUCCESS) return std::nullopt;
  return std::make_pair(type, std::wstring(data));
}

// Puts the theme value back as the test found it (a fresh prefix has none).
class ThemeValue {
 public:
  ThemeValue() {
    RegCreateKeyExW(HKEY_CURRENT_USER, PERSONALIZE_KEY, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key_, nullptr);
    DWORD size = sizeof saved_;
    had_ = RegQueryValueExW(key_, L"AppsUseLightTheme", nullptr, &type_, saved_, &size) == ERROR_SUCCESS;
    size_ = size;
  }
  ~ThemeValue() {
    if (had_) {
      RegSetValueExW(key_, L"AppsUseLightTheme", 0, type_, saved_, size_);
    } else {
      RegDeleteValueW(key_, L"AppsUseLightTheme");
    }
    RegCloseKey(key_);
  }
  void set_dword(DWORD value) {
    ASSERT_EQ(
        RegSetValueExW(key_, L"AppsUseLightTheme", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value), sizeof value),
        ERROR_SUCCESS);
  }
  void set_string(const std::wstring& value) {
    ASSERT_EQ(RegSetValueExW(key_, L"AppsUseLightTheme", 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                             static_cast<DWORD>((value.size() + 1) * sizeof(wchar_t))),
              ERROR_SUCCESS);
  }
  void remove() { RegDeleteValueW(key_, L"AppsUseLightTheme"); }

 private:
  HKEY key_ = nullptr;
  bool had_ = false;
  DWORD type_ = 0;
  BYTE saved_[256] = {};
  DWORD size_ = 0;
};

TEST(AutostartWin32, RunValueIsWrittenQuotedReadBackAndDeleted) {
  disable_autostart();  // whatever an earlier run left
  const std::filesystem::path exe = L"C:\\Program Files\\Voxlark テスト\\voxlark.exe";
  enable_autostart(exe);
  auto value = read_string(RUN_KEY, L"Voxlark");
  ASSERT_TRUE(value.has_value());
  EXPECT_EQ(value->first, static_cast<DWORD>(REG_SZ));
  EXPECT_EQ(value->second, L"\"C:\\Program Files\\Voxlark テスト\\voxlark.exe\"");

  // Rewritten at every start: a moved program registers its new path.
  enable_autostart(L"D:\\Apps\\voxlark.exe");
  value = read_string(RUN_KEY, L"Voxlark");
  ASSERT_TRUE(value.has_value());
  EXPECT_EQ(value->second, L"\"D:\\Apps\\voxlark.exe\"");

  EXPECT_TRUE(disable_autostart());
  EXPECT_FALSE(read_string(RUN_KEY, L"Voxlark").has_value());
  // Deleting again succeeds, telling that there was nothing to delete.
  EXPECT_NO_THROW(EXPECT_FALSE(disable_autostart()));
  EXPECT_NE(autostart_location().wstring().find(L"CurrentVersion\\Run\\Voxlark"), std::wstring::npos);
}

TEST(AutostartWin32, AnUnknownProgramPathIsRefused) { EXPECT_THROW(enable_autostart({}), AutostartError); }

TEST(AppThemeWin32, AppsUseLightThemeDecidesTheTheme) {
  ThemeValue value;
  value.remove();
  EXPECT_EQ(read_app_theme(), "light") << "value absent";
  value.set_dword(0);
  EXPECT_EQ(read_app_theme(), "dark");
  value.set_dword(1);
  EXPECT_EQ(read_app_theme(), "light");
  value.set_dword(2);
  EXPECT_EQ(read_app_theme(), "dark") << "any value but 1 is dark";
  value.set_string(L"1");
  EXPECT_EQ(read_app_theme(), "dark") << "not a number";
}

}  // namespace
}  // namespace voxlark::platform
