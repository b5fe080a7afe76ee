// The member search on a generated 30,000-member roster: word searches (few matches, many
// matches with the 500 cap), exact searches, and the one-time build of the search text.
#include <benchmark/benchmark.h>

#include "membership/member_search.h"
#include "membership/roster_fixture.h"

namespace {

using namespace velt;

// Built on the first call and kept for the whole run, so the shared roster and the build benchmark
// below parse the same text.
const std::string& RosterText() {
  static const std::string text = testing::GenerateRoster(30000);
  return text;
}

const membership::MemberDB& Roster() {
  // The lambda runs once. Its throwaway search is made while d can still be changed, because
  // callers only get a const reference afterwards.
  static const membership::MemberDB db = [] {
    membership::MemberDB d = *membership::ParseRoster(RosterText());
    (void)membership::SearchMembers(&d, "warm", false);  // builds the search text
    return d;
  }();
  return db;
}

void Search(benchmark::State& state, const char* query, bool exact) {
  int total = 0;
  for (auto _ : state) {
    auto r = membership::SearchMembers(&Roster(), query, exact);
    total = r.Total;
    benchmark::DoNotOptimize(r);
  }
  // Every round asks the same query, so the Total kept from the last one stands for them all. It
  // shows whether a query matched as many members as its name promises.
  state.counters["total"] = total;
}
BENCHMARK_CAPTURE(Search, word_one_member, "name12345", false)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Search, two_words, "name1234 town", false)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Search, word_capped, "ca town", false)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Search, word_none, "seattle", false)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Search, exact_call, "QVGS5ZZ", true)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Search, exact_15000_members, "CA", true)->Unit(benchmark::kMillisecond);

void BM_SearchTextBuild(benchmark::State& state) {
  for (auto _ : state) {
    state.PauseTiming();
    // A fresh parse each round, with the clock stopped: a database that has been searched once
    // would already have its search text. Releasing db at the end of the round falls inside the
    // timed part.
    auto db = membership::ParseRoster(RosterText());
    state.ResumeTiming();
    benchmark::DoNotOptimize(membership::SearchMembers(&*db, "x", false));
  }
}
BENCHMARK(BM_SearchTextBuild)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
