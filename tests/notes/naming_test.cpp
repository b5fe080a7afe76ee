#include "notes/naming.h"

#include <gtest/gtest.h>

namespace velt::notes {
namespace {

TEST(NotesNamingTest, CallsignsAndFileNames) {
  const struct {
    std::string_view in, cleaned, file;
  } cases[] = {
      {"qa1aa", "QA1AA", "QA1AA.txt"},
      {"  QA1AA/P ", "QA1AA", "QA1AA.txt"},
      {"QC3/QA1AA", "QA1AA", "QA1AA.txt"},
      {"QA1AA/QRP", "QA1AA", "QA1AA.txt"},
      {"QD6/QB7", "QD6", "QD6.txt"},
      {"/", "", ""},
      {"///", "", ""},
      {"", "", ""},
      {"0042", "0042", "42.txt"},
      {"42", "42", "42.txt"},
      {"QA1-AA", "QA1-AA", "QA1AA.txt"},
      {"..", "..", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(cleanCallsign(c.in), c.cleaned) << c.in;
    EXPECT_EQ(getNotesFilename(c.in), c.file) << c.in;
  }
}

// A number that does not read whole, or is not above 0, counts as absent; a negative one would
// otherwise name the file of the member with the same digits.
TEST(NotesNamingTest, MemberNumbers) {
  const struct {
    std::string_view in;
    std::optional<std::string> want;
  } cases[] = {
      {"1234", "1234"}, {" 0042 ", "42"}, {"+7", "7"}, {"1234T", std::nullopt}, {"0", std::nullopt},
      {"-5", std::nullopt}, {"", std::nullopt}, {"99999999999999999999", std::nullopt}, {"+-5", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(memberNumber(c.in), c.want) << c.in;
}

TEST(NotesNamingTest, StationResolution) {
  const MemberLookup roster = [](std::string_view call) { return call == "QA1AA" ? std::string("1234") : std::string(); };
  const struct {
    std::string_view call, velt;
    std::string number, callsign, identifier;
  } cases[] = {
      {"qa1aa", "", "1234", "QA1AA", "1234"},     // found in the roster
      {"QA1AA/P", "1234T", "1234", "QA1AA", "1234"},  // a number with a level letter counts as absent
      {"QA1AA", "0042", "42", "QA1AA", "42"},     // the typed number wins
      {"QB2BB", "", "", "QB2BB", "QB2BB"},        // not a member: filed by call
      {"", "77", "77", "", "77"},
      {"/", "", "", "", ""},
  };
  for (const auto& c : cases) {
    const Station s = ResolveStation(c.call, c.velt, roster);
    EXPECT_EQ(s.number, c.number) << c.call;
    EXPECT_EQ(s.callsign, c.callsign) << c.call;
    EXPECT_EQ(s.identifier, c.identifier) << c.call;
  }
  EXPECT_EQ(ResolveStation("QA1AA", "", nullptr).identifier, "QA1AA");  // no roster loaded

  const auto move = MigrationFor(ResolveStation("QA1AA/P", "", roster));
  ASSERT_TRUE(move.has_value());
  EXPECT_EQ(move->from, "QA1AA.txt");
  EXPECT_EQ(move->to, "1234.txt");
  EXPECT_FALSE(MigrationFor(ResolveStation("QB2BB", "", roster)).has_value());
  EXPECT_FALSE(MigrationFor(ResolveStation("", "77", roster)).has_value());
}

TEST(NotesNamingTest, IdentifierValidation) {
  for (std::string_view ok : {"QA1AA", "1234", "", "QA1AA.txt"}) EXPECT_TRUE(ValidateIdentifier(ok).has_value()) << ok;
  const std::string_view bad[] = {"../QA1AA", "..", "QA1AA/P", "/etc/passwd", "%2F..%2FQA1AA", "x%2fy",
                                  std::string_view("QA\0AA", 5), "ÄA1AA", "QA1AA\xff"};
  for (std::string_view b : bad) EXPECT_FALSE(ValidateIdentifier(b).has_value()) << b;
}

}  // namespace
}  // namespace velt::notes
