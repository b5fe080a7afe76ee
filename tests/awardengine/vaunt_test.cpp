#include "awardengine/vaunt.h"

#include <gtest/gtest.h>

#include <map>

namespace velt::awardengine {
namespace {

using namespace std::chrono;

Date Day(int y, int m, int d) { return sys_days{year{y} / m / d}; }

ProcessedQSO P(std::string call, std::string nr, Date date, std::string timeOn, std::string band) {
  ProcessedQSO q;
  q.Call = std::move(call);
  q.VELTNr = std::move(nr);
  q.QSODate = date;
  q.TimeOn = std::move(timeOn);
  q.Band = std::move(band);
  return q;
}

// March 2026's sprints: ZAV runs from the 14th 12:00 to the 16th 00:00.
TEST(EngineVaunt, MembersWorkedOutsideTheSprints) {
  std::map<std::string, Member, std::less<>> roster;
  for (const char* n : {"1234", "6666", "8888", "9999", "3333", "4444", "5555"}) roster[n].JoinDate = Day(2020, 1, 1);
  roster["555"].JoinDate = Day(2026, 3, 10);
  roster["777"];  // no join date
  const auto lookup = [&](std::string_view n) -> const Member* {
    const auto it = roster.find(n);
    return it == roster.end() ? nullptr : &it->second;
  };
  const std::vector<ProcessedQSO> qsos = {
      P("W1A", "1234", Day(2026, 3, 2), "100000", "20m"),   // outside: counts
      P("QX9VL", "4444", Day(2026, 3, 2), "100000", "20m"),  // the club station
      P("W1B", "555", Day(2026, 3, 5), "100000", "20m"),     // before the join date
      P("W1B", "555", Day(2026, 3, 9), "235900", "20m"),
      P("W1C", "777", Day(2026, 3, 2), "100000", "20m"),     // no join date
      P("W1D", "6666", Day(2026, 3, 14), "130000", "17M"),   // 17m during ZAV counts
      P("W1E", "8888", Day(2026, 3, 14), "130000", "20m"),   // inside ZAV
      P("W1F", "9999", Day(2026, 3, 31), "2359", "20m"),     // last minute of the month
      P("W1G", "3333", Day(2026, 3, 14), "2560", "20m"),     // no clock time: midnight, before ZAV
      P("W1H", "5555", Day(2026, 4, 1), "000000", "20m"),    // next month
      P("W1H", "5555", Day(2026, 2, 28), "235900", "20m"),   // month before
      P("W1H", "5555", kNoDate, "", "20m"),
      P("W1I", "NONE", Day(2026, 3, 2), "100000", "20m"),
      P("W1J", "4242", Day(2026, 3, 2), "100000", "20m"),  // not in the roster
  };
  const auto windows = awards::vauntSprintWindows(3, 2026);
  EXPECT_EQ(vauntContactsForMonth(qsos, lookup, 2026, 3, windows), (StringSet{"1234", "6666", "9999", "3333"}));
}

}  // namespace
}  // namespace velt::awardengine
