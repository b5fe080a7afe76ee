// Crash-recovery journal: appending one record (p50, p99), the first change
// after opening a 200,000-QSO log (its session's snapshot is written in the background) against a
// session started with its snapshot written at once, listing
// 50 sessions of 20,000 QSOs, and finding missing QSOs over 20 sessions.
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>

#include <benchmark/benchmark.h>

#include "adif/record.h"
#include "adif/sink.h"
#include "adif/writer.h"
#include "app/app.h"
#include "app/journal/journal.h"
#include "app/journal/journal_session.h"
#include "model/sort_orders.h"

namespace {

namespace fs = std::filesystem;
using velt::app::App;
using velt::model::QSO;

// Times the crash-recovery journal through one App that is built on first use and keeps its files
// in a temporary folder named after the process id. The benchmarks that use the App first put a
// generated log into it with Install, then call the journal directly, with setup and cleanup kept
// out of the timed part. The listing and missing-QSO benchmarks read session folders that
// MakeSessions writes to disk beforehand. Since the App is shared, a benchmark that changes its
// journal folder has to put it back.
fs::path BenchDir() {
  static fs::path d = fs::temp_directory_path() / ("velt-bench-journal-" + std::to_string(::getpid()));
  return d;
}

// Built once, on the first call. The data folder variable is set only while NewApp runs, so the
// App starts on the benchmark's folder and the environment is clean again afterwards.
App& TheApp() {
  static std::unique_ptr<App> app = [] {
    fs::remove_all(BenchDir());
    ::setenv("VELTLOGGER_DATA_DIR", (BenchDir() / "data").c_str(), 1);
    auto a = velt::app::NewApp();
    ::unsetenv("VELTLOGGER_DATA_DIR");
    a->journal.journalDir = (BenchDir() / "journal").string();
    // Registered after the static path in BenchDir exists and before the static App is complete.
    // Exit runs in reverse order, so the App is destroyed first, then the folder is removed, and
    // the path is still valid for that.
    std::atexit([] { fs::remove_all(BenchDir()); });
    return a;
  }();
  return *app;
}

// The same n and seed give the same list, because the values come straight from the generator by
// remainder. The index at the end of the call keeps calls distinct within a list, as in K7ABC41.
// Days stop at 28, so each date exists in its month.
std::vector<QSO> MakeQSOs(int n, int seed) {
  std::mt19937 rng(seed);
  const char* bands[] = {"160m", "80m", "40m", "30m", "20m", "17m", "15m", "10m"};
  std::vector<QSO> out;
  out.reserve(n);
  for (int i = 0; i < n; ++i) {
    QSO q;
    q.Date = velt::model::Date{2016 + static_cast<int>(rng() % 10), 1 + static_cast<int>(rng() % 12),
                               1 + static_cast<int>(rng() % 28)};
    q.TimeOn = velt::model::TimeOfDay{static_cast<int>(rng() % 86400)};
    q.Call = "K" + std::to_string(rng() % 10) + "ABC" + std::to_string(i);
    q.Band = bands[rng() % 8];
    q.Freq = "14.025000";
    q.Mode = "CW";
    q.VELT = std::to_string(rng() % 30000);
    q.RSTSent = q.RSTRcvd = "599";
    q.Name = "Operator Name";
    q.State = "NY";
    q.Country = "United States";
    q.OriginalIndex = i;
    out.push_back(std::move(q));
  }
  return out;
}

// Takes the QSOs by value, so a caller can install the same list again in each round. The log is
// sorted before it goes in, and the session folder is reset after it, so a session of the previous
// log is not carried on.
void Install(App& app, std::vector<QSO> qsos, const std::string& path) {
  {
    velt::model::LogFile log;
    log.FilePath = path;
    log.QSOs = std::move(qsos);
    velt::model::SortQSOs(log.QSOs, "date", 1);
    app.logBook.Replace(std::move(log));
  }
  app.journal.journalSetSessionDir("");
}

void BM_JournalAppend(benchmark::State& state) {
  App& app = TheApp();
  Install(app, MakeQSOs(100, 1), (BenchDir() / "append.adi").string());
  // The session is started here so that its cost does not land in the first timed append.
  app.journal.journalEnsureSession();
  QSO q = MakeQSOs(1, 2)[0];
  std::uint64_t seq = app.logBook.JournalSeq();  // the records' numbers go on from the log's
  std::vector<double> us;
  for (auto _ : state) {
    // Each append is timed on its own, since percentiles need the single samples and not the
    // library's mean.
    const auto t0 = std::chrono::steady_clock::now();
    app.journal.journalAppend(q, "add", ++seq, app.logBook.LogGen());
    us.push_back(std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - t0).count());
  }
  std::sort(us.begin(), us.end());
  state.counters["p50_us"] = us[us.size() / 2];
  // With the 20,000 iterations set below, p50 is sample 10,000 and p99 is sample 19,800 of the
  // sorted list.
  state.counters["p99_us"] = us[us.size() * 99 / 100];
}
BENCHMARK(BM_JournalAppend)->Iterations(20000);

void BM_FirstChangeAfterOpening200k(benchmark::State& state) {
  App& app = TheApp();
  const auto qsos = MakeQSOs(200000, 3);
  QSO q = MakeQSOs(1, 4)[0];
  std::uint64_t seq = app.logBook.JournalSeq();
  std::vector<double> snapshotMs;
  for (auto _ : state) {
    state.PauseTiming();
    Install(app, qsos, (BenchDir() / "big.adi").string());
    state.ResumeTiming();
    app.journal.journalAppend(q, "add", ++seq, app.logBook.LogGen());
    state.PauseTiming();
    // The snapshot is written by a background task: it ends before the folder goes.
    const auto t0 = std::chrono::steady_clock::now();
    if (!app.journal.journalWaitSnapshot(app.journal.journalActiveSession(), std::chrono::minutes(2)))
      state.SkipWithError("snapshot not written");
    // Counts from after the append returned, so this is the time still left to wait and not the
    // whole cost of the snapshot.
    snapshotMs.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count());
    // Removed outside the timing, so that each round starts without the sessions of the one
    // before.
    fs::remove_all(app.journal.sessionsDir());
    state.ResumeTiming();
  }
  std::sort(snapshotMs.begin(), snapshotMs.end());
  // The median: element 2 of the five sorted samples.
  state.counters["backgroundSnapshotMs"] = snapshotMs[snapshotMs.size() / 2];
}
BENCHMARK(BM_FirstChangeAfterOpening200k)->Unit(benchmark::kMillisecond)->Iterations(5);

// A session started with its snapshot written before it returns (a log that was not installed
// fresh, and what the first change after opening cost when every snapshot was written so).
void BM_SessionStartWithSnapshot200k(benchmark::State& state) {
  App& app = TheApp();
  const auto qsos = MakeQSOs(200000, 3);
  for (auto _ : state) {
    state.PauseTiming();
    Install(app, qsos, (BenchDir() / "big.adi").string());
    state.ResumeTiming();
    app.journal.journalStartSession();
    state.PauseTiming();
    fs::remove_all(app.journal.sessionsDir());
    state.ResumeTiming();
  }
}
BENCHMARK(BM_SessionStartWithSnapshot200k)->Unit(benchmark::kMillisecond)->Iterations(5);

// n session folders of one log, each a snapshot of `per` QSOs plus a journal of 200 records.
fs::path MakeSessions(const std::string& name, int n, int per, const std::string& logPath) {
  const fs::path dir = BenchDir() / name / "sessions";
  fs::create_directories(dir);
  velt::model::LogFile log;
  log.FilePath = logPath;
  log.QSOs = MakeQSOs(per, 5);
  // The snapshot and the journal are formatted once, and the same text goes into each of the n
  // folders.
  velt::adif::StringSink snap;
  (void)velt::adif::WriteADIF(snap, log);
  std::string journal;
  auto extra = MakeQSOs(200, 6);
  for (int i = 0; i < 200; ++i) {
    // Records 0, 10, 20 and so on are deletes, which makes 20 deletes and 180 adds, numbered 1 to
    // 200.
    extra[i].AppFields["APP_VELTLOGGER_JOURNAL_OP"] = i % 10 == 0 ? "delete" : "add";
    extra[i].AppFields["APP_VELTLOGGER_JOURNAL_SEQ"] = std::to_string(i + 1);
    journal += velt::adif::FormatQSORecord(extra[i]);
  }
  const std::string suffix = velt::app::logSuffix(logPath);
  const auto now = std::chrono::system_clock::now();
  for (int i = 0; i < n; ++i) {
    // Stamps lie one hour apart, so the folders get different names, and the shared suffix ties
    // them to logPath.
    const fs::path s = dir / (velt::app::formatSessionStamp(now - std::chrono::hours(i)) + "_" + suffix);
    fs::create_directories(s);
    std::ofstream(s / "snapshot.adi") << snap.text;
    std::ofstream(s / "journal.adi") << journal;
    std::ofstream(s / "metadata.json") << velt::app::encodeSessionMetadata(velt::app::SessionMetadata{.originalPath = logPath, .snapshotQSOs = per, .rowNames = false, .base = std::nullopt, .baseChanged = false});
  }
  return dir;
}

void BM_List50SessionsOf20k(benchmark::State& state) {
  // Static, because the library may call this function several times while it settles the
  // iteration count, and the folders need writing only once.
  static const fs::path dir = MakeSessions("list", 50, 20000, "/bench/list.adi");
  for (auto _ : state) benchmark::DoNotOptimize(velt::app::listSessionFolders(dir.string()));
}
BENCHMARK(BM_List50SessionsOf20k)->Unit(benchmark::kMillisecond);

void BM_FindMissingOver20Sessions(benchmark::State& state) {
  App& app = TheApp();
  const std::string logPath = (BenchDir() / "missing.adi").string();
  static const fs::path dir = MakeSessions("missing/journal", 20, 20000, logPath);
  app.journal.journalDir = (BenchDir() / "missing" / "journal").string();
  // Same count and seed as the snapshots, and the same path, so the open log holds the snapshots'
  // QSOs while the journal records come from another seed.
  Install(app, MakeQSOs(20000, 5), logPath);
  for (auto _ : state) {
    auto m = app.journal.findMissingQSOs("");
    benchmark::DoNotOptimize(m);
  }
  // Back to the usual folder, or later benchmarks would write their sessions among the prepared
  // ones.
  app.journal.journalDir = (BenchDir() / "journal").string();
}
BENCHMARK(BM_FindMissingOver20Sessions)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
