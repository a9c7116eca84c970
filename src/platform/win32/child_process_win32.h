// Pieces of the Windows launcher that tests exercise on their own. Include only from
// src/platform/win32/ and the Windows layer's tests.
#pragma once

#include <string>
#include <vector>

namespace voxlark::platform::win32 {

// One argument quoted so that CommandLineToArgvW and the C runtime read it back unchanged
// (blanks, tabs, quotation marks and the backslashes before them).
std::wstring quote_argument(const std::wstring& argument);

// The program followed by its arguments, each quoted as one argument.
std::wstring command_line(const std::wstring& program, const std::vector<std::wstring>& arguments);

// The 8.3 form of an existing path (ASCII when the volume keeps short names); the path
// unchanged when it has none or does not exist.
std::wstring short_path(const std::wstring& path);

}  // namespace voxlark::platform::win32
