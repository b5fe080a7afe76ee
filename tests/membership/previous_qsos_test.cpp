#include <gtest/gtest.h>

#include <functional>
#include <numeric>
#include <random>

#include "membership/club_roster.h"
#include "membership/previous_qsos.h"
#include "model/fields.h"

namespace velt::membership {
namespace {

using testing::ClubRoster;
using testing::D;
using namespace std::chrono;

model::QSO Q(std::string call, model::Date date, int hhmm, std::string band, std::string event = "", std::string spc = "") {
  model::QSO q;
  q.Call = std::move(call);
  q.Date = date;
  q.TimeOn = model::TimeOfDay{hhmm / 100 * 3600 + hhmm % 100 * 60};
  q.Band = std::move(band);
  q.VeltEvent = std::move(event);
  q.SPC = std::move(spc);
  q.KeyType = "SK";
  return q;
}

const SprintWindow kZAV{"ZAV", "VELT-ZAV", sys_days(2026y / 3 / 11), sys_days(2026y / 3 / 11) + 2h};

std::vector<model::QSO> Log() {
  return {
      Q("QA1AA", D(2018, 5, 1), 1200, "20m"),                          // 0
      Q("QA1AA/P", D(2019, 6, 1), 1300, "40m"),                        // 1
      Q("qa1aa/QRP", D(2017, 1, 1), 1000, "20M"),                      // 2
      Q("QA1OLD", D(2016, 1, 1), 900, "80m"),                          // 3: the member's other call
      Q("QB", D(2020, 1, 1), 1000, "15m"),                             // 4
      Q("QB/X", D(2020, 1, 2), 1000, "15m"),                           // 5
      Q("QZ1ZZ", D(2020, 1, 3), 1000, "15m"),                          // 6
      Q("QA1AB/M", D(2020, 2, 1), 1000, "17m"),                        // 7
      Q("QA1AA", D(2020, 3, 1), 1000, ""),                             // 8: no band
      Q("QA1AA", D(2026, 3, 11), 30, "20m", "VELT-ZAV", "OR"),         // 9: in the sprint, OR
      Q("QA1AA", D(2026, 2, 11), 30, "40m", "VELT-ZAV"),               // 10: an earlier ZAV
      Q("QC3CC", D(2026, 3, 11), 40, "20m", "VELT-ZAV", "WA"),         // 11: in the sprint, WA
      Q("QB2BB", D(2018, 6, 1), 1000, "20m"),                          // 12
      Q("QB2BB/P", D(2018, 6, 1), 900, "17m"),                         // 13
      Q("QD4DD", D(2018, 1, 1), 1000, "20m"),                          // 14
      Q("QZ5ZZ", D(2026, 3, 11), 159, "40m", "VELT-ZAV", "on"),        // 15: in the sprint, ON
      Q("QZ6ZZ", D(2026, 3, 11), 200, "40m", "VELT-ZAV", "NV"),        // 16: at the window's end
  };
}

struct Fixture {
  std::vector<model::QSO> log = Log();
  PreviousQSOIndex index;
  Fixture() { index.Load(log); }
  PreviousQSOsResult Get(PreviousQSOsQuery q, std::optional<SprintWindow> sprint = kZAV) const {
    return GetPreviousQSOsForCall(log, index, &ClubRoster(), q, sprint);
  }
};

std::vector<int> Rows(const PreviousQSOsResult& r) {
  std::vector<int> out;
  if (r.QSOs)
    for (const auto& p : *r.QSOs) out.push_back(p.Index);
  return out;
}

std::vector<int> Dupes(const PreviousQSOsResult& r) {
  std::vector<int> out;
  if (r.QSOs)
    for (const auto& p : *r.QSOs)
      if (p.IsDupe) out.push_back(p.Index);
  return out;
}

std::vector<std::string> Bands(const PreviousQSOsResult& r) {
  std::vector<std::string> out;
  for (const auto& b : r.LifetimeBands) out.push_back(b.Band + "@" + (b.LatestDate ? model::FormatDate(*b.LatestDate) : ""));
  return out;
}

using I = std::vector<int>;
using S = std::vector<std::string>;

TEST(PreviousQSOs, RowsDupesAndBands) {
  const struct {
    PreviousQSOsQuery q;
    bool sprint;
    I rows, dupes;
    S lifetime, sprintBands;
  } cases[] = {
      // Portable forms and the member's other call, newest first.
      {{"QA1AA/P"}, true, {9, 10, 8, 1, 0, 2, 3}, {}, {"20m@2026-03-11", "40m@2026-02-11", "80m@2016-01-01"}, {"20m"}},
      // Band "20" asks for "20m": rows on 20m and 20M are dupes, whatever the sprint.
      {{"qa1aa", " 20 "}, true, {9, 10, 8, 1, 0, 2, 3}, {9, 0, 2}, {"20m@2026-03-11", "40m@2026-02-11", "80m@2016-01-01"}, {"20m"}},
      // The row being edited counts for nothing.
      {{"QA1AA", "20m", false, 9}, true, {10, 8, 1, 0, 2, 3}, {0, 2}, {"40m@2026-02-11", "20m@2018-05-01", "80m@2016-01-01"}, {}},
      // Sprint only: the sprint's rows, while the lifetime bands cover every row.
      {{"QA1AA", "", false, -1, true}, true, {9}, {}, {"20m@2026-03-11", "40m@2026-02-11", "80m@2016-01-01"}, {"20m"}},
      {{"QA1AA", "", false, -1, true}, false, {9, 10, 8, 1, 0, 2, 3}, {}, {"20m@2026-03-11", "40m@2026-02-11", "80m@2016-01-01"}, {}},
      // No member: the call and what stands before its "/", nothing after it.
      {{"QB/QZ1ZZ"}, true, {5, 4}, {}, {"15m@2020-01-02"}, {}},
      // Prefixes.
      {{"QA1", "", true}, true, {9, 10, 8, 7, 1, 0, 2, 3}, {}, {"20m@2026-03-11", "40m@2026-02-11", "17m@2020-02-01", "80m@2016-01-01"}, {"20m"}},
      // "QB/" stands for QB too, so its prefix rows include QB2BB.
      {{"qb/", "", true}, true, {5, 4, 12, 13}, {}, {"15m@2020-01-02", "17m@2018-06-01", "20m@2018-06-01"}, {}},
      // An other call typed: the member's primary call is not searched.
      {{"QA1OLD"}, true, {3}, {}, {"80m@2016-01-01"}, {}},
      // Equal latest dates: band text order.
      {{"QB2BB"}, true, {12, 13}, {}, {"17m@2018-06-01", "20m@2018-06-01"}, {}},
      {{"QZ9ZZ"}, true, {}, {}, {}, {}},
      {{"/"}, true, {}, {}, {}, {}},
  };
  const Fixture f;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.q.Call + " band=" + c.q.Band + " partial=" + std::to_string(c.q.Partial) +
                 " exclude=" + std::to_string(c.q.Exclude) + " sprintOnly=" + std::to_string(c.q.SprintOnly));
    const auto r = f.Get(c.q, c.sprint ? std::optional(kZAV) : std::nullopt);
    EXPECT_EQ(Rows(r), c.rows);
    EXPECT_EQ(r.Count, static_cast<int>(c.rows.size()));
    EXPECT_EQ(r.QSOs.has_value(), !c.rows.empty());
    EXPECT_EQ(Dupes(r), c.dupes);
    EXPECT_EQ(Bands(r), c.lifetime);
    EXPECT_EQ(r.SprintWorkedBands, c.sprintBands);
    EXPECT_EQ(r.SprintActive, c.sprint);
  }
}

TEST(PreviousQSOs, RowFieldsAndTheJSONForm) {
  Fixture f;
  f.log[8].TimeOn.reset();
  f.log[8].VELT = "1001C";
  f.log[8].Date.reset();
  f.index.Load(f.log);
  nlohmann::ordered_json j = f.Get({"QA1AA", "40m", false, -1, true}, std::nullopt);
  EXPECT_EQ(j["qsos"][1].dump(), R"({"index":10,"date":"2026-02-11","time":"00:30:00","call":"QA1AA","velt":"",)"
                                 R"("band":"40m","keyType":"SK","event":"VELT-ZAV","isDupe":true})");
  EXPECT_EQ(j["qsos"][5].dump(), R"({"index":3,"date":"2016-01-01","time":"09:00:00","call":"QA1OLD","velt":"",)"
                                 R"("band":"80m","keyType":"SK","isDupe":false})");
  EXPECT_EQ(j["qsos"][6].dump(), R"({"index":8,"date":"","time":"00:00:00","call":"QA1AA","velt":"1001C",)"
                                 R"("band":"","keyType":"SK","isDupe":false})");  // no date: last
  EXPECT_EQ(j["lifetimeBands"].dump(),
            R"([{"band":"20m","latestDate":"2026-03-11"},{"band":"40m","latestDate":"2026-02-11"},{"band":"80m","latestDate":"2016-01-01"}])");
  EXPECT_EQ(j["memberLevel"], "C");
  EXPECT_FALSE(j.contains("newLevelCredit"));
  EXPECT_FALSE(j.contains("sprintType"));
  EXPECT_FALSE(j.contains("message"));

  // A blank call: an empty list, not null, and the running sprint.
  EXPECT_EQ(nlohmann::ordered_json(f.Get({"   "})).dump(),
            R"({"success":true,"qsos":[],"count":0,"sprintActive":true,"sprintType":"ZAV",)"
            R"("sprintLabel":"ZAV Mar 2026","sprintWorkedBands":[]})");
  // A member never worked: null rows, and a QSO now would be credit at the member's level.
  EXPECT_EQ(nlohmann::ordered_json(f.Get({"QH8HH"}, std::nullopt)).dump(),
            R"({"success":true,"qsos":null,"count":0,"sprintActive":false,"sprintWorkedBands":[],)"
            R"("memberLevel":"C","newLevelCredit":"C"})");
  // A band whose only QSO has no date.
  f.log[8].Band = "6m";
  f.index.Changed(8, f.log[8]);
  EXPECT_EQ(nlohmann::ordered_json(f.Get({"QA1AA"}))["lifetimeBands"].back().dump(), R"({"band":"6m","latestDate":""})");
}

TEST(PreviousQSOs, LevelCredit) {
  const MemberDB& db = ClubRoster();
  auto band = [](std::optional<model::Date> d) { return LifetimeBand{"20m", d}; };
  const struct {
    const char* call;
    std::vector<LifetimeBand> bands;
    const char* want;
  } cases[] = {
      {"QB2BB", {}, "T"},                                    // never worked
      {"QB2BB", {band(D(2020, 12, 31)), band(std::nullopt)}, "T"},
      {"QB2BB", {band(D(2020, 12, 31)), band(D(2021, 1, 1))}, ""},  // on the level's day: no credit
      {"QC3CC", {band(D(2014, 5, 31))}, "S"},
      {"QD4DD", {band(D(2018, 1, 1))}, ""},                   // TX8 goes by the second level's date
      {"QD4DD", {band(D(2017, 4, 30))}, "TX8"},
      {"QE5EE", {}, ""},                                     // Tx5 is no level
      {"QG7GG", {}, ""},                                     // no level
  };
  for (const auto& c : cases) EXPECT_EQ(newLevelCreditFor(db.LookupCall(c.call), c.bands), c.want) << c.call;
  EXPECT_EQ(newLevelCreditFor(nullptr, {}), "");

  Member noDate;
  noDate.VELT = "5C";
  EXPECT_EQ(newLevelCreditFor(&noDate, {}), "");

  const Fixture f;
  const auto tx8 = f.Get({"QD4DD"});
  EXPECT_EQ(tx8.MemberLevel, "TX8");
  EXPECT_EQ(tx8.NewLevelCredit, "");
  EXPECT_EQ(f.Get({"QE5EE"}).MemberLevel, "");
}

TEST(PreviousQSOs, NewSprintMultiplier) {
  const Fixture f;
  const struct {
    PreviousQSOsQuery q;
    bool sprint;
    bool want;
  } cases[] = {
      {{"QB2BB"}, true, false},           // WA: QC3CC's roster SPC, worked in the sprint
      {{"QB2BB", "", false, 11}, true, true},
      {{"QB2BB"}, false, false},          // no sprint
      {{"QD4DD"}, true, false},           // ON: logged as "on" with QZ5ZZ
      {{"QD4DD", "", false, 15}, true, true},
      {{"QS8SS"}, true, true},            // NV: the QSO at the window's end is outside it
      {{"QJ1JJ/P"}, true, true},          // G, a DX member
      {{"QL3LL"}, true, false},           // SPC NONE
      {{"QM4MM"}, true, false},           // no SPC
      {{"QZ9ZZ"}, true, false},           // no member
  };
  for (const auto& c : cases) {
    EXPECT_EQ(f.Get(c.q, c.sprint ? std::optional(kZAV) : std::nullopt).SprintNewMultiplier, c.want)
        << c.q.Call << " exclude " << c.q.Exclude;
  }
  // A participation without a contest id runs no sprint.
  SprintWindow other = kZAV;
  other.ContestID.clear();
  const auto r = f.Get({"QS8SS"}, other);
  EXPECT_FALSE(r.SprintActive);
  EXPECT_FALSE(r.SprintNewMultiplier);
  EXPECT_EQ(r.SprintLabel, "ZAV Mar 2026");
  EXPECT_EQ(f.Get({""}, other).SprintActive, true);  // the empty result only asks whether one exists
}

TEST(PreviousQSOs, SprintLabelsAndBaseCalls) {
  EXPECT_EQ(formatSprintLabel(" JOR ", sys_days(2025y / 12 / 31) + 23h), "JOR Dec 2025");
  EXPECT_EQ(formatSprintLabel("JOR", {}), "JOR");
  EXPECT_EQ(formatSprintLabel("  ", sys_days(2025y / 12 / 31)), "");
  for (auto [call, base] : {std::pair{"QA1AA/P", "QA1AA"}, {"QB/QA1AA", "QB"}, {"/P", "/P"}, {"QA1AA", "QA1AA"}, {"", ""}})
    EXPECT_EQ(extractBaseCall(call), base) << call;
}

// The index must give what a walk over the whole log gives, through any run of changes.
TEST(PreviousQSOIndex, StaysInStepWithTheLog) {
  std::mt19937 rng(7);
  auto pick = [&](int n) { return static_cast<int>(rng() % static_cast<unsigned>(n)); };
  const std::vector<std::string> calls = {"QA1AA", "QA1AA/P", "qa1aa/qrp", "QA1OLD", "QB", "QB/X", "QB2BB",
                                          "QC3CC", "QZ5ZZ", "QZ1ZZ", "VE7/QA1AA", "QA1AB/M", ""};
  const std::vector<std::string> bands = {"20m", "40m", "17M", "", "80"};
  auto randomQSO = [&] {
    model::QSO q = Q(calls[pick(static_cast<int>(calls.size()))], D(2026, 3, 10 + pick(3)), pick(24) * 100 + pick(60),
                     bands[pick(static_cast<int>(bands.size()))], pick(2) ? "VELT-ZAV" : "", pick(2) ? "WA" : "ON");
    if (pick(10) == 0) q.Date.reset();
    return q;
  };
  std::vector<model::QSO> log = Log();
  PreviousQSOIndex index;
  index.Load(log);
  const PreviousQSOIndex none;  // out of step with every non-empty log: look-ups walk the log
  const std::vector<std::string> queries = {"QA1AA", "QA1AA/P", "QB/QA1AA", "QB", "QB2BB", "QC3CC", "QZ5ZZ", "VE7/QA1AA"};

  for (int step = 0; step < 400; ++step) {
    const int n = static_cast<int>(log.size());
    switch (pick(5)) {
      case 0: {
        const int pos = pick(n + 1);
        log.insert(log.begin() + pos, randomQSO());
        ASSERT_TRUE(index.Inserted(pos, log[static_cast<size_t>(pos)]));
        break;
      }
      case 1:
        if (n > 0) {
          const int pos = pick(n);
          log.erase(log.begin() + pos);
          ASSERT_TRUE(index.Removed(pos));
        }
        break;
      case 2:
        if (n > 0) {
          const int pos = pick(n);
          log[static_cast<size_t>(pos)] = randomQSO();
          ASSERT_TRUE(index.Changed(pos, log[static_cast<size_t>(pos)]));
        }
        break;
      case 3: {
        std::vector<int> oldToNew(static_cast<size_t>(n));
        std::iota(oldToNew.begin(), oldToNew.end(), 0);
        std::shuffle(oldToNew.begin(), oldToNew.end(), rng);
        std::vector<model::QSO> sorted(log.size());
        for (int i = 0; i < n; ++i) sorted[static_cast<size_t>(oldToNew[static_cast<size_t>(i)])] = log[static_cast<size_t>(i)];
        log = std::move(sorted);
        ASSERT_TRUE(index.Reordered(oldToNew));
        break;
      }
      default:
        log.push_back(randomQSO());
        ASSERT_TRUE(index.Inserted(n, log.back()));
    }
    ASSERT_EQ(index.Rows(), static_cast<int>(log.size()));
    if (step % 10 != 9) continue;
    for (const auto& call : queries) {
      for (bool partial : {false, true}) {
        const PreviousQSOsQuery q{call, "20m", partial, pick(static_cast<int>(log.size()) + 1) - 1, pick(2) == 0};
        const auto viaIndex = GetPreviousQSOsForCall(log, index, &ClubRoster(), q, kZAV);
        const auto viaWalk = GetPreviousQSOsForCall(log, none, &ClubRoster(), q, kZAV);
        ASSERT_EQ(nlohmann::ordered_json(viaIndex), nlohmann::ordered_json(viaWalk)) << "step " << step << " " << call;
      }
    }
  }
}

// The look-up side follows the log from one snapshot to the next by the records' addresses:
// small changes row by row, a sort or a large change by reloading; either way it answers as a
// walk of the log does.
TEST(PreviousQSOIndex, FollowsTheLogFromSnapshotToSnapshot) {
  std::mt19937 rng(11);
  auto pick = [&](int n) { return static_cast<int>(rng() % static_cast<unsigned>(n)); };
  const std::vector<std::string> calls = {"QA1AA", "QA1AA/P", "QB", "QB2BB", "QC3CC", "QZ5ZZ", "VE7/QA1AA"};
  auto randomQSO = [&] {
    return Q(calls[static_cast<size_t>(pick(static_cast<int>(calls.size())))], D(2026, 3, 10 + pick(3)),
             pick(24) * 100 + pick(60), pick(2) ? "20m" : "40m", pick(2) ? "VELT-ZAV" : "", "WA");
  };
  model::QSOList log(Log());
  for (int i = 0; i < 100; ++i) log.push_back(randomQSO());
  model::QSOSnapshot before = log.Snapshot();
  PreviousQSOIndex index;
  index.Load(before);
  const PreviousQSOIndex none;
  struct Step {
    const char* what;
    std::function<void()> change;
    bool rowByRow;
  };
  const std::vector<Step> steps = {
      {"add in the middle", [&] { log.insert(log.begin() + 5, randomQSO()); }, true},
      {"add at the end", [&] { log.push_back(randomQSO()); }, true},
      {"add at the start", [&] { log.insert(log.begin(), randomQSO()); }, true},
      {"edit in place", [&] { log.Mut(3).Call = "QB2BB"; }, true},
      {"delete", [&] { log.erase(log.begin() + 7); }, true},
      {"edit moved a few rows", [&] { log.Mut(2).Call = "QC3CC"; log.MoveRow(2, 6); }, true},
      {"nothing", [] {}, true},
      {"sort", [&] { log.sort([](const model::QSO& a, const model::QSO& b) { return a.Call < b.Call; }); }, false},
      {"a hundred adds", [&] { for (int i = 0; i < 100; ++i) log.insert(log.begin() + pick(static_cast<int>(log.size()) + 1), randomQSO()); }, false},
      {"delete the last", [&] { log.pop_back(); }, true},
  };
  for (const auto& step : steps) {
    step.change();
    const model::QSOSnapshot after = log.Snapshot();
    EXPECT_EQ(index.Follow(before, after), step.rowByRow) << step.what;
    ASSERT_TRUE(index.InStep(after)) << step.what;
    for (const auto& call : calls)
      for (bool partial : {false, true}) {
        const PreviousQSOsQuery q{call, "20m", partial};
        ASSERT_EQ(nlohmann::ordered_json(GetPreviousQSOsForCall(after, index, &ClubRoster(), q, kZAV)),
                  nlohmann::ordered_json(GetPreviousQSOsForCall(after, none, &ClubRoster(), q, kZAV)))
            << step.what << " " << call;
      }
    before = after;
  }
}

TEST(PreviousQSOIndex, AReportThatDoesNotFitFallsBackToTheLog) {
  std::vector<model::QSO> log = Log();
  PreviousQSOIndex index;
  index.Load(log);
  const std::vector<int> notAPermutation(log.size(), 0);
  EXPECT_FALSE(index.Reordered(notAPermutation));
  EXPECT_FALSE(index.InStep(log));
  EXPECT_FALSE(index.Inserted(0, log[0]));  // stays out of step until the next load
  log[0].Call = "QZ1ZZ";
  EXPECT_EQ(Rows(GetPreviousQSOsForCall(log, index, &ClubRoster(), {"QZ1ZZ"}, std::nullopt)), (I{6, 0}));
  index.Load(log);
  EXPECT_TRUE(index.InStep(log));
  EXPECT_FALSE(index.Removed(static_cast<int>(log.size())));
  EXPECT_FALSE(index.InStep(log));

  index.Load(log);
  log.push_back(Q("QZ1ZZ", D(2021, 1, 1), 0, "20m"));  // a row the index was not told about
  EXPECT_EQ(Rows(GetPreviousQSOsForCall(log, index, &ClubRoster(), {"QZ1ZZ"}, std::nullopt)), (I{17, 6, 0}));
}

}  // namespace
}  // namespace velt::membership
