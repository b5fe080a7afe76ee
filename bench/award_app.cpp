// The awards of the running program on the 100,000-QSO / 30,000-member
// workload: a fresh view of the open log after an edit, loading the same log
// as the award log (parse outside every lock), each status through the
// component, the panel after one added QSO, and the log's edit latency while
// views and panels are taken back to back.
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>

#include <benchmark/benchmark.h>

#include "adif/sink.h"
#include "adif/writer.h"
#include "app/app.h"
#include "app/awards/awards.h"
#include "award_data.h"

namespace {

using namespace velt;
namespace fs = std::filesystem;

struct Fixture {
  fs::path dir;
  std::unique_ptr<app::App> app;
  app::Awards* aw = nullptr;
  std::string member;
  std::string adi;
  Fixture() {
    dir = fs::temp_directory_path() / ("velt-bench-awards-" + std::to_string(::getpid()));
    fs::create_directories(dir);
    ::setenv("VELTLOGGER_DATA_DIR", (dir / "data").c_str(), 1);
    app = app::NewApp();
    ::unsetenv("VELTLOGGER_DATA_DIR");
    auto w = bench::GenerateAwardWorkload();
    auto db = std::make_shared<membership::MemberDB>(std::move(w.roster));
    const membership::Member* op = db->LookupCall(w.operatorCall);
    member = op ? op->VELTNr : "";
    app->roster.SetMemberDB(db);
    aw = app->awards.get();
    // As the awards' start-up task does once the roster is there: the engine's members map is
    // built in the background while the log is being opened.
    std::thread ahead;
    if (!std::getenv("VELT_BENCH_NO_PREPARE")) ahead = std::thread([this] { aw->PrepareMembers(); });
    (void)app->settings.UpdateConfig([&](config::Config& c) -> std::expected<void, std::string> {
      c.myCallsign = w.operatorCall;
      return {};
    });
    model::LogFile log;
    log.QSOs = w.log;
    adi = (dir / "award.adi").string();
    {
      adif::StringSink sink;
      (void)adif::WriteADIF(sink, log);
      std::ofstream(adi) << sink.text;
    }
    {
      model::LogFile open;
      open.QSOs = std::move(w.log);
      open.FilePath = (dir / "open.adi").string();
      app->logBook.Replace(std::move(open));
    }
    if (ahead.joinable()) ahead.join();
  }
  ~Fixture() {
    app.reset();
    fs::remove_all(dir);
  }
  // A change of the log's header: the award views copy the log again.
  void Touch() {
    (void)app->logBook.Edit([](velt::app::LogEdit& e) { e.header(); });
  }
};

Fixture& F() {
  static Fixture f;
  return f;
}

long MinorFaults() {
  rusage u{};
  ::getrusage(RUSAGE_SELF, &u);
  return u.ru_minflt;
}

// Counters of one benchmark run: the first iteration (of the process's first run only) and
// the mean of the others.
void ReportFirstAndLater(benchmark::State& state, const std::vector<double>& ms, const std::vector<long>& faults,
                         bool firstRun) {
  if (ms.empty()) return;
  if (firstRun) {
    state.counters["first_ms"] = ms[0];
    state.counters["first_faults"] = static_cast<double>(faults[0]);
  }
  const std::size_t from = firstRun ? 1 : 0;
  if (ms.size() > from) {
    double sum = 0, flt = 0;
    for (std::size_t i = from; i < ms.size(); ++i) {
      sum += ms[i];
      flt += static_cast<double>(faults[i]);
    }
    const auto n = static_cast<double>(ms.size() - from);
    state.counters["later_ms"] = sum / n;
    state.counters["later_faults"] = flt / n;
  }
}

void BM_FreshViewAfterEdit(benchmark::State& state) {
  auto& f = F();
  for (auto _ : state) {
    f.Touch();
    benchmark::DoNotOptimize(f.aw->View());
  }
}
BENCHMARK(BM_FreshViewAfterEdit)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_LoadAwardLog(benchmark::State& state) {
  auto& f = F();
  for (auto _ : state) benchmark::DoNotOptimize(f.aw->LoadAwardLog(f.adi));
  f.aw->ClearAwardLog();
}
BENCHMARK(BM_LoadAwardLog)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_Status(benchmark::State& state) {
  auto& f = F();
  (void)f.aw->View();
  for (auto _ : state) {
    switch (state.range(0)) {
      case 0: benchmark::DoNotOptimize(f.aw->GetKOFAwardStatus(f.member)); break;
      case 1: benchmark::DoNotOptimize(f.aw->GetWASAwardStatus(f.member)); break;
      case 2: benchmark::DoNotOptimize(f.aw->GetDXAwardStatus(f.member, 291)); break;
      case 3: benchmark::DoNotOptimize(f.aw->GetPrefixAwardStatus(f.member)); break;
      case 4: benchmark::DoNotOptimize(f.aw->GetQRPAwardStatus(f.member)); break;
      case 5: benchmark::DoNotOptimize(f.aw->GetPalaverAwardStatus(f.member)); break;
      case 6: benchmark::DoNotOptimize(f.aw->GetQVRAwardStatus(f.member)); break;
      case 7: benchmark::DoNotOptimize(f.aw->GetTamarackAwardStatus(f.member)); break;
    }
  }
  static const char* names[] = {"KOF", "WAS", "DX", "Prefix", "QRP", "Palaver", "QVR", "Tamarack"};
  state.SetLabel(names[state.range(0)]);
}
BENCHMARK(BM_Status)->DenseRange(0, 7)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->UseRealTime();

// The first panel of a run and the later ones are told apart: the first used to build what
// later ones reuse. Wall time and minor page faults (fresh memory) of each.
void BM_PanelAfterOneEdit(benchmark::State& state) {
  auto& f = F();
  std::vector<double> ms;
  std::vector<long> faults;
  for (auto _ : state) {
    f.Touch();
    const long flt0 = MinorFaults();
    const auto t0 = std::chrono::steady_clock::now();
    benchmark::DoNotOptimize(f.aw->GetFullAwardProgress());
    ms.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count());
    faults.push_back(MinorFaults() - flt0);
  }
  static bool firstRun = true;
  ReportFirstAndLater(state, ms, faults, firstRun);
  firstRun = false;
}
BENCHMARK(BM_PanelAfterOneEdit)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->UseRealTime()->Iterations(3);

// AddQSO while another thread keeps busy with the awards: the p99 and the longest of the adds,
// one every 5 ms.
template <class Busy>
void AddQSOWhile(benchmark::State& state, Busy busy) {
  auto& f = F();
  static int i = 0;
  auto input = [] {
    app::AddQSOInput in;
    in.Call = "QX" + std::to_string(i++ % 9) + "ZZZ";
    in.Date = "2026-01-05";
    in.TimeOn = "12:00";
    in.Band = "20m";
    return in;
  };
  // The program's first add sets up its journal: not part of the figures.
  (void)f.app->logBook.AddQSO(input());
  std::atomic<bool> stop{false};
  std::atomic<int> rounds{0};
  std::thread panels([&] {
    while (!stop) {
      busy(f);
      ++rounds;
    }
  });
  std::vector<double> us;
  for (auto _ : state) {
    app::AddQSOInput in = input();
    auto t0 = std::chrono::steady_clock::now();
    benchmark::DoNotOptimize(f.app->logBook.AddQSO(in));
    us.push_back(std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - t0).count());
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  stop = true;
  panels.join();
  std::sort(us.begin(), us.end());
  state.counters["p99_us"] = us.empty() ? 0 : us[us.size() * 99 / 100];
  state.counters["max_us"] = us.empty() ? 0 : us.back();
  state.counters["busy_rounds"] = rounds.load();
}

// Nothing else running: the reference for the two below.
void BM_AddQSOAlone(benchmark::State& state) {
  AddQSOWhile(state, [](Fixture&) { std::this_thread::sleep_for(std::chrono::milliseconds(5)); });
}
BENCHMARK(BM_AddQSOAlone)->Iterations(400)->Unit(benchmark::kMicrosecond)->UseRealTime();

// Fresh panels back to back.
void BM_AddQSOWhilePanelsRun(benchmark::State& state) {
  AddQSOWhile(state, [](Fixture& f) { benchmark::DoNotOptimize(f.aw->GetFullAwardProgress()); });
}
BENCHMARK(BM_AddQSOWhilePanelsRun)->Iterations(400)->Unit(benchmark::kMicrosecond)->UseRealTime();

// The 100,000-QSO award log loaded back to back (each load replaces the slot's log).
void BM_AddQSOWhileAwardLogLoads(benchmark::State& state) {
  AddQSOWhile(state, [](Fixture& f) { benchmark::DoNotOptimize(f.aw->LoadAwardLog(f.adi)); });
  F().aw->ClearAwardLog();
}
BENCHMARK(BM_AddQSOWhileAwardLogLoads)->Iterations(400)->Unit(benchmark::kMicrosecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
