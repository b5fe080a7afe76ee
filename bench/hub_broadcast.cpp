// Broadcast of one message to 30 connected windows (encode once, queue to
// each), with the queues drained between rounds as the write loops would.
#include <benchmark/benchmark.h>

#include <fmt/format.h>

#include "app/web/ws_hub.h"

namespace {

using velt::app::WSClient;
using velt::app::WSHub;

void BM_BroadcastTo30(benchmark::State& state) {
  WSHub hub("boot");
  std::vector<std::shared_ptr<WSClient>> clients;
  for (int i = 0; i < 30; ++i) {
    auto c = std::make_shared<WSClient>();
    c->id = fmt::format("ws-{}", i);
    hub.Register(c);
    hub.SetWindowTypeIfUnique(*c, i == 0 ? std::string("main") : fmt::format("w{}", i));
    clients.push_back(c);
  }
  nlohmann::ordered_json payload{{"qso", {{"call", "K1ABC"}, {"band", "20m"}, {"freq", "14.050000"}}},
                                 {"index", 41},
                                 {"logGen", 3},
                                 {"count", 42}};
  int round = 0;
  for (auto _ : state) {
    hub.Broadcast("qso-added", payload);
    if (++round == 200) {  // well below the 256 limit
      state.PauseTiming();
      for (auto& c : clients) {
        bool closed = false;
        while (c->send.Pop(closed)) {
        }
      }
      round = 0;
      state.ResumeTiming();
    }
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_BroadcastTo30);

}  // namespace

BENCHMARK_MAIN();
