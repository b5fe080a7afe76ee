/*
 * Pins two views of a log. The history groups tagged QSOs by sprint occurrence, scores each group
 * and lists the newest first, and events that the user does not track are left out. The submit
 * list shows for each sprint type the occurrence that started last, even without QSOs or with
 * tracking switched off. Both run in two steps, collect and then score or build, and both have a
 * cache that must give the same totals as a run without it while scoring only what changed.
 */
#include <gtest/gtest.h>

#include "config/config.h"
#include "sprints/history.h"
#include "sprints/sprint_fixture.h"

namespace velt::sprints {
namespace {

using testing::Q;
using testing::T;

// The uncached path, which the cache test below takes as its reference.
std::vector<SprintHistoryEntry> History(const std::vector<model::QSO>& log, const config::Config* cfg) {
  return scoreSprintHistory(collectSprintHistoryGroups(log, cfg), ScoringContext{});
}

// A small log tagged across months.
const std::vector<model::QSO> kHistoryLog = {
    Q{.call = "QA1", .when = "2026-05-27 00:30", .event = "VELT-JOR"},     // May's JOR
    Q{.call = "QA2", .when = "2026-06-01 01:00", .event = "VELT-JOR"},     // in no JOR window
    Q{.call = "QA3", .when = "2026-03-15 23:30", .event = "VELT-ZAV"},     // Sunday night of March's ZAV
    Q{.call = "QA4", .when = "2026-03-20 12:00", .event = "VELT-ZAV"},     // outside every ZAV window
    Q{.call = "QA5", .when = "2026-02-14 12:30", .event = "VELT-ZAV"},     // February's ZAV
    Q{.call = "QA6", .when = "1999-03-06 12:30", .event = "VELT-ZAV"},     // before 2000
    Q{.call = "QA7", .when = "2026-03-14 13:00", .event = "velt-zav"},     // not a sprint's contest id
    Q{.call = "QA8", .when = "2026-04-01 00:00", .event = "VELT-MIV"},
    Q{.call = "QA9", .when = "2026-03-14 14:00", .event = "VELT-ZAV", .name = "second"},
};

// Four of the nine QSOs fall away: QA2 and QA4 lie outside any window of their type, QA6 is too
// old and QA7 has its tag in the wrong case. QA3 and QA9 share March's ZAV, hence the count of 2.
TEST(SprintHistory, GroupsByOccurrenceNewestFirst) {
  const config::Config all;
  std::vector<std::string> got;
  for (const auto& e : History(kHistoryLog, &all))
    got.push_back(e.SprintKey + " " + e.SprintLabel + " " + e.SprintMonth + " " + e.StartUTC + " " +
                  std::to_string(e.Scoreboard.QSOCount));
  EXPECT_EQ(got, (std::vector<std::string>{
                     "JOR-2026-05 JOR (Midweek Dash) May 2026 2026-05-27T00:00:00Z 1",
                     "MIV-2026-04 MIV (Slow Speed Ramble) April 2026 2026-04-01T00:00:00Z 1",
                     "ZAV-2026-03 ZAV (Weekend Zavrun) March 2026 2026-03-14T12:00:00Z 2",
                     "ZAV-2026-02 ZAV (Weekend Zavrun) February 2026 2026-02-14T12:00:00Z 1",
                 }));

  config::Config noZAV;
  noZAV.eventPreferences = std::vector<std::string>{"JOR", "MIV"};
  const auto without = History(kHistoryLog, &noZAV);
  ASSERT_EQ(without.size(), 2u);
  EXPECT_EQ(without[1].SprintKey, "MIV-2026-04");
  EXPECT_TRUE(History({}, &all).empty());
}

TEST(SprintHistory, CacheRescoresOnlyWhatChanged) {
  const config::Config all;
  SprintHistoryCache cache;
  // One round through the cache. collect marks the groups whose score can be reused, and those
  // without a cached score are counted before score takes pending over by move. Both steps get the
  // same scoring context.
  auto run = [&](const std::vector<model::QSO>& log, const ScoringContext& ctx, int* rescored = nullptr) {
    auto pending = cache.collect(log, &all, ctx);
    if (rescored) {
      *rescored = 0;
      for (const auto& [key, g] : pending.groups) *rescored += g.cached ? 0 : 1;
    }
    std::vector<SprintHistoryEntry> out;
    for (const auto& e : cache.score(std::move(pending), ctx)) out.push_back(*e);
    return out;
  };
  auto totals = [](const std::vector<SprintHistoryEntry>& h) {
    std::vector<std::string> out;
    for (const auto& e : h) out.push_back(e.SprintKey + " " + std::to_string(e.Scoreboard.Total));
    return out;
  };
  std::vector<model::QSO> log = kHistoryLog;
  int rescored = 0;
  // Four occurrences are new to the cache, so all are scored. The same log again must score none
  // and still give the same totals.
  EXPECT_EQ(totals(run(log, {}, &rescored)), totals(History(log, &all)));
  EXPECT_EQ(rescored, 4);
  EXPECT_EQ(totals(run(log, {}, &rescored)), totals(History(log, &all)));
  EXPECT_EQ(rescored, 0);

  // A QSO logged in March's ZAV rescores that occurrence alone.
  log.push_back(Q{.call = "QB1", .band = "40m", .when = "2026-03-15 10:00", .spc = "ON", .event = "VELT-ZAV"});
  EXPECT_EQ(totals(run(log, {}, &rescored)), totals(History(log, &all)));
  EXPECT_EQ(rescored, 1);
  // An edit of a field the scorer reads, in February's.
  log[4].SPC = "QC";
  EXPECT_EQ(totals(run(log, {}, &rescored)), totals(History(log, &all)));
  EXPECT_EQ(rescored, 1);
  // Other point values rescore everything.
  const ScoringContext other{nullptr, nullptr, {1, 2, 3, 4}};
  run(log, other, &rescored);
  EXPECT_EQ(rescored, 4);
}

TEST(SprintHistory, JSONOfAnEntry) {
  const config::Config all;
  const auto h = History({Q{.call = "QA1", .when = "2026-03-14 13:00", .event = "VELT-ZAV"}}, &all);
  ASSERT_EQ(h.size(), 1u);
  const auto j = ToJSON(h[0]);
  EXPECT_EQ(j["sprintType"], "ZAV");
  EXPECT_EQ(j["scoreboard"]["qsoCount"], 1);
  EXPECT_EQ(j["scoreboard"]["bonusCall"], "QX0VLT");
}

// Builds the list without a cache, with a fixed folder and base address, so the results depend
// only on the log, the config and now.
SprintSubmitListResponse Submit(const model::LogFile& log, const config::Config* cfg, const char* now) {
  return buildSprintSubmitList(collectSubmitListInput(log, T(now)), cfg, ScoringContext{}, "/logs/Sprints",
                               "http://127.0.0.1:9");
}

// The pointer leads into r.Events, so the response must be kept in a variable for as long as the
// pointer is used. Null means the type is not listed.
const SprintSubmitEvent* Find(const SprintSubmitListResponse& r, std::string_view type) {
  for (const auto& e : r.Events)
    if (e.SprintType == type) return &e;
  return nullptr;
}

// Started is what counts, not still running: on 5 March the MIV of 1 March is over but is still
// the latest. The start itself counts as started, so ZAV changes from February to March at exactly
// 12:00. An hour before the VQP of 2026 begins, the one of 2025 is shown.
TEST(SprintSubmitList, LatestStartedOccurrencePerType) {
  const config::Config cfg;
  const struct {
    const char* now;
    const char* type;
    const char* key;
  } cases[] = {
      {"2026-03-05 00:00", "ZAV", "ZAV-2026-02"},
      {"2026-03-14 11:59:59", "ZAV", "ZAV-2026-02"},
      {"2026-03-14 12:00", "ZAV", "ZAV-2026-03"},
      {"2026-03-05 00:00", "JOR-E", "JOR-E-2026-02"},
      {"2026-03-05 19:45", "JOR-E", "JOR-E-2026-03"},
      {"2026-03-05 00:00", "MIV", "MIV-2026-03"},
      {"2026-06-20 11:00", "VQP", "VQP-2025-06"},
      {"2026-06-20 12:00", "VQP", "VQP-2026-06"},
      {"2027-01-10 00:00", "VQP", "VQP-2026-06"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.type) + " at " + c.now);
    const auto r = Submit({}, &cfg, c.now);
    EXPECT_EQ(r.Events.size(), 6u);
    const auto* e = Find(r, c.type);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->SprintKey, c.key);
  }
  const auto r = Submit({}, &cfg, "2026-03-05 00:00");
  // Newest first; equal starts are allowed.
  for (size_t i = 1; i < r.Events.size(); ++i) EXPECT_GE(r.Events[i - 1].StartUTC, r.Events[i].StartUTC);
}

TEST(SprintSubmitList, FilesPagesCountsAndTeamStation) {
  config::Config cfg;
  // The slash in the callsign would split the path, so the suggested file name has QX1ABC-P, in
  // capitals.
  cfg.myCallsign = "qx1abc/p";
  cfg.eventPreferences = std::vector<std::string>{};  // switched-off events are still listed
  model::LogFile log;
  log.QSOs = {Q{.call = "QA1", .when = "2026-03-25 00:10"}, Q{.call = "QA2", .when = "2026-03-25 00:20"},
              Q{.call = "QA3", .when = "2026-03-25 01:59:59"}, Q{.call = "QA4", .when = "2026-03-25 02:00"},
              Q{.call = "QA5", .when = "2026-03-25 00:30", .event = "VELT-JOR"},
              Q{.call = "QA6", .when = "2026-03-25 00:31", .event = "VELT-JORA"},
              Q{.call = "QA7", .when = "2026-03-14 13:00", .event = "VELT-ZAV"}};
  const auto r = Submit(log, &cfg, "2026-03-26 00:00");
  const auto* jor = Find(r, "JOR");
  ASSERT_NE(jor, nullptr);
  // QA1, QA2 and QA3 carry no tag and lie inside the window. QA4 at 02:00 is on the end and
  // therefore out, and QA6 has another sprint's tag, so it is neither scored nor counted as
  // untagged.
  EXPECT_EQ(jor->UntaggedInWindow, 3);
  EXPECT_EQ(jor->Scoreboard.QSOCount, 1);
  EXPECT_EQ(jor->SubmitURL, "http://127.0.0.1:9/events/weekday_sprint/submit");
  const auto* zav = Find(r, "ZAV");
  ASSERT_NE(zav, nullptr);
  EXPECT_EQ(zav->SuggestedExportFilename, "/logs/Sprints/QX1ABC-P-VELT-ZAV-2026-03.adi");
  EXPECT_EQ(zav->Scoreboard.QSOCount, 1);
  EXPECT_EQ(zav->UntaggedInWindow, 0);
  // A count of zero is left out of the JSON, so a reader must take an absent field as 0.
  EXPECT_FALSE(ToJSON(*zav).contains("untaggedInWindow"));
  EXPECT_EQ(ToJSON(*jor)["untaggedInWindow"], 3);
  EXPECT_EQ(r.TeamStation, "");
  EXPECT_FALSE(ToJSON(r).contains("teamStation"));

  // For a team log the station comes from the log, not from the callsign in the config.
  log.TeamLog = true;
  log.StationCallsign = "QX5TM";
  EXPECT_EQ(Submit(log, &cfg, "2026-03-26 00:00").TeamStation, "QX5TM");
  EXPECT_EQ(Submit(log, nullptr, "2026-03-26 00:00").Events.size(), 0u);
  // A list that was never filled is written as null, not as an empty array.
  EXPECT_EQ(ToJSON(SprintSubmitListResponse{}).dump(), R"({"events":null})");
}

TEST(SprintSubmitList, CacheKeepsUnchangedScores) {
  config::Config cfg;
  model::LogFile log;
  log.QSOs = {Q{.call = "QA1", .when = "2026-03-25 00:30", .spc = "ON", .event = "VELT-JOR"},
              Q{.call = "QA2", .when = "2026-03-14 13:00", .spc = "MA", .event = "VELT-ZAV"}};
  SprintSubmitCache cache;
  // The cache is passed to both steps: collect looks up earlier scores in it, and the build stores
  // the new ones. in.cached has one slot per type, and an empty slot means that the type must be
  // scored.
  auto run = [&](int* scored) {
    auto in = collectSubmitListInput(log, T("2026-03-26 00:00"), {}, &cache);
    *scored = 0;
    for (const auto& c : in.cached) *scored += c ? 0 : 1;
    return buildSprintSubmitList(in, &cfg, {}, "/s", "https://h", &cache);
  };
  auto totals = [](const SprintSubmitListResponse& r) {
    std::string out;
    for (const auto& e : r.Events) out += e.SprintKey + "=" + std::to_string(e.Scoreboard.Total) + " ";
    return out;
  };
  int scored = 0;
  const std::string first = totals(run(&scored));
  EXPECT_EQ(first, totals(Submit(log, &cfg, "2026-03-26 00:00")));
  // All six types are scored the first time, including the four without a QSO, and their scores
  // are kept as well.
  EXPECT_EQ(scored, 6);
  EXPECT_EQ(totals(run(&scored)), first);
  EXPECT_EQ(scored, 0);
  log.QSOs.push_back(Q{.call = "QA3", .when = "2026-03-25 01:00", .spc = "QC", .event = "VELT-JOR"});
  const std::string after = totals(run(&scored));
  EXPECT_EQ(scored, 1);
  EXPECT_EQ(after, totals(Submit(log, &cfg, "2026-03-26 00:00")));
  // Shows that the new QSO really changes the total; without this, equal results could also come
  // from a QSO that has no effect.
  EXPECT_NE(after, first);
}

TEST(SprintSubmitList, NamesAndPages) {
  // Without a callsign the name begins with CALL. A type that is not in the calendar is used as it
  // stands.
  EXPECT_EQ(suggestSubmissionFilename("/s", "", "JOR-A", T("2026-03-13 22:00")), "/s/CALL-VELT-JORA-2026-03.adi");
  EXPECT_EQ(suggestSubmissionFilename("/s", "QX1A", "SPRINT", T("2026-03-13 22:00")),
            "/s/QX1A-VELT-SPRINT-2026-03.adi");
  const struct {
    const char* type;
    const char* url;
  } pages[] = {{"ZAV", "https://h/events/weekend_zavrun/submit"}, {"JOR-A", "https://h/events/jora/submit"},
               {"JOR-E", "https://h/events/jore/submit"},         {"MIV", "https://h/events/slowspeed/submit"},
               {"VQP", "https://h/events/QSO_Party/submit"},      {"XYZ", "https://h/"}};
  // The base address ends in a slash here and has none in the tests above; both must give a single
  // slash before events. An unknown type leads to the base address itself.
  for (const auto& p : pages) EXPECT_EQ(submitURLForType("https://h/", p.type), p.url);
  EXPECT_EQ(sprintLabelFor("XYZ"), "XYZ");
}

}  // namespace
}  // namespace velt::sprints
