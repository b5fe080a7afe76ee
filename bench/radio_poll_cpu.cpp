// The poll task's processor time while it polls a Kenwood-family radio every 500 ms over the
// real serial transport (a pseudo-terminal with an emulated radio at the far end). Only the
// "radio-poll-loop" thread is counted. Target: under 1 % of one core.
// VELT_BENCH_POLL_SECONDS sets the measured time (default 60).
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "radio/kenwood.h"
#include "radio/manager.h"
#include "radio/serial.h"
#include "radio/serial_backend.h"
#include "radio/sim.h"

namespace {

// utime + stime of the thread with that name, in seconds.
double ThreadCPUSeconds(const std::string& name) {
  double total = 0;
  for (const auto& t : std::filesystem::directory_iterator("/proc/self/task")) {
    std::ifstream comm(t.path() / "comm");
    std::string c;
    std::getline(comm, c);
    if (c != name) continue;
    std::ifstream stat(t.path() / "stat");
    std::string line;
    std::getline(stat, line);
    std::istringstream rest(line.substr(line.rfind(')') + 2));
    std::string field;
    long utime = 0, stime = 0;
    for (int i = 3; i <= 15 && rest >> field; ++i) {
      if (i == 14) utime = std::stol(field);
      if (i == 15) stime = std::stol(field);
    }
    total += static_cast<double>(utime + stime) / static_cast<double>(::sysconf(_SC_CLK_TCK));
  }
  return total;
}

}  // namespace

static void BM_PollLoopCPU(benchmark::State& state) {
  using namespace velt::radio;
  const char* env = std::getenv("VELT_BENCH_POLL_SECONDS");
  const int seconds = env ? std::atoi(env) : 60;
  testing::KenwoodRadio radio;
  testing::PtySim pty([&](testing::PtySim& sim, Bytes& in) { sim.Send(radio.Handle(in)); });
  for (auto _ : state) {
    Manager m(Manager::Options{}, nullptr, nullptr);
    auto model = *FindModel("Kenwood TS-2000");
    auto backend = std::make_shared<SerialBackend>(
        model, std::make_shared<SerialTransport>(pty.slavePath(), model, 0, "", "", false, false),
        std::make_shared<KenwoodProtocol>(11, ""));
    if (!m.Connect(backend, 500)) state.SkipWithError("connect failed");
    const int before = radio.queries;
    const double cpu0 = ThreadCPUSeconds("radio-poll-loop");
    const auto t0 = std::chrono::steady_clock::now();
    std::this_thread::sleep_for(std::chrono::seconds(seconds));
    const double cpu = ThreadCPUSeconds("radio-poll-loop") - cpu0;
    const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    state.counters["cpu_percent"] = 100.0 * cpu / wall;
    state.counters["polls"] = (radio.queries - before) / 2;
    (void)m.Disconnect();
  }
}
BENCHMARK(BM_PollLoopCPU)->Iterations(1)->Unit(benchmark::kSecond);

BENCHMARK_MAIN();
