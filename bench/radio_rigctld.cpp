// One frequency read from Debian's rigctld (dummy rig, 127.0.0.1) as a poll does it
// (target: under 1 ms).
#include <benchmark/benchmark.h>

#include "radio/process.h"
#include "radio/rigctld.h"
#include "radio/servers.h"
#include "radio/sim.h"

static void BM_RigctldPoll(benchmark::State& state) {
  using namespace velt::radio;
  auto path = testing::FindProgram("rigctld");
  if (path.empty()) {
    state.SkipWithError("rigctld is not installed");
    return;
  }
  // A port picked at run time, so a rigctld already running on the machine is not in the way;
  // server and backend must get the same one.
  int port = testing::FreePort();
  testing::Process proc({path, "-m", "1", "-T", "127.0.0.1", "-t", std::to_string(port)});
  RigctldBackend b("127.0.0.1", port);
  // The new process needs a moment before it listens, so Connect is tried until it succeeds. This
  // also leaves b connected, and the loop times only the reads.
  if (!testing::WaitUntil([&] { return b.Connect({}).has_value(); })) {
    state.SkipWithError("rigctld did not start");
    return;
  }
  for (auto _ : state) {
    auto r = b.ReadFrequency();
    if (r.error) state.SkipWithError(r.error->message.c_str());
    benchmark::DoNotOptimize(r.hz);
  }
  (void)b.Close();
}
BENCHMARK(BM_RigctldPoll)->Unit(benchmark::kMicrosecond);

BENCHMARK_MAIN();
