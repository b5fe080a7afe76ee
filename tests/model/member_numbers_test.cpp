/*
 * Checks how a member number is read from text such as "1234Tx8", and how the state, province or
 * country value of a contact is chosen. Three readers of member numbers are compared: a strict one
 * that returns nothing for a malformed number, one that only strips trailing letters, and one that
 * turns the stripped text into an integer. They disagree on purpose for some inputs, so a caller
 * can't swap one for another.
 */
#include <gtest/gtest.h>

#include <cstdint>

#include "model/member_numbers.h"

namespace velt::model {
namespace {

// One suffix letter may follow the digits, and a multiple needs such a letter before it: "1234Tx8"
// is accepted, "1234x8" and "1234Tx" are not. Leading zeros stay, so "0042" and "42" are different
// texts here.
TEST(MemberNumbers, ParseKeepsOnlyTheBareDigits) {
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {
      {"1234", "1234"},    {"1234C", "1234"},   {"1234t", "1234"},  {"1234Tx8", "1234"},
      {"1234SX10", "1234"}, {" 1234 ", "1234"}, {"0042", "0042"},   {"1234x8", ""},
      {"1234Tx", ""},      {"C", ""},           {"12a4", ""},       {"1234 T", ""},
      {"", ""},            {"x8", ""},          {"1234Tx8y", ""},   {"NONE", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(ParseVELTNumber(c.in), c.out) << c.in;
}

TEST(MemberNumbers, MultipleIsNeverMergedIntoTheNumber) {
  // The multiple must not leak into the member key anywhere.
  EXPECT_EQ(ParseVELTNumber("1234Tx8"), "1234");
  // The text ends in a digit, so no suffix is stripped and the rest is no integer. Joining the
  // digits would give 12348, another member's number.
  EXPECT_EQ(VELTToInt("1234Tx8"), 0);
  EXPECT_EQ(ExtractVELTNumber("1234Tx8"), "1234Tx8");
}

// Trailing suffix letters are all stripped, so "CT" leaves nothing. Zero stands for empty,
// non-numeric and overflowing text alike; twenty nines don't fit in 64 bits.
TEST(MemberNumbers, ExtractAndToInt) {
  struct Case {
    const char* in;
    const char* extracted;
    int64_t value;
  } cases[] = {
      {"1234T", "1234", 1234}, {"1234C", "1234", 1234}, {"1234Tx8", "1234Tx8", 0},
      {"12T4", "12T4", 0},     {"CT", "", 0},           {" 0042S ", "0042", 42},
      {"", "", 0},             {"-5", "-5", -5},        {"99999999999999999999", "99999999999999999999", 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ExtractVELTNumber(c.in), c.extracted) << c.in;
    EXPECT_EQ(VELTToInt(c.in), c.value) << c.in;
  }
}

// Integer text is rewritten without plus sign or leading zeros, and minus zero becomes "0". Other
// text is only trimmed, so "42C" keeps its letter.
TEST(MemberNumbers, NormalizeNumber) {
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {{"0042", "42"}, {"+7", "7"}, {"-0", "0"}, {" 42C ", "42C"}, {"", ""}, {"-012", "-12"}};
  for (const Case& c : cases) EXPECT_EQ(NormalizeNumber(c.in), c.out) << c.in;
}

// A state counts only if it is a known US or Canadian code, and it keeps its case. "Bavaria" is
// none, so the country is used, or "UNK" when that is empty too.
TEST(SPC, StateCodeThenCountryThenUnknown) {
  struct Case {
    const char* state;
    const char* country;
    const char* spc;
  } cases[] = {
      {" ny ", "USA", "ny"},      {"", " Canada ", "Canada"}, {"", "", "UNK"},
      {"ON", "Canada", "ON"},     {"Bavaria", "Germany", "Germany"},
      {"Bavaria", "", "UNK"},     {"GU", "", "GU"},
  };
  for (const Case& c : cases) EXPECT_EQ(ComputeSPC(c.state, c.country), c.spc) << c.state << "|" << c.country;
}

TEST(SPC, USCAStateCodes) {
  for (const char* s : {"GU", " ON ", "ny", "DC", "YT"}) EXPECT_TRUE(IsValidUSCAState(s)) << s;
  for (const char* s : {"UNK", "   ", "", "Ontario", "XX"}) EXPECT_FALSE(IsValidUSCAState(s)) << s;
  EXPECT_EQ(USStateCodes().size(), 54u);
  EXPECT_EQ(CanadianCodes().size(), 13u);
}

}  // namespace
}  // namespace velt::model
