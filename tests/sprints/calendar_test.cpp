/*
 * Pins the sprint calendar from both directions: a type and month give a window, and from its
 * start and end come the occurrence key and the deadline; an instant or a key leads back to its
 * occurrence. Windows are half-open, with the start inside and the end outside. Times are UTC,
 * parsed from short text by T and mostly compared through Text, so a failed check prints dates.
 * Later tests cover the lookups around the calendar: type spellings, contest ids, tracked events
 * and multiplier codes. The tests share no state, and those that depend on the present pass it in
 * as an argument.
 */
#include <gtest/gtest.h>

#include <fmt/format.h>

#include "config/config.h"
#include "model/member_numbers.h"
#include "sprints/calendar.h"
#include "sprints/codes.h"
#include "sprints/sprint_fixture.h"

namespace velt::sprints {
namespace {

using testing::T;
using testing::Text;

// The dates follow weekday rules. March 2026 begins on a Sunday, so its second Saturday is the
// 14th (ZAV), its fourth Wednesday the 25th (JOR) and its first Thursday the 5th (JOR-E). The
// deadline is 23:59 on the first Sunday after the day on which the window ends: JOR ends on
// Wednesday the 25th, which gives Sunday the 29th.
TEST(SprintCalendar, WindowsKeysAndDeadlines) {
  const struct {
    std::string_view type;
    int month, year;
    const char* start;
    const char* end;
    const char* key;
    const char* deadline;
  } cases[] = {
      {kZAV, 3, 2026, "2026-03-14 12:00", "2026-03-16 00:00", "ZAV-2026-03", "2026-03-22 23:59"},
      {kJOR, 3, 2026, "2026-03-25 00:00", "2026-03-25 02:00", "JOR-2026-03", "2026-03-29 23:59"},
      {kJORA, 3, 2026, "2026-03-13 22:00", "2026-03-14 00:00", "JOR-A-2026-03", "2026-03-15 23:59"},
      {kMIV, 3, 2026, "2026-03-01 00:00", "2026-03-02 00:00", "MIV-2026-03", "2026-03-08 23:59"},
      // JOR-E's sprint window is 15 minutes wider each side; the season follows the month asked.
      {kJORE, 3, 2026, "2026-03-05 19:45", "2026-03-05 22:15", "JOR-E-2026-03", "2026-03-08 23:59"},
      {kJORE, 4, 2026, "2026-04-02 18:45", "2026-04-02 21:15", "JOR-E-2026-04", "2026-04-05 23:59"},
      {kJORE, 10, 2026, "2026-10-01 18:45", "2026-10-01 21:15", "JOR-E-2026-10", "2026-10-04 23:59"},
      {kJORE, 11, 2026, "2026-11-05 19:45", "2026-11-05 22:15", "JOR-E-2026-11", "2026-11-08 23:59"},
      // ZAV: first Saturday up to 2022, second from 2023.
      {kZAV, 3, 2022, "2022-03-05 12:00", "2022-03-07 00:00", "ZAV-2022-03", "2022-03-13 23:59"},
      {kZAV, 3, 2023, "2023-03-11 12:00", "2023-03-13 00:00", "ZAV-2023-03", "2023-03-19 23:59"},
      {kZAV, 1, 2027, "2027-01-09 12:00", "2027-01-11 00:00", "ZAV-2027-01", "2027-01-17 23:59"},
      // VQP: any month of the year gives June's window.
      {kVQP, 1, 2026, "2026-06-20 12:00", "2026-06-22 00:00", "VQP-2026-06", "2026-06-28 23:59"},
      {kVQP, 11, 2026, "2026-06-20 12:00", "2026-06-22 00:00", "VQP-2026-06", "2026-06-28 23:59"},
      // An end on a Sunday moves a full week.
      {kMIV, 11, 2025, "2025-11-01 00:00", "2025-11-02 00:00", "MIV-2025-11", "2025-11-09 23:59"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(fmt::format("{} {}-{}", c.type, c.year, c.month));
    auto w = sprintWindowFor(c.type, c.month, c.year);
    // Has to be an ASSERT: the lines below dereference w, which holds an error instead of a window
    // when the lookup fails.
    ASSERT_TRUE(w) << w.error();
    EXPECT_EQ(Text(w->start), Text(T(c.start)));
    EXPECT_EQ(Text(w->end), Text(T(c.end)));
    // The key is built from the window's start, not from the month asked. That is why VQP asked
    // for January or November still yields VQP-2026-06.
    EXPECT_EQ(sprintOccurrenceKey(c.type, w->start), c.key);
    EXPECT_EQ(Text(submissionDeadlineFor(w->end)), Text(T(c.deadline)));
  }
}

TEST(SprintCalendar, WindowErrors) {
  EXPECT_EQ(sprintWindowFor("SPRINT", 3, 2026).error(), "unknown sprint type: \"SPRINT\"");
  EXPECT_EQ(sprintWindowFor("zav", 3, 2026).error(), "unknown sprint type: \"zav\"");  // codes are exact
  // A known type does not rescue a bad date: months outside 1 to 12 and year 0 give an error. Its
  // wording is left open here.
  EXPECT_FALSE(sprintWindowFor(kZAV, 13, 2026));
  EXPECT_FALSE(sprintWindowFor(kZAV, 0, 2026));
  EXPECT_FALSE(sprintWindowFor(kMIV, 1, 0));
}

TEST(SprintCalendar, ReportDatesGiveTheCalendarPeriods) {
  // The now passed in lies years after the month asked, which shows that a valid month wins over
  // the clock.
  const auto r = GetVauntReportDates(3, 2026, T("2030-01-01 00:00"));
  EXPECT_EQ(ToJSON(r).dump(),
            R"({"success":true,)"
            R"("jore":{"startDate":"2026-03-05","startTime":"20:00","endDate":"2026-03-05","endTime":"22:00"},)"
            R"("jora":{"startDate":"2026-03-13","startTime":"22:00","endDate":"2026-03-14","endTime":"00:00"},)"
            R"("zav":{"startDate":"2026-03-14","startTime":"12:00","endDate":"2026-03-16","endTime":"00:00"},)"
            R"("jor":{"startDate":"2026-03-25","startTime":"00:00","endDate":"2026-03-25","endTime":"02:00"}})");
  // The report carries the calendar period, 20:00 to 22:00, while the sprint window of the same
  // JOR-E runs from 19:45 to 22:15. Code that needs one must not take the other.
  auto [start, end] = Range(r.JORE);
  EXPECT_EQ(Text(start), "2026-03-05T20:00:00Z");
  EXPECT_EQ(Text(end), "2026-03-05T22:00:00Z");

  // No month (or month 13) asked: the month before now's, across the year's end.
  const auto dec = GetVauntReportDates(12, 2026, T("2000-01-01 00:00"));
  // Month 0 and month 13 both fall back on the month before now. January 2027 steps to December
  // 2026, so the year has to change along with the month.
  EXPECT_EQ(GetVauntReportDates(0, 0, T("2027-01-20 08:00")), dec);
  EXPECT_EQ(GetVauntReportDates(13, 2026, T("2027-01-01 00:00")), dec);
  EXPECT_EQ(dec.JOR.StartDate, "2026-12-23");
}

// Probes both edges of each kind of window. At 2026-03-14 00:00 JOR-A has just ended and ZAV
// starts twelve hours later, so the answer is none.
TEST(SprintCalendar, OpenSprintContaining) {
  const struct {
    const char* at;
    const char* type;  // "" for none
  } cases[] = {
      {"2026-03-14 12:00", "ZAV"},  // start inside
      {"2026-03-15 23:59:59", "ZAV"},
      {"2026-03-16 00:00", ""},  // end outside
      {"2026-03-13 21:59:59", ""},
      {"2026-03-13 22:00", "JOR-A"},
      {"2026-03-14 00:00", ""},      // JOR-A ended, ZAV not begun
      {"2026-01-01 20:30", "JOR-E"},  // inside the MIV day too; MIV is never answered
      {"2026-03-01 12:00", ""},      // MIV only
      {"2026-03-05 19:45", "JOR-E"},
      {"2026-03-05 22:15", ""},
      {"2026-06-21 06:00", "VQP"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.at);
    auto o = openSprintContaining(T(c.at));
    EXPECT_EQ(o ? o->type : "", c.type);
  }
}

TEST(SprintCalendar, FindWindowByKey) {
  // On 31 January the search still reaches back to December and on to February and March.
  const Instant now = T("2026-01-31 23:00");
  const struct {
    const char* key;
    const char* start;  // "" for not found
  } cases[] = {
      {"ZAV-2026-02", "2026-02-14 12:00"},
      {"JOR-2025-12", "2025-12-24 00:00"},
      {"ZAV-2026-03", "2026-03-14 12:00"},  // two months ahead
      {"ZAV-2026-04", ""},                  // three
      {"JOR-A-2024-02", "2024-02-09 22:00"},  // 23 months back
      {"JOR-A-2024-01", ""},                  // 24 months back
      {"VQP-2024-06", "2024-06-15 12:00"},
      {"MIV-2025-11", "2025-11-01 00:00"},
      {"JOR-E-2026-01", "2026-01-01 19:45"},
      {"zav-2026-02", ""},
      {"ZAV-2026-2", ""},
      {"ZAV-2026-02 ", ""},
      {"JOR", ""},
      {"", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.key);
    auto o = findSprintWindowByKey(c.key, now);
    // Both sides become the empty string when nothing is expected and nothing is found, so one
    // comparison covers hits and misses.
    EXPECT_EQ(o ? Text(o->start) : "", *c.start ? Text(T(c.start)) : "");
    if (o) {
      // Round trip: the window found must produce exactly the key that was searched for.
      EXPECT_EQ(sprintOccurrenceKey(o->type, o->start), c.key);
    }
  }
}

TEST(SprintCalendar, MonthsStepOnYearAndMonth) {
  EXPECT_EQ(addMonths({2026, 3}, -1), (YearMonth{2026, 2}));
  EXPECT_EQ(addMonths({2026, 3}, 2), (YearMonth{2026, 5}));
  EXPECT_EQ(addMonths({2026, 1}, -1), (YearMonth{2025, 12}));
  EXPECT_EQ(addMonths({2025, 12}, 2), (YearMonth{2026, 2}));
  // Counted in months, January 2026 is 2026 * 12 + 0 = 24312; less 23 that is 24289 = 2024 * 12 +
  // 1, which is February 2024.
  EXPECT_EQ(addMonths({2026, 1}, -23), (YearMonth{2024, 2}));
  EXPECT_EQ(yearMonthOf(T("2026-03-31 23:59:59")), (YearMonth{2026, 3}));
  // Weekday 6 is Saturday and 2 asks for the second one. The time of day, 10:30, is carried over
  // from the argument.
  EXPECT_EQ(Text(findNthWeekday(T("2026-03-01 10:30"), 6, 2)), "2026-03-14T10:30:00Z");
}

// Looser than the exact codes sprintWindowFor takes: case and outer blanks are ignored and aliases
// are accepted. Inner blanks are not collapsed, so a doubled space in qso party finds nothing, and
// an unknown name gives an empty string.
TEST(SprintCalendar, NormalizeSprintType) {
  const std::pair<const char*, const char*> cases[] = {
      {"zav", "ZAV"},       {" jore ", "JOR-E"},  {"JOR-E", "JOR-E"}, {"jora", "JOR-A"}, {"Jor", "JOR"},
      {"miv", "MIV"},       {"qso party", "VQP"}, {"QSOPARTY", "VQP"}, {"uqp", "VQP"},   {"SPRINT", ""},
      {"qso  party", ""},   {"", ""},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(normalizeSprintType(in), out) << in;
}

// Only the hour may have a single digit. Dates must exist, so 30 February is refused, and hour 24
// is out of range.
TEST(SprintCalendar, ParseEventDateTime) {
  const struct {
    const char* date;
    const char* time;
    const char* want;
  } cases[] = {
      {"2026-03-05", "20:00", "2026-03-05T20:00:00Z"},
      {"2026-03-05", "7:05", "2026-03-05T07:05:00Z"},
      {"2026-03-05", "20:00:00", "none"},  // seconds do not fit the layout
      {"2026-03-05", "", "none"},
      {"", "20:00", "none"},
      {"2026-02-30", "20:00", "none"},
      {"2026-03-05", "24:00", "none"},
      {"2026-3-05", "20:00", "none"},
      {"2026-03-05", "20:0", "none"},
  };
  for (const auto& c : cases) EXPECT_EQ(Text(parseEventDateTime(c.date, c.time)), c.want) << c.date << " " << c.time;
}

// The two mappings must be inverse for every sprint type. Both match exactly and answer an unknown
// name with an empty string.
TEST(SprintCalendar, ContestIDs) {
  for (std::string_view t : allSprintTypes) EXPECT_EQ(SprintTypeFor(ContestIDFor(t)), t);
  EXPECT_EQ(ContestIDFor(kJORA), "VELT-JORA");
  EXPECT_EQ(ContestIDFor("JORA"), "");
  EXPECT_EQ(SprintTypeFor("velt-zav"), "");
}

TEST(SprintCalendar, EventPreferences) {
  config::Config cfg;
  EXPECT_TRUE(IsEventEnabled(&cfg, "ZAV"));  // no list: everything, also unknown ids
  EXPECT_TRUE(IsEventEnabled(&cfg, "SOMETHING"));
  EXPECT_TRUE(IsEventEnabled(nullptr, "ZAV"));
  // An empty list differs from an unset one: unset tracks everything, empty tracks nothing.
  cfg.eventPreferences = std::vector<std::string>{};
  EXPECT_FALSE(IsEventEnabled(&cfg, "ZAV"));
  cfg.eventPreferences = std::vector<std::string>{"ZAV", "JOR-E"};
  EXPECT_TRUE(IsEventEnabled(&cfg, "JOR-E"));
  EXPECT_FALSE(IsEventEnabled(&cfg, "zav"));
  EXPECT_FALSE(IsEventEnabled(&cfg, "MIV"));
}

TEST(SprintCalendar, MultiplierSPC) {
  const struct {
    const char* roster;
    const char* qso;
    const char* want;
  } cases[] = {
      {"NH", " ma ", "MA"},  // the QSO's own US state wins
      {" on", "DL", "ON"},   // a DX code gives way to the roster's
      {"", "DL", "DL"},
      {"", "", ""},
      {"QC", "", "QC"},
  };
  for (const auto& c : cases) EXPECT_EQ(canonicalMultiplierSPC(c.roster, c.qso), c.want) << c.roster << "/" << c.qso;
}

// normalizeCode has to give the same result as model::Normalize even on awkward input: tabs,
// vertical tabs, a no-break space, UTF-8 letters and a byte that is not valid UTF-8. A change to
// either one must keep them equal.
TEST(SprintCalendar, FastCodesAgreeWithTheModel) {
  for (const char* s : {" ma ", "\tqx0vlt\n", "20m", "caf\xc3\xa9 ", "\xc2\xa0ny\xc2\xa0", "a\vb\v", "", " \xff"})
    EXPECT_EQ(normalizeCode(s), model::Normalize(s)) << s;
  for (auto list : {model::USStateCodes(), model::CanadianCodes()})
    for (std::string_view c : list) EXPECT_TRUE(isUSCACode(c)) << c;
  // The near misses matter here: a lone first letter, a real code with one letter too many, and
  // codes from outside both lists.
  for (const char* s : {"XX", "M", "MAA", "", "ENG", "DL"}) EXPECT_FALSE(isUSCACode(s)) << s;
}

}  // namespace
}  // namespace velt::sprints
