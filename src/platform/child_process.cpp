// Argument helpers shared by the Linux and Windows launchers (no Qt, so the Windows layer can
// be built on its own).
#include "platform/child_process.h"

#include <algorithm>
#include <cctype>

namespace voxlark::platform {
namespace {

std::string upper(std::string text) {
  for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return text;
}

// `name` matches `pattern`: the same name, or for a pattern ending in "*" a name beginning
// with the rest.
bool matches(const std::string& pattern, const std::string& name, bool ignore_case) {
  const std::string p = ignore_case ? upper(pattern) : pattern;
  const std::string n = ignore_case ? upper(name) : name;
  if (!p.empty() && p.back() == '*') return n.compare(0, p.size() - 1, p, 0, p.size() - 1) == 0;
  return p == n;
}

}  // namespace

bool is_essential_variable(const std::string& name, OsFamily os) {
  if (os == OsFamily::Linux) {
    static const char* const names[] = {"PATH", "HOME", "TMPDIR", "TMP",  "TEMP",           "LANG",
                                        "LANGUAGE", "LC_*", "TZ", "LD_LIBRARY_PATH"};
    return std::any_of(std::begin(names), std::end(names), [&](const char* p) { return matches(p, name, false); });
  }
  // "=C:" and the like: the current folder of each drive, which Windows keeps as variables.
  if (!name.empty() && name.front() == '=') return true;
  static const char* const names[] = {"PATH",         "PATHEXT",       "SYSTEMROOT",        "SYSTEMDRIVE",
                                      "WINDIR",       "COMSPEC",       "USERPROFILE",       "HOMEDRIVE",
                                      "HOMEPATH",     "APPDATA",       "LOCALAPPDATA",      "PROGRAMDATA",
                                      "PROGRAMFILES", "PROGRAMFILES(X86)", "PROGRAMW6432", "COMMONPROGRAMFILES",
                                      "COMMONPROGRAMFILES(X86)", "COMMONPROGRAMW6432", "TEMP", "TMP",
                                      "NUMBER_OF_PROCESSORS", "PROCESSOR_*", "OS"};
  return std::any_of(std::begin(names), std::end(names), [&](const char* p) { return matches(p, name, true); });
}

bool child_gets_variable(const ChildProcessRequest& request, const std::string& name, OsFamily os) {
  const bool ignore_case = os == OsFamily::Windows;
  for (const auto& removed : request.removed_environment) {
    if (ignore_case ? upper(removed) == upper(name) : removed == name) return false;
  }
  if (!request.essential_environment_only) return true;
  if (is_essential_variable(name, os)) return true;
  return std::any_of(request.passed_environment.begin(), request.passed_environment.end(),
                     [&](const std::string& p) { return matches(p, name, ignore_case); });
}

bool all_ascii(const std::vector<std::string>& arguments) {
  for (const auto& a : arguments) {
    for (unsigned char c : a) {
      if (c >= 0x80) return false;
    }
  }
  return true;
}

std::string argument_file_text(const std::vector<std::string>& arguments) {
  std::string text;
  for (const auto& a : arguments) {
    std::string line = a;
    for (char& c : line) {
      if (c == '\n' || c == '\r') c = ' ';
    }
    text += line;
    text += '\n';
  }
  return text;
}

}  // namespace voxlark::platform
