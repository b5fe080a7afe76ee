#include <gtest/gtest.h>

#include <future>

#include <nlohmann/json.hpp>

#include "awards/kof.h"
#include "awards/levels.h"
#include "awards/was.h"
#include "club_log.h"
#include "fixtures.h"

namespace velt::awards {
namespace {

using namespace testing;

std::set<std::string> Numbers(const AwardBand& b) {
  std::set<std::string> out;
  for (const auto& q : b.QSOs) out.insert(q.VELT);
  return out;
}

TEST(KOFStatus, ClubLog) {
  const auto db = ClubRoster();
  const auto log = ClubLog();
  TaskPool serial(0);
  for (TaskPool* pool : {&serial, &AwardPool()}) {
    auto r = GetKOFAwardStatus(log, &db, "1000T", *pool);
    ASSERT_TRUE(r.Success);
    EXPECT_EQ(r.Message, "KOF award status calculated");
    ASSERT_EQ(r.Kestrel.size(), 12u);
    // Own QSOs never count; Bob's QSO before he joined does not either.
    EXPECT_EQ(Numbers(r.Kestrel["ALL"]), (std::set<std::string>{"2001C", "2002", "2003T"}));
    EXPECT_EQ(r.Kestrel["20m"].Progress, 1);
    EXPECT_EQ(r.Kestrel["40m"].Progress, 1);
    EXPECT_EQ(r.Kestrel["6m"].Progress, 0);
    EXPECT_EQ(r.Kestrel["ALL"].Target, 100);
    // Osprey: Müller was not Kestrel on 2012-01-09, but was the next day.
    EXPECT_EQ(Numbers(r.Osprey["ALL"]), (std::set<std::string>{"2001C", "2002C", "2003T"}));
    EXPECT_EQ(Numbers(r.Falcon["ALL"]), (std::set<std::string>{"2001S", "2003T"}));
    EXPECT_EQ(r.Falcon["ALL"].Target, 200);
    // The skipped list: the SSB QSO and the QSO before Bob joined, once each.
    ASSERT_EQ(r.Skipped.size(), 2u);
    EXPECT_EQ(r.Skipped[0].pos, 5u);
    EXPECT_EQ(r.Skipped[0].reason, "Non-CW mode");
    EXPECT_EQ(r.Skipped[1].pos, 6u);
    EXPECT_EQ(r.Skipped[1].reason, "QSO before member's join date");
  }
}

TEST(KOFStatus, Cases) {
  const auto db = ClubRoster();
  // A member on SSB and CW counts once; the operator's own non-CW QSO is listed as skipped.
  std::vector<model::QSO> log = {Q("2020-01-01", "100000", "QX2AA", "2001", "20m", "SSB"),
                                 Q("2020-01-02", "100000", "QX2AA", "2001", "20m", "cw"),
                                 Q("2020-01-03", "100000", "QX1OP", "1000", "40m", "RTTY"),
                                 Q("2020-01-04", "100000", "QX3BB", "2002", "40m", " CW"),
                                 Q("2004-12-31", "100000", "QX4CC", "2003", "40m")};  // before the operator joined
  auto r = GetKOFAwardStatus(log, &db, "1000", AwardPool());
  EXPECT_EQ(r.Kestrel["ALL"].Progress, 1);
  ASSERT_EQ(r.Skipped.size(), 3u);
  EXPECT_EQ(r.Skipped[0].pos, 0u);
  EXPECT_EQ(r.Skipped[1].pos, 2u);
  EXPECT_EQ(r.Skipped[2].pos, 3u);  // " CW" is not CW
  for (auto& s : r.Skipped) EXPECT_EQ(s.reason, "Non-CW mode");

  // Without the operator's number: no operator dates, Osprey and Falcon stay at zero.
  auto anon = GetKOFAwardStatus(ClubLog(), &db, "", AwardPool());
  EXPECT_EQ(anon.Kestrel["ALL"].Progress, 4);  // the own QSO counts now; Bob's early one still not
  EXPECT_EQ(anon.Osprey["ALL"].Progress, 0);
  EXPECT_EQ(anon.Osprey["ALL"].Target, 50);
  EXPECT_EQ(anon.Falcon["20m"].Target, 200);
  EXPECT_TRUE(anon.Falcon["20m"].QSOs.empty());

  auto empty = GetKOFAwardStatus({}, &db, "1000", AwardPool());
  EXPECT_TRUE(empty.Success);
  EXPECT_EQ(empty.Message, "No QSOs loaded");
  EXPECT_TRUE(empty.Kestrel.empty());
}

// The Osprey start date holds whatever the operator's own Kestrel date says.
TEST(KOFStatus, OspreyStartsOn20070301) {
  membership::MemberDB db;
  auto op = M("1000", "QX1OP", "Olive", "MA");
  op.KestDate = D(2000, 1, 1);
  db.Add(op);
  auto a = M("2001", "QX2AA", "Anna", "NY");
  a.KestDate = D(2000, 1, 1);
  db.Add(a);
  auto b = M("2002", "QX3BB", "Bea", "NY");
  b.KestDate = D(2007, 3, 1);
  db.Add(b);
  std::vector<model::QSO> log = {Q("2007-02-28", "", "QX2AA", "2001", "20m"), Q("2007-03-01", "", "QX3BB", "2002", "20m")};
  auto r = GetKOFAwardStatus(log, &db, "1000", AwardPool());
  EXPECT_EQ(Numbers(r.Osprey["ALL"]), (std::set<std::string>{"2002C"}));
}

TEST(KOFStatus, HundredMembersAchieveKestrel) {
  membership::MemberDB db;
  std::vector<model::QSO> log;
  for (int i = 0; i < 100; ++i) {
    db.Add(M(std::to_string(5000 + i), fmt::format("QX{}A", i), "X", "NY"));
    log.push_back(Q("2020-01-01", "", fmt::format("QX{}A", i), "", i % 2 ? "20m" : "40m"));
  }
  auto full = GetKOFAwardStatus(log, &db, "", AwardPool());
  EXPECT_TRUE(full.Kestrel["ALL"].Achieved);
  EXPECT_EQ(full.Kestrel["20m"].Progress, 50);
  log.pop_back();
  auto short1 = GetKOFAwardStatus(log, &db, "", AwardPool());
  EXPECT_EQ(short1.Kestrel["ALL"].Progress, 99);
  EXPECT_FALSE(short1.Kestrel["ALL"].Achieved);
}

// "1234Tx8" is member 1234: its QSOs are the operator's own and its dates are member 1234's,
// even with a member 12348 in the roster.
TEST(KOFStatus, OperatorNumberWithMultiple) {
  membership::MemberDB db;
  auto op = M("1234", "QX1OP", "Olive", "MA", D(2010, 1, 1));
  op.KestDate = D(2011, 1, 1);
  db.Add(op);
  auto other = M("12348", "QX8XX", "Xena", "NY", D(2000, 1, 1));
  other.KestDate = D(2000, 1, 1);
  other.Tx8Date = D(2001, 1, 1);
  db.Add(other);
  auto a = M("2001", "QX2AA", "Anna", "NY", D(2000, 1, 1));
  a.KestDate = D(2000, 1, 1);
  a.OsprDate = D(2000, 1, 1);
  db.Add(a);
  std::vector<model::QSO> log = {Q("2009-06-01", "", "QX2AA", "2001", "20m"),  // before member 1234 joined
                                 Q("2012-06-01", "", "QX1OP", "1234Tx8", "20m"),
                                 Q("2012-06-02", "", "QX2AA", "2001", "20m"),
                                 Q("2012-06-03", "", "QX8XX", "12348", "20m")};
  auto r = GetKOFAwardStatus(log, &db, "1234Tx8", AwardPool());
  EXPECT_EQ(Numbers(r.Kestrel["ALL"]), (std::set<std::string>{"2001T", "12348C"}));
  EXPECT_EQ(Numbers(r.Osprey["ALL"]), (std::set<std::string>{"2001T", "12348C"}));
  EXPECT_EQ(r.Falcon["ALL"].Progress, 0);  // member 1234 has no Tx8 date (12348 has)

  auto was = GetWASAwardStatus(log, &db, "1234Tx8", AwardPool());
  EXPECT_EQ(was.WAS["ALL"].Progress, 1);  // NY; the own MA QSO does not count

  GenerateKOFApplicationInput in;
  in.AwardType = "C";
  in.Band = "ALL";
  in.Callsign = "QX1OP";
  in.VELT = "1234Tx8";
  TempFolder tmp;
  auto app = GenerateKOFApplication(in, log, &db, tmp.path(), FakeNow());
  ASSERT_TRUE(app.Success) << app.Message;
  EXPECT_EQ(app.QSOCount, 2);
  EXPECT_NE(ReadFile(app.FilePath).find("Mbr-Date: 2010-01-01"), std::string::npos);
}

// Two runs at once each return the skipped list of their own log, complete.
TEST(KOFStatus, ConcurrentRunsKeepTheirOwnSkippedList) {
  const auto db = ClubRoster();
  std::vector<model::QSO> a, b;
  for (int i = 0; i < 300; ++i) {
    a.push_back(Q("2020-01-01", fmt::format("{:02d}{:02d}00", i / 60, i % 60), "QX2AA", "2001", "20m", "SSB"));
    b.push_back(Q("2005-06-01", fmt::format("{:02d}{:02d}00", i / 60, i % 60), "QX4CC", "2003", "40m"));
  }
  for (int round = 0; round < 5; ++round) {
    auto fa = std::async(std::launch::async, [&] { return GetKOFAwardStatus(a, &db, "1000", AwardPool()); });
    auto fb = std::async(std::launch::async, [&] { return GetKOFAwardStatus(b, &db, "1000", AwardPool()); });
    auto ra = fa.get(), rb = fb.get();
    ASSERT_EQ(ra.Skipped.size(), 300u);
    ASSERT_EQ(rb.Skipped.size(), 300u);
    for (auto& s : ra.Skipped) EXPECT_EQ(s.reason, "Non-CW mode");
    for (auto& s : rb.Skipped) EXPECT_EQ(s.reason, "QSO before member's join date");
  }
}

TEST(WASStatus, ClubLog) {
  const auto db = ClubRoster();
  auto r = GetWASAwardStatus(ClubLog(), &db, "1000T", AwardPool());
  ASSERT_TRUE(r.Success);
  EXPECT_EQ(r.Message, "WAS award status calculated successfully");
  auto states = [](const AwardBand& b) {
    std::map<std::string, std::string> out;  // state -> number shown
    for (const auto& q : b.QSOs) out[q.State] = q.VELT;
    return out;
  };
  // DC counts as MD; the first QSO of a state in log order is shown.
  EXPECT_EQ(states(r.WAS["ALL"]), (std::map<std::string, std::string>{{"MD", "2002"}, {"NY", "2001C"}, {"TX", "2003T"}}));
  // WAS-C: Müller's QSO on his Kestrel day counts, the one the day before does not; the NY QSO
  // of 2011-05-01 is before the WAS-C start.
  EXPECT_EQ(states(r.WASC["ALL"]), (std::map<std::string, std::string>{{"MD", "2002C"}, {"NY", "2001S"}, {"TX", "2003T"}}));
  EXPECT_EQ(states(r.WAST["ALL"]), (std::map<std::string, std::string>{{"NY", "2001S"}, {"TX", "2003T"}}));
  EXPECT_EQ(states(r.WASS["ALL"]), (std::map<std::string, std::string>{{"NY", "2001S"}}));
  EXPECT_EQ(r.WAS["40m"].Progress, 1);
  EXPECT_EQ(r.WAS["ALL"].Target, 50);
  EXPECT_FALSE(r.WAS["ALL"].Achieved);
  const nlohmann::json j = StatusJSON(r);
  EXPECT_TRUE(j["was"]["6m"]["qsos"].is_null());
  EXPECT_EQ(j["wasc"]["ALL"]["qsos"].size(), 3u);
}

TEST(WASStatus, Cases) {
  membership::MemberDB db;
  auto a = M("2001", "QX2AA", "Anna", "dc");
  a.OsprDate = D(2010, 1, 1);
  db.Add(a);
  db.Add(M("2002", "VE3BB", "Bea", "ON"));
  struct Case {
    const char* what;
    model::QSO qso;
    int was, wast;
  };
  auto withState = [](model::QSO q, std::string s) {
    q.State = std::move(s);
    return q;
  };
  const Case cases[] = {
      {"member in DC, QSO state empty", Q("2020-01-01", "", "QX2AA", "2001", "20m"), 1, 1},
      {"QSO state dc", withState(Q("2020-01-01", "", "QX2AA", "2001", "20m"), "dc"), 1, 1},
      {"QSO state XX", withState(Q("2020-01-01", "", "QX2AA", "2001", "20m"), "XX"), 0, 0},
      {"Canadian province", Q("2020-01-01", "", "VE3BB", "2002", "20m"), 0, 0},
      {"WAS-T the day before its start", Q("2016-01-31", "", "QX2AA", "2001", "20m"), 1, 0},
      {"WAS-T on its start", Q("2016-02-01", "", "QX2AA", "2001", "20m"), 1, 1},
  };
  for (const auto& c : cases) {
    auto r = GetWASAwardStatus(std::vector{c.qso}, &db, "", AwardPool());
    EXPECT_EQ(r.WAS["ALL"].Progress, c.was) << c.what;
    EXPECT_EQ(r.WAST["ALL"].Progress, c.wast) << c.what;
  }
  // The application of a variant takes the member's SPC for a state outside the fifty.
  auto rows = getQualifyingWASTQSOs(std::vector{withState(Q("2020-01-01", "", "QX2AA", "2001", "20m"), "XX")}, &db,
                                    "ALL", "");
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].State, "MD");

  // Without a roster plain WAS counts by the logged state; the variants count nothing.
  auto noRoster = GetWASAwardStatus(std::vector{withState(Q("2020-01-01", "", "QX2AA", "2001", "20m"), "NY")},
                                    nullptr, "", AwardPool());
  EXPECT_EQ(noRoster.WAS["ALL"].Progress, 1);
  EXPECT_EQ(noRoster.WASC["ALL"].Progress, 0);
}

TEST(AwardLevels, ReferenceValues) {
  struct Case {
    int (*f)(int64_t);
    int64_t in;
    int level;
  };
  const Case cases[] = {
      {[](int64_t c) { return CalculateAwardLevel(c, 100); }, 99, 0},
      {[](int64_t c) { return CalculateAwardLevel(c, 100); }, 100, 1},
      {[](int64_t c) { return CalculateAwardLevel(c, 100); }, 1000, 10},
      {[](int64_t c) { return CalculateAwardLevel(c, 100); }, 1499, 10},
      {[](int64_t c) { return CalculateAwardLevel(c, 100); }, 1500, 15},
      {[](int64_t c) { return CalculateAwardLevel(c, 100); }, 1999, 15},
      {[](int64_t c) { return CalculateAwardLevel(c, 100); }, 2000, 20},
      {[](int64_t c) { return CalculateAwardLevel(c, 50); }, 749, 10},
      {[](int64_t c) { return CalculateAwardLevel(c, 50); }, 750, 15},
      {CalculateFalconLevel, 199, 0},
      {CalculateFalconLevel, 200, 1},
      {CalculateFalconLevel, 2200, 11},
      {GetPrefixLevel, 500'000, 0},
      {GetPrefixLevel, 500'001, 1},
      {GetPrefixLevel, 5'000'000, 10},
      {GetPrefixLevel, 7'500'000, 10},
      {GetPrefixLevel, 7'500'001, 15},
      {GetPrefixLevel, 10'000'000, 15},
      {GetPrefixLevel, 10'000'001, 20},
      {GetPVLevel, 299, 0},
      {GetPVLevel, 300, 1},
      {GetPVLevel, 3299, 10},
      {GetPVLevel, 4499, 10},
      {GetPVLevel, 4500, 15},
  };
  for (const auto& c : cases) EXPECT_EQ(c.f(c.in), c.level) << c.in;
  EXPECT_EQ(NextAwardLevel(9), 10);
  EXPECT_EQ(NextAwardLevel(10), 15);
  EXPECT_EQ(NextAwardLevel(15), 20);
  EXPECT_EQ(NextFalconLevel(11), 12);
  EXPECT_EQ(RequiredForPV(15), 4500);
}

}  // namespace
}  // namespace velt::awards
