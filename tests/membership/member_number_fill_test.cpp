/*
 * Checks how member numbers, level letters and member details are filled into a log. Tables run
 * single QSOs through AddVELTNumbersToLog or fillQSOFromMember and compare the outcome with the
 * shared club roster's dates. The GeneratedLog fixture does the same on a large scale: while it
 * makes each QSO it also notes the expected number, counters and before and after counts, so the
 * result is checked against a second calculation. That test then restores the changed rows and
 * runs the fill again to show that nothing more changes.
 */
#include <gtest/gtest.h>

#include <map>
#include <random>
#include <set>

#include "dxcc/entities.h"
#include "membership/club_roster.h"
#include "membership/member_number_fill.h"
#include "membership/roster_fixture.h"

namespace velt::membership {
namespace {

using testing::ClubRoster;
using testing::D;

// Makes a QSO with just the fields the fill decides on. The band is always 20m, so in logs made
// only with this function the band and number pairs differ by number alone.
model::QSO CW(std::string call, std::string velt, std::optional<model::Date> date, std::string mode = "CW") {
  model::QSO q;
  q.Call = std::move(call);
  q.VELT = std::move(velt);
  q.Date = date;
  q.Mode = std::move(mode);
  q.Band = "20m";
  return q;
}

// The counters a run advanced, by name; Processed and the before and after counts left out.
std::string Advanced(const AddVELTNumbersResult& r) {
  // The order of this list is the order of the names in the expected texts. Counters at zero are
  // left out and a 1 is not written: Updated 2 and T 1 give "updated=2 T".
  const std::pair<const char*, int> all[] = {
      {"updated", r.Updated},          {"skippedNonCW", r.SkippedNonCW}, {"skippedNone", r.SkippedNone},
      {"nonMemberNone", r.NonMemberNone}, {"skippedNonVELT", r.SkippedNonVELT}, {"suffixAdded", r.SuffixAdded},
      {"suffixUnchanged", r.SuffixUnchanged}, {"C", r.SuffixKestrelCount}, {"T", r.SuffixOspreyCount},
      {"S", r.SuffixFalconCount},      {"none", r.NoSuffixCount},        {"notFound", r.SkippedNotFound}};
  std::string out;
  for (auto [name, n] : all)
    if (n) out += (out.empty() ? "" : " ") + std::string(name) + (n == 1 ? "" : "=" + std::to_string(n));
  return out;
}

TEST(AddVELTNumbers, OneQSO) {
  // Each row is one QSO with the number it should end with and the counters that should move. The
  // dates are set against the roster: QB2BB has C from 2019-01-01 and T from 2021-01-01, so
  // 2020-06-01 gives 1234C and 2021-01-01 already gives 1234T. QC3CC has S from 2014-06-01, so the
  // day before still gives T.
  const struct {
    model::QSO q;
    VELTFillScope scope;
    const char* velt;
    const char* advanced;
  } cases[] = {
      {CW("QB2BB", "", D(2020, 6, 1), "SSB"), VELTFillScope::AllCW, "", "skippedNonCW"},
      {CW("QB2BB", "", D(2020, 6, 1), "CW-R"), VELTFillScope::AllCW, "", "skippedNonCW"},
      {CW("QB2BB", "", D(2020, 6, 1), "cw"), VELTFillScope::AllCW, "1234C", "updated C"},
      {CW("QB2BB/P", "", D(2021, 1, 1)), VELTFillScope::AllCW, "1234T", "updated T"},
      {CW("QB2BB", "", std::nullopt), VELTFillScope::AllCW, "1234", "updated none"},
      {CW("QB2BB", "", D(2018, 12, 31)), VELTFillScope::AllCW, "1234", "updated none"},
      // Stored numbers: a level added or raised, on the level's own day too; never lowered.
      {CW("QC3CC", "1500", D(2015, 1, 1)), VELTFillScope::AllCW, "1500S", "updated suffixAdded S"},
      {CW("QC3CC", "1500T", D(2014, 6, 1)), VELTFillScope::AllCW, "1500S", "updated suffixAdded S"},
      {CW("QC3CC", "1500", D(2014, 5, 31)), VELTFillScope::AllCW, "1500T", "updated suffixAdded T"},
      {CW("QB2BB", "1234S", D(2019, 6, 1)), VELTFillScope::AllCW, "1234S", "suffixUnchanged"},
      {CW("QB2BB", "1234t", D(2019, 6, 1)), VELTFillScope::AllCW, "1234t", "suffixUnchanged"},
      {CW("QB2BB", "1234c", D(2021, 6, 1)), VELTFillScope::AllCW, "1234T", "updated suffixAdded T"},
      {CW("QB2BB", "1234C", D(2020, 6, 1)), VELTFillScope::AllCW, "1234C", "suffixUnchanged"},
      {CW("QB2BB", " 1234 ", D(2018, 1, 1)), VELTFillScope::AllCW, "1234", "updated suffixAdded none"},
      {CW("QB2BB", "1234Tx8", D(2021, 6, 1)), VELTFillScope::AllCW, "1234Tx8", "suffixUnchanged"},
      {CW("QB2BB", "1001", D(2021, 6, 1)), VELTFillScope::AllCW, "1001", "suffixUnchanged"},  // not the call's member
      {CW("QX9XX", "2000", D(2021, 6, 1)), VELTFillScope::AllCW, "2000", "suffixUnchanged"},  // no single member
      // "NONE" marks, and the Silent Key whose released call it is.
      {CW("QZ0ZZ", "none", D(2021, 6, 1)), VELTFillScope::AllCW, "none", "skippedNone"},
      {CW("QF6FF", "NONE", D(2000, 6, 1)), VELTFillScope::AllCW, "100", "updated none"},
      {CW("QF6FF", "", D(2002, 6, 1)), VELTFillScope::AllCW, "100C", "updated C"},
      {CW("QZ0ZZ", "", D(2021, 6, 1)), VELTFillScope::AllCW, "NONE", "updated nonMemberNone"},
      {CW("", "", D(2021, 6, 1)), VELTFillScope::AllCW, "NONE", "updated nonMemberNone"},
      {CW("QX9XX", "", D(2021, 6, 1)), VELTFillScope::AllCW, "NONE", "updated nonMemberNone"},  // shared other call
      {CW("QN5NN", "", D(2021, 6, 1)), VELTFillScope::AllCW, "NONE", "updated nonMemberNone"},  // ambiguous
      // Club exchanges only: numbers are filled only there, stored ones still raised.
      {CW("QB2BB", "", D(2021, 6, 1)), VELTFillScope::VELTOnly, "", "skippedNonVELT"},
      {CW("QZ0ZZ", "", D(2021, 6, 1)), VELTFillScope::VELTOnly, "", "skippedNonVELT"},
      {CW("QB2BB", "1234", D(2021, 6, 1)), VELTFillScope::VELTOnly, "1234T", "updated suffixAdded T"},
      {CW("QZ0ZZ", "NONE", D(2021, 6, 1)), VELTFillScope::VELTOnly, "NONE", "skippedNone"},
  };
  for (const auto& c : cases) {
    // The quotes make blanks around a stored number visible when a case fails.
    SCOPED_TRACE(c.q.Call + " \"" + c.q.VELT + "\" " + c.q.Mode);
    std::vector<model::QSO> log{c.q};
    const auto r = AddVELTNumbersToLog(log, &ClubRoster(), c.scope);
    EXPECT_TRUE(r.Success);
    EXPECT_EQ(r.Processed, 1);
    EXPECT_EQ(log[0].VELT, c.velt);
    EXPECT_EQ(Advanced(r), c.advanced);
    // Modified, the updated counter and the index list must agree, since each of them tells a
    // caller which rows changed.
    EXPECT_EQ(log[0].Modified, r.Updated == 1);
    EXPECT_EQ(r.UpdatedIndices, r.Updated ? std::vector<int>{0} : std::vector<int>{});
  }
  // The same QSO was skipped as skippedNonVELT in the table above; setting the exchange flag is
  // the only difference.
  std::vector<model::QSO> exchange{CW("QB2BB", "", D(2021, 6, 1))};
  exchange[0].IsVELTExchange = true;
  EXPECT_EQ(AddVELTNumbersToLog(exchange, &ClubRoster(), VELTFillScope::VELTOnly).Updated, 1);
  EXPECT_EQ(exchange[0].VELT, "1234T");
}

TEST(AddVELTNumbers, FillsWhatTheQSOLacks) {
  struct Want {
    const char *name, *state, *spc, *country;
    int dxcc;
  };
  // Calls the filling step directly, so these cases do not depend on mode, scope or whether a
  // number is added. The QSO is taken by value and returned, and the counters are dropped. Each
  // call in the table must be in the roster, because the member is used without a check.
  auto fill = [](model::QSO q) {
    AddVELTNumbersResult r;
    const Member* m = ClubRoster().LookupCall(q.Call);
    fillQSOFromMember(q, *m, r);
    return q;
  };
  // Entity names come from the same table the program uses, so a new spelling there does not break
  // the test. They are held in named strings because the cases keep pointers into them.
  const std::string pr = dxcc::GetEntityName(202), canada = dxcc::GetEntityName(1);
  // With an empty name the Puerto Rico case would expect no country and prove nothing.
  ASSERT_FALSE(pr.empty());
  // The columns after the call are what was logged, and Want is what should result. For QB2BB the
  // state OR is replaced by WA, but a logged country, Germany, stays unless the QSO is a club
  // exchange. Even then the logged DXCC of 230 is kept. A country already logged for a DX member
  // stays and also becomes the SPC, as England does for QJ1JJ.
  const struct {
    const char* call;
    const char *name, *state, *country;
    int dxcc;
    bool exchange;
    Want want;
  } cases[] = {
      // A US member: the state replaced by the member's, the country and DXCC filled when missing.
      {"QB2BB", "", "OR", "", 0, false, {"Alice Jones", "WA", "WA", "United States", 291}},
      {"QB2BB", "Al", "", "Germany", 230, false, {"Al", "WA", "WA", "Germany", 230}},
      {"QB2BB", "Al", "", "Germany", 230, true, {"Al", "WA", "WA", "United States", 230}},
      // A territory: the SPC is the territory's, the state stays.
      {"QK2KK", "", "NY", "", 0, false, {"Kim Diaz", "NY", "PR", pr.c_str(), 202}},
      {"QD4DD", "", "", "", 0, false, {"Dora Lee", "ON", "ON", canada.c_str(), 1}},
      // DX: the country is the member's SPC.
      {"QJ1JJ", "", "", "", 0, false, {"Ian Price", "", "G", "G", 223}},
      {"QJ1JJ", "", "", "England", 0, false, {"Ian Price", "", "England", "England", 223}},
      // A DX code that is no number counts as none.
      {"QU1UU", "", "", "", 0, false, {"Uma Vance", "", "QC", "QC", 0}},
      // No SPC: only the number and the name.
      {"QM4MM", "", "XX", "", 7, false, {"Mo Nobody", "XX", "", "", 7}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.call);
    // Date and mode have no expectation in this table; only the member and the fields set below
    // matter.
    model::QSO q = CW(c.call, "", D(2023, 1, 1));
    q.Name = c.name;
    q.State = c.state;
    q.Country = c.country;
    q.DXCC = c.dxcc;
    q.IsVELTExchange = c.exchange;
    const model::QSO out = fill(q);
    EXPECT_EQ(out.Name, c.want.name);
    EXPECT_EQ(out.State, c.want.state);
    EXPECT_EQ(out.SPC, c.want.spc);
    EXPECT_EQ(out.Country, c.want.country);
    EXPECT_EQ(out.DXCC, c.want.dxcc);
  }
}

TEST(AddVELTNumbers, MessagesAndRefusals) {
  // Two members filled, one with C and one without a level, and one non-member.
  std::vector<model::QSO> log{CW("QA1AA", "", D(2020, 1, 1)), CW("QG7GG", "", D(2020, 1, 1)),
                              CW("QZ0ZZ", "", D(2020, 1, 1)), CW("QB2BB", "", D(2020, 1, 1), "SSB")};
  auto r = AddVELTNumbersToLog(log, &ClubRoster(), VELTFillScope::AllCW);
  // "Updated 3" includes the non-member marked NONE, and the SSB QSO at index 3 is left out. 2020
  // lies after QA1AA's C date of 2019-01-01, while QG7GG has no level date.
  EXPECT_EQ(r.Message, "Updated 3 QSOs; suffixes: 1 C, 1 none, 1 non-members");
  EXPECT_EQ(r.UpdatedIndices, (std::vector<int>{0, 1, 2}));
  EXPECT_EQ(r.BeforeQSOCount, 0);
  // Counts different pairs of band and member number: 1001 and 2000 on 20m. NONE adds no pair.
  EXPECT_EQ(r.AfterQSOCount, 2);
  EXPECT_EQ(r.BeforeSPCCount, 0);
  EXPECT_EQ(r.AfterSPCCount, 1);  // both WA

  // The number is already there, so the message says 0 new. The pair counts as 1 both before and
  // after, and the SPC counts stay 0 because raising a letter does not fill in the SPC.
  std::vector<model::QSO> raised{CW("QB2BB", "1234", D(2022, 1, 1))};
  r = AddVELTNumbersToLog(raised, &ClubRoster(), VELTFillScope::AllCW);
  EXPECT_EQ(r.Message, "Updated 1 QSO (0 new, 1 suffix updated); suffixes: 1 T");
  // An ordered JSON object keeps its keys in the order they were written, so the whole text can be
  // compared, key order included.
  nlohmann::ordered_json j = r;
  EXPECT_EQ(j.dump(),
            R"({"success":true,"message":"Updated 1 QSO (0 new, 1 suffix updated); suffixes: 1 T","processed":1,)"
            R"("updated":1,"updatedIndices":[0],"skippedNonCW":0,"skippedNone":0,"skippedNotFound":0,"nonMemberNone":0,)"
            R"("skippedNonVELT":0,"suffixAdded":1,"suffixUnchanged":0,"suffixKestrelCount":0,"suffixOspreyCount":1,)"
            R"("suffixFalconCount":0,"noSuffixCount":0,"beforeQsoCount":1,"afterQsoCount":1,"beforeSpcCount":0,"afterSpcCount":0})");

  std::vector<model::QSO> ssb{CW("QB2BB", "", D(2022, 1, 1), "SSB"), CW("QB2BB", "", D(2022, 1, 1), "FT8")};
  r = AddVELTNumbersToLog(ssb, &ClubRoster(), VELTFillScope::AllCW);
  EXPECT_EQ(r.Message, "Updated 0 QSOs");
  EXPECT_EQ(r.SkippedNonCW, r.Processed);
  // An empty index list is left out of the JSON, so a reader must treat a missing key as no
  // changes.
  EXPECT_FALSE(nlohmann::ordered_json(r).contains("updatedIndices"));

  std::vector<model::QSO> none;
  r = AddVELTNumbersToLog(none, &ClubRoster(), VELTFillScope::AllCW);
  // An empty log is a success with its own message, while the missing roster below is a failure.
  EXPECT_TRUE(r.Success);
  EXPECT_EQ(r.Message, "No QSOs in log");

  std::vector<model::QSO> untouched = log;
  r = AddVELTNumbersToLog(untouched, nullptr, VELTFillScope::AllCW);
  EXPECT_FALSE(r.Success);
  EXPECT_EQ(r.Message, "Membership database not loaded");
  EXPECT_EQ(r.Processed, 0);
  // Without a roster the run has to stop before touching a row, or non-member marks would be
  // written for everybody.
  EXPECT_EQ(untouched, log);

  // Only this exact lower-case text selects the narrow scope. Anything else, the empty text
  // included, falls back to filling all CW QSOs.
  EXPECT_EQ(ParseVELTFillScope("velt-only"), VELTFillScope::VELTOnly);
  for (const char* s : {"", "all-cw", "VELT-ONLY", "anything"}) EXPECT_EQ(ParseVELTFillScope(s), VELTFillScope::AllCW) << s;
}

// A generated roster and log; each QSO's expected outcome is worked out from how it was made.
class GeneratedLog : public ::testing::Test {
 protected:
  // Members are numbered 1 to 3000 and Silent Keys 3001 to 3100, so a number alone tells which
  // kind it is.
  static constexpr int kMembers = 3000, kSilentKeys = 100, kQSOs = 20000;
  static constexpr std::array<const char*, 12> kStates = {"WA", "OR", "CA", "NV", "AZ", "TX", "NY", "MA", "OH", "FL", "CO", "VA"};

  // Member i reached C on 1 Jan of 2012 + i % 8 (none when i % 4 == 0), T three years later when
  // i % 3 == 0, S six years later when i % 5 == 0.
  static int KestYear(int i) { return i % 4 == 0 ? 0 : 2012 + i % 8; }
  // Tests the highest level first, since a later year satisfies the lower ones too. Member 15 has
  // 15 % 8 = 7, so C from 2019, T from 2022 and S from 2025: a QSO in 2023 gives T. Comparing
  // years is enough because levels start on 1 January. Without a date there is no level.
  static std::string Level(int i, const std::optional<model::Date>& on) {
    const int k = KestYear(i);
    if (!on || k == 0) return "";
    const int y = on->year;
    if (i % 5 == 0 && y >= k + 6) return "S";
    if (i % 3 == 0 && y >= k + 3) return "T";
    return y >= k ? "C" : "";
  }
  // Orders the letters so that raising and lowering can be told apart; case does not matter and no
  // letter ranks lowest.
  static int Rank(const std::string& l) { return l == "C" || l == "c" ? 1 : l == "T" || l == "t" ? 2 : l == "S" || l == "s" ? 3 : 0; }
  // States repeat every 12 members: 12 gives WA again, 13 gives OR.
  static std::string Spc(int i) { return kStates[static_cast<size_t>(i) % kStates.size()]; }

  static std::string Roster() {
    std::string text;
    // Year 0 means the level was never reached and leaves the column empty.
    auto date = [](int y) { return y ? std::to_string(y) + "-01-01" : std::string(); };
    for (int i = 1; i <= kMembers + kSilentKeys; ++i) {
      const int k = KestYear(i);
      const bool sk = i > kMembers;
      // Must follow the same rules as Level, or the expected letters would not match the roster. A
      // Silent Key gets /SK on the call, the bare call as other call and SK as status, which is
      // what makes the call a released one. The T and S dates also require k, so a member without
      // C has no higher level either.
      text += std::to_string(i) + "|" + velt::testing::GeneratedCall(i) + (sk ? "/SK" : "") + "|N" + std::to_string(i) +
              "|Town|" + Spc(i) + "|" + (sk ? velt::testing::GeneratedCall(i) : "") + "|" + std::to_string(i) + "|291||" +
              date(k) + "|" + date(k && i % 3 == 0 ? k + 3 : 0) + "||" + date(k && i % 5 == 0 ? k + 6 : 0) + "||" +
              (sk ? "SK" : "") + "|L\n";
    }
    return text;
  }

  // The sets hold the different pairs and SPCs, so a member worked twice on one band counts once,
  // as in the run's own counts.
  struct Expect {
    AddVELTNumbersResult r;
    std::vector<std::string> velt;
    std::set<std::pair<std::string, int>> pairsBefore, pairsAfter;
    std::set<std::string> spcBefore, spcAfter;
  };

  // Builds log and want side by side: each round draws a QSO, notes the number it should end with,
  // and advances the matching counters. The expectation uses the recipe of the QSO, not the code
  // under test. Call it once per test, because it appends to both.
  void Generate() {
    std::mt19937 rng(2024);
    // Reduces the raw generator value itself, because the standard distributions may give
    // different results from one library to another. Returns 0 to n - 1.
    auto pick = [&](int n) { return static_cast<int>(rng() % static_cast<unsigned>(n)); };
    // 80M and 17 are unusual spellings that must count as 80m and 17m, and the empty band must not
    // count at all.
    const std::array<const char*, 6> bands = {"20m", "40m", "80M", "17", "", "15m"};
    const std::array<const char*, 5> letters = {"", "C", "T", "S", "t"};
    for (int n = 0; n < kQSOs; ++n) {
      model::QSO q;
      q.Band = bands[static_cast<size_t>(pick(static_cast<int>(bands.size())))];
      // One QSO in about a hundred has no date. Years run from 2008, before any level, to 2025,
      // and days stop at 28 so that each month has them.
      q.Date = pick(100) ? std::optional(D(2008 + pick(18), 1 + pick(12), 1 + pick(28))) : std::nullopt;
      q.Mode = pick(2) ? "CW" : "cw";
      const int member = 1 + pick(kMembers), sk = kMembers + 1 + pick(kSilentKeys);
      std::string velt;
      int credited = 0;  // the member number the QSO carries after the run; 0 none
      int before = 0;    // and before it
      // Notes a number added to a QSO that had none. The letter depends on the date drawn above,
      // so Date must be set before this is called.
      auto fill = [&](int i) {
        velt = std::to_string(i) + Level(i, q.Date);
        credited = i;
        ++want.r.Updated;
        const std::string l = Level(i, q.Date);
        // The chain picks one counter, which the leading ++ then advances; anything but C, T or S
        // counts as no letter.
        ++(l == "C" ? want.r.SuffixKestrelCount : l == "T" ? want.r.SuffixOspreyCount : l == "S" ? want.r.SuffixFalconCount : want.r.NoSuffixCount);
      };
      // Cases 0 to 6 each get about a tenth of the log. The draws 7, 8 and 9 go to default, the
      // case with the most outcomes.
      switch (pick(10)) {
        case 0:  // not CW
          q.Mode = pick(2) ? "SSB" : "CW-R";
          q.Call = velt::testing::GeneratedCall(member);
          ++want.r.SkippedNonCW;
          break;
        case 1:  // a member, number missing; sometimes portable
          q.Call = velt::testing::GeneratedCall(member) + (pick(3) ? "" : "/P");
          fill(member);
          break;
        case 2:  // a non-member
          q.Call = "W" + std::to_string(n) + "NM";
          velt = "NONE";
          ++want.r.Updated;
          ++want.r.NonMemberNone;
          break;
        case 3:  // a Silent Key's released call, number missing or marked NONE
          q.Call = velt::testing::GeneratedCall(sk);
          // Both forms end alike: a NONE mark is replaced when the call belongs to a Silent Key.
          q.VELT = pick(2) ? "" : "NONE";
          fill(sk);
          break;
        case 4:  // marked NONE before
          q.Call = "K" + std::to_string(n) + "NM";
          q.VELT = velt = pick(2) ? "NONE" : "none";
          ++want.r.SkippedNone;
          break;
        case 5:  // another member's number
          q.Call = velt::testing::GeneratedCall(member);
          // Takes the next member's number, with 3000 going on to 1, so it is never the call's
          // own. The run must leave it as it is.
          q.VELT = velt = std::to_string(member % kMembers + 1) + "C";
          q.SPC = Spc(member);
          credited = before = member % kMembers + 1;
          ++want.r.SuffixUnchanged;
          break;
        case 6:  // a multiple
          q.Call = velt::testing::GeneratedCall(member);
          // credited and before stay 0 here, so a multiple is expected to add nothing to the
          // before and after counts.
          q.VELT = velt = std::to_string(member) + "Tx8";
          ++want.r.SuffixUnchanged;
          break;
        default: {  // the member's own number with some letter
          q.Call = velt::testing::GeneratedCall(member);
          const std::string stored = letters[static_cast<size_t>(pick(static_cast<int>(letters.size())))];
          q.VELT = std::to_string(member) + stored;
          q.SPC = Spc(member);
          credited = before = member;
          const std::string level = Level(member, q.Date);
          // Kept when the stored letter is higher than the level on that date, or exactly the
          // same. A stored t with level T has equal rank but different text, so it is rewritten as
          // T and counted as an update.
          if (Rank(level) < Rank(stored) || level == stored) {
            velt = q.VELT;
            ++want.r.SuffixUnchanged;
          } else {
            velt = std::to_string(member) + level;
            ++want.r.Updated;
            ++want.r.SuffixAdded;
            ++(level == "C" ? want.r.SuffixKestrelCount : level == "T" ? want.r.SuffixOspreyCount : level == "S" ? want.r.SuffixFalconCount : want.r.NoSuffixCount);
          }
        }
      }
      // Brings the two odd spellings to the form used for counting, so 17 and 17m would make one
      // pair.
      const std::string band = q.Band == "17" ? "17m" : q.Band == "80M" ? "80m" : q.Band.str();
      if (before && !band.empty()) want.pairsBefore.insert({band, before});
      if (credited && !band.empty()) want.pairsAfter.insert({band, credited});
      // Every numbered QSO gets its SPC from its call's member: logged, or filled from the roster.
      if (before) want.spcBefore.insert(q.SPC.str());
      // In the case with another member's number, the SPC was logged from the call's member, so
      // credited's own state must not be used there. The roster's state is taken only where the
      // QSO had none.
      if (credited) want.spcAfter.insert(q.SPC.empty() ? Spc(credited) : q.SPC.str());
      want.velt.push_back(velt);
      // Moving must come last, since the lines above still read q.
      log.push_back(std::move(q));
    }
    // Skipped QSOs count as processed too.
    want.r.Processed = kQSOs;
  }

  MemberDB db = *ParseRoster(Roster());
  std::vector<model::QSO> log;
  Expect want;
};

TEST_F(GeneratedLog, CountersMatchAnIndependentCountAndASecondRunChangesNothing) {
  Generate();
  // Copied before the run, because the log is changed in place and the comparisons below need the
  // old rows.
  const std::vector<model::QSO> original = log;
  std::vector<VELTFillChange> changes;
  const auto r = AddVELTNumbersToLog(log, &db, VELTFillScope::AllCW, &changes);

  // Compared as text, so one failure shows all differing counters by name.
  EXPECT_EQ(Advanced(r), Advanced(want.r));
  EXPECT_EQ(r.Processed, kQSOs);
  for (int i = 0; i < kQSOs; ++i) ASSERT_EQ(log[static_cast<size_t>(i)].VELT, want.velt[static_cast<size_t>(i)]) << "QSO " << i;
  EXPECT_EQ(r.BeforeQSOCount, static_cast<int>(want.pairsBefore.size()));
  EXPECT_EQ(r.AfterQSOCount, static_cast<int>(want.pairsAfter.size()));
  EXPECT_EQ(r.BeforeSPCCount, static_cast<int>(want.spcBefore.size()));
  EXPECT_EQ(r.AfterSPCCount, static_cast<int>(want.spcAfter.size()));

  // The changed rows: each marked, each listed once in log order, each restorable as it was.
  ASSERT_EQ(changes.size(), r.UpdatedIndices.size());
  EXPECT_TRUE(std::is_sorted(r.UpdatedIndices.begin(), r.UpdatedIndices.end()));
  for (size_t k = 0; k < changes.size(); ++k) {
    const auto i = static_cast<size_t>(changes[k].Index);
    ASSERT_EQ(changes[k].Index, r.UpdatedIndices[k]);
    EXPECT_TRUE(log[i].Modified);
    // A change record together with the filled row must be enough to rebuild the old QSO, with
    // every compared field as it was.
    ASSERT_EQ(QSOBeforeFill(log[i], changes[k]), original[i]);
  }
  // Walks the log and the change list together; k moves on only at a listed row. This relies on
  // the indices rising, which was checked above. A row that is not listed must equal its original,
  // so a silent change is caught.
  for (size_t i = 0, k = 0; i < log.size(); ++i) {
    const bool listed = k < changes.size() && static_cast<size_t>(changes[k].Index) == i;
    if (listed) ++k;
    else ASSERT_EQ(log[i], original[i]) << "QSO " << i;
  }

  const std::vector<model::QSO> once = log;
  // The list of changes is optional and left out here.
  const auto again = AddVELTNumbersToLog(log, &db, VELTFillScope::AllCW);
  EXPECT_EQ(again.Updated, 0);
  EXPECT_EQ(again.Message, "Updated 0 QSOs");
  // The non-members that the first run marked NONE now join those marked before, so both groups
  // are skipped.
  EXPECT_EQ(again.SkippedNone, want.r.SkippedNone + want.r.NonMemberNone);
  EXPECT_EQ(again.BeforeQSOCount, again.AfterQSOCount);
  EXPECT_EQ(again.BeforeSPCCount, again.AfterSPCCount);
  EXPECT_EQ(again.AfterQSOCount, r.AfterQSOCount);
  // Compares whole QSOs, so a second run may not touch any compared field, even if it reports no
  // updates.
  EXPECT_EQ(log, once);
}

}  // namespace
}  // namespace velt::membership
