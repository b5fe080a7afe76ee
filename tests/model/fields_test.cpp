/*
 * Checks the helpers that read, normalize and validate the text fields of a contact: band,
 * frequency, date, time, power, grid, signal report, country number and call. Most tests walk a
 * table of inputs and expected results and stream the input into the failure message, so a failing
 * row names itself. The date checks pass in a fixed clock value, which keeps their results
 * independent of the day they run. The tests share no state and can run in any order.
 */
#include <gtest/gtest.h>

#include <chrono>

#include "model/fields.h"

namespace velt::model {
namespace {

// Normalizing and validating are separate steps: "4m" and "630m" normalize unchanged and still
// fail as bands. A bare number gets an "m" ("20" gives "20m"), and a name that already has a unit
// is only trimmed and lowercased.
TEST(Bands, NormalizeAndValidate) {
  struct Case {
    const char* in;
    const char* norm;
    bool valid;
  } cases[] = {
      {"20", "20m", true},     {"1.25", "1.25m", true}, {" 70CM ", "70cm", true},
      {"ALL", "all", false},   {"", "", false},         {"20M", "20m", true},
      {"4m", "4m", false},     {"630m", "630m", false}, {"23cm", "23cm", true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(NormalizeBand(c.in), c.norm) << c.in;
    EXPECT_EQ(ValidBand(c.in), c.valid) << c.in;
  }
  // The award form spells the all-bands choice in capitals, where NormalizeBand gives "all" for
  // the same word.
  EXPECT_EQ(NormalizeAwardBand(" all "), "ALL");
  EXPECT_EQ(NormalizeAwardBand("40"), "40m");
}

// A value above 1300 is read as kHz and divided by 1000, so "14025" becomes 14.025 MHz and lands
// in 20m. A second point is dropped: "7.030.0" reads as 7.0300.
TEST(Frequencies, ValidFreqFindsBandWithKHzRuleAndEdges) {
  struct Case {
    const char* freq;
    bool valid;
    const char* band;
  } cases[] = {
      {"14025", true, "20m"},      // kHz
      {"1296", true, "23cm"},      // stays MHz
      {"1300", true, "23cm"},      // the threshold itself is MHz
      {"1300.5", false, ""},       // 1.3005 MHz: no band
      {"7.030.0", true, "40m"},    // two points
      {"14.35", true, "20m"},      // upper edge included
      {"14.351", false, ""},
      {"10.15", true, "30m"},
      {"1.8", true, "160m"},
      {"13.9", false, ""},
      {"abc", false, ""},
      {"nan", false, ""},
      {"inf", false, ""},
      {" 3.5 ", true, "80m"},
  };
  for (const Case& c : cases) {
    // The band text "xx" must not show up in any result: with a frequency given, the band comes
    // from the frequency alone, and it is empty when the check fails.
    FreqCheck r = ValidFreq(c.freq, "xx");
    EXPECT_EQ(r.Valid, c.valid) << c.freq;
    EXPECT_EQ(r.Band, c.band) << c.freq;
  }
  // An empty frequency passes the band text through.
  EXPECT_TRUE(ValidFreq("  ", "20m").Valid);
  EXPECT_EQ(ValidFreq("", "20m").Band, "20m");
  EXPECT_FALSE(ValidFreq("", "").Valid);
}

// The result has six decimals, or is empty when the text is no number. No band is looked up here:
// "99999" becomes 99.999000 although it may lie in no band, and three points are too many.
TEST(Frequencies, NormalizeFreq) {
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {
      {"14.025", "14.025000"},  {"7030", "7.030000"}, {"14.025.5", "14.025500"},
      {"7.030.0", "7.030000"},  {"", ""},             {"x14", ""},
      {" 0.5 ", "0.500000"},    {"nan", ""},          {"1.2.3.4", ""},
      {"99999", "99.999000"},   {"14.025.a", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(NormalizeFreq(c.in), c.out) << c.in;
}

TEST(DatesAndTimes, ValidDateAtUsesUtcDayOfClock) {
  using namespace std::chrono;
  // 2026-03-10 23:30 UTC.
  const auto now = sys_days{2026y / March / 10} + 23h + 30min;
  // At 23:30 the next day starts in 30 minutes and is accepted; 2026-03-12 starts 24 h 30 min
  // later and is refused.
  EXPECT_TRUE(ValidDateAt("2026-03-10", now));
  EXPECT_TRUE(ValidDateAt("20260311", now));  // tomorrow
  EXPECT_FALSE(ValidDateAt("2026-03-12", now));
  EXPECT_TRUE(ValidDateAt("1900-01-01", now));  // no lower limit
  // Far outside the years a nanosecond clock holds (1677-2262).
  for (auto [date, ok] : std::vector<std::pair<const char*, bool>>{
           {"1600-01-01", true}, {"0000-01-01", true}, {"3000-01-01", false}, {"9999-12-31", false}})
    EXPECT_EQ(ValidDateAt(date, now), ok) << date;
  // 2024 is a leap year and 2023 is not, so the same day passes once and fails once. The inputs
  // after these fail on their form: unpadded parts, no text, slashes.
  EXPECT_TRUE(ValidDateAt("2024-02-29", now));
  EXPECT_FALSE(ValidDateAt("2023-02-29", now));
  EXPECT_FALSE(ValidDateAt("2024-2-9", now));
  EXPECT_FALSE(ValidDateAt("", now));
  EXPECT_FALSE(ValidDateAt("2024/01/01", now));
  // At midnight exactly the day after tomorrow is still 24 h + 1 s away.
  const auto midnight = sys_days{2026y / March / 10};
  EXPECT_TRUE(ValidDateAt("2026-03-11", midnight));
  EXPECT_FALSE(ValidDateAt("2026-03-12", midnight - 1s));
}

// Colons are dropped wherever they stand, so "1:2:3:0" reads as 1230, which is 12 * 3600 + 30 * 60
// = 45000. One trailing Z in either case is allowed, two are not.
TEST(DatesAndTimes, ValidTimeAndSeconds) {
  struct Case {
    const char* in;
    int seconds;  // -1: invalid
  } cases[] = {
      {"1230", 45000},  {"12:30", 45000},  {"123045", 45045}, {"12:30:45", 45045},
      {"1230z", 45000}, {" 0000Z ", 0},    {"123", -1},       {"24:00", -1},
      {"12:60", -1},    {"12:30:60", -1},  {"", -1},          {"12:3a", -1},
      {"1230ZZ", -1},   {"1:2:3:0", 45000},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ValidTime(c.in), c.seconds >= 0) << c.in;
    // Rows marked -1 are not handed to the parser, because it can return a number for a time that
    // ValidTime refuses.
    if (c.seconds >= 0) {
      EXPECT_EQ(parseTimeToSeconds(c.in), c.seconds) << c.in;
    }
  }
  EXPECT_EQ(parseTimeToSeconds("2460"), 24 * 3600 + 3600);  // reading only, ranges unchecked
  // Five digits fit neither the four-digit nor the six-digit form.
  EXPECT_EQ(parseTimeToSeconds("12345"), -1);
}

TEST(DatesAndTimes, ParseAndFormat) {
  // The parentheses around Date{...} keep the commas inside the braces from splitting the macro's
  // arguments.
  EXPECT_EQ(ParseDate("20260105"), (Date{2026, 1, 5}));
  EXPECT_EQ(ParseDate("2026-01-05"), (Date{2026, 1, 5}));
  EXPECT_FALSE(ParseDate("2026-02-30"));
  EXPECT_EQ(FormatDate(Date{2026, 1, 5}), "2026-01-05");
  EXPECT_EQ(FormatDateCompact(Date{2026, 1, 5}), "20260105");
  // 3723 is 1 * 3600 + 2 * 60 + 3, so each part needs its leading zero.
  EXPECT_EQ(FormatTime(TimeOfDay{3723}), "01:02:03");
  EXPECT_EQ(FormatTimeCompact(TimeOfDay{3723}), "010203");
  EXPECT_EQ(FormatDate(std::optional<Date>{}), "");
  EXPECT_EQ(FormatTime(std::optional<TimeOfDay>{}), "");
  using namespace std::chrono;
  const auto t = sys_days{2024y / December / 31} + 23h + 59min + 58s + 700ms;
  EXPECT_EQ(DateOf(t), (Date{2024, 12, 31}));
  // The 700 ms are cut off, not rounded up: 23:59:58.7 gives 86400 - 2 = 86398.
  EXPECT_EQ(TimeOfDayOf(t).seconds, 86398);
  EXPECT_EQ(DateFromSysDays(ToSysDays(Date{2024, 2, 29})), (Date{2024, 2, 29}));
}

// One trailing W in either case is allowed, with or without a space before it, and empty text is
// valid. "-0" passes since it is not below zero, while "1e3" and "+5" are refused as numbers, not
// as out of range.
TEST(Power, LenientReadingAndLimits) {
  struct Case {
    const char* in;
    const char* message;  // "" valid, "n" number message, "r" range message
  } cases[] = {
      {"100", ""},    {"100W", ""},  {" 0.5 w ", ""}, {"5.", ""},    {".5", ""},
      {"2000", ""},   {"0W", ""},    {"-0", ""},      {"", ""},      {"   ", ""},
      {"2000.1", "r"}, {"-1", "r"},  {"1 kW", "n"},   {"5 watts", "n"}, {"five", "n"},
      {"1e3", "n"},   {"+5", "n"},
  };
  const std::string number = "Power must be a number, optionally with a trailing W (e.g., 0.5W, 100W)";
  const std::string range = "Power must be between 0 and 2000 watts";
  for (const Case& c : cases) {
    // A valid row holds "", whose first character is the terminating zero, so it falls through to
    // the empty message.
    std::string want = c.message[0] == 'n' ? number : c.message[0] == 'r' ? range : "";
    EXPECT_EQ(ValidatePower(c.in), want) << c.in;
  }
  EXPECT_DOUBLE_EQ(ParsePowerLenient(" 0.5 w ").value(), 0.5);
  EXPECT_DOUBLE_EQ(ParsePowerLenient("5.").value(), 5.0);
}

TEST(GridRstDxcc, Rules) {
  // The first two letters run from A to R, which is why "RR99" passes and "SN42" fails. The last
  // pair is optional but must be complete and ends at X, so "FN42a" and "FN42az" both fail.
  for (const char* g : {"", "FN42", "fn42", "FN42ab", "FN42AB", " RR99xx "}) EXPECT_TRUE(ValidGrid(g)) << g;
  for (const char* g : {"SN42", "FN4", "FN42a", "FN42az", "F142", "FNA2"}) EXPECT_FALSE(ValidGrid(g)) << g;
  // A report has two or three digits. The first goes up to 5, and a zero is refused in the second
  // or third place.
  for (const char* r : {"", "599", "59", "339", "11"}) EXPECT_TRUE(ValidRST(r)) << r;
  for (const char* r : {"509", "0", "5999", "5N9", "69", "590"}) EXPECT_FALSE(ValidRST(r)) << r;
  // A value wider than 32 bits is accepted, but one of 23 digits is not. Signs and leading zeros
  // are refused, while a plain "0" is fine.
  for (const char* d : {"", "0", "1", "291", " 291 ", "99999999999"}) EXPECT_TRUE(ValidDXCC(d)) << d;
  for (const char* d : {"-1", "+1", "007", "1.0", "abc", "99999999999999999999999"})
    EXPECT_FALSE(ValidDXCC(d)) << d;
}

// The text is split at the slashes and the longest part wins, so "DL/W1AW/P" compares lengths 2, 4
// and 1. On a tie the first part stays, as "AB/CD" shows.
TEST(Calls, ParseCallTakesLongestPart) {
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {
      {"VE3/W1AW", "W1AW"}, {"W1AW/P", "W1AW"}, {"DL/W1AW/P", "W1AW"}, {"AB/CD", "AB"},
      {"", ""},             {"/", ""},          {" K1ABC ", "K1ABC"},  {"W1AW/", "W1AW"},
  };
  for (const Case& c : cases) EXPECT_EQ(ParseCall(c.in), c.out) << c.in;
}

}  // namespace
}  // namespace velt::model
