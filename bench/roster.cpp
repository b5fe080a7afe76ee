// Award rosters: a full refresh of the 18 pages from the stand-in on 127.0.0.1 (HTTPS with the
// tests' CA), and loading a cache file of 18 rosters of 5,000 holders each.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <filesystem>

#include "roster/cache_file.h"
#include "roster/roster_stub.h"

namespace {

using namespace velt;

void BM_FullRefresh(benchmark::State& state) {
  testing::RosterStub stub;
  stub.Serve(testing::AllPages(static_cast<int>(state.range(0)), "Tue, 14 May 2024 10:20:30 GMT"));
  for (auto _ : state) {
    auto r = roster::DownloadAll(stub.Source(), nullptr);
    if (!r.errors.empty()) state.SkipWithError(r.errors[0].Text().c_str());
    benchmark::DoNotOptimize(r);
  }
}
BENCHMARK(BM_FullRefresh)->Arg(5000)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_CacheLoad(benchmark::State& state) {
  roster::AllRosters set;
  for (const auto& d : roster::kRosterDefs)
    set.Rosters[std::string(d.Award)] =
        std::make_shared<const roster::Roster>(roster::ParsePage(testing::PageBody(d, 5000), d.UseVELTKey).roster);
  set.UpdatedAt = std::chrono::system_clock::now();
  auto path = std::filesystem::temp_directory_path() / ("velt-bench-rosters-" + std::to_string(::getpid()) + ".json");
  (void)roster::SaveCache(set, path);
  state.counters["bytes"] = static_cast<double>(std::filesystem::file_size(path));
  for (auto _ : state) benchmark::DoNotOptimize(roster::LoadCache(path));
  std::filesystem::remove(path);
}
BENCHMARK(BM_CacheLoad)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
