// Sorting a large log with the index map, as every add or edit re-sorts the open log.
#include <benchmark/benchmark.h>

#include <random>
#include <string>
#include <vector>

#include "model/sort_orders.h"

namespace {

using velt::model::QSO;

// Builds n records from a fixed seed, so each call with the same n yields the same log and runs
// stay comparable. Days stop at 28, which makes every date valid whatever the month.
std::vector<QSO> MakeLog(size_t n) {
  std::mt19937 rng(42);
  auto letter = [&] { return static_cast<char>('A' + rng() % 26); };
  auto digit = [&] { return static_cast<char>('0' + rng() % 10); };
  const char* bands[] = {"160m", "80m", "40m", "30m", "20m", "17m", "15m", "10m", "6m", "2m"};
  const char* names[] = {"John", "mary", "Émile", "PETE", "ann-marie", "Bob"};
  std::vector<QSO> log;
  log.reserve(n);
  for (size_t i = 0; i < n; ++i) {
    QSO q;
    q.Date = velt::model::Date{2000 + static_cast<int>(rng() % 26), 1 + static_cast<int>(rng() % 12),
                               1 + static_cast<int>(rng() % 28)};
    q.TimeOn = velt::model::TimeOfDay{static_cast<int>(rng() % 86400)};
    // Braced initialisers are evaluated left to right, so the draws land in the same letters on
    // each run.
    std::string call{letter(), letter(), digit(), letter(), letter(), letter()};
    // Adding 32 turns an ASCII capital into its small letter: 'K' (75) becomes 'k' (107).
    if (rng() % 4 == 0) call[0] = static_cast<char>(call[0] + 32);  // some typed in lower case
    q.Call = call;
    q.Name = names[rng() % std::size(names)];
    q.Band = bands[rng() % std::size(bands)];
    q.Freq = "14.025000";
    q.Mode = "CW";
    // About one number in three gets the suffix, as in "1234Tx2", so the column is not purely
    // numeric.
    q.VELT = std::to_string(rng() % 40000) + (rng() % 3 ? "" : "Tx2");
    q.RSTSent = "599";
    q.RSTRcvd = "579";
    q.Comment = "tnx fer QSO";
    q.OriginalIndex = static_cast<int>(i);
    log.push_back(std::move(q));
  }
  return log;
}

// Times the sort on a plain vector of records.
void SortWithMap(benchmark::State& state, const char* field) {
  const std::vector<QSO> base = MakeLog(static_cast<size_t>(state.range(0)));
  for (auto _ : state) {
    // The sort works in place, so each iteration needs a fresh unsorted copy; without it the
    // second one would measure an already sorted log. The copy is made with the clock stopped.
    state.PauseTiming();
    std::vector<QSO> log = base;
    state.ResumeTiming();
    std::vector<int> map = velt::model::SortQSOsWithIndexMap(log, field, 1);
    benchmark::DoNotOptimize(map.data());
    state.PauseTiming();
    // Frees the records while the clock is stopped; otherwise the vector's destructor at the end
    // of the body would be timed. The clock must run again before the next iteration pauses it.
    log.clear();
    log.shrink_to_fit();
    state.ResumeTiming();
  }
  // Counts records, not sorts: 10 iterations over 200,000 records are 2,000,000 items.
  state.SetItemsProcessed(state.iterations() * state.range(0));
}

// The open log's own list, as a load fills it: the sort moves row pointers, never records.
void SortListWithMap(benchmark::State& state, const char* field) {
  // The records are generated once, outside the loop; each iteration then copies only the list.
  const velt::model::QSOList base(MakeLog(static_cast<size_t>(state.range(0))));
  for (auto _ : state) {
    state.PauseTiming();
    velt::model::QSOList log = base;  // shares the records: only this copy's order changes
    state.ResumeTiming();
    std::vector<int> map = velt::model::SortQSOsWithIndexMap(log, field, 1);
    benchmark::DoNotOptimize(map.data());
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}

void BM_LogSortByDateWithIndexMap(benchmark::State& state) { SortListWithMap(state, "date"); }
void BM_LogSortByCallWithIndexMap(benchmark::State& state) { SortListWithMap(state, "call"); }

void BM_SortByDateWithIndexMap(benchmark::State& state) { SortWithMap(state, "date"); }
void BM_SortByCallWithIndexMap(benchmark::State& state) { SortWithMap(state, "call"); }
void BM_SortByNameWithIndexMap(benchmark::State& state) { SortWithMap(state, "name"); }

// Re-sorting a log that is already in order, as after adding one QSO.
void BM_ResortSortedByDate(benchmark::State& state) {
  std::vector<QSO> log = MakeLog(static_cast<size_t>(state.range(0)));
  // Sorted once before timing with the same field and direction as in the loop. Each pass leaves
  // the log in order, so no fresh copy is needed.
  velt::model::SortQSOs(log, "date", 1);
  for (auto _ : state) {
    std::vector<int> map = velt::model::SortQSOsWithIndexMap(log, "date", 1);
    benchmark::DoNotOptimize(map.data());
  }
}

// The fixed count of ten bounds the run: the paused copying takes real time that the measured time
// does not show.
BENCHMARK(BM_SortByDateWithIndexMap)->Arg(200000)->Unit(benchmark::kMillisecond)->Iterations(10);
BENCHMARK(BM_SortByCallWithIndexMap)->Arg(200000)->Unit(benchmark::kMillisecond)->Iterations(10);
BENCHMARK(BM_SortByNameWithIndexMap)->Arg(200000)->Unit(benchmark::kMillisecond)->Iterations(10);
BENCHMARK(BM_LogSortByDateWithIndexMap)->Arg(200000)->Unit(benchmark::kMillisecond)->Iterations(10);
BENCHMARK(BM_LogSortByCallWithIndexMap)->Arg(200000)->Unit(benchmark::kMillisecond)->Iterations(10);
BENCHMARK(BM_ResortSortedByDate)->Arg(200000)->Unit(benchmark::kMillisecond)->Iterations(10);

}  // namespace

BENCHMARK_MAIN();
