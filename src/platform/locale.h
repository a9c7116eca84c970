// The user's locale as a "language_COUNTRY" name, for choosing the interface language.
#pragma once

#include <string>

namespace voxlark::platform {

struct LocaleName {
  std::string name;   // "ja_JP", "de", ...; empty when the user has no locale ("C", unset)
  std::string error;  // readable reason when the locale could not be read
  bool ok() const { return error.empty(); }
};

// Windows: ISO 639 language and ISO 3166 country of the user-default locale.
// Linux: the POSIX message locale (LC_ALL, then LC_MESSAGES, then LANG) without its
// encoding and modifier ("ja_JP.UTF-8" gives "ja_JP").
LocaleName user_locale_name();

}  // namespace voxlark::platform
