/*
 * Feeds ADIF text to the reader and compares the log, its QSOs and the import summary with
 * expected values. Text goes in as a string or as a stream, with or without notes, and several
 * tests run the same text through more than one of these ways because they must agree. Short tests
 * pass a single record through One and check one derived field at a time. The round-trip test also
 * sends the parsed log back through the writer, so it depends on the application name and version
 * the writer puts in its header.
 */
#include "adif/reader.h"

#include <gtest/gtest.h>

#include <sstream>
#include <stdexcept>

#include "adif/writer.h"
#include "fixtures.h"
#include "log_generator.h"
#include "paths.h"

namespace velt::adif {
namespace {

using testing::ReadFile;
using testing::SampleLog;
using testing::WithoutTimestamp;

// One record's QSO from a bare record text.
model::QSO One(std::string_view record) {
  model::LogFile log = ParseReader(record);
  EXPECT_EQ(log.QSOs.size(), 1u) << record;
  // An empty QSO stands in when nothing was parsed. The size check above has then already failed,
  // and the caller's checks can still run without indexing an empty list.
  return log.QSOs.empty() ? model::QSO{} : log.QSOs[0];
}

// Exports the log into memory and masks the creation time, the one part that differs between runs,
// so the text can be compared with a stored file.
std::string Write(const model::LogFile& log) {
  StringSink sink;
  EXPECT_TRUE(WriteADIF(sink, log).has_value());
  return WithoutTimestamp(sink.text);
}

TEST(Reader, OwnFileReadsBackAndRoundTrips) {
  // The golden header holds this name and version, so both must be set before Write runs below.
  // They are settings outside the log and outlast this test, which is why they are put back at the
  // end.
  SetAppName("VeltLogger v2");
  SetVersion("v1.3.0-preview8");
  const std::string golden = ReadFile(velt::testing::SourceDir() + "/tests/adif/testdata/sample_log.adi");
  std::istringstream in(golden);
  auto read = ParseReaderWithNotes(in, "sample_log.adi");
  ASSERT_TRUE(read.has_value());
  model::LogFile expected = SampleLog();
  // The reader stores each QSO's position, counted from zero, in OriginalIndex. The expected QSOs
  // need the same numbers because they are compared whole.
  for (size_t i = 0; i < expected.QSOs.size(); ++i) expected.QSOs.Mut(i).OriginalIndex = static_cast<int>(i);
  const model::LogFile& log = read->Log;
  EXPECT_EQ(log.SprintAddlBonusPoints, 5);
  EXPECT_EQ(log.SprintBonusStation, "W1VLT");
  EXPECT_EQ(log.StationCallsign, "K1ABC");
  EXPECT_EQ(log.OperatorCall, "K1ABC");
  EXPECT_TRUE(log.TeamLog);
  ASSERT_EQ(log.QSOs.size(), 2u);
  EXPECT_EQ(log.QSOs[0], expected.QSOs[0]);
  EXPECT_EQ(log.QSOs[1], expected.QSOs[1]);
  EXPECT_EQ(Write(log), golden);
  EXPECT_EQ(read->Summary.FileName, "sample_log.adi");
  EXPECT_EQ(read->Summary.TotalRecords, 2);
  EXPECT_FALSE(read->Summary.HasNotes());
  SetAppName("VeltLogger");
  SetVersion("0.0.0");
}

TEST(Reader, WorkgroupTestFile) {
  const std::string text = ReadFile(velt::testing::CorpusDir() + "/adif/ADIF_317_test_QSOs_2026_03_22.adi");
  ASSERT_FALSE(text.empty());
  // Independent count: every record of this file ends with a line holding only "<EOR>".
  size_t eorLines = 0;
  std::istringstream lines(text);
  // getline removes the line feed but leaves a carriage return, so both forms are compared. Each
  // match adds 1, since a bool counts as 0 or 1.
  for (std::string line; std::getline(lines, line);) eorLines += line == "<EOR>\r" || line == "<EOR>";
  // The fixed number also pins the corpus file itself: another edition of it needs new counts here
  // and in the summary checks below.
  ASSERT_EQ(eorLines, 6197u);

  const LogWithNotes r = ParseReaderWithNotes(text, "test.adi");
  ASSERT_EQ(r.Log.QSOs.size(), eorLines);
  EXPECT_EQ(r.Summary.TotalRecords, 6197);
  EXPECT_EQ(r.Summary.LoadedRecords, 6197);

  const model::QSO& first = r.Log.QSOs[0];
  EXPECT_EQ(first.Call, "VE3AAA");
  EXPECT_EQ(first.Freq, "14.050000");
  EXPECT_EQ(first.Band, "20m");
  // Fields with no member of their own are kept in AppFields under the upper-cased name, whatever
  // letter case the tag had. The value keeps its own case.
  EXPECT_EQ(first.AppFields.at("MY_HEIGHT_ASL_FEET"), "150.5");  // <my_height_asl_feet:5>
  EXPECT_EQ(first.AppFields.at("MY_POWER_CATEGORY"), "QrpP");    // <mY_poweR_categorY:4>
  // Line breaks inside a value are part of its length and must come through unchanged.
  EXPECT_EQ(first.AppFields.at("QSO_TRANSCRIPT"), "NAME FRED\r\nQTH ALENCON\r\n73 ES GOOD DX");
  const model::QSO& second = r.Log.QSOs[1];
  EXPECT_EQ(second.Call, "4Z6AAA");
  EXPECT_EQ(second.AppFields.at("APP_CREATEADIFTESTFILES_WX"), "Cloud scattered\r\nLight rain");
  EXPECT_EQ(second.AppFields.at("APP_CREATEADIFTESTFILES_NEXT_SKED_TIME_ON"), "2130");

  bool sawBrackets = false;
  // The value holds both > and <, which must not be taken for tags. The whole log is searched
  // because the record's position is not pinned.
  for (const model::QSO& q : r.Log.QSOs)
    sawBrackets = sawBrackets || q.Comment == "His power was > 10 Watts & < 100 Watts.  Hope to meet up again in 3 days' time.";
  EXPECT_TRUE(sawBrackets);
  for (size_t i = 0; i < r.Log.QSOs.size(); ++i) {
    // ASSERT stops at the first bad record, where EXPECT could print thousands of failures.
    ASSERT_EQ(r.Log.QSOs[i].OriginalIndex, static_cast<int>(i));
    ASSERT_FALSE(r.Log.QSOs[i].Call.empty()) << i;
  }
}

TEST(Reader, HeaderAndPseudoHeaderLines) {
  struct Case {
    const char* what;
    std::string text;
    int bonus;
    std::string station, op;
    bool team;
    size_t qsos;
  };
  // The settings lines are read only up to the first line that starts with a tag. In the third
  // case the bonus stays 3, because "lots" is no number and does not reset it. In the second case
  // the blanks around N0OP are trimmed. In the case with two records, the station line between
  // them sets nothing.
  const Case cases[] = {
      {"lower-case eoh", "x <adif_ver:5>3.1.6 <eoh>\nStation Callsign: K1ABC\n<CALL:3>ABC<EOR>", 0, "K1ABC", "", false, 1},
      {"no header: lines before the first tag line", "Sprint Bonus: 7\r\nOperator Callsign:  N0OP \r\n<CALL:3>ABC<EOR>", 7, "", "N0OP", false, 1},
      {"bonus not a number is consumed, later line wins",
       "<EOH>\nSprint Bonus: 3\nSprint Bonus: lots\nTeam Log: YES\nTeam Log: yes\n<CALL:3>ABC<EOR>", 3, "", "", true, 1},
      {"team log other value clears", "<EOH>\nTeam Log: yes\nTeam Log: no\n", 0, "", "", false, 0},
      {"lines after the first tag line are data", "<EOH>\n<CALL:3>ABC<EOR>\nStation Callsign: K1ABC\n<CALL:3>DEF<EOR>", 0, "", "", false, 2},
      {"a byte-order mark before the lines", "\xEF\xBB\xBFStation Callsign: K1ABC\n<CALL:3>ABC<EOR>", 0, "K1ABC", "", false, 1},
  };
  for (const auto& c : cases) {
    const model::LogFile log = ParseReader(c.text);
    EXPECT_EQ(log.SprintAddlBonusPoints, c.bonus) << c.what;
    EXPECT_EQ(log.StationCallsign, c.station) << c.what;
    EXPECT_EQ(log.OperatorCall, c.op) << c.what;
    EXPECT_EQ(log.TeamLog, c.team) << c.what;
    EXPECT_EQ(log.QSOs.size(), c.qsos) << c.what;
  }
}

TEST(Reader, TextThatBeginsWithATagHasAHeaderOnlyWhenAnEndOfHeaderTagComesFirst) {
  struct Case {
    const char* what;
    std::string text;
    std::vector<std::string> calls;
    std::string secondComment;
  };
  // The lengths decide these cases. COMMENT:17 covers "pasted <EOH> here", 7 + 5 + 5 characters,
  // so that tag is data and the text has no header. PROGRAMID:5 takes the first <EOH> as its
  // value, so the header ends at the second one. Text that starts with "Exported" does not begin
  // with a tag, so there the first <EOH> ends the header, and the later one in COMMENT:5 is data.
  const Case cases[] = {
      {"journal records, a comment holding the tag",
       "<CALL:6>QX3AAA<EOR>\r\n\r\n<CALL:6>QX3BBB<COMMENT:17>pasted <EOH> here<EOR>\r\n\r\n<CALL:6>QX3CCC<EOR>\r\n\r\n",
       {"QX3AAA", "QX3BBB", "QX3CCC"}, "pasted <EOH> here"},
      {"blank lines first, the tag in lower case",
       "\r\n\r\n<CALL:6>QX3AAA<EOR>\n<COMMENT:7>a<eoh>b<CALL:6>QX3BBB<EOR>\n", {"QX3AAA", "QX3BBB"}, "a<eoh>b"},
      {"the tag in a value of the first record", "<COMMENT:5><EOH><CALL:6>QX3AAA<EOR><CALL:6>QX3BBB<COMMENT:1>x<EOR>",
       {"QX3AAA", "QX3BBB"}, "x"},
      {"a header of tags alone still ends at its tag",
       "<ADIF_VER:5>3.1.6<PROGRAMID:5><EOH>\n<EOH>\n<CALL:6>QX3AAA<EOR>\n<CALL:6>QX3BBB<COMMENT:5><EOH><EOR>\n",
       {"QX3AAA", "QX3BBB"}, "<EOH>"},
      {"a header of text ends at the first tag", "Exported\n<EOH>\n<CALL:6>QX3AAA<EOR><CALL:6>QX3BBB<COMMENT:5><EOH><EOR>",
       {"QX3AAA", "QX3BBB"}, "<EOH>"},
  };
  // The same rule when the text begins with a UTF-8 byte-order mark.
  for (const Case& c : cases) {
    for (const std::string& text : {c.text, "\xEF\xBB\xBF" + c.text}) {
      // The variant with the mark is three bytes longer than the case's own text, which is how the
      // label tells them apart.
      const std::string what = c.what + std::string(text.size() > c.text.size() ? ", after a byte-order mark" : "");
      std::istringstream in(text);
      auto streamed = ParseReader(in);
      ASSERT_TRUE(streamed.has_value());
      // The string, stream and notes entry points must give the same log, so each result passes
      // through the same checks.
      for (const model::LogFile& log : {ParseReader(text), *streamed, ParseReaderWithNotes(text, "x.adi").Log}) {
        std::vector<std::string> calls;
        for (const model::QSO& q : log.QSOs) {
          calls.push_back(q.Call.str());
          // These records hold only CALL and COMMENT. A header tag such as PROGRAMID that was
          // taken for record data could show up here.
          EXPECT_TRUE(q.AppFields.empty()) << what;
        }
        EXPECT_EQ(calls, c.calls) << what;
        // The calls check above does not stop the test, so the size is tested again before the
        // second QSO is indexed.
        if (log.QSOs.size() > 1) {
          EXPECT_EQ(log.QSOs[1].Comment, c.secondComment) << what;
        }
      }
    }
  }
}

TEST(Reader, RecordSplitAndFieldExtraction) {
  // A value holding "<EOR>" stays inside its record when its length is right.
  auto log = ParseReader("<COMMENT:9>a<EOR>b c<CALL:3>ABC<EOR>");
  // COMMENT:9 counts "a", "<EOR>" and "b c", 1 + 5 + 3 characters, so the end tag belongs to the
  // value.
  ASSERT_EQ(log.QSOs.size(), 1u);
  EXPECT_EQ(log.QSOs[0].Comment, "a<EOR>b c");
  EXPECT_EQ(log.QSOs[0].Call, "ABC");
  // The same text outside a value ends the record.
  log = ParseReader("<COMMENT:1>a<EOR>b c<CALL:3>ABC<EOR>");
  // With length 1 the value is just "a". The end tag then closes the first record, and "b c" is
  // stray text ahead of the second record's CALL.
  ASSERT_EQ(log.QSOs.size(), 2u);
  EXPECT_EQ(log.QSOs[1].Call, "ABC");
  // Blank records between end tags are no records.
  EXPECT_EQ(ParseReader("<CALL:1>A<EOR>\r\nStatistics: 1 QSO <none>\r\n").QSOs.size(), 1u);
  // A tag that opens at the very end of the text and never closes must give no record.
  EXPECT_EQ(ParseReader("<").QSOs.size(), 0u);
}

TEST(Reader, Derivations) {
  model::QSO q = One("<QSO_DATE:8>20240131<TIME_ON:4>2350<TIME_OFF:4>0010<EOR>");
  // The contact ends at 00:10, earlier in the day than its start at 23:50, so it ran past midnight
  // and the end date becomes the next day. January 31 also makes the step cross a month.
  EXPECT_EQ(q.DateOff, (model::Date{2024, 2, 1}));
  // TimeOfDay counts seconds from midnight, so 23:50 is 85800.
  EXPECT_EQ(q.TimeOn, (model::TimeOfDay{23 * 3600 + 50 * 60}));
  // 1200 and 120000 are the same time in four and six digits. Equal times do not count as passing
  // midnight, so no end date is derived.
  EXPECT_FALSE(One("<QSO_DATE:8>20240131<TIME_ON:4>1200<TIME_OFF:6>120000<EOR>").DateOff);
  // 2023 is no leap year. An impossible date, like the impossible time 24:60 below, leaves the
  // field unset.
  EXPECT_FALSE(One("<QSO_DATE:8>20230229<EOR>").Date);
  EXPECT_FALSE(One("<TIME_ON:4>2460<EOR>").TimeOn);

  struct Contest {
    std::string value, event, contestId;
  };
  // A CONTEST_ID that names a VELT event moves to VeltEvent in its canonical spelling and leaves
  // ContestID empty. Other contests stay in ContestID and do not mark the QSO as a VELT exchange.
  for (const Contest& c : {Contest{"velt-zav", "VELT-ZAV", ""}, Contest{"ZAV", "VELT-ZAV", ""},
                           Contest{"VELT ZAV", "VELT-ZAV", ""}, Contest{"JOR-A", "VELT-JORA", ""},
                           Contest{"CQ-WW-CW", "", "CQ-WW-CW"}}) {
    q = One("<CONTEST_ID:" + std::to_string(c.value.size()) + ">" + c.value + "<EOR>");
    EXPECT_EQ(q.VeltEvent, c.event) << c.value;
    EXPECT_EQ(q.ContestID, c.contestId) << c.value;
    EXPECT_EQ(q.IsVELTExchange, !c.event.empty()) << c.value;
  }
  // Three fields name three different events. The result shows that APP_VELTLOGGER_EVENT wins over
  // the other two.
  q = One("<APP_VELTLOGGER_EVENT:8>VELT-MIV<APP_VELT_EVENT:8>VELT-VQP<CONTEST_ID:3>ZAV<EOR>");
  EXPECT_EQ(q.VeltEvent, "VELT-MIV");
  EXPECT_EQ(One("<APP_VELT_EVENT:8>VELT-VQP<EOR>").VeltEvent, "VELT-VQP");

  // SIG is matched without regard to letter case. When it is VELT, SIG_INFO becomes the VELT value
  // and neither field is kept as an extra. Any other SIG keeps the pair in AppFields, while a
  // SIG_INFO without SIG is dropped.
  q = One("<SIG:4>velt<SIG_INFO:5>1234T<EOR>");
  EXPECT_EQ(q.VELT, "1234T");
  EXPECT_TRUE(q.IsVELTExchange);
  EXPECT_TRUE(q.AppFields.empty());
  q = One("<SIG:4>POTA<SIG_INFO:6>K-0001<EOR>");
  EXPECT_EQ(q.VELT, "");
  EXPECT_EQ(q.AppFields, (std::map<std::string, std::string>{{"SIG", "POTA"}, {"SIG_INFO", "K-0001"}}));
  EXPECT_TRUE(One("<SIG_INFO:6>K-0001<EOR>").AppFields.empty());
  EXPECT_EQ(One("<COMMENT:13>VELT # 1234c<EOR>").VELT, "1234c");
  // A blank alone between the word and the number is not enough to read a VELT number from a
  // comment.
  EXPECT_EQ(One("<COMMENT:9>VELT 1234<EOR>").VELT, "");
  // The three sources disagree on purpose: the VELT field's 77 wins over 1234 in the comment and
  // 88 in SIG_INFO.
  EXPECT_EQ(One("<VELT:2>77<COMMENT:9>velt:1234<SIG:4>VELT<SIG_INFO:2>88<EOR>").VELT, "77");
  EXPECT_EQ(One("<AWARD:9>VELT:4321<EOR>").VELT, "4321");
  EXPECT_FALSE(One("<VELT:4>none<EOR>").IsVELTExchange);

  // A frequency is rewritten with six decimals and also gives the band when no BAND field is
  // present. A BAND field wins, in lower case, as the 40M case shows. 12 MHz lies in no amateur
  // band, so the band stays empty.
  q = One("<FREQ:5>14.05<EOR>");
  EXPECT_EQ(q.Freq, "14.050000");
  EXPECT_EQ(q.Band, "20m");
  EXPECT_EQ(One("<FREQ:2>12<EOR>").Band, "");
  EXPECT_EQ(One("<FREQ:5>14.05<BAND:3>40M<EOR>").Band, "40m");
  EXPECT_EQ(One("<FREQ:3>abc<EOR>").Freq, "");

  // With no state or SPC in the record, SPC falls back to the country name found through the DXCC
  // code.
  q = One("<DXCC:3>291<EOR>");
  EXPECT_EQ(q.Country, "United States of America");
  EXPECT_EQ(q.SPC, "United States of America");
  EXPECT_EQ(One("<DXCC:1>2<EOR>").Country, "");
  // UNK means that no value is known, so STATE replaces it. It is also the result when the record
  // offers nothing better.
  EXPECT_EQ(One("<STATE:2>CT<SPC:3>UNK<EOR>").SPC, "CT");
  EXPECT_EQ(One("<CALL:1>A<EOR>").SPC, "UNK");

  // The flags tell a missing power from a power of zero. A negative value is refused and leaves
  // its flag unset.
  q = One("<TX_PWR:3>5.5<RX_PWR:2>-1<EOR>");
  EXPECT_TRUE(q.HasTXPower);
  EXPECT_EQ(q.TXPower, 5.5);
  EXPECT_FALSE(q.HasRXPower);
  EXPECT_EQ(One("<APP_VELTLOGGER_KEYTYPE:2>BG<EOR>").KeyType, "BG");
  EXPECT_EQ(One("<MY_MORSE_KEY_TYPE:2>SK<APP_VELTLOGGER_KEYTYPE:2>BG<EOR>").KeyType, "SK");
}

TEST(Reader, NotesCountAndLocateIgnoredText) {
  const std::string text =
      "Header line\r\n<EOH>\r\nStation Callsign: K1ABC\r\n\r\n"
      "<CALL:3>ABC\r\n"      // line 5
      "ate:8>20240101\r\n"   // a tag that lost "<QSO_D"
      "<MODE:2>CW\r\n"
      "<EOR>\r\n\r\n"
      "<CALL:3>DEF\r\n"      // line 10
      "<NAME:3>Bob xyz:2>ab\r\n"
      "<SIG:4>VELT<SIG_INFO:4>1234<EOR>\r\n"
      "<COMMENT:10>VELT #5678 two\nlines:1>x\r\n<EOR>\r\n";  // spans two lines: no note
  // The third record's COMMENT:10 covers "VELT #5678", so the VELT number is still found although
  // stray text follows the value.
  const LogWithNotes r = ParseReaderWithNotes(text, "f.adi");
  ASSERT_EQ(r.Log.QSOs.size(), 3u);
  EXPECT_EQ(r.Log.StationCallsign, "K1ABC");
  const ImportSummary& s = r.Summary;
  EXPECT_EQ(s.TotalRecords, 3);
  // The last record has no CALL, yet it counts as loaded and not as skipped.
  EXPECT_EQ(s.LoadedRecords, 3);
  EXPECT_EQ(s.SkippedRecords, 0);
  EXPECT_EQ(s.VELTFromSIG, 1);
  EXPECT_EQ(s.VELTFromComment, 1);
  // None of the three records has an SPC field, so each one counts as computed.
  EXPECT_EQ(s.SPCComputed, 3);
  // ASSERT guards the indexing of Notes below.
  ASSERT_EQ(s.OrphanedFields, 2);
  ASSERT_EQ(s.Notes.size(), 2u);
  // A note points at the line where the ignored text begins: right after the previous value.
  EXPECT_EQ(s.Notes[0].RecordIndex, 5);
  // The raw text is trimmed of the line breaks around it. "ate" is the tail of QSO_DATE, which
  // gives the guess, while "xyz" fits no field and leaves the guess empty.
  EXPECT_EQ(s.Notes[0].RawData, "ate:8>20240101");
  EXPECT_EQ(s.Notes[0].FieldGuess, "QSO_DATE");
  EXPECT_EQ(s.Notes[1].RecordIndex, 11);
  EXPECT_EQ(s.Notes[1].RawData, "xyz:2>ab");
  EXPECT_EQ(s.Notes[1].FieldGuess, "");
  EXPECT_EQ(s.Notes[0].Category, "Ignored");
  // Without notes the same text gives the same QSOs.
  EXPECT_EQ(ParseReader(text).QSOs, r.Log.QSOs);
}

TEST(Reader, StreamReadThroughItsWindowEqualsTextInMemory) {
  // About 1.5 MB: the stream is read through a window several times smaller.
  const std::string text = bench::GenerateLog({.seed = 3, .qsos = 3000});
  // Records and values will straddle the edges of the window, so a slip in refilling it would show
  // as a difference from the in-memory result.
  std::istringstream in(text);
  auto streamed = ParseReaderWithNotes(in, "gen.adi");
  ASSERT_TRUE(streamed.has_value());
  const LogWithNotes inMemory = ParseReaderWithNotes(text, "gen.adi");
  ASSERT_EQ(streamed->Log.QSOs.size(), 3000u);
  EXPECT_EQ(streamed->Log.QSOs, inMemory.Log.QSOs);
  EXPECT_EQ(streamed->Log.StationCallsign, "K1VLT");
  EXPECT_EQ(streamed->Summary.TotalRecords, 3000);
  // Zero shows that the reader worked out no SPC for the generated records.
  EXPECT_EQ(streamed->Summary.SPCComputed, 0);
  for (const model::QSO& q : streamed->Log.QSOs) {
    // The point and six decimals make 7 characters: in "14.050000" the point is at index 2 and the
    // size is 9.
    ASSERT_EQ(q.Freq.size(), q.Freq.find('.') + 7) << q.Freq;
    ASSERT_FALSE(q.Band.empty());
    ASSERT_EQ(q.AppFields.size(), q.State.empty() ? 1u : 0u);  // CQZ for stations without a state
  }
}

TEST(Reader, RecordsTheSplitAndTheFieldsReadDifferently) {
  struct Case {
    const char* what;
    std::string text;
    std::string call, name, comment;
    std::map<std::string, std::string> extra;
  };
  // In the first case the blank makes "CALL: 3" no field, so the call is empty but NAME is still
  // read. In the second, the name runs from "a" across the line break to the > of NAME:3, giving
  // "A\n<NAME" with the value "Bob". In the third, length 40 exceeds the text, so the value stops
  // at the end tag and loses its trailing blank.
  const Case cases[] = {
      {"a blank before the length: no field, the value is text between tags",
       "<CALL:2>K1<EOR>\n<CALL: 3>ABC<NAME:3>Bob<EOR>\n<CALL:2>K2<EOR>", "", "Bob", "", {}},
      {"a < that opens no tag: the field reader takes it as far as the next >",
       "<CALL:2>K1<EOR>\n<CALL:3>ABC<a\n<NAME:3>Bob<EOR>\n<CALL:2>K2<EOR>", "ABC", "", "", {{"A\n<NAME", "Bob"}}},
      {"a length past the end of the text: the value ends with its record",
       "<CALL:2>K1<EOR>\n<CALL:3>ABC<COMMENT:40>short <EOR>\r\n", "ABC", "", "short", {}},
  };
  for (const Case& c : cases) {
    std::istringstream in(c.text);
    auto streamed = ParseReader(in);
    ASSERT_TRUE(streamed.has_value());
    for (const model::LogFile& log : {ParseReader(c.text), *streamed}) {
      ASSERT_GE(log.QSOs.size(), 2u) << c.what;
      const model::QSO& q = log.QSOs[1];
      EXPECT_EQ(q.Call, c.call) << c.what;
      EXPECT_EQ(q.Name, c.name) << c.what;
      EXPECT_EQ(q.Comment, c.comment) << c.what;
      EXPECT_EQ(q.AppFields, c.extra) << c.what;
      // Where a third record exists, it must still be K2: the odd record may not swallow its
      // neighbour. With two records, the last is the one already checked.
      EXPECT_EQ(log.QSOs.back().Call, log.QSOs.size() == 3 ? "K2" : q.Call) << c.what;
    }
  }
}

TEST(Reader, StreamFailingHalfWayIsAnError) {
  // Hands out one record, then fails as a disk would.
  struct FailingBuf : std::streambuf {
    std::string first = "<CALL:3>ABC<EOR>\n";
    bool served = false;
    // The first call serves the record and the next one throws. The input functions of istream
    // catch such an exception and set badbit, so the reader meets a failed stream and not an
    // ordinary end of file.
    int_type underflow() override {
      if (served) throw std::runtime_error("disk gone");
      served = true;
      setg(first.data(), first.data(), first.data() + first.size());
      // underflow must return the current character without consuming it. The get area points into
      // the member string, which lives as long as the buffer.
      return traits_type::to_int_type(first[0]);
    }
  } buf;
  std::istream in(&buf);
  auto r = ParseReader(in);
  // A complete record was delivered before the failure, but the result is still an error and not a
  // partial log.
  ASSERT_FALSE(r.has_value());
  EXPECT_TRUE(r.error().message.starts_with("error reading file: "));
}

TEST(Reader, UnreadableStreamIsAnError) {
  std::istringstream in("<CALL:3>ABC<EOR>");
  in.setstate(std::ios::badbit);
  auto r = ParseReader(in);
  ASSERT_FALSE(r.has_value());
  EXPECT_TRUE(r.error().message.starts_with("error reading file: "));
  EXPECT_EQ(r.error().cause, std::io_errc::stream);
  // Reaching the end at once is no failure: an empty stream gives an empty log.
  std::istringstream empty("");
  ASSERT_TRUE(ParseReaderWithNotes(empty, "e.adi").has_value());
}

TEST(CanonicalVeltEvent, Codes) {
  // Blanks around the code, letter case and stray hyphens do not matter, so "VELT--JORE-" and
  // "jor-e" both give VELT-JORE. A code after "VELT-" is kept even when it is an unfamiliar one
  // like OTHER. The bare word VELT and other contests give an empty string, but "VELT-" stays as
  // it is.
  const std::pair<const char*, const char*> cases[] = {
      {"VQP", "VELT-VQP"},   {" velt-miv ", "VELT-MIV"}, {"VELT--JORE-", "VELT-JORE"},
      {"jor-e", "VELT-JORE"}, {"VELTZAV", "VELT-ZAV"},   {"VELT-OTHER", "VELT-OTHER"},
      {"VELT", ""},          {"VELT-", "VELT-"},        {"CQWW", ""},
      {"", ""},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(CanonicalVeltEvent(in), out) << in;
}

}  // namespace
}  // namespace velt::adif
