// The libraries include only downwards: base (logging, folders, files, JSON, WAV) ← platform
// ← utils (configuration, dictionary, i18n) ← core and hotkey (services) ← ui. An include
// against these layers would also make the static libraries depend on each other in a cycle.
#include <filesystem>
#include <fstream>
#include <regex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace {
namespace fs = std::filesystem;

struct Layer {
  const char* folder;                       // under src/
  std::vector<std::string> forbidden;       // include prefixes it must not use
  std::vector<std::string> allowed_anyway;  // exact includes that are fine
};

TEST(Layers, EveryLibraryIncludesOnlyDownwards) {
  const std::vector<Layer> layers = {
      {"base", {"platform/", "utils/", "core/", "hotkey/", "ui/"}, {"platform/paths.h", "platform/win32/win32_text.h"}},
      {"platform", {"utils/", "core/", "hotkey/", "ui/"}, {}},
      {"utils", {"core/", "hotkey/", "ui/"}, {}},
      {"core", {"ui/"}, {}},
      {"hotkey", {"ui/"}, {}},
  };
  const std::regex include(R"re(^\s*#\s*include\s+"([^"]+)")re");
  int files = 0;
  for (const auto& layer : layers) {
    const fs::path dir = fs::path(VOXLARK_SOURCE_DIR) / "src" / layer.folder;
    ASSERT_TRUE(fs::is_directory(dir)) << dir;
    for (const auto& entry : fs::recursive_directory_iterator(dir)) {
      const auto ext = entry.path().extension();
      if (ext != ".h" && ext != ".cpp") continue;
      ++files;
      std::ifstream in(entry.path());
      std::string line;
      for (int n = 1; std::getline(in, line); ++n) {
        std::smatch m;
        if (!std::regex_search(line, m, include)) continue;
        const std::string target = m[1];
        bool allowed = false;
        for (const auto& ok : layer.allowed_anyway) allowed = allowed || target == ok;
        if (allowed) continue;
        for (const auto& prefix : layer.forbidden) {
          EXPECT_NE(target.rfind(prefix, 0), 0u) << entry.path().string() << ":" << n << " includes " << target;
        }
      }
    }
  }
  EXPECT_GT(files, 50);
}

}  // namespace
