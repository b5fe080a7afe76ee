// Finding the browsers on one profile at shutdown: a process table of 2,000 processes, each with
// a browser-sized command line, 20 of them on the profile (target: under 50 ms).
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "desktop/profile_processes.h"

static void BM_ProfileScanTwoThousand(benchmark::State& state) {
  namespace fs = std::filesystem;
  auto root = fs::temp_directory_path() / ("velt-bench-proc-" + std::to_string(::getpid()));
  const std::string profile = "/run/user/1000/veltlogger-chrome-808";
  for (int pid = 100; pid < 2100; ++pid) {
    fs::create_directories(root / std::to_string(pid));
    std::string cmd = "/usr/lib/chromium/chromium";
    cmd.push_back('\0');
    for (int i = 0; i < 30; ++i) {
      cmd += "--enable-features=SomeFeature" + std::to_string(i);
      cmd.push_back('\0');
    }
    cmd += "--user-data-dir=" + profile + (pid % 100 == 0 ? "" : "0");
    cmd.push_back('\0');
    std::ofstream(root / std::to_string(pid) / "cmdline", std::ios::binary) << cmd;
  }
  for (int i = 0; i < 50; ++i) fs::create_directories(root / ("sys" + std::to_string(i)));
  for (auto _ : state) {
    auto found = velt::desktop::findProfileProcesses(profile, root.string());
    if (found.size() != 20) state.SkipWithError("wrong processes found");
    benchmark::DoNotOptimize(found);
  }
  fs::remove_all(root);
}
BENCHMARK(BM_ProfileScanTwoThousand)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
