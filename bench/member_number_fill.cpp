// Adding member numbers to the whole generated 200,000-QSO log with a generated 30,000-member
// roster: a third of the QSOs are with members (half of those without a number), a tenth are not
// CW, and the rest keep the generated numbers of calls that are no member's. The copy of the log
// each round starts from is not timed.
#include <benchmark/benchmark.h>

#include "adif/parse.h"
#include "log_generator.h"
#include "membership/member_number_fill.h"
#include "membership/roster_fixture.h"

namespace {

using namespace velt;
constexpr int kMembers = 30000;

const membership::MemberDB& Roster() {
  static const membership::MemberDB db = *membership::ParseRoster(testing::GenerateRoster(kMembers));
  return db;
}

const std::vector<model::QSO>& Log() {
  static const std::vector<model::QSO> log = [] {
    std::vector<model::QSO> qsos = adif::ParseReader(bench::GenerateLog()).QSOs.TakeVector();
    for (size_t i = 0; i < qsos.size(); ++i) {
      model::QSO& q = qsos[i];
      if (i % 3 == 0) {
        const int nr = static_cast<int>(i / 3 % kMembers) + 1;
        q.Call = testing::GeneratedCall(nr);
        q.VELT = i % 2 ? std::to_string(nr) : "";
      }
      if (i % 10 == 1) q.Mode = "SSB";
    }
    return qsos;
  }();
  return log;
}

void BM_AddVELTNumbersWholeLog(benchmark::State& state) {
  int updated = 0;
  std::vector<membership::VELTFillChange> changes;
  for (auto _ : state) {
    state.PauseTiming();
    std::vector<model::QSO> log = Log();
    changes.clear();
    state.ResumeTiming();
    auto r = membership::AddVELTNumbersToLog(log, &Roster(), membership::VELTFillScope::AllCW, &changes);
    updated = r.Updated;
    benchmark::DoNotOptimize(r);
    state.PauseTiming();
    log.clear();
    state.ResumeTiming();
  }
  state.counters["updated"] = updated;
}
BENCHMARK(BM_AddVELTNumbersWholeLog)->Unit(benchmark::kMillisecond)->Iterations(5);

// The second run, which changes nothing.
void BM_AddVELTNumbersSecondRun(benchmark::State& state) {
  std::vector<model::QSO> log = Log();
  membership::AddVELTNumbersToLog(log, &Roster(), membership::VELTFillScope::AllCW);
  for (auto _ : state) benchmark::DoNotOptimize(membership::AddVELTNumbersToLog(log, &Roster(), membership::VELTFillScope::AllCW));
}
BENCHMARK(BM_AddVELTNumbersSecondRun)->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace

BENCHMARK_MAIN();
