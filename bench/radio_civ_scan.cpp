// The CI-V answer scan over a full 256-byte read with the answer last (target: above 1 M
// scans/s).
#include <benchmark/benchmark.h>

#include "radio/icom.h"

static void BM_CIVScan256AnswerLast(benchmark::State& state) {
  velt::radio::Bytes held(256 - 11, 0x27);
  for (size_t i = 0; i + 1 < held.size(); i += 7) held[i] = 0xFE;  // scope noise with stray preambles
  const velt::radio::Bytes answer{0xFE, 0xFE, 0xE0, 0x94, 0x03, 0x00, 0x40, 0x07, 0x14, 0x00, 0xFD};
  held.insert(held.end(), answer.begin(), answer.end());
  for (auto _ : state) {
    auto hz = velt::radio::parseCIVResponse(held, 0x94, 5);
    benchmark::DoNotOptimize(hz);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_CIVScan256AnswerLast);

BENCHMARK_MAIN();
