#pragma GCC diagnostic ignored "-Wmissing-field-initializers"
// One diagnostics report with every peer on this computer: the internet probe against a local
// listener, rigctld (not connected, so its port is probed), the interface list, the crash records,
// and the report appended to the log file. The browser version is left out (its own 5 s limit).
// Target: under 500 ms.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <filesystem>

#include "diagnostics/crash.h"
#include "diagnostics/diag_log.h"
#include "diagnostics/net_checks.h"
#include "diagnostics/report.h"
#include "logger/logger.h"
#include "radio/process.h"
#include "radio/servers.h"
#include "radio/sim.h"

static void BM_DiagnosticsRun(benchmark::State& state) {
  using namespace velt;
  using namespace velt::diagnostics;
  namespace fs = std::filesystem;
  auto path = radio::testing::FindProgram("rigctld");
  if (path.empty()) {
    state.SkipWithError("rigctld is not installed");
    return;
  }
  // One port number serves both sides: rigctld listens on it here and the radio settings below
  // point to it.
  int rigPort = radio::testing::FreePort();
  radio::testing::Process rig({path, "-m", "1", "-T", "127.0.0.1", "-t", std::to_string(rigPort)});
  radio::testing::TCPServer server([](int, std::stop_token) {});
  // A started process may not be listening yet. The probe is repeated until it passes, or the
  // radio check could time a refused connection.
  if (!radio::testing::WaitUntil([&] { return diagInternetReachability("127.0.0.1", rigPort).status == DiagStatus::Pass; })) {
    state.SkipWithError("rigctld did not start");
    return;
  }
  auto dir = fs::temp_directory_path() / ("velt-bench-diag-" + std::to_string(::getpid()));
  std::string logs = diagLogDir(dir.string());
  fs::create_directories(logs);
  // The logger's directory is set for the whole process; the crash check reads this same one.
  logger::SetLogDir(logs);
  config::RadioConfig rc;
  rc.id = "r1";
  rc.name = "Shack";
  rc.transportType = "rigctld";
  rc.tcpHost = "127.0.0.1";
  rc.tcpPort = rigPort;
  // Taken once: the roster check gets it as both file time and current time, so the file's age is
  // zero in every run.
  auto now = std::chrono::system_clock::now();
  RunEnv env;
  env.checks = {
      [&] {
        EnvironmentInfo e;
        e.version = "v1.3.0";
        e.arch = std::string(buildArch());
        e.port = 8080;
        e.dataDir = dir.string();
        e.now = std::time(nullptr);
        return std::optional(diagEnvironment(e));
      },
      [] { return std::optional(diagUpdateStatus({}, "v1.3.0", "2026-09-18T21:47:18Z", "2026-09-18T21:42:01Z")); },
      [&] { return std::optional(diagCrashLog(logs)); },
      [&] { return std::optional(diagInternetReachability("127.0.0.1", server.port())); },
      [] { return std::optional(diagNetworkInterfaces()); },
      [&] { return std::optional(diagRadioConfig(rc)); },
      [&] { return std::optional(diagRadioConnection(rc, {})); },
      [&] { return std::optional(diagMembershipRoster({.loaded = true, .members = 30000, .lastDownloaded = "", .fileModified = now, .now = now})); },
      [] {
        SpotterNumbers n{.nearby = 3, .total = 250, .miles = {}};
        return std::optional(diagRBNSpotters({.grid = "FN20", .spotterRadius = 500, .distanceUnits = "mi",
                                              .radiusMiles = 500, .feedConnected = true, .feed = n, .rbnHost = ""},
                                             nullptr));
      },
      [] { return std::optional(diagSkimmerAwardLog({.logOpen = true, .logPath = "/l.adi", .qsoCount = 100000, .mode = "", .watchLogPath = ""}, nullptr)); },
  };
  for (auto _ : state) {
    auto r = RunDiagnostics(env);
    // Ten is the number of closures above and must change with them; an unlogged report would
    // leave the file append out of the timing.
    if (!r.logged || r.checks.size() != 10) state.SkipWithError("report incomplete");
    benchmark::DoNotOptimize(r.text);
  }
  // The logger is turned away from the directory before it is deleted.
  logger::SetLogDir("");
  fs::remove_all(dir);
}
BENCHMARK(BM_DiagnosticsRun)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
