// Process start to the URL line, and SIGTERM to exit, with a 200,000-QSO
// log as the start-up log and no browser. Targets: start under 1.5 s,
// shutdown under 1 s.
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include <benchmark/benchmark.h>

#include "paths.h"

namespace {

namespace fs = std::filesystem;

// Keeps the data directory and the log under one temporary directory. The process ID in its name
// separates runs that overlap.
struct Fixture {
  fs::path dir = fs::temp_directory_path() / ("velt-bench-startup-" + std::to_string(::getpid()));
  Fixture() {
    fs::create_directories(dir / "data");
    fs::path log = dir / "big.adi";
    std::ofstream out(log);
    out << "Start-up benchmark log\n<ADIF_VER:5>3.1.4<EOH>\n";
    for (int i = 0; i < 200000; ++i) {
      std::string call = "K" + std::to_string(i % 10) + "AB" + std::string(1, static_cast<char>('A' + i % 26));
      // The length tags are fixed, so months run 10 to 12, days 10 to 27 and seconds 10 to 59, two
      // digits each. QSO 20 is K0ABU on 20251212 at 120030.
      out << "<CALL:" << call.size() << ">" << call << " <QSO_DATE:8>2025" << (10 + i % 3) << (10 + i % 18)
          << " <TIME_ON:6>1200" << (10 + i % 50) << " <BAND:3>20m <MODE:2>CW <FREQ:6>14.050 <EOR>\n";
    }
    std::ofstream(dir / "data" / "veltlogger-recent.json") << "[\"" << log.string() << "\"]";
  }
  ~Fixture() { fs::remove_all(dir); }
};

void BM_StartToURLAndShutdown(benchmark::State& state) {
  static Fixture fx;
  double startTotal = 0, stopTotal = 0;
  // Each iteration takes the next port, 47000 to 47004 over five, so a start does not depend on
  // the last one's port being free again.
  int port = 47000;
  const std::string binary = velt::testing::BinaryPath();
  for (auto _ : state) {
    std::string out = (fx.dir / "out.txt").string();
    std::string portText = std::to_string(port++);
    auto t0 = std::chrono::steady_clock::now();
    pid_t pid = ::fork();
    // If the exec fails, _exit ends the child without running static destructors; a plain exit
    // could run fx's and delete the directory the parent still uses.
    if (pid == 0) {
      int o = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      int n = ::open("/dev/null", O_RDONLY);
      ::dup2(n, 0);
      ::dup2(o, 1);
      ::dup2(o, 2);
      ::setenv("VELTLOGGER_DATA_DIR", (fx.dir / "data").c_str(), 1);
      ::execl(binary.c_str(), binary.c_str(), "--browser", "none", "--e2e", "--port", portText.c_str(), nullptr);
      ::_exit(127);
    }
    // A file that does not exist yet reads as empty text. The 500 µs sleep bounds how finely the
    // start is measured.
    while (true) {
      std::ifstream in(out);
      std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
      if (text.find("VELTLOGGER_URL=") != std::string::npos) break;
      std::this_thread::sleep_for(std::chrono::microseconds(500));
    }
    auto t1 = std::chrono::steady_clock::now();
    ::kill(pid, SIGTERM);
    int st = 0;
    ::waitpid(pid, &st, 0);
    auto t2 = std::chrono::steady_clock::now();
    startTotal += std::chrono::duration<double>(t1 - t0).count();
    stopTotal += std::chrono::duration<double>(t2 - t1).count();
  }
  state.counters["start_s"] = startTotal / state.iterations();
  state.counters["shutdown_s"] = stopTotal / state.iterations();
}
// The work happens in a child process, so wall time is what counts, not this thread's CPU time.
BENCHMARK(BM_StartToURLAndShutdown)->Iterations(5)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
