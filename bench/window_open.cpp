// POST /api/window/open for a window that is already open, through the program: the answer
// "alreadyOpen" without a second browser. Raising is left out: no window tool is on PATH, so
// the request does everything but run xdotool. Reports the median and the 99th percentile.
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <thread>

#include <benchmark/benchmark.h>

#include "integration/server_fixture.h"

namespace {

using json = nlohmann::json;
using velt::testing::ServerProcess;
using velt::testing::TempDir;

void BM_OpenAnOpenWindow(benchmark::State& state) {
  TempDir bin;
  // A stand-in browser that stays until stopped; only its own folder is on PATH.
  const std::string browser = bin.path() + "/google-chrome";
  std::ofstream(browser) << "#!/bin/sh\ntrap 'exit 0' TERM\nwhile :; do /bin/sleep 1; done\n";
  ::chmod(browser.c_str(), 0755);
  const char* oldPath = std::getenv("PATH");
  const std::string saved = oldPath ? oldPath : "";
  ::setenv("PATH", bin.path().c_str(), 1);
  ServerProcess srv;
  bool started = srv.Start({"--browser="});
  ::setenv("PATH", saved.c_str(), 1);
  if (!started) return state.SkipWithError("the program did not start");
  const std::map<std::string, std::string> h = {{"Origin", srv.Url()}};
  const std::string body = R"({"path":"/qsotimer.html"})";
  json first;
  for (int i = 0; i < 100; ++i) {  // the main browser is noted just after its start
    first = json::parse(srv.Http("POST", "/api/window/open", body, h).body);
    if (first["success"] == true) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  if (first["success"] != true) return state.SkipWithError("the window did not open");
  std::vector<double> ms;
  for (auto _ : state) {
    auto t0 = std::chrono::steady_clock::now();
    auto r = srv.Http("POST", "/api/window/open", body, h);
    auto d = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    if (r.status != 200 || json::parse(r.body)["alreadyOpen"] != true) return state.SkipWithError("not already open");
    state.SetIterationTime(d);
    ms.push_back(d * 1000);
  }
  std::sort(ms.begin(), ms.end());
  if (!ms.empty()) {
    state.counters["p50_ms"] = ms[ms.size() / 2];
    state.counters["p99_ms"] = ms[std::min(ms.size() - 1, ms.size() * 99 / 100)];
  }
}
BENCHMARK(BM_OpenAnOpenWindow)->UseManualTime()->Iterations(500)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
