// Also: one tick of the start-notice task's computation, and the sprint panel's state for a
// joined 1,000-QSO sprint inside a 100,000-QSO log.
//
// The sprint views over a fully tagged 100,000-QSO log spread over two years of sprint windows:
// the submission list and the history (each the walk under the log's read lock plus the
// scoring), and the backfill pass that holds the log's write lock.
#include <benchmark/benchmark.h>

#include <fmt/format.h>

#include "config/config.h"
#include "membership/member_db.h"
#include "membership/roster_fixture.h"
#include "sprints/api.h"
#include "sprints/history.h"
#include "sprints/notices.h"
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

// Arg 0: cold (every offered occurrence scored). Arg 1: the reload after one QSO changed in the
// latest ZAV (that one rescored, the rest from the cache).
void BM_SubmitList100k(benchmark::State& state) {
  model::LogFile log = TaggedLog();
  const config::Config cfg;
  const bool warm = state.range(0) == 1;
  SprintSubmitCache cache;
  const Instant now = T("2026-03-26 12:00");
  if (warm) buildSprintSubmitList(collectSubmitListInput(log, now, Ctx(), &cache), &cfg, Ctx(), "/s", "https://h", &cache);
  int flip = 0;
  for (auto _ : state) {
    log.QSOs.Mut(0).Comment = (++flip % 2) ? "/b" : "";
    SprintSubmitCache cold;
    SprintSubmitCache& c = warm ? cache : cold;
    auto in = collectSubmitListInput(log, now, Ctx(), &c);
    benchmark::DoNotOptimize(buildSprintSubmitList(in, &cfg, Ctx(), "/logs/Sprints", kDefaultClubSiteURL, &c));
  }
  state.SetLabel(warm ? "one occurrence changed" : "cold");
}
BENCHMARK(BM_SubmitList100k)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

// Arg 0: a cold history (every occurrence scored). Arg 1: the reload after one QSO changed in
// the latest occurrence (that one rescored, the rest from the cache).
void BM_History100k(benchmark::State& state) {
  model::LogFile log = TaggedLog();
  const config::Config cfg;
  const bool warm = state.range(0) == 1;
  SprintHistoryCache cache;
  if (warm) cache.score(cache.collect(log.QSOs, &cfg, Ctx()), Ctx());
  model::QSO& latest = log.QSOs.Mut(0);  // ZAV of March 2026, the latest month
  size_t entries = 0;
  int flip = 0;
  for (auto _ : state) {
    latest.Comment = (++flip % 2) ? "/b" : "";
    SprintHistoryCache cold;
    SprintHistoryCache& c = warm ? cache : cold;
    auto h = c.score(c.collect(log.QSOs, &cfg, Ctx()), Ctx());
    entries = h.size();
    benchmark::DoNotOptimize(h);
  }
  state.counters["entries"] = static_cast<double>(entries);
  state.SetLabel(warm ? "one occurrence changed" : "cold");
}
BENCHMARK(BM_History100k)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

// The part of the history that runs under the log's read lock, warm cache.
void BM_HistoryWalk100k(benchmark::State& state) {
  const model::LogFile& log = TaggedLog();
  const config::Config cfg;
  SprintHistoryCache cache;
  cache.score(cache.collect(log.QSOs, &cfg, Ctx()), Ctx());
  for (auto _ : state) benchmark::DoNotOptimize(cache.collect(log.QSOs, &cfg, Ctx()));
}
BENCHMARK(BM_HistoryWalk100k)->Unit(benchmark::kMillisecond);

// The time the backfill holds the write lock: the whole pass.
void BM_BackfillWriteLock100k(benchmark::State& state) {
  const config::Config cfg;
  const std::string_view mode = state.range(0) ? "sync" : "add";
  for (auto _ : state) {
    state.PauseTiming();
    std::vector<model::QSO> qsos = TaggedLog().QSOs.ToVector();
    state.ResumeTiming();
    benchmark::DoNotOptimize(backfillSprintTags(qsos, mode, &cfg, [](size_t, const model::QSO&) {}));
  }
  state.SetLabel(std::string(mode));
}
BENCHMARK(BM_BackfillWriteLock100k)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

// The computation of one notice tick inside a notice span (the sends are the hub's).
void BM_NoticeTick(benchmark::State& state) {
  config::Config cfg;
  cfg.dismissedSprintNotices = std::vector<std::string>{"JOR-2026-02", "ZAV-2026-02"};
  const Now now{T("2026-03-14 11:50")};
  for (auto _ : state) {
    std::vector<std::string> lines;
    benchmark::DoNotOptimize(filterNotices(pendingNotices(&cfg, now, &Registry(), "/logs/Sprints"), &cfg, lines));
  }
}
BENCHMARK(BM_NoticeTick)->Unit(benchmark::kMicrosecond);

// GET /api/sprint/state: the assembly, the QSO pick of the joined sprint (under the read lock) and
// its live score.
void BM_SprintState1000In100k(benchmark::State& state) {
  model::LogFile log = TaggedLog();
  // Replace the last 1,000 QSOs by a joined ZAV of March 2026.
  for (int i = 0; i < 1000; ++i) {
    model::QSO& q = log.QSOs.Mut(log.QSOs.size() - 1 - static_cast<size_t>(i));
    q.Date = model::Date{2026, 3, 14};
    q.TimeOn = model::TimeOfDay{12 * 3600 + i * 20};
    q.VeltEvent = "VELT-ZAV";
  }
  config::Config cfg;
  cfg.currentSprintKey = "ZAV-2026-03";
  const Now now{T("2026-03-15 10:00")};
  int qsos = 0;
  for (auto _ : state) {
    auto s = buildSprintState(&cfg, &Registry(), now, [&](const SprintParticipation& p) {
      const auto picked = selectLiveSprintQSOs(log.QSOs, p);
      return scoreLiveSprint(p, picked, Ctx(), now);
    });
    qsos = s.Scoreboard ? s.Scoreboard->QSOCount : 0;
    benchmark::DoNotOptimize(s);
  }
  state.counters["scored"] = qsos;
}
BENCHMARK(BM_SprintState1000In100k)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
