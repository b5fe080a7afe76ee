#include <gtest/gtest.h>

#include <deque>
#include <random>
#include <tuple>
#include <unistd.h>

#include <filesystem>

#include <nlohmann/json.hpp>

#include "awards/basis.h"
#include "awards/dx.h"
#include "awards/kof.h"
#include "awards/palaver.h"
#include "awards/prefix_award.h"
#include "awards/qrp.h"
#include "awards/tamarack.h"
#include "awards/was.h"
#include "model/fields.h"
#include "club_log.h"
#include "fixtures.h"

namespace velt::awards {
namespace {

using namespace testing;

TEST(AwardBasis, MemberDates) {
  for (const char* text : {"05 Mar 2019", "5 mar 2019", " 05 MAR 2019 ", "20190305", "2019-03-05", "03/05/2019",
                           "3/5/2019"})
    EXPECT_EQ(parseMemberDateStr(text), D(2019, 3, 5)) << text;
  for (const char* text : {"", "2019/03/05", "2019-3-5", "31 Feb 2019", "05 March 2019", "13/01/2019", "2019030"})
    EXPECT_EQ(parseMemberDateStr(text), std::nullopt) << text;
}

TEST(AwardBasis, SourceLog) {
  TempFolder tmp;
  const auto dir = tmp.path();
  std::filesystem::create_directories(dir / "sub");
  model::LogFile open, award;
  open.FilePath = (dir / "log.adi").string();
  open.StationCallsign = " QX1OP ";
  award.FilePath = (dir / "sub" / ".." / "log.adi").string();
  EXPECT_EQ(&awardSourceLog(&award, open), &open);  // the same file once cleaned
  EXPECT_EQ(&awardSourceLog(nullptr, open), &open);
  award.FilePath = (dir / "LOG.adi").string();
  EXPECT_EQ(&awardSourceLog(&award, open), &award);  // no case folding
  std::filesystem::create_symlink(dir / "log.adi", dir / "link.adi");
  award.FilePath = (dir / "link.adi").string();
  EXPECT_EQ(&awardSourceLog(&award, open), &award);  // links are not followed
  open.FilePath.clear();  // an unsaved open log: the award log is read
  EXPECT_EQ(&awardSourceLog(&award, open), &award);
  EXPECT_FALSE(samePath("", ""));

  EXPECT_EQ(awardStationCall(&award, open, " QX9ME "), "QX9ME");  // the award log has no station call
  EXPECT_EQ(awardStationCall(nullptr, open, "QX9ME"), "QX1OP");
}

TEST(AwardBasis, Eligibility) {
  const auto db = ClubRoster();
  std::vector<model::QSO> log = {Q("2020-01-01", "", "QX2AA", "2001", "20m", "cw"),
                                 Q("2020-01-01", "", "QX2AA", "2001", "20m", " CW"),
                                 Q("2020-01-01", "", "QX1OP", "1000", "20m"),
                                 Q("2009-01-01", "", "QX4CC", "2003", "20m"),   // Bob's join date
                                 Q("2008-12-31", "", "QX4CC", "2003", "20m"),   // the day before
                                 Q("2004-12-31", "", "QX2AA", "2001", "20m"),   // before the operator joined
                                 Q("2020-01-01", "", "QX7ZZ", "7777", "20m")};  // not in the roster
  std::vector<size_t> got;
  for (const auto& e : awardEligibleQSOs(log, &db, "1000T")) {
    got.push_back(e.pos);
    EXPECT_NE(e.member, nullptr);
  }
  EXPECT_EQ(got, (std::vector<size_t>{0, 3}));

  // Without a roster: logged numbers are taken unchecked, with no member.
  got.clear();
  for (const auto& e : awardEligibleQSOs(log, nullptr, "1000")) {
    got.push_back(e.pos);
    EXPECT_EQ(e.member, nullptr);
  }
  EXPECT_EQ(got, (std::vector<size_t>{0, 3, 4, 5, 6}));
}

// The statuses of one panel read the log resolved once (awardLogBasis): each must give what it
// gives over the log itself, with each club's roster and without one, on a log long enough to be
// resolved in several chunks, and on an empty log.
TEST(AwardBasis, SharedResolutionGivesTheSameStatuses) {
  std::vector<model::QSO> one;
  for (const auto& part : {ClubLog(), DXLog(), PrefixLog(), QRPLog(), TamarackLog(), QVRLog()})
    one.insert(one.end(), part.begin(), part.end());
  for (size_t i = 0; i < one.size(); i += 2)  // long enough for Palaver
    one[i].TimeOff = model::TimeOfDay{((one[i].TimeOn ? one[i].TimeOn->seconds : 0) + 45 * 60) % 86400};
  std::vector<model::QSO> log;
  while (log.size() <= 4096) log.insert(log.end(), one.begin(), one.end());  // two chunks of the pool
  const auto club = ClubRoster(), world = WorldRoster(), canada = CanadaRoster();
  auto same = [](const auto& viaLog, const auto& viaBasis, const char* status) {
    EXPECT_EQ(StatusJSON(viaLog), StatusJSON(viaBasis)) << status;
  };
  for (const membership::MemberDB* db : {&club, &world, &canada, static_cast<const membership::MemberDB*>(nullptr)}) {
    for (const std::span<const model::QSO> qsos : {std::span<const model::QSO>(log), std::span<const model::QSO>()}) {
      SCOPED_TRACE(::testing::Message() << "roster " << (db ? db->Members.size() : 0) << ", " << qsos.size() << " QSOs");
      const AwardLogBasis basis = awardLogBasis(qsos, db, "1000T");
      ASSERT_EQ(basis.resolved.size(), qsos.size());
      const auto eligible = awardEligibleQSOs(qsos, db, "1000T");
      ASSERT_EQ(basis.eligible.size(), eligible.size());
      for (size_t i = 0; i < eligible.size(); ++i) {
        EXPECT_EQ(basis.eligible[i].pos, eligible[i].pos);
        EXPECT_EQ(basis.eligible[i].qso, eligible[i].qso);
        EXPECT_EQ(basis.eligible[i].member, eligible[i].member);
        EXPECT_EQ(basis.eligible[i].veltNr, eligible[i].veltNr);
      }

      const auto kof = GetKOFAwardStatus(qsos, db, "1000T");
      const auto kofShared = GetKOFAwardStatusFromBasis(basis, db, "1000T");
      same(kof, kofShared, "KOF");
      ASSERT_EQ(kof.Skipped.size(), kofShared.Skipped.size());
      for (size_t i = 0; i < kof.Skipped.size(); ++i) {
        EXPECT_EQ(kof.Skipped[i].pos, kofShared.Skipped[i].pos);
        EXPECT_EQ(kof.Skipped[i].reason, kofShared.Skipped[i].reason);
      }
      // The panel's counts only: every band's count of the full status, no lists.
      const auto counts = GetKOFAwardCountsFromBasis(basis, db, "1000T");
      auto progress = [](const KOFAwardStatusResult& r) {
        std::vector<std::tuple<std::string, int, int, bool, size_t>> out;
        for (const auto* level : {&r.Kestrel, &r.Osprey, &r.Falcon})
          for (const auto& [band, b] : *level) out.emplace_back(band, b.Progress, b.Target, b.Achieved, b.QSOs.size());
        return out;
      };
      auto withoutLists = progress(kof);
      for (auto& e : withoutLists) std::get<4>(e) = 0;
      EXPECT_EQ(progress(counts), withoutLists);
      EXPECT_TRUE(counts.Skipped.empty());
      same(GetWASAwardStatus(qsos, db, "1000T"), GetWASAwardStatusFromBasis(basis), "WAS");
      const auto dx = GetDXAwardStatus(qsos, db, "1000T", 291);
      same(dx, GetDXAwardStatusFromBasis(basis, 291), "DX");
      // The panel's DX counts: every band's count of the full status, no lists.
      auto dxCounts = [](const DXAwardStatusResult& r, bool lists) {
        std::vector<std::tuple<std::string, int, bool, size_t>> out;
        for (const auto* award : {&r.DXQ, &r.DXC})
          for (const auto& [band, b] : *award) out.emplace_back(b.Band, b.MemberCount, b.Achieved, lists ? b.QSOs.size() : 0);
        return out;
      };
      const auto dxOnlyCounts = GetDXAwardCountsFromBasis(basis, 291);
      EXPECT_EQ(dxCounts(dxOnlyCounts, true), dxCounts(dx, false));
      EXPECT_EQ(dxOnlyCounts.Success, dx.Success);
      same(GetPrefixAwardStatus(qsos, db, "1000T"), GetPrefixAwardStatusFromBasis(basis, db), "Prefix");
      same(GetQRPAwardStatus(qsos, db, "1000T"), GetQRPAwardStatusFromBasis(basis), "QRP");
      same(GetPalaverAwardStatus(qsos, db, "1000T"), GetPalaverAwardStatusFromBasis(basis), "Palaver");
      same(GetTamarackAwardStatus(qsos, db, "1000T"), GetTamarackAwardStatusFromBasis(basis), "Tamarack");
    }
  }
}

// The counts kept while QSOs come and go equal the counts of the log as it stands,
// after every add and remove of a random sequence (the same QSO more than once among them).
TEST(AwardBasis, CountTalliesFollowAddsAndRemoves) {
  std::vector<model::QSO> kinds;
  for (const auto& part : {ClubLog(), DXLog(), PrefixLog(), QRPLog(), TamarackLog(), QVRLog()})
    kinds.insert(kinds.end(), part.begin(), part.end());
  kinds.push_back(Q("2020-02-02", "100000", "QX2AA", "2001", "2m"));  // on no award band
  kinds.push_back(Q("", "", "QX4CC", "2003", "20m"));                 // no date
  kinds.push_back(Q("2020-02-02", "100000", "QX7ZZ", "7777", "40m"));  // a number outside the roster
  for (size_t i = 0; i < kinds.size(); i += 2)  // Palaver conversations, one in four over two hours
    kinds[i].TimeOff =
        model::TimeOfDay{((kinds[i].TimeOn ? kinds[i].TimeOn->seconds : 0) + (i % 4 ? 45 : 150) * 60) % 86400};
  const auto club = ClubRoster(), world = WorldRoster(), canada = CanadaRoster();
  auto wasBands = [](const WASAwardStatusResult& r) {
    std::vector<std::tuple<std::string, int, int, bool>> out;
    for (const auto* variant : {&r.WAS, &r.WASC, &r.WAST, &r.WASS})
      for (const auto& [band, b] : *variant) out.emplace_back(band, b.Progress, b.Target, b.Achieved);
    return out;
  };
  int remadeInAll = 0;
  for (const membership::MemberDB* db : {&club, &world, &canada, static_cast<const membership::MemberDB*>(nullptr)}) {
    SCOPED_TRACE(::testing::Message() << "roster " << (db ? db->Members.size() : 0));
    // The records of the log: each resolved once, alone, and never moved while counted.
    std::deque<model::QSO> records;
    std::vector<ResolvedQSO> log;
    KOFCountTally kof(db, "1000T");
    WASCountTally was(db, "1000T");
    DXCountTally dx(db, "1000T", 291);
    PrefixCountTally prefix(db, "1000T");
    QRPCountTally qrp(db, "1000T");
    TamarackCountTally tamarack(db, "1000T");
    // Palaver takes a later QSO unless an equal one (date, time on, call) is held: then it is
    // made again from the log in log order.
    PalaverCountTally palaver(db, "1000T");
    int remade = 0;
    auto palaverAdd = [&](const ResolvedQSO& r) {
      if (palaver.AddLater(r)) return;
      ++remade;
      palaver = PalaverCountTally(db, "1000T");
      for (size_t k = 0; k < log.size(); ++k) palaver.Add(log[k], k);
    };
    auto each = [&](auto f) {
      f(tamarack);
      f(kof);
      f(was);
      f(dx);
      f(prefix);
      f(qrp);
    };
    std::mt19937 rng(5);
    for (int step = 0; step < 300; ++step) {
      if (log.empty() || rng() % 3 != 0) {
        records.push_back(kinds[rng() % kinds.size()]);
        log.push_back(awardLogBasis(std::span<const model::QSO>(&records.back(), 1), db, "1000T").resolved[0]);
        each([&](auto& t) { t.Add(log.back()); });
        palaverAdd(log.back());
      } else {
        const size_t at = rng() % log.size();
        each([&](auto& t) { t.Remove(log[at]); });
        palaver.Remove(log[at]);
        log.erase(log.begin() + static_cast<std::ptrdiff_t>(at));
      }
      if (log.empty()) continue;
      std::vector<model::QSO> now;
      for (const ResolvedQSO& r : log) now.push_back(*r.qso);
      const AwardLogBasis basis = awardLogBasis(now, db, "1000T");
      // The statuses without their lists give the same reply (compared as text: a parse of
      // every reply makes the test slow); WAS lists its QSOs, compared by band.
      ASSERT_EQ(ReplyText(kof.Counts()), ReplyText(GetKOFAwardCountsFromBasis(basis, db, "1000T"))) << step;
      ASSERT_EQ(wasBands(was.Counts()), wasBands(GetWASAwardStatusFromBasis(basis))) << step;
      ASSERT_EQ(ReplyText(dx.Counts()), ReplyText(GetDXAwardCountsFromBasis(basis, 291))) << step;
      ASSERT_EQ(ReplyText(prefix.Counts()), ReplyText(GetPrefixAwardStatusFromBasis(basis, db))) << step;
      ASSERT_EQ(ReplyText(qrp.Counts()), ReplyText(GetQRPAwardStatusFromBasis(basis))) << step;
      auto full = GetTamarackAwardStatusFromBasis(basis);
      ASSERT_EQ(tamarack.Worked(), workedTamarackEntities(full)) << step;
      for (auto* bands : {&full.Bands, &full.QRPBands})
        for (auto& [band, b] : *bands) b.QSOs.clear();
      ASSERT_EQ(ReplyText(tamarack.Counts()), ReplyText(full)) << step;
      auto talk = GetPalaverAwardStatusFromBasis(basis);
      talk.QSOs.clear();
      ASSERT_EQ(ReplyText(palaver.Counts()), ReplyText(talk)) << step;
    }
    remadeInAll += remade;
  }
  EXPECT_GT(remadeInAll, 0);  // the same Palaver QSO twice came up
}

TEST(AwardBasis, IdentityOnTheQSODate) {
  auto m = M("2001", "QX2AA", "Anna", "DC");
  m.OsprDate = D(2015, 1, 1);
  m.FalDate = D(2016, 5, 1);
  auto q = Q("2016-05-01", "093000", "QX2AA", "2001", "20m");
  EXPECT_EQ(awardIdentity(q, &m, "2001").VELT, "2001S");
  q.Date = D(2016, 4, 30);
  auto id = awardIdentity(q, &m, "2001");
  EXPECT_EQ(id.VELT, "2001T");
  EXPECT_EQ(id.Name, "Anna");
  EXPECT_EQ(id.State, "MD");
  q.VELT = "2001Tx8";
  EXPECT_EQ(awardIdentity(q, nullptr, "2001").VELT, "2001Tx8");  // without a member: as logged

  const auto db = ClubRoster();
  auto row = qsoToApplicationQSO(&db, Q("2012-01-10", "143000", "qx3bb/p", "2002", "40M"), 7, true);
  EXPECT_EQ(row.Call, "QX3BB");
  EXPECT_EQ(row.VELTNr, "2002C");
  EXPECT_EQ(row.State, "DC");  // the roster's SPC, not mapped at this step
  EXPECT_EQ(row.TimeOn, "143000");
  EXPECT_EQ(row.Band, "40m");
  EXPECT_EQ(row.Index, 7);
}

TEST(AwardBasis, ShownDatesAndTimesMatchTheLogsOwnText) {
  // The shown texts must be the ones the rest of the program writes, at the edges of the fixed
  // widths too.
  for (const model::Date d : {model::Date{2016, 5, 1}, model::Date{0, 1, 1}, model::Date{9999, 12, 31},
                              model::Date{10000, 1, 1}, model::Date{-1, 1, 1}, model::Date{2016, 0, 0},
                              model::Date{2016, 100, 7}})
    EXPECT_EQ(awardDateText(d), model::FormatDate(d)) << d.year << "-" << d.month << "-" << d.day;
  for (const int s : {0, 59, 3600 * 9 + 60 * 5 + 7, 86399, 99 * 3600 + 3599, 100 * 3600, -1})
    EXPECT_EQ(awardTimeText(model::TimeOfDay{s}), model::FormatTime(model::TimeOfDay{s})) << s;
  EXPECT_EQ(awardDateText(std::nullopt), "");
  EXPECT_EQ(awardTimeText(std::nullopt), "");
}

}  // namespace
}  // namespace velt::awards
