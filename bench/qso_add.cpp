// AddQSO latency (p50, p99) on logs of 1,000, 10,000 and 200,000 QSOs held in
// date order: a QSO logged now (the newest, on the 1st: tagged for the slow-speed day), a late
// entry that lands in the middle of the log, and one inside a weekend sprint that the event
// tagging marks (checked after the run).
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>

#include <benchmark/benchmark.h>

#include "app/app.h"
#include "model/sort_orders.h"

namespace {

using velt::app::App;

std::unique_ptr<App> MakeApp() {
  auto dir = std::filesystem::temp_directory_path() / ("velt-bench-qso-" + std::to_string(::getpid()));
  ::setenv("VELTLOGGER_DATA_DIR", dir.c_str(), 1);
  auto app = velt::app::NewApp();
  ::unsetenv("VELTLOGGER_DATA_DIR");
  return app;
}

// n QSOs spread over 2016..2025 with the fields a real log carries.
void Fill(App& app, int n) {
  std::mt19937 rng(7);
  const char* bands[] = {"160m", "80m", "40m", "30m", "20m", "17m", "15m", "12m", "10m", "6m"};
  const char* states[] = {"NY", "CA", "TX", "ON", "", "FL", "OH", "BC"};
  velt::model::QSOList qsos;
  qsos.reserve(n + 4096);
  for (int i = 0; i < n; ++i) {
    velt::model::QSO q;
    q.Date = velt::model::Date{2016 + static_cast<int>(rng() % 10), 1 + static_cast<int>(rng() % 12),
                               1 + static_cast<int>(rng() % 28)};
    q.TimeOn = velt::model::TimeOfDay{static_cast<int>(rng() % 86400)};
    q.Call = "K" + std::to_string(rng() % 10) + "ABC" + std::to_string(i % 997);
    q.Band = bands[rng() % 10];
    q.Freq = "14.025000";
    q.Mode = "CW";
    q.VELT = std::to_string(rng() % 30000) + (rng() % 3 == 0 ? "T" : "");
    q.State = states[rng() % 8];
    q.Country = q.State.empty() ? "Germany" : "United States";
    q.RSTSent = q.RSTRcvd = "599";
    q.Name = "Operator Name";
    q.OriginalIndex = i;
    qsos.push_back(std::move(q));
  }
  // In place of the open log's rows, in its order, with nothing tracked as changed.
  (void)app.logBook.Edit([&](velt::app::LogEdit& e) {
    e.whole().QSOs = std::move(qsos);
    e.Rewrote();
    e.Sort(std::string(e.orderField()), e.orderDirection());
    e.tracker().Reset();
  });
}

void Run(benchmark::State& state, const char* date, const char* wantTag = nullptr) {
  static std::unique_ptr<App> app = MakeApp();
  Fill(*app, static_cast<int>(state.range(0)));
  std::vector<double> us;
  us.reserve(state.max_iterations);
  int i = 0;
  for (auto _ : state) {
    velt::app::AddQSOInput in;
    in.Call = "W1NEW";
    in.Date = date;
    in.TimeOn = "13:" + std::to_string(10 + i % 50);
    in.Freq = "7030";
    in.Band = "40m";
    in.VELT = "1234T";
    in.State = "NY";
    ++i;
    auto t0 = std::chrono::steady_clock::now();
    auto r = app->logBook.AddQSO(std::move(in));
    auto t1 = std::chrono::steady_clock::now();
    benchmark::DoNotOptimize(r);
    us.push_back(std::chrono::duration<double, std::micro>(t1 - t0).count());
    if (wantTag && r.success) {
      const bool tagged = app->logBook.Read(
          [&](const velt::app::OpenLogView& v) { return v.rows().at(static_cast<std::size_t>(r.index)).VeltEvent == wantTag; });
      if (!tagged) {
        state.SkipWithError("the QSO was not tagged");
        break;
      }
    }
  }
  std::sort(us.begin(), us.end());
  state.counters["p50_us"] = us[us.size() / 2];
  state.counters["p99_us"] = us[std::min(us.size() - 1, us.size() * 99 / 100)];
}

void BM_AddQSO_Newest(benchmark::State& state) { Run(state, "2026-03-01"); }
void BM_AddQSO_MidLog(benchmark::State& state) { Run(state, "2020-06-15"); }
void BM_AddQSO_TaggedSprint(benchmark::State& state) { Run(state, "2026-03-14", "VELT-ZAV"); }

BENCHMARK(BM_AddQSO_Newest)->Arg(1000)->Arg(10000)->Arg(200000)->Iterations(2000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_AddQSO_MidLog)->Arg(1000)->Arg(10000)->Arg(200000)->Iterations(300)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_AddQSO_TaggedSprint)->Arg(200000)->Iterations(2000)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
