/*
 * Feeds small pipe-separated rosters through ParseReader and ParseRoster and checks the members,
 * indexes and ambiguity marks that come out, then calls the date and level helpers directly. Most
 * tests go through Parse, which takes any reading error as a test failure, so the overlong-line
 * test calls the readers itself. All input is built in memory.
 */
#include <gtest/gtest.h>

#include <sstream>

#include "membership/member_db.h"

namespace velt::membership {
namespace {

MemberDB Parse(const std::string& text) {
  std::istringstream in(text);
  auto db = ParseReader(in);
  EXPECT_TRUE(db) << db.error();
  return std::move(*db);
}

TEST(RosterText, HeaderOnlyOnTheFirstLine) {
  EXPECT_EQ(Parse("VELTNR|CALL|NAME\n").Count(), 0);
  EXPECT_EQ(Parse("  veltnr|call\r\n").Count(), 0);

  // The blank line uses up the first-line position, so the same header text on line two is read as
  // a member whose call is the word CALL.
  MemberDB db = Parse("\nVELTNR|CALL|NAME\n");
  ASSERT_EQ(db.Count(), 1);
  EXPECT_EQ(db.Members[0].Call, "CALL");
}

TEST(RosterText, ColumnsAreTrimmedUpperCasedAndMissingOnesEmpty) {
  MemberDB db = Parse("1234T|qa1aa|Bob");
  ASSERT_EQ(db.Count(), 1);
  const Member& m = db.Members[0];
  EXPECT_EQ(m.VELT, "1234T");
  EXPECT_EQ(m.Call, "QA1AA");
  EXPECT_EQ(m.Name, "Bob");
  // VELTNr comes from the seventh column, which this line lacks. The 1234 in the first column does
  // not fill it, so the member gets no ByVELT entry and is found by call alone.
  EXPECT_EQ(m.VELTNr, "");
  EXPECT_TRUE(db.ByVELT.empty());
  EXPECT_EQ(db.ByCall.at("QA1AA"), 0);

  db = Parse(
      " 77S | qb2bb | Ann | Town | ON | qb2xx, qb2yy | 77 |  0291 | 5 Mar 2019 | 2019-03-05 | junk | | 01 jan 2020 | "
      "Canada | SK | Lee | extra | more\n"
      "7||no call\n"
      "1|QC3CC|||||1| 291A \n");
  // The row numbered 7 has an empty call and is dropped, so index 1 is QC3CC. The two columns
  // after the last name are ignored.
  ASSERT_EQ(db.Count(), 2);
  const Member& a = db.Members[0];
  EXPECT_EQ(a.OtherCalls, "QB2XX, QB2YY");
  // Leading zeros go (0291 becomes 291), but a code with a letter, such as 291A below, is kept as
  // text.
  EXPECT_EQ(a.DXCode, "291");
  EXPECT_EQ(a.JoinDate, (model::Date{2019, 3, 5}));
  EXPECT_EQ(a.KestDate, a.JoinDate);
  // An unreadable date becomes an empty one and does not reject the line.
  EXPECT_EQ(a.OsprDate, std::nullopt);
  EXPECT_EQ(a.FalDate, (model::Date{2020, 1, 1}));
  EXPECT_EQ(a.DXEntity, "Canada");
  EXPECT_EQ(a.Status, "SK");
  EXPECT_EQ(a.LastName, "Lee");
  EXPECT_EQ(db.Members[1].DXCode, "291A");
}

TEST(RosterText, DateForms) {
  // A day before a month name may have one or two digits and the month any case, while the
  // all-number form needs two digits for month and day. Days that do not exist, such as 31 Feb,
  // give no date.
  const std::optional<model::Date> mar5 = model::Date{2019, 3, 5};
  const struct {
    const char* text;
    std::optional<model::Date> want;
  } cases[] = {
      {"5 Mar 2019", mar5},     {"05 Mar 2019", mar5},      {"05 MAR 2019", mar5}, {"2019-03-05", mar5},
      {" 2019-03-05 ", mar5},   {"0000-00-00", std::nullopt}, {"2019-3-5", std::nullopt},
      {"March 5, 2019", std::nullopt}, {"31 Feb 2019", std::nullopt}, {"", std::nullopt},
      {"2019-02-30", std::nullopt},    {"005 Mar 2019", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(ParseRosterDate(c.text), c.want) << c.text;
  EXPECT_EQ(FormatRosterDate(mar5), "2019-03-05");
  EXPECT_EQ(FormatRosterDate(std::nullopt), "");
}

TEST(RosterText, SharedOtherCallsBecomeAmbiguous) {
  // Two numbers list QB2BB; the first keeps it.
  MemberDB db = Parse("1|QA1AA||||QB2BB|1\n2|QC3CC||||qb2bb|2\n");
  EXPECT_TRUE(db.AmbiguousOthers.contains("QB2BB"));
  EXPECT_EQ(db.OtherCalls.at("QB2BB"), "1");

  // Another member's primary call among the other calls: ambiguous in either order.
  for (const char* text : {"1|QA1AA||||QD4DD|1\n2|QD4DD|||||2\n", "2|QD4DD|||||2\n1|QA1AA||||QD4DD|1\n"}) {
    EXPECT_TRUE(Parse(text).AmbiguousOthers.contains("QD4DD")) << text;
  }
  // Listing one's own call, or the same number twice, is no conflict.
  db = Parse("1|QA1AA||||QA1AA,QE5EE|1\n1|QA1AA/P||||QE5EE|1\n");
  EXPECT_TRUE(db.AmbiguousOthers.empty());
}

TEST(RosterText, OverlongLineIsAnError) {
  // The second line is 1,048,577 bytes, one over the limit. The good member before it does not
  // rescue the read: both readers return an error, not a partial roster.
  std::string text = "1|QA1AA|||||1\n" + std::string((1 << 20) + 1, 'x') + "\n";
  std::istringstream in(text);
  EXPECT_FALSE(ParseReader(in));
  EXPECT_FALSE(ParseRoster(text));
  // A line at the limit still reads, across the reader's chunk edges.
  std::string atLimit = "2|QB2BB|" + std::string((1 << 20) - 8, 'n') + "\n1|QA1AA";
  // The prefix "2|QB2BB|" is 8 bytes, so the first line is exactly 1 << 20 bytes long. The last
  // line has no newline and still counts.
  std::istringstream in2(atLimit);
  auto db = ParseReader(in2);
  ASSERT_TRUE(db);
  EXPECT_EQ(db->Count(), 2);
}

TEST(RosterText, LevelOnADate) {
  Member m;
  m.KestDate = model::Date{2020, 1, 10};
  m.OsprDate = model::Date{2021, 6, 1};
  m.Tx8Date = model::Date{2000, 1, 1};
  // A level holds from its own date onward, that day included, and the highest one reached wins.
  // Tx8Date lies before every day asked for, yet it never shows in the suffix.
  EXPECT_EQ(GetVELTSuffix(m, {2020, 1, 9}), "");
  EXPECT_EQ(GetVELTSuffix(m, {2020, 1, 10}), "C");
  EXPECT_EQ(GetVELTSuffix(m, {2021, 5, 31}), "C");
  EXPECT_EQ(GetVELTSuffix(m, {2021, 6, 1}), "T");
  m.FalDate = model::Date{2022, 1, 1};
  EXPECT_EQ(GetVELTSuffix(m, {2023, 1, 1}), "S");
}

}  // namespace
}  // namespace velt::membership
