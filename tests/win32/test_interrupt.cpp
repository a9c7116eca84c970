// Ctrl+C in the console: the watched process runs its clean-up and ends on its own, instead of
// being ended by the default handler.
#include <gtest/gtest.h>

#include "win32_test_support.h"

namespace voxlark::test {
namespace {

TEST(ConsoleInterruptWin32, CtrlCEndsTheProcessThroughItsCleanUp) {
  // The helper gets a console of its own; this test joins it just to send the event, while
  // ignoring Ctrl+C itself. (A console shared from the start is no use here: under Wine a
  // program whose output is a pipe has none that can take console events.)
  HelperProcess helper({L"interrupt"}, {}, CREATE_NEW_CONSOLE);
  ASSERT_TRUE(helper.started());
  ASSERT_EQ(helper.read_line(), "watching");
  FreeConsole();
  ASSERT_TRUE(AttachConsole(helper.id())) << GetLastError();
  SetConsoleCtrlHandler(nullptr, TRUE);
  const BOOL sent = GenerateConsoleCtrlEvent(CTRL_C_EVENT, 0);
  const DWORD error = GetLastError();
  FreeConsole();
  SetConsoleCtrlHandler(nullptr, FALSE);
  ASSERT_TRUE(sent) << error;
  EXPECT_EQ(helper.read_line(), "clean-up");
  EXPECT_EQ(helper.wait(), 0) << "ended by its own clean-up, not by the default handler";
}

}  // namespace
}  // namespace voxlark::test
