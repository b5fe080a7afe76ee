/*
 * Checks how skimmer spot lines are parsed and how a base call is picked out of a call with a
 * prefix or suffix. ParseSpot first gets hand-made lines: one good line is compared field by
 * field, then a table of small variations asks only whether a spot comes back. The last test sends
 * a corpus file through the same parser and compares both the values and the numbers of the rows
 * that parsed.
 */
#include "skimmer/spot.h"

#include <fstream>
#include <sstream>
#include <vector>

#include <gtest/gtest.h>

#include "paths.h"

namespace velt::skimmer {
namespace {

TEST(ParseSpot, Lines) {
  // Twelve fields split by spaces. The lower-case p after the slash comes back as P.
  const std::string ok = "DX de SPOTTER-#: 7055.0 CALL/p CW 12 dB 22 WPM CQ 1234Z";
  auto s = ParseSpot(ok);
  ASSERT_TRUE(s);
  EXPECT_EQ(s->Spotter, "SPOTTER");
  EXPECT_EQ(s->CallSign, "CALL");
  EXPECT_EQ(s->CallSignSuffix, "P");
  EXPECT_DOUBLE_EQ(s->FrequencyKHz, 7055.0);
  EXPECT_EQ(s->DB, 12);
  EXPECT_EQ(s->WPM, 22);
  EXPECT_EQ(s->Zulu, "1234Z");

  // A sign is accepted on the whole numbers (+12, -22), but a fraction, an overflow or a double
  // sign refuses the line. 934Z passes with three digits, while 2460Z fails, its minutes being 60.
  // The row with a NUL byte needs the explicit length 50, since a string built from the bare
  // literal would end at that NUL.
  struct Case {
    std::string line;
    bool parses;
  } cases[] = {
      {"DX de SPOTTER-#: 7055.0 CALL/P RTTY 12 dB 22 WPM CQ 1234Z", false},
      {"DX de SPOTTER-#: 7055.0 CALL/P CW 12 dB 22 BPS CQ 1234Z", false},
      {"DX de SPOTTER-1: 7055.0 CALL/P CW 12 dB 22 WPM CQ 1234Z", false},
      {"DX de -#: 7055.0 CALL CW 12 dB 22 WPM CQ 1234Z", true},  // spotter "" is 3 bytes long
      {"DX de #: 7055.0 CALL CW 12 dB 22 WPM CQ 1234Z", false},
      {"DX de S-#: 7055.0 CALL CW 12 dB 22 WPM BEACON 1234Z", false},
      {"DX de S-#: 7055.0 CALL CW 12 dB 22 WPM NCDXF BCN 1234Z", false},
      {"DX de S-#: 7055.0 CALL CW 12 dB 22 WPM CQ BEACON", false},  // last field is the time
      {"DX de S-#: 7055.0 CALL CW 12 dB 22 WPM CQ BEACON 1234Z", false},  // 12th of 13
      {"DX de S-#: 7055.0 CALL CW 12 dB 22 WPM CQ DX BEACON 1234Z", false},
      {"DX de S-#: 7055.0 CALL CW 12 dB 22 WPM CQ 934Z", true},
      {"DX de S-#: 7055.0 CALL CW 12 dB 22 WPM CQ 2460Z", false},
      {"DX de S-#: 7055.0 CALL CW 12 dB 22 WPM CQ 1234", false},
      {"DX de S-#: 7055.0 CALL CW 12 dB 22 WPM 1234Z", false},  // 11 fields
      {"DX de S-#: 7055.0 CALL CW +12 dB -22 WPM CQ 0059Z", true},
      {"DX de S-#: 1e999 CALL CW 12 dB 22 WPM CQ 1234Z", false},
      {"DX de S-#: inf CALL CW 12 dB 22 WPM CQ 1234Z", false},
      {"DX de S-#: 7055.0 CALL CW 99999999999999999999 dB 22 WPM CQ 1234Z", false},
      {"DX de S-#: 7055.0 CALL CW 1.5 dB 22 WPM CQ 1234Z", false},
      {"DX de S-#: +-7055 CALL CW 12 dB 22 WPM CQ 1234Z", false},
      {"dx de S-#: 7055.0 CALL CW 12 dB 22 WPM CQ 1234Z", false},
      {"DX de S-#: 7055.0 CALL cw 12 dB 22 WPM CQ 1234Z", false},
      {"DX de ", false},
      {"", false},
      {std::string("DX de S-#: 7055.0 CALL CW 12 dB 22 WPM CQ \0\xff 1234Z", 50), true},
  };
  for (auto& c : cases) EXPECT_EQ(ParseSpot(c.line).has_value(), c.parses) << c.line;
}

TEST(ParseSpot, HugeAndManyFields) {
  // Ten fields, 1000 fillers and the time make 1011, so extra fields alone do not refuse a line.
  // BEACON is still found when another field stands between it and the time.
  std::string many = "DX de S-#: 7055.0 CALL CW 12 dB 22 WPM";
  for (int i = 0; i < 1000; ++i) many += " x";
  EXPECT_TRUE(ParseSpot(many + " 1234Z"));
  EXPECT_FALSE(ParseSpot(many + " BEACON x 1234Z"));
  std::string big(10 << 20, 'A');
  EXPECT_FALSE(ParseSpot("DX de " + big));
  EXPECT_FALSE(ParseSpot(std::string(10 << 20, ' ')));
}

TEST(ExtractCallsign, Forms) {
  // With text on both sides of a slash the longer side wins: CALL (4) over VE3 (3), LONGPFX (7)
  // over CALL (4). VE3/K1ABC/P is cut at its first slash only, so /P stays.
  struct Case {
    const char* in;
    const char* want;
  } cases[] = {
      {"VE3/CALL", "CALL"}, {"CALL/QRP", "CALL"},       {"KH6/CALL", "CALL"},
      {"W1/CALL", "CALL"},  {"LONGPFX/CALL", "LONGPFX"}, {" k1abc ", "K1ABC"},
      {"", ""},             {"VE3/K1ABC/P", "K1ABC/P"},  {"/", ""},
  };
  for (auto& c : cases) EXPECT_EQ(extractCallsign(c.in), c.want) << c.in;
}

// The shared corpus of real cluster lines: only CW skimmer spots parse here, and for those the
// corpus's own expectations of frequency, call, SNR and speed must agree.
TEST(ParseSpot, RealClusterLines) {
  std::ifstream in(velt::testing::CorpusDir() + "/rbn_cluster_spot_lines.tsv");
  ASSERT_TRUE(in);
  std::string row;
  int lineNo = 0;
  std::vector<int> parsed;
  while (std::getline(in, row)) {
    // Comment rows are skipped before the count, so lineNo numbers the data rows and not the lines
    // of the file.
    if (row.starts_with("#")) continue;
    ++lineNo;
    std::vector<std::string> col;
    std::stringstream ss(row);
    for (std::string c; std::getline(ss, c, '\t');) col.push_back(c);
    auto s = ParseSpot(col.empty() ? "" : col[0]);
    if (!s) continue;
    parsed.push_back(lineNo);
    ASSERT_GE(col.size(), 9u);
    if (col[4].empty()) continue;  // the corpus asserts only that it parses
    std::string spotter = col[2] + (col[3] == "-" ? "" : "-" + col[3]);
    EXPECT_EQ(s->Spotter, spotter) << row;
    // The corpus column is in Hz and the spot in kHz: 7055.0 becomes 7055000.
    EXPECT_DOUBLE_EQ(s->FrequencyKHz * 1000, std::stod(col[4])) << row;
    std::string call = s->CallSign + (s->CallSignSuffix.empty() ? "" : "/" + s->CallSignSuffix);
    EXPECT_EQ(call, col[5]) << row;
    EXPECT_EQ(s->DB, std::stoi(col[7])) << row;
    EXPECT_EQ(s->WPM, std::stoi(col[8])) << row;
  }
  // A row added or removed would shift the numbers expected below, so the size is pinned first.
  EXPECT_EQ(lineNo, 118);
  // Every CW skimmer line but the NCDXF (4) and BEACON (81) ones and the two with the spotter
  // joined to the frequency (6, 47).
  std::vector<int> want = {3};
  for (int i = 14; i <= 43; ++i) want.push_back(i);
  for (int i = 46; i <= 89; ++i)
    if (i != 47 && i != 81) want.push_back(i);
  EXPECT_EQ(parsed, want);
}

}  // namespace
}  // namespace velt::skimmer
