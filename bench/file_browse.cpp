// Listing a folder of 10,000 entries for the in-app file picker: read, filter, sort and encode
// (target: under 50 ms).
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "desktop/file_browse.h"

static void BM_BrowseTenThousand(benchmark::State& state) {
  namespace fs = std::filesystem;
  auto dir = fs::temp_directory_path() / ("velt-bench-browse-" + std::to_string(::getpid()));
  fs::create_directories(dir);
  for (int i = 0; i < 10000; ++i) {
    if (i % 10 == 0) {
      fs::create_directory(dir / ("Folder " + std::to_string(i)));
    } else {
      std::ofstream(dir / ("log-" + std::to_string(i) + (i % 3 ? ".adi" : ".TXT"))) << "x";
    }
  }
  for (auto _ : state) {
    auto r = velt::desktop::browseFolder(dir.string(), "*.adi;*.adif", "/root", "/");
    auto text = velt::desktop::EncodeJSON(r);
    if (!r.success || r.entries->size() != 10000) state.SkipWithError("listing incomplete");
    benchmark::DoNotOptimize(text);
  }
  fs::remove_all(dir);
}
BENCHMARK(BM_BrowseTenThousand)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
