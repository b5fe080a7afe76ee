/*
 * Checks the roster cache's JSON form: what decoding accepts, skips or refuses, what encoding
 * writes, and how the times in it are formatted and parsed. The tests work on strings in memory.
 * The central rule is that an encoded set decodes to one that encodes to the same text again.
 */
#include "roster/cache_file.h"

#include <gtest/gtest.h>

namespace velt::roster {
namespace {

TEST(RosterCacheFile, ReadsWhatTheRecordHasAndSkipsTheRest) {
  auto set = DecodeCache(R"({
    "future": {"nested": [1, -2.5e3, true, null, {"x": "y"}], "s": "\"\\"},
    "rosters": {
      "Kestrel": {"12\u0033": {"level": 4, "endorsements": {"20m": 2}, "note": "x"},
                  "9": {"endorsements": null},
                  "8": {}},
      "Retired": null
    },
    "updatedAt": "2026-03-01T12:00:00.5+02:00"
  })");
  ASSERT_TRUE(set) << set.error();
  EXPECT_EQ(set->Lookup("Kestrel", "123"), (MemberAward{4, BandCounts{{"20m", 2}}}));
  // Keys an entry lacks stay at their zero values.
  EXPECT_EQ(set->Lookup("Kestrel", "9"), (MemberAward{0, std::nullopt}));
  EXPECT_EQ(set->Lookup("Kestrel", "8"), (MemberAward{0, std::nullopt}));
  // A null roster is kept as an empty table under its name, not left out.
  EXPECT_TRUE(set->Rosters.at("Retired")->empty());
  EXPECT_TRUE(set->LastModified.empty());
  EXPECT_EQ(FormatRFC3339Nano(set->UpdatedAt), "2026-03-01T10:00:00.5Z");

  // Covers wrong types, a fractional level, an unreadable time, a missing closing brace, text
  // after the document and a raw control character inside a string.
  for (const char* bad : {"", "[]", R"({"rosters": {"K": {"1": {"level": 1.5}}}})",
                          R"({"rosters": {"K": {"1": {"level": "1"}}}})", R"({"updatedAt": "yesterday"})",
                          R"({"rosters": {"K": {"1": {"level": 1}}})", R"({"rosters": {}} trailing)",
                          R"({"lastModified": {"K": 5}})", "{\"a\": \"\x01\"}"})
    EXPECT_FALSE(DecodeCache(bad)) << bad;
}

// A page's bytes that are not UTF-8 are written as U+FFFD, and the keys in the order of what is
// written: the file reads back to a set that is written the same again.
TEST(RosterCacheFile, KeysThatAreNotUTF8AreWrittenInTheOrderTheyReadBack) {
  AllRosters set;
  // The literals are split because a hex escape takes in all hex digits that follow: "\xaf1" would
  // be read as one number.
  Roster roster{{"\xaf" "1", MemberAward{1, BandCounts{{"\xc9m", 1}, {"\xaf" "20m", 2}}}}, {"\xc9" "2", MemberAward{}}};
  set.Rosters["\xaf\xb7P1x"] = std::make_shared<const Roster>(roster);
  set.Rosters["\xc9" "ASS"] = std::make_shared<const Roster>(roster);
  set.LastModified["\xaf\xb7P1x"] = set.LastModified["\xc9" "ASS"] = set.UpdatedAt;
  auto once = EncodeCache(set);
  ASSERT_TRUE(once);
  // By raw bytes 0xaf sorts before 0xc9, so "P1x" would come first. Once written, both keys start
  // with U+FFFD and "A" sorts before a second U+FFFD, so "ASS" has to come first.
  EXPECT_LT(once->find("\"\uFFFD" "ASS\""), once->find("\"\uFFFD\uFFFDP1x\"")) << *once;
  EXPECT_EQ(once->find('\xaf'), std::string::npos) << *once;
  auto back = DecodeCache(*once);
  ASSERT_TRUE(back) << back.error();
  EXPECT_EQ(back->Lookup("\uFFFD" "ASS", "\uFFFD" "1"), (MemberAward{1, BandCounts{{"\uFFFD" "20m", 2}, {"\uFFFDm", 1}}}));
  EXPECT_EQ(EncodeCache(*back), once);
}

TEST(RosterCacheFile, TimesRoundTrip) {
  using namespace std::chrono;
  const TimePoint t = sys_days(year(2024) / 5 / 14) + 10h + 20min + 30s;
  EXPECT_EQ(FormatRFC3339Nano(t), "2024-05-14T10:20:30Z");
  // Trailing zeros are cut from the fraction: 120 ms is written as ".12", 1 ns needs all nine
  // digits, and a whole second has no fraction.
  EXPECT_EQ(FormatRFC3339Nano(t + 120ms), "2024-05-14T10:20:30.12Z");
  EXPECT_EQ(FormatRFC3339Nano(t + 1ns), "2024-05-14T10:20:30.000000001Z");
  // The form without a fraction truncates: 30.999 s stays at 30.
  EXPECT_EQ(FormatRFC3339(t + 999ms), "2024-05-14T10:20:30Z");
  for (auto x : {t, t + 120ms, t + 1ns}) EXPECT_EQ(ParseRFC3339(FormatRFC3339Nano(x)), x);
  EXPECT_EQ(ParseRFC3339("2024-05-14T12:20:30+02:00"), t);
  // Refused are a space for the "T", a missing zone, 30 February, a point without digits, and a
  // well-formed time in the year 9999. For scale, a signed 64-bit count of nanoseconds from 1970
  // ends in 2262.
  for (const char* bad : {"2024-05-14 10:20:30Z", "2024-05-14T10:20:30", "2024-02-30T00:00:00Z", "2024-05-14T10:20:30.Z",
                          "9999-12-31T23:59:59Z"})
    EXPECT_FALSE(ParseRFC3339(bad)) << bad;
}

}  // namespace
}  // namespace velt::roster
