// The jum window's progress over a 200,000-QSO log: one scan of the log (the part that runs under
// the log's read lock) and the build of both months' progress from it, as GET /api/jum/progress
// does them (without HTTP). The log spreads its QSOs over thirteen years, so about one in six
// falls in a January or September window; a third of those name a Q7X area or a Canadian call.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "jum/progress.h"

namespace {

using namespace velt;

std::vector<model::QSO> BigLog() {
  static const char* kBands[] = {"160m", "80m", "40m", "30m", "20m", "17m", "15m", "12m", "10m", "6m"};
  static const char* kAreas[] = {"0", "1", "2", "3", "4", "5", "6", "7", "8", "9", "KH6", "EU", "AS"};
  static const char* kCanada[] = {"VE1", "VA2", "VE3", "VE7", "VO1", "VY1", "VE8"};
  std::vector<model::QSO> log(200'000);
  for (int i = 0; i < static_cast<int>(log.size()); ++i) {
    model::QSO& q = log[i];
    const int year = 2014 + i % 13;
    const int month = 1 + (i / 13) % 12;
    const int day = 1 + (i / 156) % 28;
    q.Date = model::Date{year, month, day};
    q.TimeOn = model::TimeOfDay{(i * 37) % 86400};
    q.Band = kBands[i % 10];
    q.Call = "K" + std::to_string(i % 30000) + "AB";
    q.Comment = "599 thanks for the contact, 73";
    q.State = "MA";
    if (i % 3 == 0 && month == 1) {
      if (i % 2) q.Call = "Q7X/" + std::string(kAreas[i % 13]);
      else q.Comment = "op at Q7X-" + std::string(kAreas[i % 13]);
    }
    if (i % 3 == 0 && month == 9) {
      q.Call = std::string(kCanada[i % 7]) + std::to_string(i % 900) + "X";
      q.State = "";
    }
  }
  return log;
}

void BM_JUMProgress200k(benchmark::State& state) {
  const auto log = BigLog();
  const auto now = std::chrono::sys_days{std::chrono::year{2026} / 9 / 15};
  for (auto _ : state) {
    auto scan = jum::ScanLog(log);
    auto j = jum::ProgressJSON(scan, 0, 0, now);
    benchmark::DoNotOptimize(j);
  }
}
BENCHMARK(BM_JUMProgress200k)->Unit(benchmark::kMillisecond);

void BM_JUMScanOnly200k(benchmark::State& state) {
  const auto log = BigLog();
  for (auto _ : state) benchmark::DoNotOptimize(jum::ScanLog(log));
}
BENCHMARK(BM_JUMScanOnly200k)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
