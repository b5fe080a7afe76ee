// The FlexRadio backend's processor time while the radio pushes 1,000 slice updates a second
// (the receive loop and the update task together; target: under 2 % of one core).
// VELT_BENCH_FLEX_SECONDS sets the measured time (default 10).
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "radio/flex.h"
#include "radio/flex_sim.h"

namespace {

// Adds up user and system time of this process's threads with the given names. Linux keeps only 15
// characters of a thread name, so longer ones must be passed as cut. A thread that has ended is no
// longer listed, so its time is lost to a later call.
double ThreadsCPUSeconds(std::initializer_list<std::string> names) {
  double total = 0;
  for (const auto& t : std::filesystem::directory_iterator("/proc/self/task")) {
    std::ifstream comm(t.path() / "comm");
    std::string c;
    std::getline(comm, c);
    if (std::find(names.begin(), names.end(), c) == names.end()) continue;
    std::ifstream stat(t.path() / "stat");
    std::string line;
    std::getline(stat, line);
    // The name stands in parentheses and may itself contain spaces or brackets, so counting starts
    // behind the last ")". The first field read there is number 3; 14 and 15 are user and system
    // time in clock ticks. At 100 ticks a second, 250 ticks are 2.5 s.
    std::istringstream rest(line.substr(line.rfind(')') + 2));
    std::string field;
    long ticks = 0;
    for (int i = 3; i <= 15 && rest >> field; ++i)
      if (i == 14 || i == 15) ticks += std::stol(field);
    total += static_cast<double>(ticks) / static_cast<double>(::sysconf(_SC_CLK_TCK));
  }
  return total;
}

}  // namespace

static void BM_FlexUpdateLoopCPU(benchmark::State& state) {
  using namespace velt::radio;
  const char* env = std::getenv("VELT_BENCH_FLEX_SECONDS");
  const int seconds = env ? std::atoi(env) : 10;
  testing::FlexSim sim;
  sim.slices = {{0, "in_use=1 RF_frequency=14.074000 tx=1 mode=CW filter_lo=100 filter_hi=600"}};
  FlexBackend::Options o;
  o.apiPort = sim.port();
  for (auto _ : state) {
    FlexBackend b("127.0.0.1", false, "tx", true, "", nullptr, o);
    if (!b.Connect({})) state.SkipWithError("connect failed");
    // Read after Connect, so the cost of connecting is not counted.
    const double cpu0 = ThreadsCPUSeconds({"flex-client-run", "flex-process-up"});
    const auto t0 = std::chrono::steady_clock::now();
    int sent = 0;
    // Each deadline is the previous one plus 1 ms, not the wake-up time plus 1 ms. After a late
    // wake-up the next sends follow at once and the average rate holds.
    for (auto next = t0; next < t0 + std::chrono::seconds(seconds); next += std::chrono::milliseconds(1)) {
      std::this_thread::sleep_until(next);
      // Runs from 14.074000 to 14.074999 and starts over, so every update after the first carries
      // a new frequency.
      sim.Status(fmt::format("slice 0 RF_frequency=14.{:06d}", 74000 + sent % 1000));
      ++sent;
    }
    // Must come before Close, while the two threads still exist.
    const double cpu = ThreadsCPUSeconds({"flex-client-run", "flex-process-up"}) - cpu0;
    const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    state.counters["cpu_percent"] = 100.0 * cpu / wall;
    state.counters["updates_per_s"] = sent / wall;
    (void)b.Close();
  }
}
BENCHMARK(BM_FlexUpdateLoopCPU)->Iterations(1)->Unit(benchmark::kSecond);

BENCHMARK_MAIN();
