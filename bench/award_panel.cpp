// The award progress panel over the generated workload (30,000 members, 100,000 QSOs): the
// VAUNT 24-month list, the whole panel with the members map shared (warm) or built afresh for
// the call (cold), and a later panel over the same records with the look-ups the first kept.
#include <benchmark/benchmark.h>

#include "award_data.h"
#include "awardengine/full_progress.h"
#include "awards/vaunt.h"

namespace {

using namespace velt;

const bench::AwardWorkload& Workload() {
  static const bench::AwardWorkload w = bench::GenerateAwardWorkload();
  return w;
}
const std::shared_ptr<const membership::MemberDB>& Roster() {
  static const std::shared_ptr<const membership::MemberDB> db(&Workload().roster, [](const membership::MemberDB*) {});
  return db;
}
constexpr sprints::Instant kNow{std::chrono::sys_days{std::chrono::year{2026} / 3 / 15}};

void BM_VauntCounts(benchmark::State& state) {
  Workload();  // generated once, outside the timing
  for (auto _ : state) benchmark::DoNotOptimize(awards::vauntCounts(Workload().log, kNow));
}
BENCHMARK(BM_VauntCounts)->Unit(benchmark::kMillisecond);

void BM_FullPanel(benchmark::State& state) {
  Workload();  // generated once, outside the timing
  awardengine::MemberMapCache shared;
  for (auto _ : state) {
    awardengine::MemberMapCache fresh;
    awardengine::FullAwardProgressInput in;
    in.qsos = Workload().log;
    in.db = Roster();
    in.members = state.range(0) ? &shared : &fresh;
    in.stationCall = Workload().operatorCall;
    in.now = kNow;
    benchmark::DoNotOptimize(awardengine::computeFullAwardProgress(in));
  }
}
BENCHMARK(BM_FullPanel)->ArgName("warm")->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->UseRealTime();

// A panel that keeps its work for the next (as the awards component makes them): the first
// one after opening (fresh: nothing kept yet), or a later one over the same records.
void BM_FullPanelKept(benchmark::State& state) {
  Workload();  // generated once, outside the timing
  const auto log = std::make_shared<const model::QSOList>(Workload().log);
  awardengine::MemberMapCache shared;
  awardengine::PanelMemo memo;
  auto panel = [&] {
    if (state.range(0)) memo = awardengine::PanelMemo();
    awardengine::FullAwardProgressInput in;
    in.qsos = *log;
    in.log = log;
    in.memo = &memo;
    in.db = Roster();
    in.members = &shared;
    in.stationCall = Workload().operatorCall;
    in.now = kNow;
    return awardengine::computeFullAwardProgress(in);
  };
  panel();
  for (auto _ : state) benchmark::DoNotOptimize(panel());
}
BENCHMARK(BM_FullPanelKept)->ArgName("fresh")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->UseRealTime();

}  // namespace
BENCHMARK_MAIN();
