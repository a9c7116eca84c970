// The user's locale on Windows: ISO 639 language and ISO 3166 country names of the
// user-default locale.
#include "platform/locale.h"

#include <windows.h>

namespace voxlark::platform {

namespace {

std::string narrow(const wchar_t* text) {
  std::string out;
  for (; *text != L'\0'; ++text) out.push_back(static_cast<char>(*text));  // ISO names are ASCII
  return out;
}

}  // namespace

LocaleName user_locale_name() {
  LocaleName result;
  wchar_t language[16] = {};
  wchar_t country[16] = {};
  if (GetLocaleInfoEx(LOCALE_NAME_USER_DEFAULT, LOCALE_SISO639LANGNAME, language, 16) == 0) {
    result.error = "GetLocaleInfoEx(LOCALE_SISO639LANGNAME) failed with error " + std::to_string(GetLastError());
    return result;
  }
  result.name = narrow(language);
  if (GetLocaleInfoEx(LOCALE_NAME_USER_DEFAULT, LOCALE_SISO3166CTRYNAME, country, 16) != 0 && country[0] != L'\0') {
    result.name += '_';
    result.name += narrow(country);
  }
  return result;
}

}  // namespace voxlark::platform
