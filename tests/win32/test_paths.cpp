// Folders on Windows: the user profile as home, the temporary folder, the program's path.
#include <gtest/gtest.h>

#include <fstream>

#include "base/paths.h"
#include "base/win32/win32_text.h"

namespace voxlark::platform {
namespace {

namespace fs = std::filesystem;

// Compares the folder functions with what Windows itself reports through the environment and
// GetTempPathW. Two tests change an environment variable of this process and put it back before
// checking anything, so a failed check cannot affect later tests. The helper reads a variable as a
// wide string, and an unset one comes back empty.
std::wstring env(const wchar_t* name) {
  wchar_t buffer[32768];
  const DWORD n = GetEnvironmentVariableW(name, buffer, 32768);
  return std::wstring(buffer, n);
}

TEST(PathsWin32, HomeIsTheUserProfileAndTheDataFallback) {
  const std::wstring profile = env(L"USERPROFILE");
  ASSERT_FALSE(profile.empty());
  EXPECT_EQ(home_folder(), fs::path(profile));
  EXPECT_EQ(default_app_data_base(), home_folder());
}

TEST(PathsWin32, WithoutUserprofileTheProfileFolderIsAskedFor) {
  const std::wstring profile = env(L"USERPROFILE");
  // A null value deletes the variable, for this process only.
  SetEnvironmentVariableW(L"USERPROFILE", nullptr);
  const fs::path home = home_folder();
  SetEnvironmentVariableW(L"USERPROFILE", profile.c_str());
  // Compared without regard to case, as the two sources may spell the same folder differently.
  EXPECT_EQ(CompareStringOrdinal(home.c_str(), -1, profile.c_str(), -1, TRUE), CSTR_EQUAL)
      << win32::narrow(home.wstring()) << " vs " << win32::narrow(profile);
}

TEST(PathsWin32, TheTemporaryFolderIsTheUsersAndUsable) {
  wchar_t temp[MAX_PATH + 1];
  const DWORD n = GetTempPathW(MAX_PATH + 1, temp);
  const fs::path dir = private_temp_folder();
  // A path ending in a separator has no filename: "C:\Temp\" would fail here, "C:\Temp" passes.
  EXPECT_TRUE(dir.has_filename()) << "no trailing separator: " << win32::narrow(dir.wstring());
  // GetTempPathW ends its result with a backslash, so one is added before comparing.
  EXPECT_EQ(win32::narrow(dir.wstring() + L"\\"), win32::narrow(std::wstring(temp, n)));
  const fs::path probe = dir / (L"voxlark_probe_" + std::to_wstring(GetCurrentProcessId()) + L".txt");
  std::ofstream(probe) << "x";
  EXPECT_TRUE(fs::exists(probe));
  fs::remove(probe);
}

TEST(PathsWin32, AMissingTemporaryFolderIsCreated) {
  const std::wstring saved_tmp = env(L"TMP");
  // GetTempPathW looks at TMP first. The name has spaces and Japanese letters to exercise wide
  // paths.
  const fs::path fresh = fs::path(saved_tmp) / (L"voxlark temp テスト " + std::to_wstring(GetCurrentProcessId()));
  SetEnvironmentVariableW(L"TMP", fresh.c_str());
  fs::path dir;
  // The macro catches an exception, so TMP is restored either way.
  EXPECT_NO_THROW(dir = private_temp_folder());
  SetEnvironmentVariableW(L"TMP", saved_tmp.c_str());
  EXPECT_EQ(dir, fresh);
  EXPECT_TRUE(fs::is_directory(fresh));
  std::error_code ec;
  fs::remove_all(fresh, ec);
}

TEST(PathsWin32, TheExecutablePathNamesThisProgram) {
  const fs::path exe = executable_path();
  EXPECT_TRUE(exe.is_absolute());
  EXPECT_EQ(exe.filename(), L"test_win32_paths.exe");
  EXPECT_TRUE(fs::exists(exe));
}

}  // namespace
}  // namespace voxlark::platform
