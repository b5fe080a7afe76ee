// The sprint views over a fully tagged 100,000-QSO log spread over two years of sprint windows:
// the submission list and the history (each the walk under the log's read lock plus the
// scoring), and the backfill pass that holds the log's write lock.
#include <benchmark/benchmark.h>

#include <fmt/format.h>

#include "config/config.h"
#include "membership/member_db.h"
#include "membership/roster_fixture.h"
#include "sprints/history.h"
#include "sprints/lifecycle.h"
#include "sprints/sprint_fixture.h"

namespace {

using namespace velt;
using namespace velt::sprints;
using sprints::testing::T;

const membership::MemberDB& Roster() {
  static const membership::MemberDB db = *membership::ParseRoster(velt::testing::GenerateRoster(30000));
  return db;
}

const themes::Registry& Registry() {
  static const themes::Registry reg = *themes::Parse(themes::BuiltinRegistryText());
  return reg;
}

const char* const kBands[] = {"160m", "80m", "40m", "20m", "15m", "10m"};

// QSO i lies in the window of type i % 6 of the month i % 24 months before March 2026, tagged.
const model::LogFile& TaggedLog() {
  static const model::LogFile log = [] {
    model::LogFile l;
    l.QSOs.reserve(100000);
    for (int i = 0; i < 100000; ++i) {
      const std::string_view type = allSprintTypes[static_cast<size_t>(i % 6)];
      const YearMonth ym = addMonths({2026, 3}, -(i / 6 % 24));
      const SprintWindow w = *sprintWindowFor(type, ym.month, ym.year);
      const Instant t = w.start + std::chrono::seconds((static_cast<long>(i) * 7919) % (w.end - w.start).count());
      const int nr = i * 71 % 30000 + 1;
      model::QSO q = sprints::testing::Q{.call = velt::testing::GeneratedCall(nr),
                                         .band = kBands[i / 7 % 6],
                                         .when = FormatRFC3339(t).substr(0, 10) + " " + FormatRFC3339(t).substr(11, 8),
                                         .spc = i % 3 ? "MA" : "ON",
                                         .velt = std::to_string(nr) + "T",
                                         .event = std::string(ContestIDFor(type))};
      l.QSOs.push_back(std::move(q));
    }
    return l;
  }();
  return log;
}

const ScoringContext& Ctx() {
  static const ScoringContext ctx{&Registry(), &Roster(), {}};
  return ctx;
}

void BM_SubmitList100k(benchmark::State& state) {
  const model::LogFile& log = TaggedLog();
  const config::Config cfg;
  for (auto _ : state) {
    auto in = collectSubmitListInput(log, T("2026-03-26 12:00"));
    benchmark::DoNotOptimize(buildSprintSubmitList(in, &cfg, Ctx(), "/logs/Sprints", kDefaultClubSiteURL));
  }
}
BENCHMARK(BM_SubmitList100k)->Unit(benchmark::kMillisecond);

void BM_History100k(benchmark::State& state) {
  const model::LogFile& log = TaggedLog();
  const config::Config cfg;
  size_t entries = 0;
  for (auto _ : state) {
    auto groups = collectSprintHistoryGroups(log.QSOs, &cfg);
    auto h = scoreSprintHistory(groups, Ctx());
    entries = h.size();
    benchmark::DoNotOptimize(h);
  }
  state.counters["entries"] = static_cast<double>(entries);
}
BENCHMARK(BM_History100k)->Unit(benchmark::kMillisecond);

void BM_CopyLog100k(benchmark::State& state) {
  const model::LogFile& log = TaggedLog();
  for (auto _ : state) benchmark::DoNotOptimize(std::vector<model::QSO>(log.QSOs));
  state.counters["sizeofQSO"] = sizeof(model::QSO);
}
BENCHMARK(BM_CopyLog100k)->Unit(benchmark::kMillisecond);

// The part of the history that runs under the log's read lock.
void BM_HistoryWalk100k(benchmark::State& state) {
  const model::LogFile& log = TaggedLog();
  const config::Config cfg;
  for (auto _ : state) benchmark::DoNotOptimize(collectSprintHistoryGroups(log.QSOs, &cfg));
}
BENCHMARK(BM_HistoryWalk100k)->Unit(benchmark::kMillisecond);

// The time the backfill holds the write lock: the whole pass.
void BM_BackfillWriteLock100k(benchmark::State& state) {
  const config::Config cfg;
  const std::string_view mode = state.range(0) ? "sync" : "add";
  for (auto _ : state) {
    state.PauseTiming();
    std::vector<model::QSO> qsos = TaggedLog().QSOs;
    state.ResumeTiming();
    benchmark::DoNotOptimize(backfillSprintTags(qsos, mode, &cfg, [](size_t, const model::QSO&) {}));
  }
  state.SetLabel(std::string(mode));
}
BENCHMARK(BM_BackfillWriteLock100k)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
