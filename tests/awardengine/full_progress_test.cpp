/*
 * Checks award progress from its parts up to the whole panel: band rows and tiers, goals, status
 * bar numbers, matching of records between two lists, and the panel's JSON. The helpers at the top
 * turn short literals into rosters, fetch one endorsement rule by key, and compare rows as whole
 * tuples. Later tests feed a small club log and generated logs through the full computation and
 * hold it against the award functions or against a second way of counting. Each test builds its
 * own data. Within a panel test the input is reused and changed between calls, so the order of
 * those calls matters.
 */
#include "awardengine/full_progress.h"

#include <algorithm>
#include <tuple>

#include <gtest/gtest.h>

#include "../awards/club_log.h"
#include "award_data.h"
#include "roster/rosters.h"

namespace velt::awardengine {
namespace {

// Groups the entries by award, so several members of one award land in one roster. An entry with
// empty bands still makes the key a holder, which the Tamarack tiers depend on. A repeated award
// and key overwrites the earlier bands.
roster::AllRosters Cache(std::initializer_list<std::tuple<const char*, const char*, roster::BandCounts>> entries) {
  roster::AllRosters set;
  std::map<std::string, roster::Roster> tables;
  for (const auto& [award, key, bands] : entries) tables[award][key].Endorsements = bands;
  // The loop variable is not const, so the move really empties the local table into the shared
  // read-only roster.
  for (auto& [award, table] : tables) set.Rosters[award] = std::make_shared<const roster::Roster>(std::move(table));
  return set;
}

// Returns a reference into the list from endorsementSpecs(), so no copy is made. An unknown key
// throws, because there is no element to refer to.
const EndorsementSpec& Spec(std::string_view key) {
  for (const auto& s : endorsementSpecs())
    if (s.Key == key) return s;
  throw std::runtime_error("no spec");
}

// One expected row, in the order that the braces in the tests fill it. The level fields count
// endorsement steps, while required and remaining are in the unit of progress.
struct Want {
  std::string band;
  int64_t progress;
  int qualified, awarded, next;
  int64_t required, remaining;
  bool isNew;
};
void ExpectRows(const std::vector<BandProgress>& got, const std::vector<Want>& want, std::string_view what) {
  // A wrong size leaves this helper at once, which keeps the indexing below in range. The calling
  // test still goes on.
  ASSERT_EQ(got.size(), want.size()) << what;
  for (size_t i = 0; i < want.size(); ++i) {
    const auto& g = got[i];
    const auto& w = want[i];
    EXPECT_EQ(std::tie(g.Band, g.Progress, g.QualifiedLevel, g.AwardedLevel, g.NextLevel, g.NextRequired, g.Remaining,
                       g.IsNew),
              std::tie(w.band, w.progress, w.qualified, w.awarded, w.next, w.required, w.remaining, w.isNew))
        << what << " " << w.band;
  }
}

TEST(FullAwardProgress, BandRowsHighestBandFirst) {
  const auto cache = Cache({{"Kestrel", "1234", {{"20m", 2}}}});
  const EndorsementCounts counts = {{"ALL", 500}, {"20m", 150}, {"40m", 0}, {"6m", 100}, {"160m", 250}};
  // ALL and the zero 40m count give no row. The next level is one above the higher of qualified
  // and awarded: on 20m, 150 qualifies for 1 but 2 is awarded, so next is 3, needing 300, with 150
  // left. A row is new only when qualified exceeds awarded, as on 160m with 2 against 0.
  ExpectRows(buildBandProgress(Spec("C"), counts, "1234", &cache),
             {{"6m", 100, 1, 0, 2, 200, 100, true},
              {"20m", 150, 1, 2, 3, 300, 150, false},  // already endorsed x2 on 20m
              {"160m", 250, 2, 0, 3, 300, 50, true}},
             "kestrel");
  // No member key or no cache: nothing awarded.
  EXPECT_EQ(buildBandProgress(Spec("C"), counts, "", &cache)[1].AwardedLevel, 0);
  // Index 1 is the 20m row, which had awarded level 2 with both key and cache given.
  EXPECT_EQ(buildBandProgress(Spec("C"), counts, "1234", nullptr)[1].AwardedLevel, 0);
  EXPECT_TRUE(buildBandProgress(Spec("C"), {{"ALL", 3}}, "1234", &cache).empty());
}

TEST(FullAwardProgress, EndorsementsFromTheStatusResults) {
  EndorsementStatuses s;
  s.DX.DXC["20m"].MemberCount = 24;
  // A fraction is cut off, not rounded: 299.9 points show as 299, one short of the 300 for the
  // first level.
  s.QRP.QRPx1["20m"].Points = 299.9;
  // Band names that differ only in case are added into one row: 200 and 100 give 300 on 20m.
  s.Palaver.BandTotals = std::map<std::string, int>{{"20M", 200}, {"20m", 100}};
  s.Prefix.Prefix["40m"].Progress = 1000000;
  s.WAS.WAS["20m"].Progress = 48;
  Member op;
  op.PlainNumber = "1234";
  op.Callsign = "QX1OP";
  auto rows = buildProgressFromSkimmerAwards({}, op, nullptr);
  // The two Prefix holders have different levels to show which key is used. The expected awarded
  // level 1 is the callsign's; a look-up by member number would give 5.
  const auto cache = Cache({{"Prefix", "QX1OP", {{"40m", 1}}}, {"Prefix", "1234", {{"40m", 5}}}});
  attachBandEndorsements(rows, s, "1234", "QX1OP", &cache);
  std::map<std::string, std::vector<BandProgress>> byKey;
  for (const auto& r : rows) byKey[r.Key] = r.Bands;
  ExpectRows(byKey["DXC"], {{"20m", 24, 10, 0, 25, 25, 1, true}}, "dxc");
  ExpectRows(byKey["QRPx1"], {{"20m", 299, 0, 0, 1, 300, 1, false}}, "qrp");
  ExpectRows(byKey["PV"], {{"20m", 300, 1, 0, 2, 600, 300, true}}, "palaver");
  // A million is level 2 here, and level 3 starts at 1500001, so 500001 remain.
  ExpectRows(byKey["PREFIX"], {{"40m", 1000000, 2, 1, 3, 1500001, 500001, true}}, "prefix by call");
  ExpectRows(byKey["WAS"], {{"20m", 48, 0, 0, 1, 50, 2, false}}, "was");
  EXPECT_TRUE(byKey["C"].empty());
  // A row without bands writes null to the JSON, not an empty array.
  EXPECT_TRUE(ToJSON(rows[0])["bands"].is_null());

  // Empty, zero, non-numeric and partly numeric codes all fall back to 291. Only a whole positive
  // number is taken as it stands.
  const std::pair<const char*, int> dx[] = {{"", 291}, {"0", 291}, {"abc", 291}, {"12x", 291}, {"1", 1}, {"110", 110}};
  for (const auto& [code, want] : dx) EXPECT_EQ(endorsementDXCC(code), want) << code;
}

TEST(FullAwardProgress, TamarackTiers) {
  awards::TamarackAwardStatusResult none;
  none.Yellow = {false, 0, 10, 10};
  // Member 1234 is in TMKO without any band, and TMKY holds only another member.
  const auto cache = Cache({{"TMKO", "1234", {}}, {"TMKY", "99", {}}});
  const TamarackProgressData empty = tamarackProgress(none, {}, &cache, "1234");
  ASSERT_EQ(empty.Tiers.size(), 4u);
  EXPECT_EQ(empty.Tiers[0].Tier, "Yellow");
  EXPECT_FALSE(empty.Tiers[0].Awarded);
  // With no band worked there is a single Orange tier without a band. It is awarded through the
  // bare roster entry although progress is 0 of 10, so reached and awarded are separate flags.
  EXPECT_EQ(empty.Tiers[1], (TamarackTierProgress{"Orange", 0, 10, 10, false, true, ""}));
  EXPECT_EQ(empty.Tiers[2].Tier, "Red");
  EXPECT_EQ(empty.Tiers[3].Tier, "Gold");
  EXPECT_EQ(empty.MissingEntities.size(), 16u);
  EXPECT_EQ(empty.EntityTotal, 16);
  EXPECT_FALSE(ToJSON(empty)["tiers"][1].contains("band"));

  awards::TamarackAwardStatusResult s;
  s.Bands["20m"].Progress = 3;
  s.Bands["40m"].Progress = 12;
  s.Bands["ALL"].Progress = 15;
  // The entities are added in the reverse of the table's order, so the check below fails if they
  // are merely passed through.
  for (const char* e : {"ON", "QC", "VE0"}) s.Bands["ALL"].QSOs.push_back({.State = e});
  const std::vector<awards::TamarackEntity> worked = awards::workedTamarackEntities(s);
  EXPECT_EQ(worked, (std::vector<awards::TamarackEntity>{"VE0", "QC", "ON"}));  // in the table's order
  const auto endorsed = Cache({{"TMKO", "1234", {{"40m", 1}}}});
  const TamarackProgressData d = tamarackProgress(s, worked, &endorsed, "1234");
  // Orange now has one tier for each worked band, 40m and 20m, and none for ALL. With Yellow, Red
  // and Gold that makes five.
  ASSERT_EQ(d.Tiers.size(), 5u);
  EXPECT_EQ(d.Tiers[1], (TamarackTierProgress{"Orange", 12, 10, 0, true, true, "40m"}));
  // The roster entry names only 40m, so 20m is not awarded. Once bands are worked, the award is
  // looked up band by band.
  EXPECT_EQ(d.Tiers[2], (TamarackTierProgress{"Orange", 3, 10, 7, false, false, "20m"}));
  // Three of the 16 entities are worked, which leaves 13.
  EXPECT_EQ(d.MissingEntities.size(), 13u);
  EXPECT_EQ(d.MissingEntities.front(), "NS");
  EXPECT_EQ(tamarackProgress(s, worked, nullptr, "1234").Tiers[1].Awarded, false);
}

TEST(FullAwardProgress, GoalsAndTheEmptyLog) {
  // No stored choice means the default goals, while a stored empty list means no goals. The two
  // must stay distinct, also in the JSON, where they appear as null and an empty array.
  EXPECT_EQ(progressGoals(std::nullopt).size(), 14u);
  EXPECT_EQ(progressGoals(std::nullopt).back(), "TAMARACK");
  EXPECT_TRUE(progressGoals(std::vector<std::string>{}).empty());

  EXPECT_EQ(ToJSON(noQSOsProgress()).dump(),
            R"({"success":true,"message":"No QSOs loaded","awards":null,"goals":null,"rosterLoaded":false,)"
            R"("rosterStale":false})");
  FullAwardProgressResult r;
  r.Message = "Award progress calculated";
  r.Goals = progressGoals(std::vector<std::string>{});
  r.Awards = std::vector<AwardProgress>{};
  const auto j = ToJSON(r);
  EXPECT_TRUE(j["goals"].is_array());
  EXPECT_TRUE(j["goals"].empty());
  // Unlike goals, an empty awards list is written as null.
  EXPECT_TRUE(j["awards"].is_null());
  EXPECT_FALSE(j.contains("tamarack"));
}

}  // namespace
}  // namespace velt::awardengine

// The whole panel over the award tests' small club log.
namespace velt::awardengine {
namespace {

TEST(FullAwardProgress, OnePanelOverOneLog) {
  const auto db = std::make_shared<const membership::MemberDB>(awards::testing::ClubRoster());
  const auto log = awards::testing::ClubLog();
  // The input holds only a pointer to this cache, so it has to outlive the calls that use the
  // input.
  MemberMapCache members;
  FullAwardProgressInput in;
  in.qsos = log;
  in.db = db;
  in.members = &members;
  // The call is trimmed and matched without regard to case; it leads to member 1000, whose status
  // is compared below.
  in.stationCall = " qx1op ";
  in.now = std::chrono::sys_days{std::chrono::year{2026} / 3 / 15};
  const FullAwardProgressResult r = computeFullAwardProgress(in);
  EXPECT_EQ(r.Message, "Award progress calculated");
  EXPECT_FALSE(r.RosterLoaded);
  EXPECT_TRUE(r.RosterStale);
  EXPECT_EQ(r.Goals, defaultProgressGoals());
  ASSERT_TRUE(r.Awards);
  // One fewer than the 14 default goals: Tamarack is reported in its own field.
  ASSERT_EQ(r.Awards->size(), 13u);
  const auto kof = awards::GetKOFAwardStatus(log, db.get(), "1000");
  const auto& kestrel = (*r.Awards)[0];
  ASSERT_FALSE(kestrel.Bands.empty());
  for (const auto& b : kestrel.Bands) EXPECT_EQ(b.Progress, kof.Kestrel.at(b.Band).Progress) << b.Band;
  ASSERT_TRUE(r.VAUNT);
  EXPECT_EQ(r.VAUNT->Months.size(), 2u);
  ASSERT_TRUE(r.Tamarack);
  EXPECT_EQ(r.Tamarack->MissingEntities.size(), 16u);

  // An unknown call leaves the awards null and drops the optional sections, but the goals stay.
  in.stationCall = "QX9ZZ";  // no member
  const auto j = ToJSON(computeFullAwardProgress(in));
  EXPECT_TRUE(j["awards"].is_null());
  EXPECT_FALSE(j.contains("qvr") || j.contains("vaunt") || j.contains("tamarack"));
  EXPECT_EQ(j["goals"].size(), 14u);

  // The call is still the unknown one, yet the empty log decides the message.
  in.qsos = {};
  EXPECT_EQ(computeFullAwardProgress(in).Message, "No QSOs loaded");
}

}  // namespace
}  // namespace velt::awardengine

namespace velt::awardengine {
namespace {

TEST(FullAwardProgress, StatusBarNumbers) {
  const auto db = awards::testing::ClubRoster();
  const auto log = awards::testing::ClubLog();
  const auto kof = awards::GetKOFAwardStatus(log, &db, "1000");
  const std::pair want{kof.Osprey.at("ALL").Progress, kof.Falcon.at("ALL").Progress};
  // Guards the comparisons below, which two zeros could satisfy without any counting.
  EXPECT_GT(want.first, 0);
  // From the log, and from the KOF member look-up of the log kept by the awards.
  const auto lookup = std::make_shared<const awards::KOFMemberLookup>(log, &db);
  // A suffix after the member number is ignored, so all three forms mean member 1000.
  for (const char* nr : {"1000", "1000T", "1000Tx8"}) {
    EXPECT_EQ(awardStatusBarProgress(log, &db, nr), want) << nr;
    EXPECT_EQ(awardStatusBarProgress(lookup, nr), want) << nr;
  }
  // Numbers are matched whole: 10008 must not pass for 1000. An empty, unknown or digitless start
  // gives zeros.
  for (const char* nr : {"", "10008", "9999", "x8"}) {
    EXPECT_EQ(awardStatusBarProgress(log, &db, nr), std::pair(0, 0)) << nr;
    EXPECT_EQ(awardStatusBarProgress(lookup, nr), std::pair(0, 0)) << nr;
  }
  EXPECT_EQ(awardStatusBarProgress(log, nullptr, "1000"), std::pair(0, 0));
  EXPECT_EQ(awardStatusBarProgress(std::make_shared<const awards::KOFMemberLookup>(log, nullptr), "1000"), std::pair(0, 0));
}

TEST(FullProgress, SameRecordPositionsFollowTheRecordsThemselves) {
  // Records a to e, then five more; each case lists the records of the new list by letter, "n"
  // for one the old list does not have. Copies of a list share its records.
  const model::QSOList all(std::vector<model::QSO>(10));
  // Builds a list from letters: a to e are records 0 to 4, and each n takes the next of 5 to 9, so
  // at most five fit. For "abnde" the order starts 0, 1, 5, 3, 4.
  auto list = [&](std::string_view letters) {
    std::vector<uint32_t> order;
    uint32_t fresh = 5;
    for (char c : letters) order.push_back(c == 'n' ? fresh++ : static_cast<uint32_t>(c - 'a'));
    // Permute gets an order that names all ten records, so the unused ones are appended here and
    // cut off again by the resize.
    for (uint32_t k = 0; k < 10; ++k)
      if (std::find(order.begin(), order.end(), k) == order.end()) order.push_back(k);
    model::QSOList l = all;
    l.Permute(order);
    l.resize(letters.size());
    return l;
  };
  // The result has one entry for each place in the new list: the record's index in the old list,
  // or this mark. As the "bcdea" case shows, the mark does not prove that the old list lacks the
  // record.
  constexpr uint32_t N = kNewRecord;
  const struct {
    std::string_view now;
    std::vector<uint32_t> want;
  } cases[] = {
      {"abcde", {0, 1, 2, 3, 4}},
      {"nabcde", {N, 0, 1, 2, 3, 4}},  // added first (the newest QSO of a log by date, newest first)
      {"abcden", {0, 1, 2, 3, 4, N}},  // added last
      {"abde", {0, 1, 3, 4}},          // one removed
      {"abnde", {0, 1, N, 3, 4}},      // one edited (an edit makes a new record)
      {"abnnde", {0, 1, N, N, 3, 4}},  // one replaced by two
      {"edcba", {4, 3, 2, 1, 0}},      // sorted the other way
      {"cnab", {2, N, 0, 1}},          // moved, added and cut short
      {"bcdea", {1, 2, 3, 4, N}},      // moved to the end: taken as removed and added
      {"", {}},
  };
  const model::QSOList old = list("abcde");
  for (const auto& c : cases) {
    EXPECT_EQ(sameRecordPositions(old, list(c.now)), c.want) << c.now;
    EXPECT_EQ(sameRecordPositions(model::QSOList{}, list(c.now)), std::vector<uint32_t>(c.now.size(), N)) << c.now;
  }
}

}  // namespace
}  // namespace velt::awardengine

namespace velt::awardengine {
namespace {

// A panel that keeps its work for the next counts the engine's marks of the records; one
// without counts the engine's buckets of the whole log. Over generated club logs (members
// worked often, QRP powers, key types, long talks, states, own and foreign entities, roster
// levels) the two show the same panel.
TEST(FullAwardProgress, MarksCountAsTheBuckets) {
  for (const auto& [seed, members, qsos] : {std::tuple{5, 300, 3000}, {9, 60, 4000}, {13, 900, 2500}}) {
    SCOPED_TRACE(seed);
    auto w = bench::GenerateAwardWorkload(seed, members, qsos);
    // A tenth of the QSOs on three days, so that talks with several members interleave in a day.
    for (size_t i = 0; i < w.log.size(); i += 10)
      w.log[i].Date = model::Date{2024, 5, static_cast<int>(1 + i / 10 % 3)};
    roster::AllRosters rosters;
    for (const auto& [award, holders] : w.awardRosters) {
      roster::Roster r;
      for (const auto& [key, a] : holders) r[key] = roster::MemberAward{a.Level, a.Endorsements};
      rosters.Rosters[award] = std::make_shared<const roster::Roster>(std::move(r));
    }
    const auto log = std::make_shared<const model::QSOList>(w.log);
    MemberMapCache cache;
    FullAwardProgressInput in;
    in.qsos = *log;
    in.db = std::make_shared<const membership::MemberDB>(std::move(w.roster));
    in.members = &cache;
    in.rosters = &rosters;
    in.stationCall = w.operatorCall;
    in.now = std::chrono::sys_days{std::chrono::year{2025} / 6 / 15};
    // Without log and memo set this run counts by buckets, and its JSON is the reference for the
    // next two.
    const auto counted = ToJSON(computeFullAwardProgress(in));
    PanelMemo memo;
    in.log = log;
    in.memo = &memo;
    // The first run with the memo fills it, and the second starts from what was kept. Both must
    // equal the reference, so the order of these calls matters.
    EXPECT_EQ(ToJSON(computeFullAwardProgress(in)), counted);
    EXPECT_EQ(ToJSON(computeFullAwardProgress(in)), counted);  // every mark kept
  }
}

}  // namespace
}  // namespace velt::awardengine
