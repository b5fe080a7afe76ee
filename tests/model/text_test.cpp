/*
 * Checks the text helpers: trimming, case changes, folding to ASCII, title case, finding a sprint
 * name in a text and grouping digits. Many rows hold accented letters or broken UTF-8, because the
 * helpers differ in what they do with bytes outside ASCII.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>

#include "model/text.h"

namespace velt::model {
namespace {

// Normalize trims and then uppercases beyond ASCII as well, so "é" becomes "É".
TEST(Text, TrimAndNormalizeUseUnicodeWhiteSpace) {
  EXPECT_EQ(Trim("\u00a0 k1abc\u3000\t"), "k1abc");
  EXPECT_EQ(Normalize("  k1abc/p "), "K1ABC/P");
  EXPECT_EQ(Normalize("\u2003é\u2003"), "É");
  EXPECT_EQ(Trim(" \u00a0 "), "");
  EXPECT_EQ(Trim("a\xff"), "a\xff");  // broken UTF-8 survives
}

// The three trims differ in reach: the first removes Unicode white space, the second only ASCII
// white space, and the third only spaces and tabs, leaving line breaks.
TEST(Text, EachWhiteSpaceSetTrimsOnlyItsOwn) {
  struct Case {
    std::string_view in, unicode, ascii, blanks;
  };
  const Case cases[] = {
      {" \t a b \t ", "a b", "a b", "a b"},
      {"\r\n\v\fa\r\n", "a", "a", "\r\n\v\fa\r\n"},
      {"\u00a0a\u3000", "a", "\u00a0a\u3000", "\u00a0a\u3000"},
      {"\u2028 \u2028", "", "\u2028 \u2028", "\u2028 \u2028"},
      {"  ", "", "", ""},
      // A broken sequence is no white space, also where a space character follows it.
      {"a\xe2\x80", "a\xe2\x80", "a\xe2\x80", "a\xe2\x80"},
      {"\xe2\xe2\x80\xa8", "\xe2", "\xe2\xe2\x80\xa8", "\xe2\xe2\x80\xa8"},
      {"\x80\u00a0", "\x80", "\x80\u00a0", "\x80\u00a0"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(TrimView(c.in), c.unicode) << c.in;
    EXPECT_EQ(AsciiTrimView(c.in), c.ascii) << c.in;
    EXPECT_EQ(TrimBlanksView(c.in), c.blanks) << c.in;
  }
}

// Only A to Z change case, so "é" and "É" stay different here, and texts of unequal length never
// match.
TEST(Text, AsciiCaseLeavesOtherBytes) {
  EXPECT_EQ(AsciiUpper("ab-é"), "AB-é");
  EXPECT_EQ(AsciiLower("AB-É"), "ab-É");
  EXPECT_TRUE(AsciiEqualFold("Content-Type", "content-TYPE"));
  EXPECT_FALSE(AsciiEqualFold("é", "É"));
  EXPECT_FALSE(AsciiEqualFold("ab", "abc"));
}

// Typographic quotes, dashes, the ellipsis and the no-break space get ASCII spellings. Unlike
// Trim, this replaces a broken byte with U+FFFD.
TEST(Text, NormalizeTextToASCII) {
  EXPECT_EQ(NormalizeTextToASCII("\u2018a\u2019 \u201cb\u201d x\u2013y z\u2026\u00a0end"),
            "'a' \"b\" x-y z... end");
  EXPECT_EQ(NormalizeTextToASCII("plain ASCII\t"), "plain ASCII\t");
  EXPECT_EQ(NormalizeTextToASCII("Jos\u00e9"), "Jos\u00e9");  // accents stay
  EXPECT_EQ(NormalizeTextToASCII("a\xffz\u2212"), "a\uFFFDz-");
}

// One letter may become two, as "ß" gives "ss", so the result can have more characters than the
// input. Typographic punctuation is replaced as well.
TEST(Text, FoldAccentsToASCII) {
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {
      {"\u00c6r\u00f8sk\u00f8bing", "AEroskobing"},  // Ærøskøbing
      {"\u0110okovi\u0107", "Dokovic"},              // Đoković
      {"\u0108apek", "\u0108apek"},                  // Ĉ is not folded
      {"Stra\u00dfe \u0141\u00f3d\u017a", "Strasse Lodz"},
      {"\u0218tef\u021b", "\u0218teft"},             // Ș not folded, ț folded
      {"\u00d7\u00f7", "\u00d7\u00f7"},
      {"caf\u00e9\u2019s", "cafe's"},
  };
  for (const Case& c : cases) EXPECT_EQ(FoldAccentsToASCII(c.in), c.out) << c.in;
}

// Text that already has a small letter is left alone, so "John SMITH" stays. Otherwise runs of
// white space shrink to one space, and a letter after a hyphen, apostrophe or digit starts a new
// capital.
TEST(Text, TitleCaseIfUpper) {
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {
      {"JOHN SMITH", "John Smith"},
      {"MARY-JANE O'BRIEN", "Mary-Jane O'Brien"},
      {"MCDONALD", "McDonald"},
      {"JOHN SMITH III", "John Smith III"},
      {"J R SMITH", "J R Smith"},
      {"3RD", "3Rd"},
      {"VI", "Vi"},
      {"\u00c9MILE", "\u00c9mile"},
      {"John SMITH", "John SMITH"},
      {" JOHN\t\tSMITH ", "John Smith"},
      {"12345", "12345"},
      {"", ""},
      {"MC", "Mc"},
  };
  for (const Case& c : cases) EXPECT_EQ(TitleCaseIfUpper(c.in), c.out) << c.in;
}

// The name must stand as a word of its own, with an underscore counting as a separator. A single A
// or E joins it, with or without a hyphen; in "JOR-AB" two letters follow, so only "JOR" is found.
TEST(Text, DetectSprintName) {
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {
      {"jor-a_2024.adi", "JORA"}, {"MY ZAV LOG", "ZAV"}, {"ZAVTEST", ""}, {"MYJOR", ""},
      {"JOR-AB", "JOR"},          {"jore", "JORE"},      {"x-jor-e-1", "JORE"}, {"jor", "JOR"},
      {"", ""},                   {"ZAV2", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(DetectSprintName(c.in), c.out) << c.in;
}

// The sign doesn't count as a digit, so -999 gets no comma. The smallest 64-bit value has no
// positive counterpart, so simply negating it would overflow.
TEST(Text, FormatWithCommas) {
  struct Case {
    int64_t n;
    const char* out;
  } cases[] = {
      {0, "0"},          {999, "999"},      {1000, "1,000"},    {1234567, "1,234,567"},
      {1000005, "1,000,005"}, {-1234, "-1,234"}, {-999, "-999"},
      {std::numeric_limits<int64_t>::min(), "-9,223,372,036,854,775,808"},
  };
  for (const Case& c : cases) EXPECT_EQ(FormatWithCommas(c.n), c.out) << c.n;
}

}  // namespace
}  // namespace velt::model
