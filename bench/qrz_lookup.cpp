// The shared callsign look-up's cache hit: one thread and several at once, 1,000 distinct
// calls already answered.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "qrz/cached_lookup.h"

namespace {

using namespace velt;

// Filled once, on the first call. Initialisation of a local static is thread-safe, so with four
// threads one fills the cache while the others wait. The object is never deleted and stays valid
// until the process ends.
qrz::CachedLookup& Warm() {
  static qrz::CachedLookup* cache = [] {
    // Stands in for the real look-up and answers at once with fixed data, so no network is
    // involved.
    auto* c = new qrz::CachedLookup({[](const qrz::Context&, const std::string& call) {
                                       return qrz::Answer(qrz::LookupResult{call, "Fred Lloyd", "Phoenix", "AZ",
                                                                            "United States", "291", "DM32af"});
                                     },
                                     {}, {}});
    for (int i = 0; i < 1000; ++i) (void)c->QRZLookupCached(qrz::Context::Background(), "K" + std::to_string(i) + "ABC");
    return c;
  }();
  return *cache;
}

void BM_CacheHit(benchmark::State& state) {
  auto& cache = Warm();
  std::vector<std::string> calls;
  // 37 shares no factor with 1000, so each thread asks for all 1,000 calls, in scattered order:
  // thread 0 starts with k0abc, k37abc, thread 1 with k1abc, k38abc. They are in lower case while
  // Warm() asked in upper case, so a hit depends on the cache treating both alike.
  for (int i = 0; i < 1000; ++i) calls.push_back("k" + std::to_string((i * 37 + state.thread_index()) % 1000) + "abc");
  const auto ctx = qrz::Context::Background();
  size_t i = 0;
  for (auto _ : state) {
    auto r = cache.QRZLookupCached(ctx, calls[i++ % calls.size()]);
    benchmark::DoNotOptimize(r);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_CacheHit)->Threads(1)->Threads(4)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
