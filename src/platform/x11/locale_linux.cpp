// The user's locale on Linux: the POSIX message locale taken from the environment.
#include "platform/locale.h"

#include <cstdlib>
#include <string_view>

namespace voxlark::platform {

LocaleName user_locale_name() {
  // POSIX order for message texts; a variable set to the empty string counts as unset.
  std::string_view value;
  for (const char* var : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
    const char* v = std::getenv(var);
    if (v != nullptr && *v != '\0') {
      value = v;
      break;
    }
  }
  // "ll_CC.codeset@modifier" -> "ll_CC".
  const auto end = value.find_first_of(".@");
  if (end != std::string_view::npos) value = value.substr(0, end);
  LocaleName result;
  // The portable locale names carry no language.
  if (value != "C" && value != "POSIX") result.name = std::string(value);
  return result;
}

}  // namespace voxlark::platform
