/*
 * Checks the date windows of two special events, the parsing of sections and areas, and the band
 * look-up, using tables of inputs and expected results. The season tests build UTC instants and
 * probe both sides of a window's edge. The text tests mix case, stray blanks and slashed calls,
 * and expect an empty or missing result where nothing fits. A failed EXPECT prints its input and
 * the loop goes on.
 */
#include <gtest/gtest.h>

#include "jum/areas.h"
#include "jum/season.h"

namespace velt::jum {
namespace {

using namespace std::chrono;

Time At(int y, unsigned mo, unsigned d, int hh = 0, int mm = 0, int ss = 0) {
  return sys_days{year{y} / month{mo} / day{d}} + hours{hh} + minutes{mm} + seconds{ss};
}

long long S(Time t) { return duration_cast<seconds>(t.time_since_epoch()).count(); }

// Both windows are half-open: Q7X runs from 2 January 00:00 up to 1 February, CJUM from 1
// September up to 1 October. The default Time is 1 January 1970, outside both.
TEST(Season, WindowEdges) {
  struct Case {
    Time t;
    SeasonYear q7x, cjum;
  } cases[] = {
      {At(2025, 1, 1, 23, 59, 59), {}, {}},
      {At(2025, 1, 2), {2025, true}, {}},
      {At(2025, 1, 31, 23, 59, 59), {2025, true}, {}},
      {At(2025, 2, 1), {}, {}},
      {At(2024, 8, 31, 23, 59, 59), {}, {}},
      {At(2024, 9, 1), {}, {2024, true}},
      {At(2024, 9, 30, 23, 59, 59), {}, {2024, true}},
      {At(2024, 10, 1), {}, {}},
      {Time{}, {}, {}},
  };
  for (auto& c : cases) {
    auto q = Q7XSeasonYear(c.t);
    auto j = CJUMSeasonYear(c.t);
    EXPECT_EQ(q.ok, c.q7x.ok) << S(c.t);
    EXPECT_EQ(q.year, c.q7x.year) << S(c.t);
    EXPECT_EQ(j.ok, c.cjum.ok) << S(c.t);
    EXPECT_EQ(j.year, c.cjum.year) << S(c.t);
    EXPECT_EQ(jumSeasonActive(c.t), c.q7x.ok || c.cjum.ok) << S(c.t);
  }
  for (unsigned m = 1; m <= 12; ++m)
    EXPECT_EQ(jumSeasonActive(At(2026, m, 15)), m == 1 || m == 9) << m;
}

// The boundary is strictly later than the input: 2 January 00:00 yields 1 February, not itself.
// From October on it rolls over into the next year.
TEST(Season, NextEventBoundary) {
  struct Case {
    Time t, want;
  } cases[] = {
      {At(2025, 1, 1, 12), At(2025, 1, 2)},
      {At(2025, 1, 2), At(2025, 2, 1)},
      {At(2025, 3, 15), At(2025, 9, 1)},
      {At(2025, 9, 20), At(2025, 10, 1)},
      {At(2025, 10, 10), At(2026, 1, 2)},
      {At(2025, 12, 31, 23, 59, 59), At(2026, 1, 2)},
  };
  for (auto& c : cases) EXPECT_EQ(S(NextEventBoundary(c.t)), S(c.want)) << S(c.t);
}

// A section in the call beats the SPC, so W1ABC/VE7 with MA gives VE7. VO3 is no section, so there
// NL decides and gives VO1.
TEST(Areas, CJUMSection) {
  struct Case {
    const char* call;
    const char* spc;
    const char* want;
  } cases[] = {
      {"VA3ABC", "", "VE3"},      {"vo2xy", "", "VO2"},        {"VY9GOC", "", "VY9"},
      {"W1ABC/VE7", "MA", "VE7"}, {"VE3ABC/P", "", "VE3"},     {"W1ABC", "BC", "VE7"},
      {"W1ABC", "MA", ""},        {"VO3ABC", "NL", "VO1"},     {"VY5AA", "", ""},
      {"VE3/VE7ABC", "", "VE3"},  {"K1ABC/VE2ABC", "", "VE2"}, {" ve1aa ", "", "VE1"},
  };
  for (auto& c : cases) EXPECT_EQ(CJUMSection(c.call, c.spc), c.want) << c.call << " " << c.spc;
}

// An unknown area does not end the search: XX is passed over and the later Q7X-kl7 matches.
TEST(Areas, FindArea) {
  struct Case {
    const char* text;
    const char* prefix;  // nullptr: no match
    const char* area;
  } cases[] = {
      {"q7x-3", "Q7X", "3"},
      {"Q7X/KH6", "Q7X", "KH6"},
      {"on 7.030 as jum/eu now", "JUM", "EU"},
      {"Q7X/10", "Q7X", "1"},
      {"Q7X KH6", nullptr, nullptr},
      {"Q7X/XX Q7X-kl7", "Q7X", "KL7"},
      {"JUM-", nullptr, nullptr},
      {"", nullptr, nullptr},
  };
  for (auto& c : cases) {
    auto m = FindArea(c.text);
    if (!c.prefix) {
      EXPECT_FALSE(m) << c.text;
      continue;
    }
    ASSERT_TRUE(m) << c.text;
    EXPECT_EQ(m->prefix, c.prefix) << c.text;
    EXPECT_EQ(m->area, c.area) << c.text;
  }
}

TEST(Areas, RBNBandOf) {
  struct Case {
    double kHz;
    const char* want;
  } cases[] = {
      {5357, "60m"}, {5330, "60m"}, {5410, "60m"}, {5300, ""},  {14050, "20m"},
      {1800, "160m"}, {50090, "6m"}, {144200, ""}, {0, ""},     {10100, "30m"},
  };
  for (auto& c : cases) EXPECT_EQ(rbnBandOf(c.kHz), c.want) << c.kHz;
}

}  // namespace
}  // namespace velt::jum
