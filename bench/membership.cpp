// Roster hot paths on a generated 30,000-member roster.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <unistd.h>

#include "membership/member_cache.h"
#include "membership/member_service.h"
#include "membership/roster_fixture.h"

namespace {

using namespace velt;

const std::string& RosterText() {
  static const std::string text = testing::GenerateRoster(30000);
  return text;
}

const membership::MemberDB& Roster() {
  static const membership::MemberDB db = *membership::ParseRoster(RosterText());
  return db;
}

void BM_Parse(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(membership::ParseRoster(RosterText()));
}
BENCHMARK(BM_Parse)->Unit(benchmark::kMillisecond);

void BM_CacheLoad(benchmark::State& state) {
  // The process id in the name keeps two runs at the same time from writing and removing each
  // other's file. It is saved once, before the loop, so only loading is timed.
  auto path = std::filesystem::temp_directory_path() / ("velt-bench-" + std::to_string(::getpid()) + ".vmc");
  (void)membership::SaveMemberCache(Roster(), path);
  for (auto _ : state) benchmark::DoNotOptimize(membership::LoadMemberCache(path));
  std::filesystem::remove(path);
}
BENCHMARK(BM_CacheLoad)->Unit(benchmark::kMillisecond);

void BM_LookupCall(benchmark::State& state) {
  std::vector<std::string> calls;
  // The step of 29 spreads the calls over the roster without repeats: i = 1 gives member 30, i =
  // 1000 gives member 29001. Every fourth call gets "/P", so i = 4 asks for member 117 as a
  // portable station.
  for (int i = 1; i <= 1000; ++i) calls.push_back(testing::GeneratedCall(i * 29 % 30000 + 1) + (i % 4 ? "" : "/P"));
  size_t i = 0;
  for (auto _ : state) benchmark::DoNotOptimize(Roster().LookupCall(calls[i++ % calls.size()]));
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_LookupCall);

void BM_CreditQSOs(benchmark::State& state) {
  std::vector<model::QSO> qsos(200000);
  for (size_t i = 0; i < qsos.size(); ++i) {
    // The rows go round the roster more than six times: row 0 and row 30000 are both member 1. As
    // 30000 is even, a member's rows are all odd or all even, so member 2 has "2T" in each of its
    // rows and member 1 never has a number.
    int nr = static_cast<int>(i % 30000) + 1;
    qsos[i].Call = testing::GeneratedCall(nr);
    if (i % 2) qsos[i].VELT = std::to_string(nr) + "T";
  }
  for (auto _ : state) {
    // A new vector each round, so its one allocation is part of the figure; the reserve keeps
    // regrowth out of it.
    std::vector<std::string> out;
    out.reserve(qsos.size());
    for (const auto& q : qsos) out.push_back(membership::VELTFromQSO(&Roster(), q));
    benchmark::DoNotOptimize(out);
  }
}
BENCHMARK(BM_CreditQSOs)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
