/*
 * Pins down how calls and member numbers lead to members. One small roster, built so that calls
 * collide, is shared by most tests; tables of inputs then run through the look-ups by call, by
 * number and by both, and through the functions that credit a number to a QSO. The last test
 * builds its own roster because it adds a member. Results are compared as member numbers, with
 * "none" for no match.
 */
#include <gtest/gtest.h>

#include "membership/member_db.h"
#include "membership/member_service.h"

namespace velt::membership {
namespace {

// VELT|Call|Name|QTH|SPC|Other|Nr|DX|Join|Kest|Ospr|Tx8|Fal|Entity|Status|Last
std::string Line(std::string velt, std::string call, std::string other, std::string nr, std::string status = "",
                 std::string spc = "", std::string dx = "") {
  // Fills only the columns the look-ups need. The seven bars after the DX code leave the six
  // columns from Join to Entity empty, so Status lands in column 15. One bar too few would move it
  // into Entity.
  return velt + "|" + call + "|||" + spc + "|" + other + "|" + nr + "|" + dx + "|||||||" + status + "|\n";
}

// Parsed once and shared, so it must stay unchanged. Row order matters: 200 comes before 300,
// which makes it the first to list QX9XX.
const MemberDB& Roster() {
  static const MemberDB db = *ParseRoster(
      Line("100", "QA1AA/SK", "QA1AA", "100", "SK") +            // Silent Key; QA1AA released
      Line("200C", "QB2BB", "QX9XX, QY8YY", "200", "", "ON", "1") +
      Line("300T", "QC3CC", "QX9XX", "300", "", "on", "1") +     // QX9XX shared with 200
      Line("1234Tx8", "QD4DD", "", "1234", "", "ON", "0291") +
      Line("5678S", "QE5EE", "QD4DD", "5678", "", "QC", "291") +  // QD4DD: 1234's primary call
      Line("42", "VE3", "", "42"));
  return db;
}

// Turns a null result into text, so a failed look-up can sit in the same table as the numbers and
// prints readably.
std::string Nr(const Member* m) { return m ? m->VELTNr : "none"; }

TEST(MemberLookups, ByCall) {
  const MemberDB& db = Roster();
  // The three wanted results differ on purpose: lookup takes the first match, past finds the
  // Silent Key who gave up the call, and unique answers only when one number remains. For QD4DD,
  // lookup gives 1234, but unique gives none because 5678 lists the call too.
  const struct {
    const char* call;
    const char* lookup;
    const char* past;
    const char* unique;
  } cases[] = {
      {"QA1AA", "none", "100", "none"},         // released by a Silent Key
      {"qa1aa/p", "none", "100", "none"},
      {"QB2BB", "200", "none", "200"},
      {" qb2bb/p ", "200", "none", "200"},      // portable
      {"XX/QB2BB", "200", "none", "200"},       // prefix part matches nothing
      {"VE3/QB2BB", "42", "none", "none"},      // VE3 is tried first; two numbers then
      {"QY8YY", "200", "none", "200"},          // other call
      {"QX9XX", "200", "none", "none"},         // shared other call: first lister
      {"QX9XX/P", "200", "none", "none"},
      {"QD4DD", "1234", "none", "none"},        // primary call that is also an ambiguous other call
      {"QZ0ZZ", "none", "none", "none"},
      {"", "none", "none", "none"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.call);
    EXPECT_EQ(Nr(db.LookupCall(c.call)), c.lookup);
    EXPECT_EQ(Nr(db.LookupCallPast(c.call)), c.past);
    EXPECT_EQ(Nr(db.LookupCallUnique(c.call)), c.unique);
  }
}

// The number chooses among the members tied to a call: QX9XX with 300 gives 300, where the call
// alone gives 200. Blanks around the number are ignored, but a level letter is not, so 200C finds
// nobody. A Silent Key's released call is not matched even with the right number.
TEST(MemberLookups, CallWithNumber) {
  const MemberDB& db = Roster();
  const struct {
    const char* call;
    const char* number;
    const char* want;
  } cases[] = {
      {"QB2BB", "200", "200"},   {"QB2BB/P", " 200 ", "200"}, {"QB2BB", "200C", "none"},
      {"QB2BB", "", "none"},     {"QX9XX", "200", "200"},     {"QX9XX", "300", "300"},
      {"QX9XX", "1234", "none"}, {"QX9XX/P", "300", "300"},   {"QD4DD", "5678", "5678"},
      {"QD4DD", "1234", "1234"}, {"QE5EE", "1234", "none"},   {"QA1AA", "100", "none"},
  };
  for (const auto& c : cases) EXPECT_EQ(Nr(db.LookupCallWithVELT(c.call, c.number)), c.want) << c.call << " " << c.number;
}

TEST(MemberLookups, ByNumberAndLevel) {
  const MemberDB& db = Roster();
  // A leading #, blanks and a level in either case are ignored. The next check guards the other
  // side: 12348 must not be cut down to 1234.
  for (const char* text : {"1234", " #1234", "1234C", "1234Tx8", "1234tx8"}) EXPECT_EQ(Nr(db.LookupVELT(text)), "1234") << text;
  EXPECT_EQ(Nr(db.LookupVELT("12348")), "none");
  EXPECT_EQ(Nr(db.LookupVELT("")), "none");

  const struct {
    const char* velt;
    const char* level;
  } levels[] = {{"1234s", "S"}, {"1234T", "T"}, {"1234C", "C"}, {"1234Tx8", "TX8"}, {"1234Tx2", ""}, {"1234", ""}};
  // The level comes from the VELT text alone, so a member outside a roster is enough. Letters come
  // back in capitals, and Tx2 counts as no level.
  for (const auto& c : levels) {
    Member m;
    m.VELT = c.velt;
    EXPECT_EQ(m.GetLevel(), c.level) << c.velt;
  }
}

TEST(MemberLookups, RelatedPartialAndDXSPC) {
  const MemberDB& db = Roster();
  // Returns the other calls of the same member, without the one asked for. QC3CC is missing
  // although 300 shares QX9XX, so sharing a call does not join two members.
  EXPECT_EQ(db.GetAllRelatedCallsigns("qy8yy"), (std::vector<std::string>{"QB2BB", "QX9XX"}));
  EXPECT_EQ(db.GetAllRelatedCallsigns("QB2BB"), (std::vector<std::string>{"QX9XX", "QY8YY"}));
  EXPECT_EQ(db.GetAllRelatedCallsigns("QZ0ZZ"), std::nullopt);

  // QB is refused although QB2BB starts with it, and so is a pattern of stars alone. An accepted
  // pattern need not reach the end of a call: q*4 finds QD4DD.
  EXPECT_EQ(db.PartialMatchCall("QB"), std::nullopt);
  EXPECT_EQ(db.PartialMatchCall("***"), std::nullopt);
  EXPECT_EQ(db.PartialMatchCall("q*4"), (std::vector<std::string>{"QD4DD"}));
  EXPECT_EQ(db.PartialMatchCall("Q*A*S"), (std::vector<std::string>{"QA1AA/SK"}));
  EXPECT_EQ(db.PartialMatchCall("*C3C*"), (std::vector<std::string>{"QC3CC"}));

  EXPECT_EQ(db.DXSPCForCode("1"), "ON");     // ON and on agree
  // 0291 and 291 are the same code here, so either spelling sees both 1234 in ON and 5678 in QC.
  EXPECT_EQ(db.DXSPCForCode("0291"), "");    // ON and QC disagree
  EXPECT_EQ(db.DXSPCForCode("291"), "");
  EXPECT_EQ(db.DXSPCForCode(""), "");
}

TEST(MemberLookups, NumberCreditedToAQSO) {
  const MemberDB& db = Roster();
  // A logged number is credited without its level, and only if it fits the call: 1234T with QE5EE
  // gives nothing. An empty number is worked out from the call when that is unambiguous, while
  // NONE is kept as a statement that there is none.
  const struct {
    const char* velt;
    const char* call;
    const char* want;
  } cases[] = {
      {"1234T", "QD4DD", "1234"}, {"1234Tx8", "QD4DD", "1234"}, {"1234T", "QE5EE", ""},
      {"", "QX9XX", ""},          {"", "QB2BB/P", "200"},      {"", "QA1AA", "100"},  // a reissued call's Silent Key
      {"NONE", "QB2BB", ""},      {"200", "", "200"},          {"", "QZ0ZZ", ""},
  };
  for (const auto& c : cases) {
    model::QSO q;
    q.VELT = c.velt;
    q.Call = c.call;
    EXPECT_EQ(VELTFromQSO(&db, q), c.want) << c.velt << " " << c.call;
  }
  model::QSO q;
  q.VELT = "1234T";
  q.Call = "QE5EE";
  EXPECT_EQ(VELTFromQSO(nullptr, q), "1234");  // no roster: the logged number stands
  // Unlike LookupCallWithVELT, this accepts a Silent Key's released call together with that
  // member's number.
  EXPECT_EQ(VELTForCallSegment(&db, "QA1AA", "100"), "100");
  EXPECT_EQ(VELTForCallSegment(&db, "QA1AA", "200"), "");
}

TEST(MemberLookups, SeeMembersAddedAfterAnEarlierLookup) {
  MemberDB db = *ParseRoster(Line("1", "QA1AA", "", "1"));
  // This look-up has to come before Add: anything prepared on first use must also take in the
  // member added later.
  EXPECT_EQ(Nr(db.LookupCall("QF6FF")), "none");
  Member m;
  m.VELT = m.VELTNr = "2";
  m.Call = "QF6FF";
  // QA1AA is already member 1's primary call, so listing it here makes it ambiguous.
  m.OtherCalls = "QA1AA";
  db.Add(m);
  EXPECT_EQ(Nr(db.LookupCall("QF6FF/P")), "2");
  EXPECT_TRUE(db.IsAmbiguous("QA1AA"));
  EXPECT_EQ(Nr(db.LookupCallUnique("QA1AA")), "none");
}

}  // namespace
}  // namespace velt::membership
