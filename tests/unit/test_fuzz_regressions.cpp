// Replays the stored fuzz corpus (tests/fixtures/fuzz/<target>/) and the inputs that crashed
// earlier versions through the same target bodies the fuzzers run (bench/fuzz). A target
// aborts on a broken promise, so a regression ends this test with a crash.
#include <gtest/gtest.h>

#include "fuzz_targets.h"
#include "support/test_paths.h"

namespace voxlark::fuzz {
namespace {
namespace fs = std::filesystem;

void run(Target target, const std::string& input) {
  target(reinterpret_cast<const std::uint8_t*>(input.data()), input.size());
}

TEST(FuzzRegressions, StoredCorpusOfEveryTarget) {
  for (const auto& name : target_names()) {
    const Target target = find_target(name);
    ASSERT_NE(target, nullptr) << name;
    const fs::path dir = test::fixture_path("fuzz/" + name);
    ASSERT_TRUE(fs::is_directory(dir)) << dir;
    int replayed = 0;
    for (const auto& entry : fs::directory_iterator(dir)) {
      SCOPED_TRACE(name + "/" + entry.path().filename().string());
      run(target, test::slurp(entry.path()));
      ++replayed;
    }
    EXPECT_GT(replayed, 0) << name;
  }
}

// The deep nestings that overflowed the stack before answers and files had a nesting limit
// (too large to keep as files).
TEST(FuzzRegressions, DeepNestingThatOverflowedTheStack) {
  const std::string deep_array = std::string(200000, '[') + std::string(200000, ']');
  std::string deep_object;
  for (int i = 0; i < 100000; ++i) deep_object += "{\"api\": ";
  deep_object += "1" + std::string(100000, '}');
  // A 400 KB transcription and LLM answer, with a success and an error status.
  for (char head : {'\x00', '\x01', '\x02', '\x03'}) run(&answers, head + deep_array);
  run(&answers, std::string(1, '\x00') + "{\"text\": " + deep_array + "}");
  run(&config, deep_object);
  run(&dictionary, "{\"entries\": " + deep_object + "}");
  run(&hotkey, std::string(100000, '+'));
}

}  // namespace
}  // namespace voxlark::fuzz
