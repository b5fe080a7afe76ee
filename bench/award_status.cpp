// The per-award status computations over the generated workload (30,000 members, 100,000
// QSOs): each status on the award pool with 4 workers and serially on the calling thread, and
// the copy of the QSO list a caller takes under the log's read lock before computing.
#include <benchmark/benchmark.h>

#include <algorithm>

#include "award_data.h"
#include "awards/dx.h"
#include "awards/kof.h"
#include "awards/palaver.h"
#include "awards/prefix_award.h"
#include "awards/qvr.h"
#include "awards/tamarack.h"
#include "awards/qrp.h"
#include "awards/was.h"

namespace {

using namespace velt;

double Min(const std::vector<double>& v) { return v.empty() ? 0 : *std::min_element(v.begin(), v.end()); }

const bench::AwardWorkload& Workload() {
  static const bench::AwardWorkload w = bench::GenerateAwardWorkload();
  return w;
}
std::string OperatorNumber() {
  const auto* m = Workload().roster.LookupCall(Workload().operatorCall);
  return m ? m->VELT : "";
}
awards::TaskPool& Pool4() {
  static awards::TaskPool pool(4);
  return pool;
}
awards::TaskPool& Serial() {
  static awards::TaskPool pool(0);
  return pool;
}

template <class F>
void Status(benchmark::State& state, F f) {
  const std::string me = OperatorNumber();
  awards::TaskPool& pool = state.range(0) ? Pool4() : Serial();
  for (auto _ : state) benchmark::DoNotOptimize(f(Workload().log, &Workload().roster, me, pool));
}

void BM_KOFStatus(benchmark::State& state) {
  Status(state, [](std::span<const model::QSO> qsos, const membership::MemberDB* db, const std::string& me, awards::TaskPool& p) {
    return awards::GetKOFAwardStatus(qsos, db, me, p);
  });
}
BENCHMARK(BM_KOFStatus)->ArgName("pool4")->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->ComputeStatistics("min", Min);

void BM_WASStatus(benchmark::State& state) {
  Status(state, [](std::span<const model::QSO> qsos, const membership::MemberDB* db, const std::string& me, awards::TaskPool& p) {
    return awards::GetWASAwardStatus(qsos, db, me, p);
  });
}
BENCHMARK(BM_WASStatus)->ArgName("pool4")->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->ComputeStatistics("min", Min);

// DX and QRP run one pass on the calling thread; Prefix sums its bands on the pool.
void BM_DXStatus(benchmark::State& state) {
  const std::string me = OperatorNumber();
  for (auto _ : state) benchmark::DoNotOptimize(awards::GetDXAwardStatus(Workload().log, &Workload().roster, me, 291));
}
BENCHMARK(BM_DXStatus)->Unit(benchmark::kMillisecond)->ComputeStatistics("min", Min);

void BM_PrefixStatus(benchmark::State& state) {
  Status(state, [](std::span<const model::QSO> qsos, const membership::MemberDB* db, const std::string& me,
                   awards::TaskPool& p) { return awards::GetPrefixAwardStatus(qsos, db, me, p); });
}
BENCHMARK(BM_PrefixStatus)->ArgName("pool4")->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->ComputeStatistics("min", Min);

void BM_QRPStatus(benchmark::State& state) {
  const std::string me = OperatorNumber();
  for (auto _ : state) benchmark::DoNotOptimize(awards::GetQRPAwardStatus(Workload().log, &Workload().roster, me));
}
BENCHMARK(BM_QRPStatus)->Unit(benchmark::kMillisecond)->ComputeStatistics("min", Min);

void BM_PalaverStatus(benchmark::State& state) {
  const std::string me = OperatorNumber();
  for (auto _ : state) benchmark::DoNotOptimize(awards::GetPalaverAwardStatus(Workload().log, &Workload().roster, me));
}
BENCHMARK(BM_PalaverStatus)->Unit(benchmark::kMillisecond)->ComputeStatistics("min", Min);

void BM_TamarackStatus(benchmark::State& state) {
  Status(state, [](std::span<const model::QSO> qsos, const membership::MemberDB* db, const std::string& me,
                   awards::TaskPool& p) { return awards::GetTamarackAwardStatus(qsos, db, me, p); });
}
BENCHMARK(BM_TamarackStatus)->ArgName("pool4")->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->ComputeStatistics("min", Min);

void BM_QVRStatus(benchmark::State& state) {
  const std::string me = OperatorNumber();
  for (auto _ : state) benchmark::DoNotOptimize(awards::GetQVRAwardStatus(Workload().log, &Workload().roster, me));
}
BENCHMARK(BM_QVRStatus)->Unit(benchmark::kMillisecond)->ComputeStatistics("min", Min);

// The eligibility pass every status starts with (member number credited per QSO, roster checks).
void BM_EligibleQSOs(benchmark::State& state) {
  const std::string me = OperatorNumber();
  for (auto _ : state) benchmark::DoNotOptimize(awards::awardEligibleQSOs(Workload().log, &Workload().roster, me));
}
BENCHMARK(BM_EligibleQSOs)->Unit(benchmark::kMillisecond)->ComputeStatistics("min", Min);

// What a caller holds the log's read lock for when it copies the QSO list out.
void BM_CopyLogUnderLock(benchmark::State& state) {
  for (auto _ : state) {
    std::vector<model::QSO> copy = Workload().log;
    benchmark::DoNotOptimize(copy);
    state.PauseTiming();
    copy = {};
    state.ResumeTiming();
  }
}
BENCHMARK(BM_CopyLogUnderLock)->Unit(benchmark::kMillisecond)->ComputeStatistics("min", Min);

}  // namespace

BENCHMARK_MAIN();
