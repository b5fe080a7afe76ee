// Team QSO replication: a coalescer tick over a large shared log with nothing new (target under
// 1 ms), 100 teammates' records into a 10,000-QSO team log (materialise, re-sort, autosave into
// a file; reported), and one QSO from operator A to operator B through the relay stand-in on
// 127.0.0.1 (p99 under 200 ms; the coalescer's 1 s tick is not part of it).
#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include "adif/record.h"
#include "adif/sink.h"
#include "adif/writer.h"
#include "model/sort_orders.h"
#include "teams/outbox.h"
#include "teams/relay_stub.h"
#include "teams/replication.h"
#include "teams/team_state.h"

namespace {

using namespace velt;
using namespace std::chrono_literals;

// The same i gives the same contact. Times run from 12:00:00 to 23:06:39, one second per i, then
// go on the next day: i = 50000 is 15 March, 14:46:40. From i = 80000 on, dates and times repeat.
model::QSO Contact(int i, const std::string& op) {
  model::QSO q;
  q.Call = "K" + std::to_string(i);
  q.Date = model::Date{2026, 3, 14 + (i / 40000) % 2};
  q.TimeOn = model::TimeOfDay{12 * 3600 + i % 40000};
  q.Band = "20m";
  q.Mode = "CW";
  q.RSTSent = "599";
  q.RSTRcvd = "579";
  q.Name = "Operator";
  q.State = "MA";
  q.StationCallsign = "QX7TM";
  q.Operator = op;
  return q;
}

// Records from to from + n - 1, as K1ABC would have shared them. The ID is set on the QSO before
// it is formatted, so that the ADIF text carries the same ID as the entry around it.
std::vector<teams::ReplicatedQSO> Shared(int n, int from = 0) {
  std::vector<teams::ReplicatedQSO> all;
  all.reserve(static_cast<std::size_t>(n));
  for (int i = from; i < from + n; ++i) {
    std::string id = fmt::format("K1ABC-{:032x}", i);
    model::QSO q = Contact(i, "K1ABC");
    teams::SetTeamQSOID(q, id);
    all.push_back({id, {"K1ABC", 77}, i + 1, adif::FormatQSORecord(q), false});
  }
  return all;
}

// The walk holds a reference to the vector, not a copy: the vector must outlive it, so never pass
// a temporary that the walk outlasts.
teams::ReplicatedWalk Walk(const std::vector<teams::ReplicatedQSO>& all) {
  return [&all](const std::function<void(const teams::ReplicatedQSO&)>& f) {
    for (const auto& e : all) f(e);
  };
}

void BM_TickNothingNew(benchmark::State& state) {
  auto all = Shared(static_cast<int>(state.range(0)));
  teams::Materializer m;
  // This first pass takes in the records outside the timing. The loop then repeats it with the
  // same version and the same records, which is the idle tick.
  m.Collect(1, Walk(all), "W1AW", "QX7TM");
  teams::SharedLogTally tally;
  for (auto _ : state) {
    auto plan = m.Collect(1, Walk(all), "W1AW", "QX7TM");
    benchmark::DoNotOptimize(plan);
  }
  state.counters["applied"] = static_cast<double>(m.AppliedCount());
}
BENCHMARK(BM_TickNothingNew)->Arg(50000)->Unit(benchmark::kMicrosecond);

// The team state's count of the shared log once every record has been checked (each broadcast).
void BM_TallyCached(benchmark::State& state) {
  auto all = Shared(static_cast<int>(state.range(0)));
  teams::SharedLogTally tally;
  // Fills the tally before the timing starts; a new tally in the loop would measure the first
  // check of each record instead.
  tally.Count(all, "W1AW", "QX7TM");
  for (auto _ : state) benchmark::DoNotOptimize(tally.Count(all, "W1AW", "QX7TM"));
}
BENCHMARK(BM_TallyCached)->Arg(50000)->Unit(benchmark::kMillisecond);

void BM_Apply100Into10k(benchmark::State& state) {
  model::LogFile base;
  // Steps of three seconds put all 10,000 contacts on 14 March, the last at 20:19:57.
  for (int i = 0; i < 10000; ++i) base.QSOs.push_back(Contact(i * 3, "W1AW"));
  model::SortQSOs(base.QSOs, "date", model::kSortAscending);
  base.TeamLog = true;
  base.StationCallsign = "QX7TM";
  // Numbers from 50000 fall on 15 March, so these records belong after every contact of the base
  // log.
  auto fresh = Shared(100, 50000);
  char path[] = "/tmp/velt-bench-teamlog-XXXXXX";
  int fd = ::mkstemp(path);
  for (auto _ : state) {
    state.PauseTiming();
    // Log, tracker and materializer are new in each iteration, since the records must be new to
    // both log and materializer every time. The copy of the log is kept out of the timing.
    model::LogFile log = base;
    model::ChangeTracker tracker;
    teams::Materializer m;
    state.ResumeTiming();
    auto plan = m.Collect(1, Walk(fresh), "W1AW", "QX7TM");
    auto r = teams::teamsApplyPlanLocked(plan, log, tracker, "date", model::kSortAscending);
    benchmark::DoNotOptimize(r);
    ::ftruncate(fd, 0);
    ::lseek(fd, 0, SEEK_SET);
    // One file serves all iterations. Truncating does not move the file offset, hence the lseek
    // before this: writing on from the old offset would leave a gap of zeros at the front.
    adif::FileSink sink(fd);
    (void)adif::WriteADIF(sink, log);
    (void)sink.Flush();
  }
  ::close(fd);
  ::unlink(path);
}
BENCHMARK(BM_Apply100Into10k)->Unit(benchmark::kMillisecond);

teams::TimePoint WallNow() {
  return std::chrono::time_point_cast<teams::TimePoint::duration>(std::chrono::system_clock::now());
}

// Both operators run in this process, each with its own session to the stub. Setup goes in order:
// A creates the team, B joins with A's code, the stub opens the event, and both must be synced
// before the first QSO.
void BM_ReplicateThroughRelay(benchmark::State& state) {
  testing::RelayStub stub;
  std::mutex mu;
  std::condition_variable cv;
  auto config = [&](const std::string& call, std::int64_t nr) {
    teams::Config c;
    c.RelayURL = stub.URL();
    c.App = "VeltLogger bench";
    c.Identity = {call, nr, call};
    c.Now = WallNow;
    // Either session's update wakes the one waiter, which checks its own condition again. The
    // callback uses cv by reference, so cv is declared before the sessions and outlives them.
    c.OnUpdate = [&] { cv.notify_all(); };
    return c;
  };
  auto a = *teams::NewSession(config("W1AW", 1));
  auto b = *teams::NewSession(config("K1ABC", 2));
  // Returns false if the condition still does not hold after 20 seconds, so a lost connection ends
  // the benchmark with an error instead of hanging it.
  auto wait = [&](auto pred) {
    std::unique_lock lock(mu);
    return cv.wait_for(lock, 20s, pred);
  };
  (void)a->StartCreate("Owls", "QX7TM");
  if (!wait([&] { return a->Snapshot().Connected; })) return state.SkipWithError("A did not connect");
  (void)b->StartJoin(a->Snapshot().Code, "");
  // The code comes from A's snapshot, which is why A's connection is awaited before B joins.
  if (!wait([&] { return b->Snapshot().Connected; })) return state.SkipWithError("B did not connect");
  // The window starts at 12:00 on 14 March, where Contact starts too: the 300 QSOs run from
  // 12:00:00 to 12:04:59, inside it.
  stub.Ctl("/ctl/session?label=VELT-ZAV%202026-03&start=2026-03-14T12:00:00Z&end=2026-03-16T00:00:00Z&epoch=E1");
  if (!wait([&] { return a->Snapshot().Synced && b->Snapshot().Synced; }))
    return state.SkipWithError("no event session");

  teams::Outbox outbox;
  teams::Materializer m;
  model::LogFile bLog;
  model::ChangeTracker tracker;
  std::vector<double> ms;
  int i = 0;
  for (auto _ : state) {
    model::QSO q = Contact(i++, "W1AW");
    std::string id = teams::mintTeamQSOID("W1AW");
    teams::SetTeamQSOID(q, id);
    // Read before the QSO is queued. Read afterwards, it could already include the QSO, and the
    // wait below would see no change.
    auto before = b->ReplicatedVersion();
    auto t0 = std::chrono::steady_clock::now();
    outbox.Enqueue({teams::kOpAdd, a, id, q});
    if (!wait([&] { return b->ReplicatedVersion() != before; })) return state.SkipWithError("B saw nothing");
    // B's side of the path: its replicated records become a plan, which is then applied to its
    // log. Materializer and log stay across iterations, so B's log builds up as in a real event.
    auto plan = m.Collect(b->ReplicatedVersion(), [&](const auto& f) { b->ForEachReplicated(f); }, "K1ABC", "QX7TM");
    teams::teamsApplyPlanLocked(plan, bLog, tracker, "date", model::kSortAscending);
    ms.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count());
    // The benchmark expects seconds, the samples are milliseconds.
    state.SetIterationTime(ms.back() / 1000.0);
  }
  std::sort(ms.begin(), ms.end());
  // With no samples, size() - 1 would wrap around. With 300, the sorted indexes are 150 for p50
  // and 297 for p99.
  if (!ms.empty()) {
    state.counters["p50_ms"] = ms[ms.size() / 2];
    state.counters["p99_ms"] = ms[std::min(ms.size() - 1, ms.size() * 99 / 100)];
  }
  a->Stop();
  b->Stop();
}
// Manual time leaves out building the QSO and minting its ID, and includes the waiting that CPU
// time would miss.
BENCHMARK(BM_ReplicateThroughRelay)->UseManualTime()->Iterations(300)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
