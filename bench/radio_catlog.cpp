// One CAT log append, as every logged radio exchange costs (target: under 1 µs amortised,
// trimming included).
#include <benchmark/benchmark.h>

#include "radio/manager.h"

static void BM_CatLogAppend(benchmark::State& state) {
  velt::radio::CatLog log(500);
  const velt::radio::LogEntry e{std::chrono::system_clock::now(), "rx", "46 41 30 30 30 31 34 30 37 34 30 30 30 3B",
                                "VFO A 14.074000 MHz", "", 0};
  for (auto _ : state) log.Append(e);
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_CatLogAppend);

BENCHMARK_MAIN();
