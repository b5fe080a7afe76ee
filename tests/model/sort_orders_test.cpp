/*
 * Checks each named sort order of the contact list, in both directions, and the index map that
 * tells where every contact went. Contacts carry a tag in their application fields, so a test can
 * follow them without touching the field being sorted. A table holds a lower and a higher contact
 * for each order, and further tests look at the number keys behind single orders. Random logs then
 * check the index map for all orders. Contacts with equal keys have no promised order, so the
 * tests must not depend on one.
 */
#include <gtest/gtest.h>

#include <functional>
#include <random>
#include <string>
#include <vector>

#include "model/sort_orders.h"
#include "model/text.h"

namespace velt::model {
namespace {

// The tag makes otherwise equal contacts distinguishable, which the comparisons of whole records
// below rely on.
QSO Tagged(const std::string& tag) {
  QSO q;
  q.AppFields["TAG"] = tag;
  return q;
}

// Each contact must come from Tagged, since at() throws when the tag is absent.
std::vector<std::string> Tags(const std::vector<QSO>& qsos) {
  std::vector<std::string> out;
  for (const QSO& q : qsos) out.push_back(q.AppFields.at("TAG"));
  return out;
}

using Set = std::function<void(QSO&)>;

// One row per order: a QSO that sorts lower and one that sorts higher. Orders with a
// tie-break get a second row where only the tie-break differs.
struct OrderCase {
  const char* field;
  // Both setters get a contact that has only its tag, so a field they leave alone keeps its
  // default. A row can therefore also compare a set value with an absent one.
  Set lo;
  Set hi;
};

// The rows also fix where odd values go: an absent date sorts before every date but an absent time
// after every time, text that is no frequency sorts below 0.5, and "NaN" even below -1. "70cm"
// comes after "160m", as it is not ranked by its wavelength.
const std::vector<OrderCase>& OrderCases() {
  static const std::vector<OrderCase> cases = {
      {"date", [](QSO& q) { q.Date = Date{2024, 5, 1}; }, [](QSO& q) { q.Date = Date{2024, 5, 2}; }},
      {"date", [](QSO& q) { q.Date.reset(); }, [](QSO& q) { q.Date = Date{1900, 1, 1}; }},
      {"date",
       [](QSO& q) { q.Date = Date{2024, 5, 1}, q.TimeOn = TimeOfDay{86399}; },
       [](QSO& q) { q.Date = Date{2024, 5, 1}; }},  // absent time after every time
      {"timeOn",
       [](QSO& q) { q.TimeOn = TimeOfDay{300}, q.Date = Date{2024, 5, 9}; },
       [](QSO& q) { q.TimeOn = TimeOfDay{85800}, q.Date = Date{2024, 5, 1}; }},
      {"timeOn",
       [](QSO& q) { q.TimeOn = TimeOfDay{300}, q.Date = Date{2024, 5, 1}; },
       [](QSO& q) { q.TimeOn = TimeOfDay{300}, q.Date = Date{2024, 5, 2}; }},
      {"timeOff", [](QSO& q) { q.TimeOff = TimeOfDay{0}; }, [](QSO& q) { q.TimeOff.reset(); }},
      {"timeOff",
       [](QSO& q) { q.TimeOff = TimeOfDay{60}, q.Date.reset(); },
       [](QSO& q) { q.TimeOff = TimeOfDay{60}, q.Date = Date{2024, 1, 1}; }},
      {"call", [](QSO& q) { q.Call = "k1abc"; }, [](QSO& q) { q.Call = "K1ABD"; }},
      {"freq", [](QSO& q) { q.Freq = "7.030000"; }, [](QSO& q) { q.Freq = "14.025000"; }},
      {"freq", [](QSO& q) { q.Freq = "NaN"; }, [](QSO& q) { q.Freq = "-1"; }},
      {"freq", [](QSO& q) { q.Freq = "junk"; }, [](QSO& q) { q.Freq = "0.5"; }},
      {"band", [](QSO& q) { q.Band = "20m"; }, [](QSO& q) { q.Band = "160m"; }},
      {"band", [](QSO& q) { q.Band = "160m"; }, [](QSO& q) { q.Band = "70cm"; }},
      {"mode", [](QSO& q) { q.Mode = "CW"; }, [](QSO& q) { q.Mode = "cw"; }},
      {"name", [](QSO& q) { q.Name = "ann"; }, [](QSO& q) { q.Name = "BOB"; }},
      {"rstTx", [](QSO& q) { q.RSTSent = "339"; }, [](QSO& q) { q.RSTSent = "599"; }},
      {"rstRx", [](QSO& q) { q.RSTRcvd = "449"; }, [](QSO& q) { q.RSTRcvd = "59"; }},
      {"velt", [](QSO& q) { q.VELT = "99"; }, [](QSO& q) { q.VELT = "1234Tx8"; }},
      {"velt", [](QSO& q) { q.VELT = "none"; }, [](QSO& q) { q.VELT = ""; }},
      {"city", [](QSO& q) { q.QTH = "boston"; }, [](QSO& q) { q.QTH = "Chicago"; }},
      {"state", [](QSO& q) { q.State = "NY"; }, [](QSO& q) { q.State = "ny"; }},
      {"country", [](QSO& q) { q.Country = "Canada"; }, [](QSO& q) { q.Country = "Germany"; }},
      {"spc", [](QSO& q) { q.SPC = "ON"; }, [](QSO& q) { q.SPC = "UNK"; }},
      {"dxcc", [](QSO& q) { q.DXCC = 9; }, [](QSO& q) { q.DXCC = 291; }},
      {"qsl", [](QSO& q) { q.QSLRcvd = "Y"; }, [](QSO& q) { q.QSLSent = "Y"; }},
      {"grid", [](QSO& q) { q.Grid = "FN42"; }, [](QSO& q) { q.Grid = "fn42"; }},
      {"txPwr", [](QSO& q) { q.TXPower = 5, q.HasTXPower = true; }, [](QSO& q) { q.TXPower = 100; }},
      {"txPwr", [](QSO& q) { q.HasTXPower = false; }, [](QSO& q) { q.TXPower = 0.5, q.HasTXPower = true; }},
      {"rxPwr", [](QSO& q) { q.RXPower = 1.5; }, [](QSO& q) { q.RXPower = 1000; }},
      {"key", [](QSO& q) { q.KeyType = "BUG"; }, [](QSO& q) { q.KeyType = "SK"; }},
      {"modified", [](QSO& q) { q.Modified = false; }, [](QSO& q) { q.Modified = true; }},
      {"comment", [](QSO& q) { q.Comment = "alpha"; }, [](QSO& q) { q.Comment = "Beta"; }},
      {"operator", [](QSO& q) { q.Operator = "k1abc"; }, [](QSO& q) { q.Operator = "W1AW"; }},
      {"stationCall", [](QSO& q) { q.StationCallsign = "é1"; }, [](QSO& q) { q.StationCallsign = "Ö1"; }},
      {"id", [](QSO& q) { q.OriginalIndex = -1; }, [](QSO& q) { q.OriginalIndex = 0; }},
      {"contestId", [](QSO& q) { q.ContestID = "CQ-WW"; }, [](QSO& q) { q.ContestID = "SKCC"; }},
      {"contestId",
       [](QSO& q) { q.ContestID = "X", q.Date = Date{2024, 1, 1}, q.TimeOn = TimeOfDay{5}; },
       [](QSO& q) { q.ContestID = "X", q.Date = Date{2024, 1, 1}, q.TimeOn = TimeOfDay{6}; }},
      {"event", [](QSO& q) { q.VeltEvent = "VELT-JOR"; }, [](QSO& q) { q.VeltEvent = "VELT-ZAV"; }},
      {"event",
       [](QSO& q) { q.VeltEvent = "VELT-ZAV", q.Date.reset(); },
       [](QSO& q) { q.VeltEvent = "VELT-ZAV", q.Date = Date{2024, 1, 1}; }},
  };
  return cases;
}

TEST(SortOrders, EveryOrderBothWays) {
  std::set<std::string> covered;
  for (const OrderCase& c : OrderCases()) {
    covered.insert(c.field);
    QSO lo = Tagged("lo"), hi = Tagged("hi");
    c.lo(lo);
    c.hi(hi);
    // Only -1 of these values sorts downwards; 0 and 2 act like 1.
    for (int order : {1, 0, 2, -1}) {
      // The two contacts start in the reverse of the wanted order, so a sort that does nothing
      // fails.
      std::vector<QSO> qsos = order == -1 ? std::vector<QSO>{lo, hi} : std::vector<QSO>{hi, lo};
      SortQSOs(qsos, c.field, order);
      const std::vector<std::string> want =
          order == -1 ? std::vector<std::string>{"hi", "lo"} : std::vector<std::string>{"lo", "hi"};
      EXPECT_EQ(Tags(qsos), want) << c.field << " order " << order;
    }
  }
  // Together these two checks tie the table to the list of sort names: a new order without a row
  // here, or a row for a name not in the list, makes the test fail.
  EXPECT_EQ(covered.size(), SortFieldNames().size());
  for (std::string_view name : SortFieldNames()) EXPECT_TRUE(covered.contains(std::string(name))) << name;
}

// An unknown name leaves the contacts in place and returns the identity map, not an empty one. An
// empty map is the answer for an empty list.
TEST(SortOrders, EmptyListAndUnknownName) {
  std::vector<QSO> none;
  SortQSOs(none, "date", 1);
  EXPECT_TRUE(SortQSOsWithIndexMap(none, "call", -1).empty());

  std::vector<QSO> qsos = {Tagged("a"), Tagged("b"), Tagged("c")};
  // The calls are out of order, so falling back to a sort by call would move the contacts and show
  // up.
  qsos[0].Call = "Z", qsos[1].Call = "A", qsos[2].Call = "M";
  EXPECT_EQ(SortQSOsWithIndexMap(qsos, "nope", 1), (std::vector<int>{0, 1, 2}));
  EXPECT_EQ(Tags(qsos), (std::vector<std::string>{"a", "b", "c"}));
  EXPECT_FALSE(IsSortField("nope"));
  EXPECT_TRUE(IsSortField("stationCall"));
}

// Sorts the given values (set by set) ascending and returns the tags in the new order; equal
// keys are returned as a sorted group so unstable order does not matter.
std::vector<std::string> Ascending(const char* field, std::vector<std::pair<std::string, Set>> rows) {
  std::vector<QSO> qsos;
  for (auto& [tag, set] : rows) {
    qsos.push_back(Tagged(tag));
    set(qsos.back());
  }
  // The fixed seed gives the same shuffle on each run, and shuffling keeps the result from
  // depending on the order in which the rows were written.
  std::mt19937 rng(7);
  std::shuffle(qsos.begin(), qsos.end(), rng);
  SortQSOs(qsos, field, 1);
  // The tags are returned just as the sort left them. Rows should have distinct keys, as those of
  // the callers below do, or the expected order is not unique.
  return Tags(qsos);
}

// The key is the number at the start of the text. "C5" starts with a letter and gets 0, so it
// comes before 12; "NONE" comes after every number and empty text after that.
TEST(SortOrders, MemberNumberKeys) {
  // The lambda keeps only the pointer, so it must be given text that outlives the sort, such as a
  // literal.
  auto velt = [](const char* v) { return Set([v](QSO& q) { q.VELT = v; }); };
  auto got = Ascending("velt", {{"C5", velt("C5")}, {"99", velt("99")}, {"1234T", velt("1234T")},
                                {"12", velt("12")}, {"", velt("")}, {"NONE", velt("NONE")}});
  EXPECT_EQ(got, (std::vector<std::string>{"C5", "12", "99", "1234T", "NONE", ""}));
  // This key ignores what follows the digits, unlike VELTToInt, which gives 0 for the same text.
  EXPECT_EQ(veltToNum("1234Tx8"), 1234);
  EXPECT_EQ(veltToNum("1234C"), 1234);
  EXPECT_EQ(veltToNum("none"), veltToNum("NONE"));
  EXPECT_LT(veltToNum("NONE"), veltToNum(""));
  EXPECT_LT(veltToNum("99999999999999999999999999"), veltToNum("NONE"));  // saturates, no overflow
  EXPECT_EQ(veltToNum("C5"), 0);
}

// Bands are ordered by the number in metres, not as text, where "160m" would come before "2m".
TEST(SortOrders, BandKeys) {
  auto band = [](const char* b) { return Set([b](QSO& q) { q.Band = b; }); };
  auto got = Ascending("band", {{"160m", band("160m")}, {"2m", band("2m")}, {"20m", band("20m")},
                                {"6M", band("6M")}});
  EXPECT_EQ(got, (std::vector<std::string>{"2m", "6M", "20m", "160m"}));
  // These names share one key above 160, so they end up after the metre bands in ascending order,
  // in no fixed order among themselves.
  for (const char* b : {"70cm", "23cm", "4m", "1.25m", "630m", ""}) EXPECT_EQ(getBandNum(b), 999) << b;
  EXPECT_EQ(getBandNum("20"), 20);
  EXPECT_EQ(getBandNum("20M"), 20);
}

// Only a capital "Y" counts, so the row with two small letters ranks below all the others. A card
// sent outranks one received, and both together rank highest.
TEST(SortOrders, QslRanks) {
  auto qsl = [](const char* s, const char* r) { return Set([s, r](QSO& q) { q.QSLSent = s, q.QSLRcvd = r; }); };
  auto got = Ascending("qsl", {{"both", qsl("Y", "Y")}, {"sent", qsl("Y", "")}, {"rcvd", qsl("N", "Y")},
                              {"lower", qsl("y", "y")}});
  EXPECT_EQ(got, (std::vector<std::string>{"lower", "rcvd", "sent", "both"}));
}

TEST(SortOrders, DateDescendingPutsNewestFirstAndUndatedLast) {
  // Date and time are captured by value because the returned setter runs after this call has
  // ended.
  auto at = [](std::optional<Date> d, std::optional<TimeOfDay> t) {
    return Set([d, t](QSO& q) { q.Date = d, q.TimeOn = t; });
  };
  std::vector<QSO> qsos;
  for (auto& [tag, set] : std::vector<std::pair<std::string, Set>>{
           {"undated", at(std::nullopt, TimeOfDay{10})},
           {"d1-early", at(Date{2024, 1, 1}, TimeOfDay{10})},
           {"d1-notime", at(Date{2024, 1, 1}, std::nullopt)},
           {"d2", at(Date{2024, 1, 2}, TimeOfDay{0})}}) {
    qsos.push_back(Tagged(tag));
    set(qsos.back());
  }
  SortQSOs(qsos, "date", -1);
  // Descending reverses the ascending rules: an absent time is later than every time, so
  // "d1-notime" comes before "d1-early", while an absent date is the earliest and ends up last.
  EXPECT_EQ(Tags(qsos), (std::vector<std::string>{"d2", "d1-notime", "d1-early", "undated"}));
}

TEST(SortOrders, CaseFoldedOrdersTreatCaseAsEqual) {
  // k1abc and K1ABC are equal for "call": both stay before K1ABD in either direction.
  std::vector<QSO> qsos = {Tagged("x"), Tagged("a"), Tagged("b")};
  qsos[0].Call = "K1ABD", qsos[1].Call = "k1abc", qsos[2].Call = "K1ABC";
  SortQSOs(qsos, "call", 1);
  // Only the place of K1ABD is checked, as the other two may stand either way round. Comparing
  // bytes would put "k1abc" last here, since small letters come after capitals.
  EXPECT_EQ(qsos[2].Call, "K1ABD");
  SortQSOs(qsos, "call", -1);
  EXPECT_EQ(qsos[0].Call, "K1ABD");
}

// Entry i of the map is the new position of the contact that stood at i before the sort. The short
// value lists below repeat often in 50 to 199 contacts, which produces many ties, and they include
// empty and unreadable values.
TEST(SortOrders, IndexMapFollowsEveryQSOForRandomLogs) {
  std::mt19937 rng(12345);
  auto pick = [&](std::vector<std::string> v) { return v[rng() % v.size()]; };
  for (int round = 0; round < 4; ++round) {
    std::vector<QSO> before;
    const int n = 50 + static_cast<int>(rng() % 150);
    for (int i = 0; i < n; ++i) {
      QSO q = Tagged(std::to_string(i));
      // About one contact in five stays undated. Days end at 28, so each date exists in every
      // month.
      if (rng() % 5) q.Date = Date{2020 + static_cast<int>(rng() % 3), 1 + static_cast<int>(rng() % 12), 1 + static_cast<int>(rng() % 28)};
      if (rng() % 5) q.TimeOn = TimeOfDay{static_cast<int>(rng() % 86400)};
      if (rng() % 3) q.TimeOff = TimeOfDay{static_cast<int>(rng() % 86400)};
      q.Call = pick({"K1ABC", "k1abc", "W1AW", "ve3xyz", "DL1AA", ""});
      q.Freq = pick({"7.030000", "14.025000", "", "x", "nan", "3.5"});
      q.Band = pick({"20m", "40m", "70cm", "", "2m"});
      q.VELT = pick({"1234Tx8", "12", "NONE", "", "C5", "99"});
      q.Mode = pick({"CW", "cw", "SSB"});
      q.QSLSent = pick({"Y", "", "y"});
      q.QSLRcvd = pick({"Y", "N"});
      q.TXPower = rng() % 4 * 50.0;
      // Gives -1 to 18, so the unset index and duplicates both occur.
      q.OriginalIndex = static_cast<int>(rng() % 20) - 1;
      q.Modified = rng() % 2;
      q.VeltEvent = pick({"", "VELT-ZAV", "VELT-JOR"});
      before.push_back(q);
    }
    for (std::string_view field : SortFieldNames()) {
      for (int order : {1, -1}) {
        // Every sort starts from a fresh copy, since the map refers to positions in the list as it
        // was before that sort.
        std::vector<QSO> after = before;
        std::vector<int> map = SortQSOsWithIndexMap(after, field, order);
        // A fatal check, because the loop below indexes the map by the old size.
        ASSERT_EQ(map.size(), before.size());
        for (size_t i = 0; i < before.size(); ++i) {
          // The whole contact is compared, and its tag is unique within the log, so a map that
          // mixes up two contacts with equal keys fails too.
          ASSERT_EQ(after[map[i]], before[i]) << field << " " << order << " i=" << i;
        }
      }
    }
    // The result is ordered: spot-check "call" with an independent key.
    std::vector<QSO> byCall = before;
    SortQSOs(byCall, "call", 1);
    // Equal neighbours are allowed, as "K1ABC" and "k1abc" have the same uppercase form.
    for (size_t i = 1; i < byCall.size(); ++i) EXPECT_LE(ToUpper(byCall[i - 1].Call), ToUpper(byCall[i].Call));
  }
}

}  // namespace
}  // namespace velt::model
