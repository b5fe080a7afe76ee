// The bulk grid fill over the large log on a fake clock: 200,000 QSOs of 30,000 distinct calls,
// one look-up a simulated second, every grid different from the stored one. Reports the saves,
// the bytes they wrote, saves per simulated minute and the longest holds of the log's write
// lock: writing one grid, and one save (the program's save writes the whole file while it
// holds the write lock, as this one does). One run takes several minutes: every save writes
// the whole 100 MB log.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <shared_mutex>
#include <sstream>

#include "adif/reader.h"
#include "adif/sink.h"
#include "adif/writer.h"
#include "log_generator.h"
#include "lookup/grid_fill.h"

namespace {

using namespace velt;
using Clock = std::chrono::steady_clock;

// CPU time of the calling thread: a hold measured this way does not grow when a loaded machine
// takes the thread off its core.
std::chrono::nanoseconds ThreadCPU() {
  timespec ts{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return std::chrono::seconds(ts.tv_sec) + std::chrono::nanoseconds(ts.tv_nsec);
}

class CountingSink : public adif::Sink {
 public:
  std::error_code Write(std::string_view bytes) override {
    n += bytes.size();
    return {};
  }
  std::uint64_t n = 0;
};

model::LogFile BigLog() {
  std::istringstream in(bench::GenerateLog());
  auto log = adif::ParseReader(in);
  if (!log) std::abort();
  for (size_t i = 0; i < log->QSOs.size(); ++i) {
    std::string call = "K";
    call += std::to_string((i * 7919) % 30000);
    call += "AB";  // built in steps: g++ 12 warns falsely on "K" + text + "AB"
    log->QSOs.Mut(i).Call = std::move(call);
    log->QSOs.Mut(i).Grid.clear();
  }
  log->FilePath = "/bench/log.adi";
  return std::move(*log);
}

void BM_GridFill200k(benchmark::State& state) {
  static const model::LogFile base = BigLog();
  auto dir = std::filesystem::temp_directory_path() / ("velt-bench-fill-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  for (auto _ : state) {
    state.PauseTiming();
    model::LogFile log = base;
    state.ResumeTiming();
    model::ChangeTracker tracker;
    std::shared_mutex logLock;
    std::atomic<std::int64_t> fake{0};  // simulated nanoseconds
    const auto epoch = lookup::FillClock::time_point(std::chrono::sys_days(std::chrono::year(2026) / 1 / 1));
    auto now = [&] { return epoch + std::chrono::duration_cast<lookup::FillClock::duration>(std::chrono::nanoseconds(fake.load())); };
    Clock::duration longestApply{}, longestSave{}, totalSave{};
    std::chrono::nanoseconds longestApplyCPU{}, longestSaveCPU{};
    std::uint64_t bytes = 0;
    int saves = 0;

    auto list = lookup::BuildFillList(log.QSOs, log.FilePath);
    auto plan = lookup::PlanQRZFillStart(false, *list, log.FilePath, lookup::qrzFillSidecarPath(dir.string()), now());
    lookup::FillRunner::Env env;
    env.now = now;
    env.sleepUntil = [&](lookup::FillClock::time_point t, std::stop_token) {
      fake = std::chrono::duration_cast<std::chrono::nanoseconds>(t - epoch).count();
      return true;
    };
    env.lookup = [](const qrz::Context&, const std::string& call) -> qrz::Answer {
      unsigned h = static_cast<unsigned>(std::hash<std::string>{}(call));
      std::string g = {char('A' + h % 18), char('A' + h / 18 % 18), char('0' + h / 324 % 10), char('0' + h / 3240 % 10),
                       char('A' + h / 32400 % 24), char('A' + h / 777600 % 24)};
      qrz::LookupResult r;
      r.Call = call;
      r.Grid = g;
      return std::optional<qrz::LookupResult>(std::move(r));
    };
    env.apply = [&](const lookup::FillEntry& e, const std::string& g) {
      auto t0 = Clock::now();
      auto c0 = ThreadCPU();
      std::unique_lock lock(logLock);
      bool changed = lookup::applyQRZGridFillLocked(log.QSOs, log.Modified, tracker, e, g);
      longestApply = std::max(longestApply, Clock::now() - t0);
      longestApplyCPU = std::max(longestApplyCPU, ThreadCPU() - c0);
      return changed ? model::Kept(model::Kept::What::kRows, model::Kept::How::kJournal) : model::Kept();
    };
    env.save = [&] {
      auto t0 = Clock::now();
      auto c0 = ThreadCPU();
      std::unique_lock lock(logLock);
      CountingSink sink;
      (void)adif::WriteADIF(sink, log);
      longestSave = std::max(longestSave, Clock::now() - t0);
      totalSave += Clock::now() - t0;
      longestSaveCPU = std::max(longestSaveCPU, ThreadCPU() - c0);
      bytes += sink.n;
      ++saves;
      return lookup::FillSaveOutcome{};
    };
    env.sidecarPath = lookup::qrzFillSidecarPath(dir.string());
    env.log = [](const std::string&) {};
    lookup::FillRunner runner(env, plan->state, list->entries, 0);
    runner.Run();
    auto s = runner.snapshot();
    double minutes = std::chrono::duration<double, std::ratio<60>>(now() - epoch).count();
    using ms = std::chrono::duration<double, std::milli>;
    state.counters["qsos"] = s.totalQSOs;
    state.counters["lookups"] = runner.Lookups();
    state.counters["updated"] = s.updated;
    state.counters["sim_minutes"] = minutes;
    state.counters["saves"] = saves;
    state.counters["saves_per_sim_min"] = saves / minutes;
    state.counters["MB_written"] = static_cast<double>(bytes) / 1e6;
    state.counters["max_apply_lock_ms"] = ms(longestApply).count();
    state.counters["max_save_lock_ms"] = ms(longestSave).count();
    state.counters["mean_save_lock_ms"] = ms(totalSave).count() / std::max(saves, 1);
    state.counters["max_apply_lock_cpu_ms"] = ms(longestApplyCPU).count();
    state.counters["max_save_lock_cpu_ms"] = ms(longestSaveCPU).count();
  }
  std::filesystem::remove_all(dir);
}
BENCHMARK(BM_GridFill200k)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
