/*
 * Runs small hand-made logs through the Palaver, Tamarack and QVR awards and checks the generated
 * pages, the status counts and the refusal messages. A log, a roster and a request go in; the page
 * text is compared with a golden file, while the status tests read counts and rows directly.
 * PalaverLog feeds both the page test and the status test, so a changed time there shifts the
 * golden pages and the expected minutes together. The clock is FakeNow throughout, because the
 * date is part of the file names. Program name and version are shared globals, replaced for the
 * length of GoldenPages and then restored.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "awards/palaver.h"
#include "awards/qvr.h"
#include "awards/tables.h"
#include "awards/tamarack.h"
#include "club_log.h"
#include "fixtures.h"

namespace velt::awards {
namespace {

using namespace testing;
namespace fs = std::filesystem;

// Extends Q with an end time. Empty end text leaves TimeOff unset, which calculateDuration counts
// as 0 minutes. Both times carry no date, so an end earlier than the start means the QSO ran past
// midnight.
model::QSO Long(std::string_view date, std::string_view on, std::string_view off, std::string call, std::string nr,
                std::string band) {
  model::QSO q = Q(date, on, std::move(call), std::move(nr), std::move(band));
  if (!off.empty()) q.TimeOff = model::ParseTime(off);
  return q;
}

// The rows that count give 65 + 40 + 180 + 60 + 60 = 405 minutes in five QSOs. On 20m they give 65
// + 180 + 60 = 305, barely over the 300 of a band endorsement, so shortening a 20m row by more
// than five minutes makes the 20M page fail.
std::vector<model::QSO> PalaverLog() {
  std::vector<model::QSO> log = {
      Long("2013-06-30", "100000", "110000", "W1AA", "5000", "20m"),  // before the award
      Long("2014-01-10", "100000", "104000", "W1AA", "5000", "20m"),
      Long("2014-01-10", "104500", "115000", "W1AA", "5000", "20m"),  // merges: 65 beats 40
      Long("2014-02-01", "235000", "003000", "DL1EEE", "2200", "40m"),  // past midnight: 40
      Long("2014-03-01", "120000", "150000", "W1BBB", "12000", "20m"),  // 180, long
      Long("2014-04-01", "090000", "092959", "K2CC", "700", "20m"),     // 29: too short
      Long("2014-05-01", "080000", "090000", "K2CC", "700", "2m"),
      Long("2014-06-01", "180000", "190000", "VE3FFF", "2300", "20m"),
  };
  // Q does not set OriginalIndex, so the positions are assigned once the list is complete; a row
  // inserted later would need the numbering repeated.
  NumberLog(log);
  return log;
}

// One builder serves the three application inputs. The requires test is resolved at compile time,
// so an input type without a Band member still compiles and the band argument is simply dropped.
// The operator is 1000T, the same member as the plain "1000" passed to the status functions.
template <class In>
In PalaverRequest(std::string band) {
  In in;
  if constexpr (requires { in.Band; }) in.Band = std::move(band);
  in.Callsign = "QX1OP";
  in.FirstName = "Olive";
  in.LastName = "Oak";
  in.VELT = "1000T";
  in.QTH = "Springfield";
  in.SPC = "MA";
  return in;
}

TEST(PalaverTamarackQVR, GoldenPages) {
  // Has to exist before the first page is generated, since the golden files hold its fixed program
  // name and version.
  FixedAppIdentity id;
  TempFolder tmp;
  const auto db = WorldRoster();
  auto all = GeneratePalaverApplication(PalaverRequest<GeneratePalaverApplicationInput>(""), PalaverLog(), &db, tmp.path(),
                                        FakeNow());
  ASSERT_TRUE(all.Success) << all.Message;
  EXPECT_EQ(all.Message, "Application generated successfully with 5 QSOs, 405 total minutes");
  EXPECT_EQ(all.LongQSOCount, 1);
  EXPECT_EQ(fs::path(all.FilePath).filename(), "QX1OP Basic Palaver App - 2026-12-13.txt");
  EXPECT_EQ(ReadFile(all.FilePath), Golden("palaver_log_all.txt"));
  // The same log narrowed to one band: 305 minutes reach 300 once, hence the "x1" in the file
  // name. The empty band above covers all bands and gives the "Basic" name instead.
  auto twenty = GeneratePalaverApplication(PalaverRequest<GeneratePalaverApplicationInput>("20M"), PalaverLog(), &db,
                                           tmp.path(), FakeNow());
  ASSERT_TRUE(twenty.Success) << twenty.Message;
  EXPECT_EQ(fs::path(twenty.FilePath).filename(), "QX1OP Palaver 20M x1 App - 2026-12-13.txt");
  EXPECT_EQ(ReadFile(twenty.FilePath), Golden("palaver_log_20m.txt"));

  const auto canada = CanadaRoster();
  struct Tam {
    std::string tier, band, golden, message;
  } tams[] = {{" Yellow ", "", "tamarack_yellow.txt", "Application generated with 4 contacts across 4 entities"},
              {"Orange", "20", "tamarack_orange_20m.txt", "Application generated with 3 contacts across 3 entities"},
              {"Red", "40m", "tamarack_red_log.txt", "Application generated with 5 contacts across 4 entities"}};
  // The table also covers lenient input: spaces around the tier are dropped and "20" is read as
  // 20m. The Red request names 40m but still gets 5 contacts, the Red progress of the whole log in
  // TamarackStatus, so the band does not narrow that tier.
  for (const auto& t : tams) {
    auto in = PalaverRequest<GenerateTamarackApplicationInput>(t.band);
    in.Tier = t.tier;
    auto r = GenerateTamarackApplication(in, TamarackLog(), &canada, tmp.path(), FakeNow());
    ASSERT_TRUE(r.Success) << t.tier << ": " << r.Message;
    EXPECT_EQ(r.Message, t.message);
    EXPECT_EQ(ReadFile(r.FilePath), Golden(t.golden)) << t.golden;
  }

  auto qin = PalaverRequest<GenerateQVRApplicationInput>("");
  qin.MbrDate = "2005-01-01";
  auto qvr = GenerateQVRApplication(qin, QVRLog(), &db, tmp.path(), FakeNow());
  ASSERT_TRUE(qvr.Success) << qvr.Message;
  EXPECT_EQ(qvr.Message, "Application generated successfully with 5 QVR members");
  EXPECT_EQ(ReadFile(qvr.FilePath), Golden("qvr_log.txt"));
}

TEST(PalaverStatus, Cases) {
  // Durations are whole minutes with the seconds cut off: 29:59 gives 29 and so misses the
  // 30-minute minimum. Four-digit times are accepted next to six-digit ones. From 2350 to 0030 a
  // day is added, 30 + 1440 - 1430 = 40, but equal times give 0, not 24 hours.
  EXPECT_EQ(calculateDuration(model::ParseTime("100000"), model::ParseTime("102959")), 29);
  EXPECT_EQ(calculateDuration(model::ParseTime("100000"), model::ParseTime("1030")), 30);
  EXPECT_EQ(calculateDuration(model::ParseTime("2350"), model::ParseTime("0030")), 40);
  EXPECT_EQ(calculateDuration(model::ParseTime("1000"), model::ParseTime("1000")), 0);
  EXPECT_EQ(calculateDuration(model::ParseTime("1000"), std::nullopt), 0);

  const auto db = WorldRoster();
  auto r = GetPalaverAwardStatus(PalaverLog(), &db, "1000");
  ASSERT_TRUE(r.Success);
  EXPECT_EQ(r.Message, "Palaver award status calculated successfully");
  EXPECT_EQ(r.QSOCount, 5);
  EXPECT_EQ(r.TotalMinutes, 405);
  EXPECT_EQ(r.Level, 1);
  // Stops the test before the dereference below, as the totals are absent for an empty log.
  ASSERT_TRUE(r.BandTotals);
  EXPECT_EQ(*r.BandTotals, (std::map<std::string, int>{{"20m", 305}, {"40m", 40}, {"2m", 60}}));
  EXPECT_EQ(r.BandLevels->at("20m"), 1);
  EXPECT_EQ(r.QSOs[0].Minutes, 65);
  EXPECT_EQ(r.QSOs[0].TimeOn, "10:45:00");
  // TotalMinutes is a running sum down the rows, here 65 + 40 + 180 = 285, while Minutes belongs
  // to the single row.
  EXPECT_EQ(r.QSOs[2].TotalMinutes, 285);
  EXPECT_TRUE(r.QSOs[2].LongQSO);
  EXPECT_EQ(r.LongQSOCount, 1);

  // A 40, B 35, A 50 minutes in time order: three rows. 121 minutes is long, 120 is not.
  std::vector<model::QSO> abA = {Long("2015-01-01", "100000", "104000", "W1AA", "5000", "20m"),
                                 Long("2015-01-01", "110000", "113500", "K2CC", "700", "20m"),
                                 Long("2015-01-01", "120000", "125000", "W1AA", "5000", "20m"),
                                 Long("2015-01-02", "100000", "120100", "W1AA", "5000", "20m"),
                                 Long("2015-01-03", "100000", "120000", "K2CC", "700", "20m")};
  auto s = GetPalaverAwardStatus(abA, &db, "1000");
  // Only neighbouring rows of one member merge, and the longer one stays. K2CC's 35 minutes keep
  // the first W1AA row apart, whereas the 50 and 121 minute rows are neighbours and merge although
  // they fall on different days.
  ASSERT_EQ(s.QSOCount, 4);  // the 121-minute QSO merges with the 50-minute one before it
  EXPECT_EQ(s.QSOs[2].Minutes, 121);
  EXPECT_TRUE(s.QSOs[2].LongQSO);
  EXPECT_FALSE(s.QSOs[3].LongQSO);

  // Equal date and time: the call decides which rows merge, whatever the log order.
  std::vector<model::QSO> tie = {Long("2015-01-01", "100000", "104000", "W1AA", "5000", "20m"),
                                 Long("2015-01-01", "100000", "110000", "K2CC", "700", "20m"),
                                 Long("2015-01-01", "110000", "113000", "K2CC", "700", "20m")};
  // With K2CC sorted first, W1AA stands between the two K2CC rows and three rows remain; with W1AA
  // first, the K2CC rows are neighbours and merge, leaving two. An order taken from the log would
  // therefore change the count after the swap.
  auto t1 = GetPalaverAwardStatus(tie, &db, "1000");
  std::swap(tie[0], tie[1]);
  auto t2 = GetPalaverAwardStatus(tie, &db, "1000");
  // Equal counts are required first, because the loop indexes both lists by the size of the first.
  ASSERT_EQ(t1.QSOCount, t2.QSOCount);
  for (size_t i = 0; i < t1.QSOs.size(); ++i) EXPECT_EQ(t1.QSOs[i].Call, t2.QSOs[i].Call);

  auto empty = GetPalaverAwardStatus({}, &db, "1000");
  EXPECT_EQ(empty.Message, "No QSOs loaded");
  EXPECT_TRUE(StatusJSON(empty)["bandTotals"].is_null());
}

TEST(PalaverStatus, ApplicationErrors) {
  TempFolder tmp;
  const auto db = WorldRoster();
  // 240 and 50 minutes on 20m.
  std::vector<model::QSO> short20 = {Long("2015-01-01", "100000", "140000", "W1AA", "5000", "20m"),
                                     Long("2015-01-02", "100000", "105000", "K2CC", "700", "20m")};
  struct Case {
    std::string band;
    std::vector<model::QSO> log;
    std::string message;
  } cases[] = {
      {"20m", short20, "20M has 290 qualifying minutes; a band endorsement needs 300"},
      {"6m", short20, "6M has 0 qualifying minutes; a band endorsement needs 300"},
      {"2m", short20, "Invalid band: 2m"},
      {"ALL", {}, "No qualifying Palaver QSOs found (30+ minute QSOs required)"},
  };
  // A known band is reported in capitals and with its shortfall, even at 0 minutes; an unknown one
  // is echoed as typed. 2m is refused here although its minutes count in the overall total.
  for (const auto& c : cases) {
    auto r = GeneratePalaverApplication(PalaverRequest<GeneratePalaverApplicationInput>(c.band), c.log, &db, tmp.path(),
                                        FakeNow());
    EXPECT_FALSE(r.Success);
    EXPECT_EQ(r.Message, c.message) << c.band;
  }
}

TEST(TamarackStatus, Cases) {
  const auto db = CanadaRoster();
  auto r = GetTamarackAwardStatus(TamarackLog(), &db, "1000");
  ASSERT_TRUE(r.Success);
  EXPECT_EQ(r.Message, "Canadian Tamarack award status calculated successfully");
  // The nine counting bands plus "ALL".
  ASSERT_EQ(r.Bands.size(), 10u);
  auto entities = [](const AwardBand& b) {
    std::set<std::string> out;
    for (const auto& q : b.QSOs) out.insert(q.State);
    return out;
  };
  // Ontario from 2009-09-01, Nunavut from 2014-01-01, BC through the roster SPC; 60m nowhere.
  EXPECT_EQ(entities(r.Bands["ALL"]), (std::set<std::string>{"BC", "NU", "ON", "VO1"}));
  EXPECT_EQ(entities(r.Bands["20m"]), (std::set<std::string>{"BC", "ON", "VO1"}));
  // Yellow counts distinct entities over all bands, 4 of 10. Orange matches the three entities on
  // 20m. Red reaches 5 because an entity counts again on another band.
  EXPECT_EQ(r.Yellow.Progress, 4);
  EXPECT_EQ(r.Yellow.ToGo, 6);
  EXPECT_EQ(r.Orange.Progress, 3);
  EXPECT_EQ(r.Red.Progress, 5);
  EXPECT_EQ(r.Red.Target, 90);

  // Twelve entities on each of the nine bands at 10 W: Red 90; Gold 0 with 90 to go.
  membership::MemberDB big;
  std::vector<model::QSO> log;
  const char* spcs[] = {"NS", "QC", "ON", "MB", "SK", "AB", "BC", "NB", "PE", "NT", "NU", "YT"};
  // The log rows below carry neither a number nor a state, so the member is found by call and the
  // entity comes from the roster SPC. The index at the end keeps the calls unique, as the digit
  // repeats after nine.
  for (int i = 0; i < 12; ++i) big.Add(M(std::to_string(3000 + i), fmt::format("VE{}Z{}", i % 9 + 1, i), "X", spcs[i]));
  for (auto band : TamarackBands)
    for (int i = 0; i < 12; ++i)
      log.push_back(WithPower(Q("2015-01-01", "", fmt::format("VE{}Z{}", i % 9 + 1, i), "", std::string(band)), 10, 0));
  auto full = GetTamarackAwardStatus(log, &big, "", AwardPool());
  // Twelve entities on nine bands make 108 pairs, but Red stops at its target of 90. Yellow is not
  // cut off that way and shows 12 against a target of 10.
  EXPECT_EQ(full.Red.Progress, 90);
  EXPECT_TRUE(full.Red.Achieved);
  EXPECT_EQ(full.Gold.Progress, 0);
  EXPECT_EQ(full.Gold.ToGo, 90);
  EXPECT_TRUE(full.Orange.Achieved);
  EXPECT_TRUE(full.Yellow.Achieved);
  EXPECT_EQ(full.Yellow.Progress, 12);

  // Nine entities: Yellow 9 of 10.
  log.resize(9);
  // Rows were added band by band, so the nine that remain are nine different provinces on a single
  // band.
  auto nine = GetTamarackAwardStatus(log, &big, "", AwardPool());
  EXPECT_EQ(nine.Yellow.Progress, 9);
  EXPECT_EQ(nine.Yellow.ToGo, 1);
  EXPECT_FALSE(nine.Yellow.Achieved);

  auto empty = GetTamarackAwardStatus({}, &db, "1000");
  EXPECT_EQ(empty.Message, "No QSOs loaded");
  // An empty log returns without the usual targets, so Red shows 0 here and not 90.
  EXPECT_EQ(empty.Red.Target, 0);
}

TEST(TamarackStatus, ApplicationErrors) {
  TempFolder tmp;
  const auto db = CanadaRoster();
  struct Case {
    std::string tier, band, message;
  } cases[] = {
      {"yellow", "ALL", "Invalid Tamarack tier: yellow"},
      {"Orange", "60m", "Orange Tamarack is awarded per band; choose one of the nine counting bands (160m-10m)"},
      {"Orange", "ALL", "Orange Tamarack is awarded per band; choose one of the nine counting bands (160m-10m)"},
      {"Gold", "ALL", "No qualifying QSOs found for this award"},
  };
  // Tier names are case-sensitive, even though surrounding spaces are accepted.
  for (const auto& c : cases) {
    auto in = PalaverRequest<GenerateTamarackApplicationInput>(c.band);
    in.Tier = c.tier;
    EXPECT_EQ(GenerateTamarackApplication(in, TamarackLog(), &db, tmp.path(), FakeNow()).Message, c.message);
  }
  // The operator's number with a multiple is member 1000: its own QSO does not count.
  auto in = PalaverRequest<GenerateTamarackApplicationInput>("");
  in.Tier = "Yellow";
  in.VELT = "1000Tx8";
  // QC is not among the four entities the log already yields, so counting the operator's own QSO
  // would raise the result to 5.
  auto log = TamarackLog();
  log.push_back(Q("2015-01-01", "", "QX1OP", "1000", "20m"));
  log.back().State = "QC";
  auto r = GenerateTamarackApplication(in, log, &db, tmp.path(), FakeNow());
  EXPECT_EQ(r.EntityCount, 4);
}

TEST(QVRStatus, Cases) {
  const auto db = WorldRoster();
  auto r = GetQVRAwardStatus(QVRLog(), &db, "1000");
  ASSERT_TRUE(r.Success);
  EXPECT_EQ(r.Message, "QVR award status calculated successfully");
  EXPECT_EQ(r.UniqueMembersLogged, 5);
  EXPECT_EQ(r.UniqueSKMembers, 3);
  EXPECT_EQ(r.UniqueBugMembers, 2);
  // Member 2200 was worked on both SK and BUG and is assigned BUG, so SK drops from 3 unique
  // members to 2 and nobody is counted twice.
  EXPECT_EQ(r.QVRSKCount, 2);
  EXPECT_EQ(r.QVRBugCount, 2);
  EXPECT_EQ(r.QVRSSCount, 1);
  EXPECT_EQ(r.QVRCount, 5);
  // Listed by number as text: 12000, 2200, 2300, 5000, 700.
  ASSERT_EQ(r.QVRMembers.size(), 5u);
  EXPECT_EQ(r.QVRMembers[0].VELT, "12000");
  EXPECT_EQ(r.QVRMembers[4].VELT, "700");
  EXPECT_EQ(r.QVRMembers[1].KeyTypes, (std::vector<std::string>{"BUG", "SK"}));
  EXPECT_EQ(r.QVRMembers[1].AssignedKey, "BUG");

  struct Case {
    const char* what;
    std::map<std::string, int> flags;
    size_t sk, bug, ss;
  } cases[] = {
      {"one member, SK and BUG", {{"100", kQVRSK | kQVRBUG}}, 1, 0, 0},
      {"5, 6 on SK, 7 on SK and BUG", {{"5", kQVRSK}, {"6", kQVRSK}, {"7", kQVRSK | kQVRBUG}}, 2, 1, 0},
      {"10 and 11 on all three", {{"10", 7}, {"11", 7}}, 1, 0, 1},
      // Ascending by number, not as text: 9 goes first and takes SS.
      {"9 and 10 on all three", {{"9", 7}, {"10", 7}}, 1, 0, 1},
      {"a number beyond any integer", {{"99999999999999999999999", 7}}, 0, 0, 1},
  };
  // Members with several keys go to the least filled type they qualify for: 7 joins BUG because 5
  // and 6 already fill SK. In these cases a tie goes to SS before SK, and to SK before BUG.
  for (const auto& c : cases) {
    auto a = dedupQVRKeyAssignments(c.flags);
    EXPECT_EQ(a.SK.size(), c.sk) << c.what;
    EXPECT_EQ(a.BUG.size(), c.bug) << c.what;
    EXPECT_EQ(a.SS.size(), c.ss) << c.what;
  }
  // The sizes in the table would be the same if 10 went first, so the member itself is checked.
  EXPECT_TRUE(dedupQVRKeyAssignments({{"9", 7}, {"10", 7}}).SS.contains("9"));

  // The unique counts come before balancing.
  std::vector<model::QSO> both;
  for (const char* key : {"SK", "BUG", "SS"})
    for (auto [call, nr] : {std::pair{"W1AA", "5000"}, std::pair{"K2CC", "700"}}) {
      both.push_back(Q("2019-01-01", "", call, nr, "20m"));
      both.back().KeyType = key;
    }
  // Two members on three key types give 2 unique members per type, 6 in sum, but each member is
  // assigned one key, which leaves 2.
  auto u = GetQVRAwardStatus(both, &db, "1000");
  EXPECT_EQ(u.UniqueSKMembers, 2);
  EXPECT_EQ(u.UniqueBugMembers, 2);
  EXPECT_EQ(u.UniqueSSMembers, 2);
  EXPECT_EQ(u.QVRSKCount + u.QVRBugCount + u.QVRSSCount, 2);

  // Key types match regardless of case and surrounding spaces, but a partial name such as "S"
  // gives no flag.
  EXPECT_EQ(qvrFlagForKeyType(" bug "), kQVRBUG);
  EXPECT_EQ(qvrFlagForKeyType("S"), 0);
  TempFolder tmp;
  auto none = GenerateQVRApplication(PalaverRequest<GenerateQVRApplicationInput>(""), {}, &db, tmp.path(), FakeNow());
  EXPECT_EQ(none.Message, "No qualifying QVR QSOs found (need members worked on 3 different key types)");
}

}  // namespace
}  // namespace velt::awards
