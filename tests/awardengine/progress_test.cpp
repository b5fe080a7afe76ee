/*
 * Checks how award buckets and roster levels turn into progress figures: rows for the ladder
 * awards, counts per key type, monthly tallies, per-award level maps and a cached member map. Most
 * tests fill an AwardResults by bucket name with synthetic QSOs, pair it with a small roster cache
 * holding the levels already awarded, and compare the built rows with hand-worked numbers. The
 * helpers in front make those inputs and look rows up by key. No state is shared between tests, so
 * they can run in any order.
 */
#include "awardengine/progress.h"

#include <gtest/gtest.h>

#include "awards/tables.h"
#include "membership/member_db.h"
#include "roster/rosters.h"

namespace velt::awardengine {
namespace {

using namespace std::chrono;

// Starts from n default records and lets fill set only the fields a test cares about; the index
// passed in is what makes the records differ.
std::vector<ProcessedQSO> Many(int n, auto fill) {
  std::vector<ProcessedQSO> out(n);
  for (int i = 0; i < n; ++i) fill(out[i], i);
  return out;
}

// Entries are first grouped by award name, because each finished table is frozen behind a pointer
// to const. Repeating an award adds to its table, and repeating a key within it keeps the last
// level.
roster::AllRosters RosterCache(std::initializer_list<std::tuple<const char*, const char*, int>> entries) {
  roster::AllRosters set;
  std::map<std::string, roster::Roster> tables;
  for (const auto& [award, key, level] : entries) tables[award][key].Level = level;
  for (auto& [award, table] : tables) set.Rosters[award] = std::make_shared<const roster::Roster>(std::move(table));
  return set;
}

// The result refers into rows, so the vector must outlive it. A missing key throws, which fails
// the test at once instead of comparing against a blank row.
const BandProgress& Row(const std::vector<AwardProgress>& rows, std::string_view key) {
  for (const auto& r : rows)
    if (r.Key == key) return r.Overall;
  throw std::runtime_error("no row " + std::string(key));
}

TEST(AwardProgressRows, LaddersFromTheEngineBuckets) {
  Member op;
  op.PlainNumber = "1234";
  op.Callsign = "QX1OP";
  AwardResults results;
  results["C"] = Many(150, [](ProcessedQSO& q, int i) { q.VELTNr = std::to_string(i); });
  results["T"] = Many(150, [](ProcessedQSO& q, int i) { q.VELTNr = std::to_string(i); });
  results["S"] = Many(450, [](ProcessedQSO& q, int i) { q.VELTNr = std::to_string(i); });
  // 48 states: all but WY and AK.
  std::vector<ProcessedQSO> was;
  for (std::string_view s : awards::USStates)
    if (s != "WY" && s != "AK") was.emplace_back().State = std::string(s);
  results["WAS"] = was;
  // The bucket is named "WAS-C" while the row built from it has the key "WASC".
  results["WAS-C"] = Many(50, [](ProcessedQSO& q, int i) { q.State = std::string(awards::USStates[i]); });
  results["P"] = Many(3, [](ProcessedQSO& q, int i) { q.PfxPts = i == 2 ? "12x" : "500000"; });
  results["DXC"] = Many(24, [](ProcessedQSO&, int) {});
  results["DXQ"] = std::string("not a list");  // another kind counts as empty
  results["PV"] = Many(10, [](ProcessedQSO& q, int) { q.PalaverMins = 300; });
  // 299 points on 20m (some logged "20M") and 0.5 on 6m: 299.5 cut to 299; the 6m QSO is 2xQRP.
  results["QRP"] = Many(300, [](ProcessedQSO& q, int i) {
    q.Band = i == 299 ? "6m" : i % 2 ? "20M" : "20m";
    // Indexes 150 to 298 give 149 points and the 6m QSO adds 0.5, so the 2x total of 149.5 is cut
    // to 149, one short of 150. The 1x row counts all 300 QSOs.
    q.QRPx2QSO = i >= 150;
  });

  // The roster name can differ from the row key: the Osprey level shows up in row T.
  const roster::AllRosters cache = RosterCache({{"Osprey", "1234", 2}, {"WASC", "QX1OP", 1}});
  const auto rows = buildProgressFromSkimmerAwards(results, op, &cache);
  // Stops the test on a wrong size, since rows[3] and rows[4] are indexed directly further down.
  ASSERT_EQ(rows.size(), 13u);
  std::vector<std::string> keys;
  for (const auto& r : rows) keys.push_back(r.Key);
  EXPECT_EQ(keys, (std::vector<std::string>{"C", "T", "S", "WAS", "WASC", "WAST", "WASS", "PREFIX", "DXC", "DXQ",
                                            "PV", "QRPx1", "QRPx2"}));

  struct Want {
    std::string key;
    int64_t progress;
    int qualified, awarded, next;
    int64_t required, remaining;
    bool isNew;
  };
  // Next level and remaining follow from progress: 450 for S passes two steps of 200, so level 3
  // needs 600 and 150 are left. Steps can widen, as for PV, where 3000 minutes reach level 10 and
  // the next is 15 at 4500. IsNew holds where the qualified level exceeds the awarded one, so WASC
  // at 1 and 1 is not new.
  const Want want[] = {
      {"C", 150, 1, 0, 2, 200, 50, true},
      {"T", 150, 3, 2, 4, 200, 50, true},  // awarded 2 by the roster, by member number
      {"S", 450, 2, 0, 3, 600, 150, true},
      {"WAS", 48, 0, 0, 1, 50, 2, false},
      {"WASC", 50, 1, 1, 1, 50, 0, false},  // awarded by call
      {"WAST", 0, 0, 0, 1, 50, 50, false},
      {"PREFIX", 1000000, 2, 0, 3, 1500001, 500001, true},  // "12x" is no integer
      {"DXC", 24, 10, 0, 25, 25, 1, true},
      {"DXQ", 0, 0, 0, 10, 10, 10, false},
      {"PV", 3000, 10, 0, 15, 4500, 1500, true},
      {"QRPx1", 299, 0, 0, 1, 300, 1, false},
      {"QRPx2", 149, 0, 0, 1, 150, 1, false},
  };
  for (const Want& w : want) {
    const BandProgress& b = Row(rows, w.key);
    EXPECT_EQ(b.Band, "ALL");
    EXPECT_EQ(b.Progress, w.progress) << w.key;
    EXPECT_EQ(b.QualifiedLevel, w.qualified) << w.key;
    EXPECT_EQ(b.AwardedLevel, w.awarded) << w.key;
    EXPECT_EQ(b.NextLevel, w.next) << w.key;
    EXPECT_EQ(b.NextRequired, w.required) << w.key;
    EXPECT_EQ(b.Remaining, w.remaining) << w.key;
    EXPECT_EQ(b.IsNew, w.isNew) << w.key;
  }
  EXPECT_EQ(rows[3].MissingStates, (std::vector<std::string>{"AK", "WY"}));
  const auto json = ToJSON(rows[3]);
  // The JSON object is const, so this lookup cannot add the key: bands has to be present with an
  // explicit null.
  EXPECT_TRUE(json["bands"].is_null());
  EXPECT_EQ(json["missingStates"], nlohmann::ordered_json::array({"AK", "WY"}));
  EXPECT_FALSE(ToJSON(rows[4]).contains("missingStates"));

  // Without a roster cache every awarded level is 0.
  const auto bare = buildProgressFromSkimmerAwards(results, op, nullptr);
  EXPECT_EQ(Row(bare, "T").AwardedLevel, 0);
}

// A DX level is the contact threshold itself, so NextLevel and NextRequired are equal.
TEST(AwardProgressRows, DXAndPrefixLadders) {
  Member op;
  struct Case {
    int count, awarded, qualified, next;
  };
  // The qualified level is the highest threshold reached, so 49 gives 25 and 50 gives 50. The last
  // case has 12 contacts but 50 already awarded: the next goal is counted from the higher of the
  // two, giving 75 rather than 25.
  const Case dx[] = {{0, 0, 0, 10}, {10, 0, 10, 25}, {49, 0, 25, 50}, {50, 0, 50, 75},
                     {99, 0, 75, 100}, {12, 50, 10, 75}};
  for (const Case& c : dx) {
    AwardResults r;
    // Blank records suffice because progress here is the length of the list.
    r["DXQ"] = std::vector<ProcessedQSO>(c.count);
    const roster::AllRosters cache = RosterCache({{"DXQ", "", 0}, {"DXQ", "7", c.awarded}});
    op.PlainNumber = "7";
    const auto rows = buildProgressFromSkimmerAwards(r, op, &cache);
    const BandProgress& b = Row(rows, "DXQ");
    EXPECT_EQ(b.QualifiedLevel, c.qualified) << c.count;
    EXPECT_EQ(b.NextLevel, c.next) << c.count;
    EXPECT_EQ(b.NextRequired, c.next) << c.count;
  }
  // Each total is the level times 500000 plus one, so level 3 needs 1500001.
  const std::pair<int, int64_t> pfx[] = {{1, 500001}, {3, 1500001}, {10, 5000001}, {15, 7500001}, {20, 10000001}};
  for (const auto& [level, required] : pfx) EXPECT_EQ(prefixRequired(level), required) << level;
}

TEST(AwardProgressRows, QVRCounts) {
  Member op;
  op.PlainNumber = "1234";
  AwardResults r;
  r["QVR_SK"] = Many(100, [](ProcessedQSO& q, int i) { q.VELTNr = std::to_string(i); });
  r["QVR_BUG"] = Many(100, [](ProcessedQSO& q, int i) { q.VELTNr = std::to_string(i + 100); });
  // Numbers 199 to 298 overlap the BUG list at 199 only, so 300 QSOs give 299 different members.
  r["QVR_SS"] = Many(100, [](ProcessedQSO& q, int i) { q.VELTNr = std::to_string(i + 199); });
  const roster::AllRosters cache = RosterCache({{"QVR", "1234", 1}});
  QVRProgressData want;
  want.SKCount = want.BugCount = want.SSCount = 100;
  want.UniqueCount = 299;  // one member with two key types
  want.AwardedLevel = 1;
  EXPECT_EQ(buildQVRData(r, op, &cache), want);
  // One more QSO adds number 299 and brings the unique count to 300, which qualifies even without
  // a roster cache.
  r["QVR_SS"] = Many(101, [](ProcessedQSO& q, int i) { q.VELTNr = std::to_string(i + 199); });
  EXPECT_TRUE(buildQVRData(r, op, nullptr).Qualified);
  // Comparing the dumped text also pins the key order and the default targets.
  EXPECT_EQ(ToJSON(QVRProgressData{}).dump(),
            R"({"skCount":0,"bugCount":0,"ssCount":0,"uniqueCount":0,"target":100,"uniqueTarget":300,)"
            R"("qualified":false,"awardedLevel":0})");
}

// With 10 January 2027 as today, the month before lies in the previous year. The current month
// comes first, and the suffixed number "3T" counts toward December.
TEST(AwardProgressRows, VauntMonthsAcrossTheYear) {
  auto qso = [](int y, int m, int d, const char* nr) {
    model::QSO q;
    q.Date = model::Date{y, m, d};
    q.VELT = nr;
    q.Band = "20m";
    return q;
  };
  const std::vector<model::QSO> log = {qso(2027, 1, 2, "1"), qso(2026, 12, 1, "2"), qso(2026, 12, 2, "3T")};
  const auto v = buildVAUNTData(log, sys_days{year{2027} / 1 / 10});
  EXPECT_EQ(v.Months, (std::vector<VAUNTMonth>{{"January", 2027, 1}, {"December", 2026, 2}}));
}

// A null cache yields empty maps, and the TMKY entry must not end up in the Kestrel map.
TEST(AwardProgressRows, RosterLevelsForTheEngine) {
  EXPECT_TRUE(rostersToSkimmer(nullptr).Kestrel.empty());
  const roster::AllRosters cache = RosterCache({{"Palaver", "1234", 3}, {"QRP1x", "1234", 2}, {"TMKY", "1", 1}});
  const Rosters r = rostersToSkimmer(&cache);
  EXPECT_EQ(r.PV.at("1234"), 3);
  EXPECT_EQ(r.QRP1x.at("1234"), 2);
  EXPECT_TRUE(r.Kestrel.empty());
}

// Both databases are empty, so the differing maps show that the cache goes by the roster object
// and not by its content.
TEST(AwardProgressRows, MemberMapBuiltOncePerRoster) {
  MemberMapCache cache;
  auto db = std::make_shared<membership::MemberDB>();
  auto other = std::make_shared<membership::MemberDB>();
  const auto first = cache.get(db);
  EXPECT_EQ(cache.get(db), first);
  const auto second = cache.get(other);
  EXPECT_NE(second, first);
  EXPECT_EQ(cache.get(other), second);
  EXPECT_EQ(cache.get(nullptr), nullptr);
  // Built ahead, the panel's later ask finds the same map and index.
  auto third = std::make_shared<membership::MemberDB>();
  cache.prepare(third);
  const auto ix = cache.index(third);
  // Has to stop the test on null, because ix is dereferenced next.
  ASSERT_NE(ix, nullptr);
  EXPECT_EQ(cache.get(third), ix->members);
  EXPECT_EQ(cache.index(third), ix);
}

}  // namespace
}  // namespace velt::awardengine
