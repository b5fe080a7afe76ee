/*
 * Pins down what roster text search, look-up by call or member number, date parsing and the
 * operator's own details answer, mostly against the one shared roster that ClubRoster() returns.
 * The tables hold an input and its expected result per row, and a loop with SCOPED_TRACE names the
 * failing row. Expected members are written as calls of that roster, so editing the roster can
 * break several tables at once. Messages and JSON are compared as whole strings, so rewording a
 * text or reordering a field fails here. Tests that need another size or a growing roster build
 * their own MemberDB.
 */
#include <gtest/gtest.h>

#include "membership/club_roster.h"
#include "membership/member_search.h"
#include "membership/roster_fixture.h"

namespace velt::membership {
namespace {

using testing::ClubRoster;
using testing::D;

// Keeps the result's order, so comparing with a written list checks the order of members as well
// as which ones were found.
std::vector<std::string> Calls(const MemberSearchResult& r) {
  std::vector<std::string> out;
  for (const auto& m : r.Members) out.push_back(m.Call);
  return out;
}

using V = std::vector<std::string>;

TEST(MemberSearch, WordsAndExactValues) {
  // With exact false, a word may match part of a field and all words must be found; with exact
  // true, the word must equal a whole value. So "seattle" finds three members in exact mode and
  // "sea" finds none.
  const struct {
    const char* query;
    bool exact;
    V want;
  } cases[] = {
      {"wa seattle", false, {"QA1AA", "QB2BB", "QG7GG"}},           // both words, in any fields
      {"  Seattle\tWA ", false, {"QA1AA", "QB2BB", "QG7GG"}},
      {"WA", true, {"QA1AA", "QB2BB", "QC3CC", "QG7GG", "QH8HH"}},   // SPC exactly WA
      {"t", true, {"QB2BB", "QR7RR", "QT9TT"}},                      // level T, and a last name T
      {"tx8", true, {"QD4DD"}},
      {"qx9xx", true, {"QG7GG", "QH8HH"}},                           // one of the other calls
      {"qb2x", true, {"QB2BB"}},
      {"qb2x", false, {"QB2BB"}},
      {"1234", true, {"QB2BB"}},                                     // the bare number
      {"1234t", true, {"QB2BB"}},
      {"1234 alice", false, {"QB2BB"}},
      {"seattle", true, {"QA1AA", "QB2BB", "QG7GG"}},
      {"seattle wa", true, {"QA1AA", "QB2BB", "QG7GG"}},             // exact mode reads the first word only
      {"sea", true, {}},
      {"KÖLN", false, {"QR7RR"}},                                   // non-ASCII folded both ways
      {"münchen groß", false, {"QL3LL"}},
      {"st.", false, {"QA9ZZ"}},                                     // punctuation is plain text
      {".*", false, {}},
      {"[a-z]+ (", false, {}},
      {"%", false, {}},
      {"seattle\nwa", false, {"QA1AA", "QB2BB", "QG7GG"}},           // a word never spans two fields
      {"bob\nseattle", true, {"QA1AA"}},
      {"smith\nseattle", false, {"QA1AA"}},
      {"smith1001", false, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.query);
    const MemberSearchResult r = SearchMembers(&ClubRoster(), c.query, c.exact);
    // Finding nothing is still a success, as the rows with an empty list show.
    EXPECT_TRUE(r.Success);
    EXPECT_EQ(Calls(r), c.want);
    // Total can equal the list's length because these result lists stay far below the cap of 500.
    EXPECT_EQ(r.Total, static_cast<int>(c.want.size()));
    EXPECT_FALSE(r.Capped);
    EXPECT_EQ(r.Message, "Found " + std::to_string(c.want.size()) + " members");
  }
}

TEST(MemberSearch, RefusalsAndEmptyQueries) {
  EXPECT_EQ(SearchMembers(nullptr, "wa", false).Message, "Membership database not loaded");
  EXPECT_FALSE(SearchMembers(nullptr, "wa", false).Success);
  // Blank text succeeds with its own message, which keeps it apart from a real search that found 0
  // members.
  for (const char* q : {"", "   ", "\t\n"}) {
    const auto r = SearchMembers(&ClubRoster(), q, false);
    EXPECT_TRUE(r.Success);
    EXPECT_EQ(r.Message, "Query is empty");
    EXPECT_TRUE(r.Members.empty());
  }
  // The limit is inclusive: kMaxSearchText characters are accepted and one more is refused.
  const auto longText = SearchMembers(&ClubRoster(), std::string(kMaxSearchText + 1, 'a'), false);
  EXPECT_FALSE(longText.Success);
  EXPECT_EQ(longText.Message, "Search text is too long (at most 256 characters)");
  EXPECT_TRUE(SearchMembers(&ClubRoster(), std::string(kMaxSearchText, 'a'), false).Success);

  // ordered_json keeps insertion order, so the dump fixes the order of the fields too, and an
  // empty result must give [] rather than null.
  nlohmann::ordered_json j = SearchMembers(&ClubRoster(), "nobody-here", false);
  EXPECT_EQ(j.dump(), R"({"success":true,"message":"Found 0 members","members":[],"capped":false,"total":0})");
}

TEST(MemberSearch, WordModeListsTheFirst500InRosterOrder) {
  const MemberDB db = *ParseRoster(testing::GenerateRoster(1234));
  const auto words = SearchMembers(&db, "town", false);
  // Total counts all 1234 matches although the list stops at 500, so a caller can tell how many
  // were left out.
  EXPECT_EQ(words.Total, 1234);
  EXPECT_TRUE(words.Capped);
  // ASSERT rather than EXPECT, since front() and back() on an empty vector are undefined.
  ASSERT_EQ(words.Members.size(), 500u);
  EXPECT_EQ(words.Members.front().VELTNr, "1");
  EXPECT_EQ(words.Members.back().VELTNr, "500");

  // Exact mode has no cap: the same 1234 members all come back.
  const auto exact = SearchMembers(&db, "TOWN", true);
  EXPECT_EQ(exact.Total, 1234);
  EXPECT_FALSE(exact.Capped);
  EXPECT_EQ(exact.Members.size(), 1234u);
}

TEST(MemberSearch, SeesMembersAddedAfterAnEarlierSearch) {
  MemberDB db = *ParseRoster("1|QA1AA|Bob|Town|WA||1|291\n");
  // This search has to run before Add: anything the search prepares from the roster and keeps
  // would then lack Ann, and the last check would fail.
  EXPECT_EQ(SearchMembers(&db, "ann", false).Total, 0);
  Member m;
  m.VELT = m.VELTNr = "2";
  m.Call = "QB2BB";
  m.Name = "Ann";
  db.Add(m);
  EXPECT_EQ(Calls(SearchMembers(&db, "ann", false)), V{"QB2BB"});
}

TEST(MemberLookup, ByCall) {
  // Success is true just for a current or a past call. A released call fails yet still returns its
  // member, while partial matches fail with no member and fill matches instead. "QA" gets no
  // partial matches although QA1AA starts with it, whereas "QA9" does.
  const struct {
    const char* call;
    bool success;
    const char* message;
    const char* member;  // call of the member returned, "" for none
    bool pastCall, released;
    V matches;
  } cases[] = {
      {"QA1AA", true, "Member found", "QA1AA", false, false, {}},
      {" qa1aa/p ", true, "Member found", "QA1AA", false, false, {}},
      {"VE7/QA1AA/QRP", true, "Member found", "QA1AA", false, false, {}},
      {"QA1OLD", true, "Past/alternate call found", "QA1AA", true, false, {}},
      {"QA1OLD/P", true, "Past/alternate call found", "QA1AA", true, false, {}},
      {"QX9XX", true, "Past/alternate call found", "QG7GG", true, false, {}},
      {"QF6FF", false, "Silent Key released call", "QF6FF/SK", false, true, {}},
      {"QA9", false, "Partial matches found", "", false, false, {"QA9ZZ"}},
      {"Q*2", false, "Partial matches found", "", false, false, {"QB2BB", "QK2KK", "QV2VV"}},
      {"QZ9", false, "Callsign not found in membership database", "", false, false, {}},
      {"QA", false, "Callsign not found in membership database", "", false, false, {}},
      {"", false, "Callsign not found in membership database", "", false, false, {}},
      {"////", false, "Callsign not found in membership database", "", false, false, {}},
      {".*", false, "Callsign not found in membership database", "", false, false, {}},
      {"QÄ1AA", false, "Callsign not found in membership database", "", false, false, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.call);
    // No date is given, so the member comes back with the level text the roster holds.
    const auto r = LookupMemberByCallAsOf(&ClubRoster(), c.call, std::nullopt);
    EXPECT_EQ(r.Success, c.success);
    EXPECT_EQ(r.Message, c.message);
    EXPECT_EQ(r.Member ? r.Member->Call : "", c.member);
    EXPECT_EQ(r.IsPastCall, c.pastCall);
    EXPECT_EQ(r.IsSKReleased, c.released);
    EXPECT_EQ(r.Matches, c.matches);
  }
  EXPECT_EQ(LookupMemberByCallAsOf(nullptr, "QA1AA", std::nullopt).Message, "Membership database not loaded");
  // An overlong call gets the ordinary not-found answer, unlike overlong search text, which has a
  // refusal of its own.
  EXPECT_EQ(LookupMemberByCallAsOf(&ClubRoster(), std::string(100000, 'Q'), std::nullopt).Message,
            "Callsign not found in membership database");
}

TEST(MemberLookup, LevelHeldOnADate) {
  const struct {
    std::optional<model::Date> on;
    const char* velt;
    const char* level;
  } cases[] = {
      {std::nullopt, "1234T", "T"},  // the roster's own text
      {D(2018, 12, 31), "1234", ""},
      {D(2019, 1, 1), "1234C", "C"},  // a level counts from its own day
      {D(2020, 6, 1), "1234C", "C"},
      {D(2021, 1, 1), "1234T", "T"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.velt);
    // Both look-ups must agree on the level. For 2020-06-01, the day falls between 2019-01-01 (C)
    // and 2021-01-01 (T), so each gives "1234C".
    for (const auto& r : {LookupMemberByCallAsOf(&ClubRoster(), "QB2BB", c.on),
                          LookupMemberByVELTAsOf(&ClubRoster(), "1234", c.on)}) {
      ASSERT_TRUE(r.Member);
      EXPECT_EQ(r.Member->VELT, c.velt);
      EXPECT_EQ(r.Member->Level, c.level);
      // The date changes just the level and the text built from it: on 2018-12-31 the member has
      // no level, yet KestDate still reads 2019-01-01.
      EXPECT_EQ(r.Member->VELTNr, "1234");
      EXPECT_EQ(r.Member->KestDate, "2019-01-01");
    }
  }
  // The level on a date follows the dates, not the roster's text: Tx8 on a date is "T".
  const auto tx8 = LookupMemberByVELTAsOf(&ClubRoster(), "1600", D(2024, 1, 1));
  EXPECT_EQ(tx8.Member->VELT, "1600T");
}

TEST(MemberLookup, ByNumberReducesTheTextToTheMemberNumber) {
  // Outer blanks, a leading "#" and a level suffix are dropped before the look-up. What remains
  // must be plain ASCII digits, and a number of twenty nines, too big for 64 bits, is simply not
  // found.
  const struct {
    const char* text;
    const char* member;
  } cases[] = {
      {"1234", "QB2BB"},  {" 1234T ", "QB2BB"}, {"1234Tx8", "QB2BB"}, {"1234tx8", "QB2BB"},
      {"#1234", "QB2BB"}, {"12348", "QS8SS"},
      {"1234x8", ""},     // a multiple without a level letter is no number, never 12348
      {"12a34", ""},      {"", ""},  {"T", ""}, {"-1234", ""}, {"١٢٣٤", ""}, {"99999999999999999999", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const auto r = LookupMemberByVELTAsOf(&ClubRoster(), c.text, std::nullopt);
    EXPECT_EQ(r.Member ? r.Member->Call : "", c.member);
    // An empty expected call starts with its terminating zero, so *c.member is 0 exactly when no
    // member is expected.
    EXPECT_EQ(r.Success, *c.member != 0);
    EXPECT_EQ(r.Message, *c.member ? "Member found" : "VELT number not found in membership database");
  }
  EXPECT_EQ(LookupMemberByVELTAsOf(nullptr, "1234", std::nullopt).Message, "Membership database not loaded");
}

TEST(MemberLookup, DatesOfARequest) {
  // Blank text is valid and means no date: the outer result holds a value, and that value is an
  // empty optional.
  EXPECT_EQ(ParseAsOfDate("").value(), std::nullopt);
  EXPECT_EQ(ParseAsOfDate(" 2020-06-01 ").value(), D(2020, 6, 1));
  EXPECT_EQ(ParseAsOfDate("2024-02-29").value(), D(2024, 2, 29));
  // The form is fixed at four, two and two ASCII digits with hyphens, and the day must exist:
  // 2021-02-29 is refused while 2024-02-29 above passes.
  for (const char* bad : {"2020-6-1", "20200601", "2020/06/01", "2020-13-01", "2021-02-29", "2020-06-00", "0000-01-01",
                          "yesterday", "2020-06-01T00:00:00Z", "２０２０-06-01"}) {
    auto r = ParseAsOfDate(bad);
    // Stops here on an unexpected success, because error() may not be read from a result that
    // holds a value.
    ASSERT_FALSE(r) << bad;
    EXPECT_EQ(r.error(), "membership: date must be a calendar day written YYYY-MM-DD");
  }
}

TEST(MemberLookup, JSONForm) {
  // 2000-01-01 lies before the kestDate of 2001-01-01, so level is empty, though the later date
  // itself is still listed.
  nlohmann::ordered_json j = LookupMemberByCallAsOf(&ClubRoster(), "QF6FF", D(2000, 1, 1));
  EXPECT_EQ(j.dump(),
            R"({"success":false,"message":"Silent Key released call","member":{"velt":"100","veltNr":"100",)"
            R"("call":"QF6FF/SK","name":"Frank","lastName":"Hart","qth":"Boise","spc":"ID","otherCalls":"QF6FF",)"
            R"("dxCode":"291","dxEntity":"United States","joinDate":"1999-01-01","kestDate":"2001-01-01",)"
            R"("osprDate":"","tx8Date":"","falDate":"","level":"","isActive":false,"isSK":true},"isSKReleased":true})");
  // Keys with nothing to say are left out: no "member" here, and no "matches" in the form above.
  nlohmann::ordered_json partial = LookupMemberByCallAsOf(&ClubRoster(), "QA9", std::nullopt);
  EXPECT_EQ(partial.dump(), R"({"success":false,"message":"Partial matches found","matches":["QA9ZZ"]})");
}

TEST(OperatorInfo, SettingsCompletedFromTheRoster) {
  OperatorSettings s;
  EXPECT_EQ(GetOperatorInfo(s, &ClubRoster()).Message, "No callsign configured. Set 'My Station Callsign' in Settings.");

  s.myCallsign = " qb2bb ";
  s.apMyVELT = "1234";
  s.apMyQTH = "Home";
  // Deliberately differs from the roster's 2019-01-01, so the checks below show which source wins.
  s.apKestDate = D(2018, 5, 5);
  const auto r = GetOperatorInfo(s, &ClubRoster());
  EXPECT_TRUE(r.Success);
  EXPECT_EQ(r.Message, "Operator info loaded from membership database");
  EXPECT_EQ(r.Callsign, "QB2BB");
  EXPECT_EQ(r.VELTNr, "1234");  // the setting stays
  EXPECT_EQ(r.QTH, "Home");
  EXPECT_EQ(r.FirstName, "Alice");
  EXPECT_EQ(r.LastName, "Jones");
  EXPECT_EQ(r.SPC, "WA");
  EXPECT_EQ(r.KestrelDate, "2019-01-01");  // the member's dates replace the settings'
  EXPECT_EQ(r.OspreyDate, "2021-01-01");
  EXPECT_EQ(r.FalconDate, "");
  EXPECT_EQ(r.DXCode, "291");
  EXPECT_EQ(r.DXCC, 291);

  // myCallsign still holds qb2bb, so a DXCC of 223 instead of 291 shows that apMyCallsign takes
  // precedence.
  s.apMyCallsign = "QJ1JJ";
  EXPECT_EQ(GetOperatorInfo(s, &ClubRoster()).DXCC, 223);

  // A call the roster does not know: the settings' own date now survives, and DXCC is filled
  // although DXCode stays empty.
  s.apMyCallsign = "QZ0ZZ";
  const auto settingsOnly = GetOperatorInfo(s, &ClubRoster());
  EXPECT_EQ(settingsOnly.Message, "Operator info loaded from settings");
  EXPECT_EQ(settingsOnly.KestrelDate, "2018-05-05");
  EXPECT_EQ(settingsOnly.DXCC, 291);
  EXPECT_EQ(settingsOnly.DXCode, "");
  // A null roster is no refusal here, unlike in the search and the look-ups; the settings alone
  // are enough.
  EXPECT_EQ(GetOperatorInfo(s, nullptr).Message, "Operator info loaded from settings");
}

}  // namespace
}  // namespace velt::membership
