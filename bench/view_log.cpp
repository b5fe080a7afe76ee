// The main window's reads of a 200,000-QSO log: one page of 200 rows, a
// re-sort by call, and a search over all ten search fields (a text found
// nowhere, so every candidate and field is read).
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <vector>

#include <benchmark/benchmark.h>

#include "app/app.h"
#include "app/logbook/view_handlers.h"

namespace {

using velt::app::App;

constexpr int kLogSize = 200000;

// Builds the log on the first call and hands the same App to each benchmark after that. The cost
// falls before the caller's timed loop, but a change one benchmark makes to the log is seen by the
// next.
App& BenchApp() {
  static std::unique_ptr<App> app = [] {
    // The process id keeps two runs at the same time out of each other's folder.
    auto dir = std::filesystem::temp_directory_path() / ("velt-bench-view-" + std::to_string(::getpid()));
    ::setenv("VELTLOGGER_DATA_DIR", dir.c_str(), 1);
    auto a = velt::app::NewApp();
    ::unsetenv("VELTLOGGER_DATA_DIR");
    std::filesystem::remove_all(dir);
    // A fixed seed gives repeated runs of one build the same log, so their timings can be
    // compared.
    std::mt19937 rng(11);
    const char* states[] = {"NY", "CA", "TX", "ON", "", "FL", "OH", "BC"};
    const char* names[] = {"John", "Maria", "Jürgen", "Ken", "Sue", "Bob"};
    velt::model::QSOList qsos;
    qsos.reserve(kLogSize);
    for (int i = 0; i < kLogSize; ++i) {
      velt::model::QSO q;
      // Years run from 2016 to 2025, and days stop at 28 so that the date exists in every month.
      q.Date = velt::model::Date{2016 + static_cast<int>(rng() % 10), 1 + static_cast<int>(rng() % 12),
                                 1 + static_cast<int>(rng() % 28)};
      q.TimeOn = velt::model::TimeOfDay{static_cast<int>(rng() % 86400)};
      // At most 9,970 different calls (10 digits times 997 endings), so calls repeat about 20
      // times each: row 998 with digit 3 gives K3ABC1, as row 1 does if it draws a 3.
      q.Call = "K" + std::to_string(rng() % 10) + "ABC" + std::to_string(i % 997);
      q.Band = "20m";
      q.Freq = "14.025000";
      q.Mode = "CW";
      q.VELT = std::to_string(rng() % 30000) + (rng() % 3 == 0 ? "T" : "");
      q.State = states[rng() % 8];
      q.Country = q.State.empty() ? "Germany" : "United States";
      q.QTH = "Springfield";
      q.SPC = q.State.empty() ? "DL" : q.State;
      q.DXCC = q.State.empty() ? 230 : 291;
      q.Name = names[rng() % 6];
      q.Comment = rng() % 4 == 0 ? "Nice straight key fist, 73" : "";
      q.RSTSent = q.RSTRcvd = "599";
      qsos.push_back(std::move(q));
    }
    (void)a->logBook.Edit([&](velt::app::LogEdit& e) {
      e.whole().QSOs = std::move(qsos);
      e.Rewrote();
    });
    velt::app::SortQSOsBy(a->logBook, "date", 1);
    return a;
  }();
  return *app;
}

void BM_Page200(benchmark::State& state) {
  App& app = BenchApp();
  int offset = 0;
  std::vector<double> us;
  for (auto _ : state) {
    const auto t0 = std::chrono::steady_clock::now();
    auto page = velt::app::GetQSOPage(app.logBook, offset, 200);
    benchmark::DoNotOptimize(page.rows.data());
    // The time is taken before push_back runs, so growth of the vector stays out of the sample.
    us.push_back(std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - t0).count());
    // Steps through ten places in the log, 0, 20,000 and so on to 180,000, then starts again at 0.
    offset = (offset + 20000) % kLogSize;
  }
  std::sort(us.begin(), us.end());
  if (!us.empty()) {
    // For an even count this is the upper of the two middle samples: index 5 of 10.
    state.counters["p50_us"] = us[us.size() / 2];
    state.counters["p99_us"] = us[std::min(us.size() - 1, us.size() * 99 / 100)];  // target < 2,000
  }
}
BENCHMARK(BM_Page200)->Unit(benchmark::kMicrosecond);

void BM_SortByCall(benchmark::State& state) {
  App& app = BenchApp();
  int order = 1;
  for (auto _ : state) {
    velt::app::SortQSOsBy(app.logBook, "call", order);
    // Flipping the sign keeps a pass from asking for the order the log already has.
    order = -order;
  }
  // Puts back the date order that BenchApp set up, since the other benchmarks share this log.
  velt::app::SortQSOsBy(app.logBook, "date", 1);
}
BENCHMARK(BM_SortByCall)->Unit(benchmark::kMillisecond);

void BM_SearchAllFields(benchmark::State& state) {
  App& app = BenchApp();
  velt::app::SearchRequest req;
  req.text = "xyzzy";
  req.fields = {"call", "name", "mode", "velt", "qth", "state", "spc", "country", "dxcc", "comment"};
  req.direction = "next";
  for (auto _ : state) {
    auto r = velt::app::SearchQSOs(app.logBook, req);
    benchmark::DoNotOptimize(r);
  }
}
BENCHMARK(BM_SearchAllFields)->Unit(benchmark::kMillisecond);

void BM_SearchCommonText(benchmark::State& state) {
  App& app = BenchApp();
  velt::app::SearchRequest req;
  req.text = "k1";  // in about a tenth of the calls
  req.fields = {"call", "name", "mode", "velt", "qth", "state", "spc", "country", "dxcc", "comment"};
  req.direction = "next";
  // Starts at row 100,000; the request never changes, so each pass repeats the same search.
  req.startRow = kLogSize / 2;
  for (auto _ : state) {
    auto r = velt::app::SearchQSOs(app.logBook, req);
    benchmark::DoNotOptimize(r);
  }
}
BENCHMARK(BM_SearchCommonText)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
