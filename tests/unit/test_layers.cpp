// The libraries include only downwards: base (logging, folders, files, JSON, WAV) ← platform
// ← utils (configuration, dictionary, i18n) ← core and hotkey (services) ← ui ← app (the
// shell). An include against these layers would also make the static libraries depend on each
// other in a cycle. The OS folders (x11/ and linux/, win32/) are chosen by the build files:
// shared code includes none of them, and an OS folder includes only those of its own OS. The
// in-memory doubles (platform/fake/) are for tests and never reach the program.
#include <filesystem>
#include <fstream>
#include <regex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/test_paths.h"

namespace {
namespace fs = std::filesystem;

struct Layer {
  fs::path folder;                     // under the source tree
  std::vector<std::string> forbidden;  // include prefixes it must not use
  bool own_includes_local = false;     // an include without a folder names a file of its own folder
};

const std::vector<Layer>& layers() {
  static const std::vector<Layer> all = {
      {"src/base", {"platform/", "utils/", "core/", "hotkey/", "ui/"}},
      {"src/platform", {"utils/", "core/", "hotkey/", "ui/"}},
      {"src/utils", {"core/", "hotkey/", "ui/"}},
      {"src/core", {"ui/"}},
      {"src/hotkey", {"ui/"}},
      {"src/ui", {}},
      {"app", {}, true},
  };
  return all;
}

// The OS a path belongs to by its folders ("" for shared code).
std::string os_of(const fs::path& path) {
  for (const auto& part : path) {
    if (part == "x11" || part == "linux") return "linux";
    if (part == "win32") return "windows";
  }
  return {};
}

bool in_fakes(const fs::path& relative) {
  auto it = relative.begin();
  return it != relative.end() && *it == "src" && ++it != relative.end() && *it == "platform" &&
         ++it != relative.end() && *it == "fake";
}

// Every include against the rules above in the tree under root, as "file:line includes x".
std::vector<std::string> layer_violations(const fs::path& root) {
  const std::regex include(R"re(^\s*#\s*include\s+"([^"]+)")re");
  std::vector<std::string> found;
  for (const auto& layer : layers()) {
    const fs::path dir = root / layer.folder;
    if (!fs::is_directory(dir)) continue;
    for (const auto& entry : fs::recursive_directory_iterator(dir)) {
      const auto ext = entry.path().extension();
      if (ext != ".h" && ext != ".cpp") continue;
      const fs::path relative = fs::relative(entry.path(), root);
      const std::string file_os = os_of(relative);
      std::ifstream in(entry.path());
      std::string line;
      for (int n = 1; std::getline(in, line); ++n) {
        std::smatch m;
        if (!std::regex_search(line, m, include)) continue;
        const std::string target = m[1];
        const auto fault = [&](const std::string& why) {
          found.push_back(relative.generic_string() + ":" + std::to_string(n) + " includes " + target + " (" +
                          why + ")");
        };
        for (const auto& prefix : layer.forbidden) {
          if (target.rfind(prefix, 0) == 0) fault("a layer above");
        }
        const std::string target_os = os_of(fs::path(target));
        if (!target_os.empty() && target_os != file_os) {
          fault(file_os.empty() ? "an OS folder from shared code" : "another OS's folder");
        }
        if (target.rfind("platform/fake/", 0) == 0 && !in_fakes(relative)) fault("a test double");
        if (layer.own_includes_local && target.find('/') == std::string::npos && target != "build_settings.h" &&
            !fs::exists(entry.path().parent_path() / target)) {
          fault("not a file of its own folder");
        }
      }
    }
  }
  return found;
}

std::string joined(const std::vector<std::string>& lines) {
  std::string text;
  for (const auto& l : lines) text += l + "\n";
  return text;
}

TEST(Layers, EveryLibraryAndTheShellIncludeOnlyDownwards) {
  const fs::path root = VOXLARK_SOURCE_DIR;
  int files = 0;
  for (const auto& layer : layers()) {
    ASSERT_TRUE(fs::is_directory(root / layer.folder)) << layer.folder;
    for (const auto& entry : fs::recursive_directory_iterator(root / layer.folder)) {
      files += entry.path().extension() == ".h" || entry.path().extension() == ".cpp";
    }
  }
  EXPECT_GT(files, 50);
  EXPECT_EQ(joined(layer_violations(root)), "");
}

// The checker on a small tree: each case is one file with one include, and whether it breaks a rule.
TEST(Layers, TheCheckFindsEachKindOfWrongInclude) {
  struct Case {
    const char* file;
    const char* include;
    bool wrong;
  };
  const Case cases[] = {
      {"src/base/helpers.cpp", "platform/paths.h", true},
      {"src/base/helpers.cpp", "base/paths.h", false},
      {"src/base/helpers.cpp", "base/linux/detail.h", true},
      {"src/base/win32/paths_win32.cpp", "base/win32/win32_text.h", false},
      {"src/base/linux/paths_linux.cpp", "base/win32/win32_text.h", true},
      {"src/platform/win32/x_win32.cpp", "base/win32/win32_text.h", false},
      {"src/platform/x11/x_x11.cpp", "base/linux/detail.h", false},
      {"src/platform/x11/x_x11.cpp", "platform/win32/x.h", true},
      {"src/platform/keyboard_hook.cpp", "platform/x11/x11_display.h", true},
      {"src/platform/keyboard_hook.cpp", "utils/config.h", true},
      {"src/platform/fake/fake_a.cpp", "platform/fake/fake_a.h", false},
      {"src/core/service.cpp", "platform/fake/fake_a.h", true},
      {"src/core/service.cpp", "ui/window.h", true},
      {"src/ui/window.cpp", "core/service.h", false},
      {"app/tray.cpp", "ui/window.h", false},
      {"app/tray.cpp", "platform/key_injector.h", false},
      {"app/tray.cpp", "platform/x11/x11_focus.h", true},
      {"app/tray.cpp", "platform/fake/fake_a.h", true},
      {"app/tray.cpp", "build_settings.h", false},
      {"app/tray.cpp", "tray.h", false},
      {"app/tray.cpp", "test_support.h", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.file) + " -> " + c.include);
    voxlark::test::TempDir tree;
    const fs::path file = tree.path() / c.file;
    voxlark::test::spit(file, std::string("#pragma once\n#include <string>\n#include \"") + c.include + "\"\n");
    voxlark::test::spit(file.parent_path() / "tray.h", "#pragma once\n");
    const auto found = layer_violations(tree.path());
    if (c.wrong) {
      ASSERT_EQ(found.size(), 1u) << joined(found);
      EXPECT_NE(found[0].find(std::string(c.file) + ":3 includes " + c.include), std::string::npos) << found[0];
    } else {
      EXPECT_TRUE(found.empty()) << joined(found);
    }
  }
}

}  // namespace
