// One instance per machine through the named mutex "Global\<name>" (error 183 for a second).
#include <gtest/gtest.h>

#include "platform/single_instance.h"
#include "base/win32/win32_text.h"
#include "win32_test_support.h"

namespace voxlark::platform {
namespace {

using test::HelperProcess;

// A name of this test run, so runs and tests never meet.
std::string unique_name(const char* what) {
  return std::string("VoxlarkTest") + what + std::to_string(GetCurrentProcessId()) + "_" +
         std::to_string(GetTickCount64());
}

TEST(SingleInstanceWin32, ASecondProcessIsToldAnotherInstanceRuns) {
  const std::string name = unique_name("Second");
  HelperProcess first({L"instance", win32::widen(name)});
  ASSERT_EQ(first.read_line(), "only");

  // The mutex lives in the Global namespace, and creating it again gives error 183.
  const std::wstring global = win32::widen("Global\\" + name);
  HANDLE again = CreateMutexW(nullptr, FALSE, global.c_str());
  const DWORD error = GetLastError();
  ASSERT_NE(again, nullptr);
  EXPECT_EQ(error, static_cast<DWORD>(ERROR_ALREADY_EXISTS));
  CloseHandle(again);

  HelperProcess second({L"instance", win32::widen(name)});
  EXPECT_EQ(second.read_line(), "another");
  second.close_input();
  EXPECT_EQ(second.wait(), 0);
  first.close_input();
  EXPECT_EQ(first.wait(), 0);
}

TEST(SingleInstanceWin32, FreeAgainAfterTheFirstExitsOrIsKilled) {
  for (bool kill : {false, true}) {
    const std::string name = unique_name(kill ? "Killed" : "Exited");
    {
      HelperProcess first({L"instance", win32::widen(name)});
      ASSERT_EQ(first.read_line(), "only");
      if (kill) {
        first.kill();
      } else {
        first.close_input();
        ASSERT_EQ(first.wait(), 0);
      }
    }
    HelperProcess next({L"instance", win32::widen(name)});
    EXPECT_EQ(next.read_line(), "only") << (kill ? "after kill" : "after exit");
    next.close_input();
    EXPECT_EQ(next.wait(), 0);
  }
}

TEST(SingleInstanceWin32, ASecondClaimInTheSameProcessSucceedsAndKeepsTheMutex) {
  const std::string name = unique_name("Same");
  EXPECT_TRUE(claim_single_instance(name));
  EXPECT_TRUE(claim_single_instance(name));
  HelperProcess other({L"instance", win32::widen(name)});
  EXPECT_EQ(other.read_line(), "another");
}

}  // namespace
}  // namespace voxlark::platform
