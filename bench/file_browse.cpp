// Listing a folder of 10,000 entries for the in-app file picker: read, filter, sort and encode
// (target: under 50 ms). The route's form writes the JSON straight from the folder's entries;
// the other builds the listing's entries first, as callers that need them do.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "desktop/file_browse.h"

namespace {

namespace fs = std::filesystem;

// A folder of 1,000 folders and 9,000 files, made once per run.
const fs::path& TenThousand() {
  static const fs::path dir = [] {
    auto d = fs::temp_directory_path() / ("velt-bench-browse-" + std::to_string(::getpid()));
    fs::create_directories(d);
    for (int i = 0; i < 10000; ++i) {
      if (i % 10 == 0) {
        fs::create_directory(d / ("Folder " + std::to_string(i)));
      } else {
        std::ofstream(d / ("log-" + std::to_string(i) + (i % 3 ? ".adi" : ".TXT"))) << "x";
      }
    }
    return d;
  }();
  return dir;
}

void BM_BrowseTenThousand(benchmark::State& state) {
  const auto& dir = TenThousand();
  for (auto _ : state) {
    auto text = velt::desktop::browseFolderJSON(dir.string(), "*.adi;*.adif", "/root", "/");
    if (text.size() < 10000 * 60) state.SkipWithError("listing incomplete");
    benchmark::DoNotOptimize(text);
  }
}
BENCHMARK(BM_BrowseTenThousand)->Unit(benchmark::kMillisecond);

void BM_BrowseTenThousandEntries(benchmark::State& state) {
  const auto& dir = TenThousand();
  for (auto _ : state) {
    auto r = velt::desktop::browseFolder(dir.string(), "*.adi;*.adif", "/root", "/");
    auto text = velt::desktop::EncodeJSON(r);
    if (!r.success || r.entries->size() != 10000) state.SkipWithError("listing incomplete");
    benchmark::DoNotOptimize(text);
  }
}
BENCHMARK(BM_BrowseTenThousandEntries)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  std::error_code ec;
  fs::remove_all(TenThousand(), ec);
  return 0;
}
