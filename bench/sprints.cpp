// Sprint hot paths: the event-tagging rule run on every QSO added, the occurrence-key search, the
// live score of a joined sprint under a theme with markers and keywords (alone, and with its
// QSOs picked out of a 100,000-QSO log), and a comment of 1 MB through the theme and the
// birthday mark.
#include <benchmark/benchmark.h>

#include <random>

#include <fmt/format.h>

#include "config/config.h"
#include "membership/member_db.h"
#include "membership/roster_fixture.h"
#include "sprints/participation.h"
#include "sprints/scoring.h"
#include "sprints/sprint_fixture.h"

namespace {

using namespace velt;
using namespace velt::sprints;
using sprints::testing::T;

const membership::MemberDB& Roster() {
  static const membership::MemberDB db = *membership::ParseRoster(velt::testing::GenerateRoster(30000));
  return db;
}

// ZAV-2026-03 with a numeric keyword rule, a marker rule and a checklist.
const themes::Registry& Registry() {
  static const themes::Registry reg = *themes::Parse(R"({"schemaVersion": 1, "VELT-ZAV": {"2026-03": {
      "name": "Bench", "hint": "h", "points": [
        {"type": "commentToken", "shape": "numeric", "dedup": "perBand",
         "keywords": ["year", "years", "yr", "yrs", "vet", "veteran", "service", "svc"]},
        {"type": "marker", "points": 5, "dedup": "perBand", "markers": ["/b", "/bug", "/ss", "/sideswiper", "/cootie"]},
        {"type": "checklist", "points": 5, "dedup": "perBand", "targets": [
          {"name": "Dasher", "detect": {"comment": "/dasher"}}, {"name": "Comet", "detect": {"comment": "/comet"}},
          {"name": "Santa", "detect": {"comment": "/santa"}}]}]}}})");
  return reg;
}

const char* const kComments[] = {"tnx fer QSO /b", "42 years lic", "op bob /bug 599", "vy 73 /ss", "name Santa",
                                 "/dasher gl",     "",              "rig 100w ant dipole", "/12", "usaf vet 20"};
const char* const kBands[] = {"160m", "80m", "40m", "20m", "15m", "10m"};

// QSO i of a sprint: 400 different members, each worked on up to three bands.
model::QSO SprintQSO(int i) {
  const int nr = i % 400 * 71 % 30000 + 1;
  model::QSO q = sprints::testing::Q{.call = velt::testing::GeneratedCall(nr),
                                     .band = kBands[(i / 400 + i) % 6],
                                     .when = fmt::format("2026-03-14 {:02}:{:02}", 12 + i / 60 % 12, i % 60),
                                     .spc = i % 3 ? "MA" : "",
                                     .velt = std::to_string(nr) + "T",
                                     .comment = kComments[i % 10],
                                     .event = "VELT-ZAV"};
  return q;
}

const SprintParticipation kZAV{"ZAV", "VELT-ZAV", T("2026-03-14 12:00"), T("2026-03-16 00:00")};

void BM_EventTag(benchmark::State& state) {
  // Instants over a whole year, every 17 minutes and 13 seconds: inside and outside windows.
  std::vector<Instant> times;
  for (Instant t = T("2026-01-01 00:00"); t < T("2027-01-01 00:00"); t += std::chrono::seconds(1033)) times.push_back(t);
  config::Config cfg;
  cfg.eventPreferences = std::vector<std::string>{"ZAV", "JOR", "JOR-A", "JOR-E", "MIV", "VQP"};
  size_t i = 0;
  for (auto _ : state) benchmark::DoNotOptimize(eventTagAt(times[i++ % times.size()], &cfg));
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_EventTag);

void BM_ApplyEventTag(benchmark::State& state) {
  model::QSO q = SprintQSO(5);
  for (auto _ : state) {
    q.VeltEvent.clear();
    benchmark::DoNotOptimize(applyEventTag(q, nullptr));
  }
}
BENCHMARK(BM_ApplyEventTag);

void BM_FindSprintWindowByKey(benchmark::State& state) {
  const Instant now = T("2026-03-20 10:00");
  const char* key = state.range(0) == 0 ? "JOR-E-2024-04" : "JOR-E-2023-01";  // oldest found; not found
  for (auto _ : state) benchmark::DoNotOptimize(findSprintWindowByKey(key, now));
}
BENCHMARK(BM_FindSprintWindowByKey)->Arg(0)->Arg(1);

void BM_LiveScore1000(benchmark::State& state) {
  std::vector<model::QSO> qsos;
  for (int i = 0; i < 1000; ++i) qsos.push_back(SprintQSO(i));
  const ScoringContext ctx{&Registry(), &Roster(), {}};
  const auto now = std::chrono::sys_time<std::chrono::milliseconds>{T("2026-03-15 10:00")};
  for (auto _ : state) benchmark::DoNotOptimize(scoreLiveSprint(kZAV, qsos, ctx, now));
  state.counters["themePoints"] = static_cast<double>(scoreLiveSprint(kZAV, qsos, ctx, now).ThemeBonusPoints);
}
BENCHMARK(BM_LiveScore1000)->Unit(benchmark::kMicrosecond);

// The whole live score inside a 100,000-QSO log: picking the sprint's QSOs (the part that runs
// under the log's read lock) and scoring them.
void BM_LiveScoreIn100kLog(benchmark::State& state) {
  std::vector<model::QSO> log;
  log.reserve(100000);
  std::mt19937 rng(7);
  for (int i = 0; i < 99000; ++i) {
    model::QSO q = SprintQSO(i);
    q.Date = model::Date{2016 + static_cast<int>(rng() % 10), 1 + static_cast<int>(rng() % 12), 1 + static_cast<int>(rng() % 28)};
    q.VeltEvent = i % 20 == 0 ? "VELT-JOR" : "";
    log.push_back(std::move(q));
  }
  for (int i = 0; i < 1000; ++i) log.push_back(SprintQSO(i));
  const ScoringContext ctx{&Registry(), &Roster(), {}};
  const auto now = std::chrono::sys_time<std::chrono::milliseconds>{T("2026-03-15 10:00")};
  for (auto _ : state) {
    const auto selected = selectLiveSprintQSOs(log, kZAV);
    benchmark::DoNotOptimize(scoreLiveSprint(kZAV, selected, ctx, now));
  }
}
BENCHMARK(BM_LiveScoreIn100kLog)->Unit(benchmark::kMicrosecond);

void BM_Comment1MB(benchmark::State& state) {
  std::string comment;
  while (comment.size() < (1u << 20)) comment += "tnx fer nice QSO om hpe cuagn es 73 de ";
  const std::vector<model::QSO> qsos = {sprints::testing::Q{.call = "QA1AA", .comment = comment}};
  const ScoringContext ctx{&Registry(), &Roster(), {}};
  for (auto _ : state) {
    benchmark::DoNotOptimize(scoreSprintFromBucket(kZAV.SprintType, kZAV.StartUTC, kZAV.EndUTC, qsos, ctx, "QX0VLT"));
    benchmark::DoNotOptimize(hasBirthdayMark(comment));
  }
}
BENCHMARK(BM_Comment1MB)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
