// Loading and saving dictionaries of 10k, 20k and 40k entries; prints seconds and the growth
// factor per doubling (about 2 when linear, 4 when quadratic).
#include <chrono>
#include <cstdio>
#include <string>

#include <QCoreApplication>
#include <QTemporaryDir>

#include "base/files.h"
#include "utils/dictionary.h"

using namespace voxlark;

// Each size is generated as JSON text, written over the same dictionary.json in a temporary folder
// and loaded by a fresh DictionaryManager, so no entries carry over in memory from one size to the
// next.
int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  QTemporaryDir tmp;
  const std::filesystem::path dir = tmp.path().toStdString();
  double last_load = 0;
  double last_save = 0;
  std::printf("%8s %10s %10s %8s %8s\n", "entries", "load s", "save s", "x load", "x save");
  for (int n : {10000, 20000, 40000}) {
    std::string text = "{\"version\": \"1.0\", \"entries\": {";
    for (int i = 0; i < n; ++i) {
      const std::string key = "word" + std::to_string(i);
      if (i) text += ", ";
      text += "\"" + key + "\": {\"word\": \"" + key +
              "\", \"category\": \"technical\", \"pronunciation\": \"\", \"description\": \"\", \"enabled\": true}";
    }
    text += "}}";
    write_file_atomic(dir / "dictionary.json", text);
    // The clock starts after the file is written, so the load time covers the constructor alone.
    const auto t0 = std::chrono::steady_clock::now();
    DictionaryManager d(dir);
    const auto t1 = std::chrono::steady_clock::now();
    // The keys are all distinct, so a full load must count exactly n. The save runs inside this
    // condition and is what t2 - t1 measures; a wrong count skips it and ends the run.
    if (d.count() != n || !d.save()) {
      std::fprintf(stderr, "dictionary of %d entries did not load/save\n", n);
      return 1;
    }
    const auto t2 = std::chrono::steady_clock::now();
    const double load = std::chrono::duration<double>(t1 - t0).count();
    const double save = std::chrono::duration<double>(t2 - t1).count();
    // The first row has no predecessor and prints 0.00 as its factors. A load of 0.010 s followed
    // by 0.020 s prints 2.00.
    std::printf("%8d %10.3f %10.3f %8.2f %8.2f\n", n, load, save, last_load > 0 ? load / last_load : 0.0,
                last_save > 0 ? save / last_save : 0.0);
    last_load = load;
    last_save = save;
  }
  return 0;
}
