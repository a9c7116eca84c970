// The user-default locale's ISO language and country names.
#include <gtest/gtest.h>

#include <cstdlib>

#include "platform/locale.h"
#include "win32_test_support.h"

namespace voxlark::platform {
namespace {

TEST(LocaleWin32, ThisProcessHasALanguageName) {
  const auto locale = user_locale_name();
  ASSERT_TRUE(locale.ok()) << locale.error;
  ASSERT_GE(locale.name.size(), 2u);
  for (char c : locale.name.substr(0, 2)) EXPECT_TRUE(c >= 'a' && c <= 'z') << locale.name;
}

// Run by ctest once per locale, with LC_ALL and VOXLARK_EXPECTED_LOCALE set (see
// CMakeLists.txt): Wine takes a program's user locale from LC_ALL when it starts.
TEST(LocaleWin32, IsoLanguageAndCountryOfTheUserLocale) {
  const char* expected = std::getenv("VOXLARK_EXPECTED_LOCALE");
  if (!expected) GTEST_SKIP() << "runs with a locale chosen by ctest";
  if (!test::is_wine()) GTEST_SKIP() << "the user locale is set through LC_ALL only under Wine";
  const auto locale = user_locale_name();
  ASSERT_TRUE(locale.ok()) << locale.error;
  EXPECT_EQ(locale.name, expected);
  // The interface language is the part before the underscore.
  EXPECT_EQ(locale.name.substr(0, locale.name.find('_')), std::string(expected).substr(0, 2));
}

}  // namespace
}  // namespace voxlark::platform
