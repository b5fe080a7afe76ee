/*
 * Checks how a month's QSOs are split into non-member, sprint and remaining ones, and how the
 * distinct members in that remainder become the monthly count. One small hand-made log feeds the
 * breakdown, the 24-month list and the text report, which append rows of their own to a copy. The
 * current time is passed in as an argument, so the expected months don't depend on the day the
 * tests run. Request parsing and the sprint windows are tested without a log.
 */
#include "awards/vaunt.h"

#include <gtest/gtest.h>

#include "fixtures.h"

namespace velt::awards {
namespace {

using testing::Golden;
using testing::Q;
using namespace std::chrono;

// The hour defaults to noon, so a window edge at midnight has to pass 0 explicitly.
sprints::Instant At(int y, int m, int d, int h = 12) {
  return sys_days{year{y} / m / d} + hours{h};
}

// March 2026: JOR-E 5th 20:00-22:00, JOR-A 13th 22:00-14th 00:00, ZAV 14th 12:00-16th 00:00,
// JOR 25th 00:00-02:00.
std::vector<model::QSO> March2026() {
  // Row order matters: the breakdown test expects one flag per member row in this order. A changed
  // row also shifts the totals in the list and report tests, and the golden text.
  return {
      Q("2026-03-01", "100000", "K1AA", "", "20m"),
      Q("2026-03-01", "100100", "K1AB", "NONE", "20m"),
      Q("2026-03-01", "100200", "K1AC", "12a4", "20m"),
      Q("2026-03-14", "130000", "W1ZA", "1234", "20m"),   // ZAV
      Q("2026-03-15", "235900", "W1ZB", "555", "40m"),    // ZAV, last minute
      Q("2026-03-25", "000000", "W1JA", "777", "20m"),    // JOR's start is inside
      Q("2026-03-25", "020000", "W1ZA", "1234T", "20m"),  // JOR's end is outside
      Q("2026-03-14", "130000", "W1ZA", "1234Tx8", "30M"),  // 30m never inside a sprint
      Q("2026-03-05", "195000", "W1EE", "88", "20m"),  // inside JOR-E only when widened
      Q("2026-03-02", "100000", "W1EE", "88C", "20m", "SSB"),
      Q("2026-02-28", "235900", "W1ZA", "1234", "20m"),  // another month
      Q("", "", "W1ZA", "1234", "20m"),                  // no date: no month
  };
}

TEST(Vaunt, BreakdownOfAMonth) {
  const auto log = March2026();
  const VauntBreakdown b = vauntBreakdownForMonth(log, 2026, 3);
  MonthlyVauntCount want;
  // Twelve rows less the February one and the undated one leave 10, and the four groups add up to
  // it: 3 + 2 + 1 + 4. An empty number, "NONE" and "12a4" each count as non-member.
  want.TotalQSOs = 10;
  want.NonMemberQSOs = 3;
  want.ZAVQSOs = 2;
  want.JORQSOs = 1;
  want.NonEventQSOs = 4;
  want.VauntCount = 2;  // 1234 (as 1234T and 1234Tx8) and 88
  EXPECT_EQ(b.counts, want);
  // Only the seven member rows have a flag. The first three fell inside a sprint; the four false
  // ones are the non-event QSOs.
  EXPECT_EQ(b.inside, (std::vector<bool>{true, true, true, false, false, false, false}));
}

TEST(Vaunt, AQSOCountsForTheFirstSprintOnly) {
  // Overlapping windows: a position already marked is never counted again.
  const auto log = March2026();
  MonthQSOs m = collectMonthQSOs(log, 2026, 3);
  // One flag per member position, carried through the four calls below, so their order matters.
  // The first call marks 1234, 555, 777 and 1234T; the 30m row is passed over until the last
  // argument is false.
  std::vector<bool> inside(m.members.size(), false);
  const auto zav = At(2026, 3, 14, 12), end = At(2026, 3, 26, 0);
  EXPECT_EQ(countEventQSOs(m.members, inside, zav, end, true), 4);
  EXPECT_EQ(countEventQSOs(m.members, inside, zav, end, true), 0);
  EXPECT_EQ(countEventQSOs(m.members, inside, zav, end, false), 1);  // the 30m QSO
  EXPECT_EQ(countEventQSOs(m.members, inside, zav, std::nullopt, false), 0);
}

TEST(Vaunt, TwentyFourMonthsNewestFirst) {
  auto log = March2026();
  // These rows sit on the edges of the list: the first minute of its oldest month, the last minute
  // before that, and the month after the current one. Only the first may be counted.
  log.push_back(Q("2024-04-01", "000000", "W1ZA", "1234", "20m"));
  log.push_back(Q("2024-03-31", "235900", "W1ZA", "1234", "20m"));
  log.push_back(Q("2026-04-01", "000000", "W1ZA", "1234", "20m"));
  const auto counts = vauntCounts(log, At(2026, 3, 15));
  ASSERT_EQ(counts.size(), 24u);
  EXPECT_EQ(counts[0].YearMonth, "2026-03");
  EXPECT_TRUE(counts[0].IsCurrent);
  EXPECT_EQ(counts[0].VauntCount, 2);
  EXPECT_EQ(counts[0].TotalQSOs, 10);
  EXPECT_EQ(counts[1].YearMonth, "2026-02");
  EXPECT_EQ(counts[1].TotalQSOs, 1);
  EXPECT_FALSE(counts[1].IsCurrent);
  EXPECT_EQ(counts[2].YearMonth, "2026-01");
  EXPECT_EQ(counts[3].YearMonth, "2025-12");
  EXPECT_EQ(counts[23].YearMonth, "2024-04");
  EXPECT_EQ(counts[23].TotalQSOs, 1);
  const auto json = VauntCountsJSON(counts);
  // Compared as text, so the order of the keys is checked along with their values.
  EXPECT_EQ(json["counts"][0].dump(),
            R"({"yearMonth":"2026-03","totalQsos":10,"nonMemberQsos":3,"zavQsos":2,"jorQsos":1,"joraQsos":0,)"
            R"("joreQsos":0,"nonEventQsos":4,"vauntCount":2,"isCurrent":true})");
  // An empty log still lists 24 months of zeros.
  EXPECT_EQ(vauntCounts({}, At(2026, 3, 15)).size(), 24u);
}

TEST(Vaunt, ReportText) {
  auto log = March2026();
  // Non-member QSOs raise the total from 10 to 1010 but leave the count at 2.
  for (int i = 0; i < 1000; ++i) log.push_back(Q("2026-03-03", "120000", "K2AA", "", "20m"));
  const VauntReportResult r = GenerateVauntReport({}, log, At(2026, 3, 31, 23));
  EXPECT_TRUE(r.Success);
  EXPECT_EQ(r.Message, Golden("vaunt_report_2026_03.txt"));
  EXPECT_EQ(r.TotalQSOs, 1010);
  EXPECT_EQ(r.VauntCount, 2);

  // "previous" in January reports December of the year before; a month without sprint member
  // QSOs has none of the four sprint lines.
  log.push_back(Q("2026-12-31", "235900", "W1ZA", "1234", "30m"));
  // The December QSO is on 30m, so it belongs to no sprint and counts as non-event: total 1, count
  // 1.
  VauntReportRequest prev;
  prev.MonthParam = "previous";
  const VauntReportResult dec = GenerateVauntReport(prev, log, At(2027, 1, 1, 0));
  EXPECT_EQ(dec.TotalQSOs, 1);
  EXPECT_EQ(dec.VauntCount, 1);
  EXPECT_EQ(dec.Message.find("JOR"), std::string::npos);
  EXPECT_EQ(dec.Message.find("ZAV"), std::string::npos);
  EXPECT_TRUE(dec.Message.ends_with("Your Monthly Vaunt Count: 1"));
  prev.MonthParam = "Previous";  // only the exact word
  EXPECT_EQ(GenerateVauntReport(prev, log, At(2027, 1, 1, 0)).TotalQSOs, 0);

  // An empty log makes the report fail with a message, whereas the 24-month list still returns its
  // zeros.
  const VauntReportResult none = GenerateVauntReport({}, {}, At(2026, 3, 31));
  EXPECT_FALSE(none.Success);
  EXPECT_EQ(none.Message, "No log file loaded");
}

TEST(Vaunt, ReportRequestBody) {
  struct Case {
    const char* body;
    std::string want;  // month param, or the error
  };
  const Case cases[] = {
      {R"({"monthParam":"previous","jore":{"startDate":"2026-03-05"},"otherEvents":[]})", "previous"},
      {R"({})", ""},
      {R"({"monthParam":3})", "monthParam: must be a string"},
      {R"({"zav":"x"})", "zav: must be an object"},
      {R"([1])", "the body must be a JSON object"},
  };
  for (const Case& c : cases) {
    const auto r = ParseVauntReportRequest(nlohmann::json::parse(c.body));
    // An accepted body is compared by its month and a refused one by its error text. The first
    // case also shows that further keys don't get a body refused.
    EXPECT_EQ(r ? r->MonthParam : r.error(), c.want) << c.body;
  }
}

TEST(Vaunt, SprintWindowsOfTheEngineCount) {
  // The month comes first here, while vauntBreakdownForMonth takes the year first.
  const auto w = vauntSprintWindows(3, 2026);
  ASSERT_EQ(w.size(), 4u);
  EXPECT_EQ(*w[0].Start, At(2026, 3, 5, 20));  // JOR-E unwidened
  EXPECT_EQ(*w[3].End, At(2026, 3, 25, 2));
  EXPECT_TRUE(inAnyTimeRange(At(2026, 3, 25, 0), w));
  EXPECT_FALSE(inAnyTimeRange(At(2026, 3, 25, 2), w));
  // The time lies after the start, so it is the absent end that makes this range contain nothing.
  EXPECT_FALSE(inAnyTimeRange(At(2026, 3, 25, 0), std::vector<TimeRange>{{At(2026, 3, 1), std::nullopt}}));
}

}  // namespace
}  // namespace velt::awards
