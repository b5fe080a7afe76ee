/*
 * Pins down how one downloaded page becomes a Roster: the level from the first column's text, the
 * band counts from the last, and the member key from the VELT# or the call column, as ParsePage's
 * flag decides. The inputs are literal strings, without server or files. Whole rosters are
 * compared, so a member lost or added by mistake shows up.
 */
#include <gtest/gtest.h>

#include "roster/rosters.h"

namespace velt::roster {
namespace {

TEST(RosterPage, LevelsAndEndorsements) {
  struct Level {
    const char* text;
    int want;
  };
  // A level is read only from a blank, a small x and a whole signed number at the end of the
  // trimmed text. "x5" has nothing before the x and "Falcon x2b" has a letter after the digits, so
  // both give 1.
  for (const auto& c : {Level{"Kestrel x3", 3}, Level{" Kestrel x12 ", 12}, Level{"Kestrel", 1}, Level{"5", 1},
                        Level{"x5", 1}, Level{"Falcon x-2", -2}, Level{"Falcon x+4", 4}, Level{"Falcon x 2", 1},
                        Level{"Falcon X2", 1}, Level{"Falcon x2b", 1}, Level{"a x1 x2", 1}})
    EXPECT_EQ(parseLevel(c.text), c.want) << c.text;

  struct Endorse {
    const char* text;
    std::optional<BandCounts> want;
  };
  const Endorse cases[] = {
      {"40M, 20Mx2", BandCounts{{"40m", 1}, {"20m", 2}}},
      {"20MX2", BandCounts{{"20m", 1}}},        // capital X is no multiple
      {"15m x2", BandCounts{{"15m", 1}}},       // nor is one after a blank
      {"160M,*40M , ,abc", BandCounts{{"160m", 1}}},
      {"40M,40Mx3", BandCounts{{"40m", 3}}},    // the later piece wins
      {"*40M", std::nullopt},
      {"abc, 12", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(ParseEndorsements(c.text), c.want) << c.text;
}

TEST(RosterPage, LinesKeysAndColumns) {
  const std::string body =
      "Level|Call|VELT#|Name|SPC|Date|Cert|Endorsements\r\n"
      "Kestrel x2| W1AW |1234|Hiram|CT|2024-01-05|12| 40M, 20Mx2 \r\n"
      "Kestrel|K1ABC| 567C |Ann|MA|2024-02-01|13\n"          // seven columns: no endorsement column
      "Kestrel|K2ABC|890|Bo|NY|2024-02-01|14|*20M\n"         // a column with nothing usable
      "|K3ABC|111|first column empty\n"
      "Kestrel|K4ABC\n"                                      // no third column
      "Kestrel|K5ABC|  |blank key\n"
      "single column\n"
      "\n"
      "Kestrel x3|W1AW|1234|again\n";                        // the later line wins
  auto byNumber = ParsePage(body, true);
  // Member 890 has an endorsement column holding only *20M, hence nullopt, while a missing column
  // gives empty counts. The later W1AW line replaces the entry whole, so the earlier 40M and 20M
  // are gone.
  EXPECT_EQ(byNumber.roster, (Roster{{"1234", MemberAward{3, BandCounts{}}},
                                     {"567C", MemberAward{1, BandCounts{}}},
                                     {"890", MemberAward{1, std::nullopt}}}));
  auto byCall = ParsePage(body, false);
  // K4ABC and K5ABC lack only a number, so they count here; K3ABC is dropped for its empty first
  // column.
  EXPECT_EQ(byCall.roster.size(), 5u);  // W1AW, K1ABC, K2ABC, K4ABC, K5ABC
  EXPECT_EQ(byCall.roster.at("W1AW"), (MemberAward{3, BandCounts{}}));
  EXPECT_EQ(byCall.roster.at("K4ABC"), (MemberAward{1, BandCounts{}}));

  // A line past the limit is skipped and counted; the lines after it still read.
  std::string longLine = "Level\nKestrel|" + std::string(kMaxLineBytes, 'A') + "|1\nKestrel|K1ABC|2|x|x|x|x|80M\n";
  auto withLong = ParsePage(longLine, true);
  EXPECT_EQ(withLong.longLines, 1);
  EXPECT_EQ(withLong.roster, (Roster{{"2", MemberAward{1, BandCounts{{"80m", 1}}}}}));

  EXPECT_TRUE(ParsePage("Level|Call|VELT#\n", true).roster.empty());
  EXPECT_TRUE(ParsePage("", true).roster.empty());
}

TEST(RosterPage, LookupOnASet) {
  AllRosters set;
  set.Rosters["Kestrel"] = std::make_shared<const Roster>(Roster{{"1234", MemberAward{2, std::nullopt}}});
  EXPECT_EQ(set.Lookup("Kestrel", "1234"), (MemberAward{2, std::nullopt}));
  EXPECT_FALSE(set.Lookup("Kestrel", ""));
  EXPECT_FALSE(set.Lookup("Kestrel", "1234C"));
  EXPECT_FALSE(set.Lookup("Osprey", "1234"));
  EXPECT_FALSE(Lookup(nullptr, "Kestrel", "1234"));
}

}  // namespace
}  // namespace velt::roster
