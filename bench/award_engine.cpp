// The award engine on one core over the generated workload (30,000 members, 100,000 QSOs):
// the members map built from the roster, the processor's construction, and one run of
// ProcessQSOs and ExtractAwards in strict (progress panel) and lenient (spot pipeline) matching.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <filesystem>
#include <unistd.h>

#include "award_data.h"
#include "awardengine/contest.h"

namespace {

using namespace velt;

// On a shared machine the fastest repetition is the steadiest figure; run with
// --benchmark_repetitions=N to get it beside the mean and median.
double Min(const std::vector<double>& v) { return v.empty() ? 0 : *std::min_element(v.begin(), v.end()); }

const bench::AwardWorkload& Workload() {
  static const bench::AwardWorkload w = bench::GenerateAwardWorkload();
  return w;
}
const bench::EngineWorkload& Engine() {
  static const bench::EngineWorkload e = bench::ToEngine(Workload());
  return e;
}

// The build alone: the previous map is dropped outside the timing.
void BM_BuildMemberMap(benchmark::State& state) {
  Workload();  // generated once, outside the timing
  for (auto _ : state) {
    awardengine::Members m = awardengine::buildSkimmerMemberMap(Workload().roster);
    state.PauseTiming();
    benchmark::DoNotOptimize(m);
    m = {};
    state.ResumeTiming();
  }
}
BENCHMARK(BM_BuildMemberMap)->Unit(benchmark::kMillisecond)->ComputeStatistics("min", Min);

void BM_NewAwardProcessor(benchmark::State& state) {
  Engine();
  for (auto _ : state) benchmark::DoNotOptimize(awardengine::NewAwardProcessor(Engine().members, Engine().operatorCall));
}
BENCHMARK(BM_NewAwardProcessor)->Unit(benchmark::kMillisecond)->ComputeStatistics("min", Min);

void BM_QSOsToEngine(benchmark::State& state) {
  Workload();
  for (auto _ : state) benchmark::DoNotOptimize(awardengine::qsosToSkimmer(Workload().log));
}
BENCHMARK(BM_QSOsToEngine)->Unit(benchmark::kMillisecond)->ComputeStatistics("min", Min);

// ProcessQSOs and ExtractAwards, the pair the target is set for, as the callers run them: a
// fresh processor each time (built, and later dropped, outside the timing).
void BM_ProcessAndExtract(benchmark::State& state) {
  size_t counted = 0, buckets = 0;
  for (auto _ : state) {
    state.PauseTiming();
    auto p = awardengine::NewAwardProcessor(Engine().members, Engine().operatorCall);
    if (!p) {
      state.SkipWithError(p.error().c_str());
      return;
    }
    p->SetStrict(state.range(0) != 0);
    state.ResumeTiming();
    const auto& processed = p->ProcessQSOs(Engine().qsos);
    awardengine::AwardResults results = awardengine::ExtractAwards(processed);
    state.PauseTiming();
    counted = processed.size();
    buckets = 0;
    for (const auto& [key, value] : results)
      if (auto* list = std::get_if<std::vector<awardengine::ProcessedQSO>>(&value)) buckets += list->size();
    benchmark::DoNotOptimize(results);
    results.clear();
    p = std::unexpected(std::string());
    state.ResumeTiming();
  }
  state.counters["qsos"] = static_cast<double>(Engine().qsos.size());
  state.counters["counted"] = static_cast<double>(counted);
  state.counters["inBuckets"] = static_cast<double>(buckets);
}
BENCHMARK(BM_ProcessAndExtract)->ArgName("strict")->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->ComputeStatistics("min", Min);

// The two halves alone, strict, with the processor's list reused from run to run.
void BM_ProcessQSOs(benchmark::State& state) {
  auto p = awardengine::NewAwardProcessor(Engine().members, Engine().operatorCall);
  p->SetStrict(true);
  for (auto _ : state) benchmark::DoNotOptimize(p->ProcessQSOs(Engine().qsos).data());
}
BENCHMARK(BM_ProcessQSOs)->Unit(benchmark::kMillisecond)->ComputeStatistics("min", Min);

void BM_ExtractAwards(benchmark::State& state) {
  auto p = awardengine::NewAwardProcessor(Engine().members, Engine().operatorCall);
  p->SetStrict(true);
  const auto& processed = p->ProcessQSOs(Engine().qsos);
  for (auto _ : state) benchmark::DoNotOptimize(awardengine::ExtractAwards(processed));
}
BENCHMARK(BM_ExtractAwards)->Unit(benchmark::kMillisecond)->ComputeStatistics("min", Min);

// Writing the award roster cache file of the workload, for the record.
void BM_WriteRosterCache(benchmark::State& state) {
  auto path = std::filesystem::temp_directory_path() / ("velt-bench-award-rosters-" + std::to_string(::getpid()) + ".json");
  for (auto _ : state) bench::WriteAwardRostersJSON(Workload().awardRosters, path);
  state.counters["bytes"] = static_cast<double>(std::filesystem::file_size(path));
  std::filesystem::remove(path);
}
BENCHMARK(BM_WriteRosterCache)->Unit(benchmark::kMillisecond)->ComputeStatistics("min", Min)->Iterations(3);

}  // namespace

BENCHMARK_MAIN();
