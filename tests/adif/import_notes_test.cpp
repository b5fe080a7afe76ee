/*
 * Pins down how stray ADIF text between fields is recognised, how a cut-off field name is guessed,
 * and the exact wording of the notes report. The cases run from single strings up to a whole
 * report built from a hand-filled summary.
 */
#include "adif/import_notes.h"

#include <gtest/gtest.h>

namespace velt::adif {
namespace {

TEST(ImportNotes, DetectorAndGuesses) {
  struct Case {
    const char* text;
    bool found;
    const char* guess;
  };
  const Case cases[] = {
      {"ate:8>20240101", true, "QSO_DATE"},
      {"  TATE:2>CT \r\n", true, "STATE"},  // trimmed, lower-cased before matching fragments
      {"xyz:2>ab", true, ""},
      {"_velt:4>1234", true, "VELT"},
      {"SO_DATE:8>20240101", true, "QSO_DATE"},  // "ate" found inside the name
      {"ate:>20240101", false, ""},             // no digits
      {"ate:8>2024\n0101", false, ""},          // two lines
      {"1ate:8>x", false, ""},
      {"", false, ""},
      {"just words", false, ""},
  };
  for (const auto& c : cases) {
    auto f = detectOrphanedData(c.text);
    // Found with an empty guess differs from not found: "xyz:2>ab" has the shape of a field but
    // matches no known name. The assertion ends the test at the first mismatch.
    ASSERT_EQ(f.has_value(), c.found) << c.text;
    if (f) {
      EXPECT_EQ(f->Guess, c.guess) << c.text;
    }
  }
  // Raw loses the surrounding spaces but keeps its letter case.
  EXPECT_EQ(detectOrphanedData(" ame:3>Bob ")->Raw, "ame:3>Bob");
  EXPECT_EQ(guessField("REFIX"), "PREFIX");
  EXPECT_EQ(guessField("rop_mode"), "PROP_MODE");
}

TEST(ImportNotes, PaddedCounts) {
  // Two widths: below 1000 the number is padded to 5 characters, from 1000 on to 9, commas
  // included.
  const std::pair<long long, const char*> cases[] = {
      {7, "    7"}, {999, "  999"}, {1000, "    1,000"}, {1234, "    1,234"}, {1234567, "1,234,567"},
  };
  for (const auto& [n, text] : cases) EXPECT_EQ(formatWithCommasPadded(n), text) << n;
}

TEST(ImportNotes, Report) {
  ImportSummary s;
  s.FileName = "/logs/my log.adi";
  // With no records and no notes the report is empty, not a bare heading.
  EXPECT_EQ(s.GenerateNotesFileContent(), "");
  s.TotalRecords = 1234;
  s.LoadedRecords = 1234;
  s.OrphanedFields = 2;
  s.Notes = {{6, "Ignored", "ate:8>20240101", "QSO_DATE"}, {11, "Ignored", "xyz:2>ab", ""}};
  std::string text = s.GenerateNotesFileContent();
  const auto gen = text.find("Generated: ");
  ASSERT_NE(gen, std::string::npos);
  // The time changes with each run: "Generated: " is 11 characters long, and the 19 after it are
  // overwritten with a fixed pattern of the same length.
  text.replace(gen + 11, 19, "YYYY-MM-DD HH:MM:SS");
  EXPECT_EQ(text,
            "ADIF Import Notes\n"
            "=================\n"
            "Generated: YYYY-MM-DD HH:MM:SS\n"
            "File: /logs/my log.adi\n"
            "\n"
            "These notes identify formatting issues found during import. The data shown\n"
            "below was ignored during parsing, typically due to malformed field tags.\n"
            "This is often caused by export or conversion tools. Your log data has been\n"
            "imported normally - this report is informational only.\n"
            "\n"
            "SUMMARY\n"
            "-------\n"
            "Total Records:          1,234\n"
            "Records Loaded:         1,234\n"
            "Records Skipped:        0\n"
            "Ignored Fields:         2\n"
            "\n"
            "IGNORED DATA\n"
            "------------\n"
            "The following data was found between valid ADIF fields and could not be parsed.\n"
            "\n"
            "Line 6: ate:8>20240101\n"
            "  (appears to be truncated QSO_DATE field)\n"
            "\n"
            "Line 11: xyz:2>ab\n"
            "\n"
            "End of Notes\n");
}

}  // namespace
}  // namespace velt::adif
