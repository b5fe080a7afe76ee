// A tune through the program: POST /api/radio/frequency until the "radio_status" with the new
// frequency reaches a websocket window. Against Debian's rigctld (dummy rig) on 127.0.0.1, whose
// own "F" takes about 21 ms, and against a stand-in speaking rigctld's protocol that answers at
// once, which shows what the program itself adds. Reports the median and the 99th percentile.
#include <netinet/in.h>
#include <netinet/tcp.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>

#include <benchmark/benchmark.h>

#include "integration/server_fixture.h"
#include "radio/process.h"
#include "radio/servers.h"

namespace {

using json = nlohmann::json;
using namespace std::chrono_literals;
using velt::testing::ServerProcess;
using velt::testing::WsTestClient;

// Runs one program instance against the rigctld peer on `port`: it stores and connects a radio
// config, registers a websocket window, takes a baseline of 50 status GETs, then times the tunes.
// Setup and baseline come before the state loop, and the peer must outlive the call, so both
// callers keep it as a local.
void TuneToStatus(benchmark::State& state, int port) {
  ServerProcess srv;
  if (!srv.Start()) return state.SkipWithError("the program did not start");
  auto created = srv.Http("POST", "/api/radio/configs",
                          json{{"name", "bench"}, {"transportType", "rigctld"}, {"tcpHost", "127.0.0.1"},
                               {"tcpPort", port}}
                              .dump());
  std::string id = json::parse(created.body)["id"];
  bool connected = false;
  // A connect that does not answer 200 is tried again after 100 ms, up to 50 times, so a peer
  // still starting up gets about five seconds of pauses.
  for (int i = 0; i < 50 && !connected; ++i) {
    connected = srv.Http("POST", "/api/radio/connect", json{{"configId", id}}.dump()).status == 200;
    if (!connected) std::this_thread::sleep_for(100ms);
  }
  if (!connected) return state.SkipWithError("could not connect to rigctld");
  WsTestClient ws(srv.Port());
  // The window is registered before the first tune, so that no status it has to wait for can go
  // out ahead of it.
  ws.Send(json{{"type", "register"}, {"data", {{"windowType", "bench"}}}});
  (void)ws.ReceiveType("time-anchor");

  std::vector<double> ms, http, get;
  for (int i = 0; i < 50; ++i) {
    auto g0 = std::chrono::steady_clock::now();
    (void)srv.Http("GET", "/api/radio/status");
    get.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - g0).count());
  }
  std::sort(get.begin(), get.end());
  std::int64_t hz = 7030000;
  for (auto _ : state) {
    // Alternating two frequencies makes each tune a real change; the first one goes to 7031000. It
    // also lets the wait below tell the new status from one that still carries the previous
    // frequency.
    hz = hz == 7030000 ? 7031000 : 7030000;
    auto t0 = std::chrono::steady_clock::now();
    auto r = srv.Http("POST", "/api/radio/frequency", json{{"freqHz", hz}}.dump());
    if (r.status != 200) return state.SkipWithError("tune failed");
    // Taken before the wait for the websocket, from the same t0, so the HTTP time is a part of the
    // full time in `ms`.
    http.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count());
    // Statuses with another frequency are read and passed over. The 5 s limit applies to each
    // receive, not to the whole wait.
    while (true) {
      auto m = ws.ReceiveType("radio_status", 5s);
      if (!m) return state.SkipWithError("no radio_status");
      if ((*m)["data"]["freqHz"] == hz) break;
    }
    auto d = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    // Manual time is given in seconds, while the percentiles are kept in milliseconds.
    state.SetIterationTime(d);
    ms.push_back(d * 1000);
  }
  std::sort(ms.begin(), ms.end());
  if (!ms.empty()) {
    state.counters["p50_ms"] = ms[ms.size() / 2];
    // With 300 sorted samples the index is 300 * 99 / 100 = 297, the third largest value; the
    // median is index 150.
    state.counters["p99_ms"] = ms[std::min(ms.size() - 1, ms.size() * 99 / 100)];
    std::sort(http.begin(), http.end());
    state.counters["http_p50_ms"] = http[http.size() / 2];
    state.counters["get_status_p50_ms"] = get[get.size() / 2];
  }
}
void BM_TuneToStatus_Rigctld(benchmark::State& state) {
  auto path = velt::radio::testing::FindProgram("rigctld");
  if (path.empty()) return state.SkipWithError("rigctld (libhamlib-utils) is not installed");
  int port = velt::radio::testing::FreePort();
  velt::radio::testing::Process rigctld({path, "-m", "1", "-T", "127.0.0.1", "-t", std::to_string(port)});
  TuneToStatus(state, port);
}
BENCHMARK(BM_TuneToStatus_Rigctld)->UseManualTime()->Iterations(300)->Unit(benchmark::kMillisecond);

// rigctld's line protocol answered at once: "f" gives the frequency, "F <hz>" sets it.
void BM_TuneToStatus_FastPeer(benchmark::State& state) {
  // Declared before the server, so it is destroyed after it: the handler holds it by reference.
  // Atomic, as the handler need not run on this thread.
  std::atomic<long long> freq{14074000};
  velt::radio::testing::TCPServer peer([&](int fd, std::stop_token st) {
    // Without TCP_NODELAY the kernel could hold back a short reply, and that delay would be
    // counted as the program's.
    int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    std::string buf, line;
    while (velt::radio::testing::TCPServer::ReadLine(fd, buf, line, st)) {
      if (line == "f") {
        if (!velt::radio::testing::SendAll(fd, std::to_string(freq.load()) + "\n")) return;
      } else if (line.starts_with("F ")) {
        // Skips the two characters "F "; stoll stops at the first non-digit, so "F 7031000.000000"
        // also stores 7031000.
        freq = std::stoll(line.substr(2));
        // In rigctld's protocol "RPRT 0" reports success and a negative number an error. A failed
        // send ends the handler.
        if (!velt::radio::testing::SendAll(fd, "RPRT 0\n")) return;
      } else if (!velt::radio::testing::SendAll(fd, "RPRT -11\n")) {
        return;
      }
    }
  });
  TuneToStatus(state, peer.port());
}
BENCHMARK(BM_TuneToStatus_FastPeer)->UseManualTime()->Iterations(300)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
