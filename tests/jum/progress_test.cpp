// The special-event progress from a small log: which QSOs fill which slot, the labels, the
// year choice, the CJUM call lists and the sweep lines.
#include "jum/progress.h"

#include <gtest/gtest.h>

namespace velt::jum {
namespace {

using namespace std::chrono;
using json = nlohmann::json;

Time ProgressAt(int y, unsigned mo, unsigned d, int hh = 0) { return sys_days{year{y} / month{mo} / day{d}} + hours{hh}; }

// Builds a QSO with just the fields the scan tests vary. The member number and the state stay at
// their defaults unless a test sets them afterwards, as the CJUM test does.
model::QSO Q(std::string call, model::Date date, std::string band, std::string comment = "", int timeOn = 0) {
  model::QSO q;
  q.Call = std::move(call);
  q.Date = date;
  q.TimeOn = model::TimeOfDay{timeOn};
  q.Band = std::move(band);
  q.Comment = std::move(comment);
  return q;
}

// Runs the whole path from log to JSON, then parses the dumped text again, so the tests compare
// what a reader of the output would get. A year of 0 asks for no particular one and leaves the
// choice to the season rules.
json Progress(const std::vector<model::QSO>& log, int q7xYear, int cjumYear, Time now) {
  return json::parse(ProgressJSON(ScanLog(log), q7xYear, cjumYear, now).dump());
}

// An area can come from the call or from the comment, and the QSO's date and band decide whether
// it fills a slot. Four slots remain here: 3 and EU on 20m, 4 on 40m and KH6 on 15m.
TEST(JUMProgress, Q7XSlotsAndTheirLabels) {
  std::vector<model::QSO> log = {
      Q("QC3CC", {2027, 1, 2}, "20m", "op at q7x/3"),
      Q("Q7X", {2027, 1, 3}, "40M", "worked q7x-4 today"),
      Q(" qa1aa ", {2027, 1, 4}, "20m", "JUM-EU"),
      Q("Q7X/KH6", {2027, 1, 5}, "15m"),
      Q("Q7X/5", {2027, 2, 1}, "20m"),   // after the window
      Q("Q7X/6", {2027, 1, 1}, "20m"),   // before it
      Q("Q7X/7", {2027, 1, 9}, ""),      // no band
      Q("QB2BB", {2027, 1, 9}, "20m"),   // no area
      Q("Q7X/3", {2027, 1, 10}, "20m"),  // a later QSO of the same slot replaces the label
  };
  auto p = Progress(log, 0, 0, ProgressAt(2027, 3, 15))["q7x"];
  EXPECT_EQ(p["year"], 2027);
  EXPECT_EQ(p["years"], json::array({2027}));
  EXPECT_EQ(p["bySuffix"]["3"], json({{"20m", "Q7X/3"}}));
  // Band and label are both normalised: "40M" becomes the key 40m, and q7x-4 from the comment is
  // shown as Q7X/4. The EU slot below shows the station's own call instead, trimmed and in upper
  // case.
  EXPECT_EQ(p["bySuffix"]["4"], json({{"40m", "Q7X/4"}}));
  EXPECT_EQ(p["bySuffix"]["EU"], json({{"20m", "QA1AA"}}));
  EXPECT_FALSE(p["bySuffix"].contains("5"));
  EXPECT_FALSE(p["bySuffix"].contains("6"));
  EXPECT_FALSE(p["bySuffix"].contains("7"));
  // KH6 counts as an area, EU does not; both count as slots.
  EXPECT_EQ(p["areasWorked"], 3);
  EXPECT_EQ(p["slotsWorked"], 4);
  EXPECT_EQ(p["sweeps"][0], json({{"label", "US Sweep"}, {"worked", 2}, {"total", 10},
                                  {"need", {"0", "1", "2", "5", "6", "7", "8", "9"}}}));
  EXPECT_EQ(p["sweeps"][1], json({{"label", "US Possessions Sweep"}, {"worked", 1}, {"total", 3},
                                  {"need", {"KL7", "KP4"}}}));
  EXPECT_EQ(p["sweeps"][2]["label"], "DX Sweep");
  EXPECT_EQ(p["sweeps"][2]["worked"], 1);
  // 13 is the ten US areas plus the three possessions. The grand total of 19 goes beyond these,
  // which is why EU raises its worked count to 4 while areasWorked stays at 3.
  EXPECT_EQ(p["sweeps"][3]["total"], 13);
  EXPECT_EQ(p["sweeps"][4]["label"], "Grand Q7X Sweep");
  EXPECT_EQ(p["sweeps"][4]["worked"], 4);
  EXPECT_EQ(p["sweeps"][4]["total"], 19);
  EXPECT_EQ(p["bands"].size(), 11u);
}

// The offered years run newest first. The current year joins those from the log during the season,
// or when the log has none, and a year asked for is shown only if it is among those offered.
TEST(JUMProgress, YearChoice) {
  const std::set<int> old = {2024, 2025};
  struct Case {
    const char* name;
    std::set<int> inLog;
    int asked;
    Time now;
    std::vector<int> years;
    int shown;
  } cases[] = {
      {"empty log outside the season", {}, 0, ProgressAt(2027, 3, 1), {2027}, 2027},
      {"in January the current year comes first", old, 0, ProgressAt(2027, 1, 10), {2027, 2025, 2024}, 2027},
      {"an offered year asked for", old, 2024, ProgressAt(2027, 1, 10), {2027, 2025, 2024}, 2024},
      {"not offered, in season: the current year", old, 2019, ProgressAt(2027, 1, 10), {2027, 2025, 2024}, 2027},
      {"not offered, out of season: the newest", old, 2019, ProgressAt(2027, 3, 1), {2025, 2024}, 2025},
      {"1 January is not yet the season", old, 0, ProgressAt(2027, 1, 1, 12), {2025, 2024}, 2025},
  };
  for (const auto& c : cases) {
    // The season rule is passed in as a function, so these rows follow the January window alone.
    auto got = seasonPick(c.inLog, c.asked, c.now, &Q7XSeasonYear);
    EXPECT_EQ(got.years, c.years) << c.name;
    EXPECT_EQ(got.shown, c.shown) << c.name;
  }
}

TEST(JUMProgress, EmptyLogOutOfSeasonNeedsEverything) {
  auto p = Progress({}, 0, 0, ProgressAt(2027, 3, 15));
  EXPECT_EQ(p["q7x"]["bySuffix"], json::object());
  EXPECT_EQ(p["q7x"]["areasWorked"], 0);
  EXPECT_EQ(p["q7x"]["sweeps"][4]["need"].size(), 19u);
  EXPECT_EQ(p["cjum"]["years"], json::array({2027}));
  EXPECT_EQ(p["cjum"]["workedBySection"], json::object());
  // Index 0 is the 6-Provinces Award. Its need list is empty even with nothing worked, so an empty
  // list there does not mean the award is complete.
  EXPECT_EQ(p["cjum"]["sweeps"][0]["need"], json::array());
  // VE0 and VY9 form one entry, so working either is not listed as a separate need.
  EXPECT_EQ(p["cjum"]["sweeps"][4]["need"], json::array({"VE0/VY9"}));
}

TEST(JUMProgress, CJUMSectionsCallListsAndSweeps) {
  std::vector<model::QSO> log;
  // Eight provinces on 20 m (VO2 completes the VO1/VO2 group), VE8 on 40 m.
  for (std::string call : {"VE1AA", "VA2BB", "VE3CC", "VE4DD", "VE5EE", "VE6FF", "VE7GG", "VO2HH"})
    log.push_back(Q(call, {2026, 9, 5}, "20m"));
  log.push_back(Q("VE8II", {2026, 9, 6}, "40m"));
  // Two QSOs with one call in the VE3 40 m slot and a third call between them.
  log.push_back(Q("VE3XY", {2026, 9, 10}, "40m", "", 3600));
  log.push_back(Q("VE3ZZ", {2026, 9, 12}, "40m"));
  // Lower case on purpose: it must merge with VE3XY above. Its time of day is smaller than that of
  // the 10 September QSO, so only the date makes it the newer one.
  log.push_back(Q("ve3xy", {2026, 9, 20}, "40m", "", 60));
  // Member-number field NONE never fills a section; an empty one does (by the SPC).
  model::QSO none = Q("VE9NN", {2026, 9, 7}, "20m");
  // The blanks and the lower case must not keep the value from being recognised as NONE.
  none.VELT = " none ";
  log.push_back(none);
  // K1ABC names no Canadian section, so the state PE has to supply VY2.
  model::QSO bySPC = Q("K1ABC", {2026, 9, 7}, "15m");
  bySPC.State = "PE";
  log.push_back(bySPC);

  auto p = Progress(log, 0, 0, ProgressAt(2026, 11, 1))["cjum"];
  EXPECT_EQ(p["year"], 2026);
  // The slot's label is the call worked last. The list below has one entry per call, dated by its
  // latest QSO and sorted newest first, so VE3XY of 20 September precedes VE3ZZ of the 12th.
  EXPECT_EQ(p["bySection"]["VE3"]["40m"], "VE3XY");
  EXPECT_EQ(p["workedBySection"]["VE3"]["40m"],
            json::parse(R"([{"call":"VE3XY","date":"2026-09-20"},{"call":"VE3ZZ","date":"2026-09-12"}])"));
  EXPECT_EQ(p["bySection"]["VE2"]["20m"], "VA2BB");
  EXPECT_FALSE(p["bySection"].contains("VE9"));
  EXPECT_EQ(p["bySection"]["VY2"]["15m"], "K1ABC");
  EXPECT_EQ(p["sectionsWorked"], 10);  // 8 provinces + VY2 + VE8
  // Eight slots on 20m, VE3 and VE8 on 40m, and VY2 on 15m. VE3 has two slots but counts once as a
  // section.
  EXPECT_EQ(p["slotsWorked"], 11);
  // Nine provinces are worked, but the award stops counting at its total of 6.
  EXPECT_EQ(p["sweeps"][0], json({{"label", "6-Provinces Award"}, {"worked", 6}, {"total", 6}, {"need", json::array()}}));
  EXPECT_EQ(p["sweeps"][1], json({{"label", "Province Sweep"}, {"worked", 9}, {"total", 10}, {"need", json::array({"VE9"})}}));
  EXPECT_EQ(p["sweeps"][2], json({{"label", "Territory Sweep"}, {"worked", 1}, {"total", 3}, {"need", {"VY0", "VY1"}}}));
  EXPECT_EQ(p["sweeps"][3]["worked"], 10);
  EXPECT_EQ(p["sweeps"][4]["label"], "Bonus Sections");
}

// The instant is compared before the log position: VE3B's QSO at position 7 is an hour older and
// does not lift it above VE3A. At the shared instant t, position 4 beats position 1.
TEST(JUMProgress, SlotCallsTieOnTheInstantGoesToTheLaterLogPosition) {
  const Time t = ProgressAt(2026, 9, 3, 10);
  auto got = cjumSlotCalls({{"VE3B", t, 1}, {"VE3A", t, 4}, {"VE3B", t - hours{1}, 7}});
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0].call, "VE3A");
  EXPECT_EQ(got[1].call, "VE3B");
  EXPECT_EQ(got[1].date, "2026-09-03");
}

}  // namespace
}  // namespace velt::jum
