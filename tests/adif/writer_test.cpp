/*
 * Checks the exact text that the ADIF export produces and how it reports a failing sink. Whole
 * logs go through WriteADIF into a sink, while single records are formatted directly, which needs
 * no header. The header carries an application name and version that are set outside the log, so
 * the tests that compare it share a fixture that sets and restores them. Expected records are
 * spelled out with their lengths and line ends, so a change in field order or number format shows
 * up here.
 */
#include "adif/writer.h"

#include <gtest/gtest.h>

#include "fixtures.h"
#include "paths.h"

namespace velt::adif {
namespace {

using testing::ReadFile;
using testing::SampleLog;
using testing::WithoutTimestamp;

// Keeps the real creation time in the text. A caller that compares a whole header masks it first.
std::string WriteRecords(const model::LogFile& log) {
  StringSink sink;
  EXPECT_TRUE(WriteADIF(sink, log).has_value());
  return sink.text;
}

// Sets the name and version that the golden file and the expected header contain, and puts the
// defaults back after each test, even one stopped by a failed ASSERT.
class WriterTest : public ::testing::Test {
 protected:
  void SetUp() override {
    SetAppName("VeltLogger v2");
    SetVersion("v1.3.0-preview8");
  }
  void TearDown() override {
    SetAppName("VeltLogger");
    SetVersion("0.0.0");
  }
};

TEST_F(WriterTest, MatchesGoldenFile) {
  const std::string golden = ReadFile(velt::testing::SourceDir() + "/tests/adif/testdata/sample_log.adi");
  // Reports an empty golden text on its own, before the long comparison below.
  ASSERT_FALSE(golden.empty());
  EXPECT_EQ(WithoutTimestamp(WriteRecords(SampleLog())), golden);
}

TEST_F(WriterTest, EmptyLogIsHeaderAndEmptyLine) {
  const std::string text = WriteRecords(model::LogFile{});
  // The first line shows the configured name, while PROGRAMID is the fixed VELTLOGGER. The version
  // tag's 15 is the length of "v1.3.0-preview8".
  EXPECT_EQ(WithoutTimestamp(text),
            "ADIF Export from VeltLogger v2\r\n"
            "QSO Count: 0\r\n"
            "<ADIF_VER:5>3.1.6\r\n"
            "<PROGRAMID:10>VELTLOGGER\r\n"
            "<PROGRAMVERSION:15>v1.3.0-preview8\r\n"
            "<CREATED_TIMESTAMP:14>YYYYMMDDHHMMSS\r\n"
            "<APP_VELTLOGGER_QSO_COUNT:1>0\r\n"
            "<EOH>\r\n"
            "\r\n");
  // The tag is 22 characters long, so this is the position of the first digit. The masked
  // comparison above cannot see the time itself, so its 14 characters are checked here for being
  // digits.
  const auto ts = text.find("<CREATED_TIMESTAMP:14>") + 22;
  EXPECT_EQ(text.substr(ts, 14).find_first_not_of("0123456789"), std::string::npos);
}

TEST_F(WriterTest, PseudoHeaderLinesOnlyWhenSet) {
  model::LogFile log;
  log.SprintAddlBonusPoints = 0;
  log.SprintBonusStation = "W1VLT";
  const std::string text = WriteRecords(log);
  // The colon matters: without it the search would also find the "Sprint Bonus Station" line,
  // which is expected.
  EXPECT_EQ(text.find("Sprint Bonus:"), std::string::npos);
  EXPECT_NE(text.find("<EOH>\r\nSprint Bonus Station: W1VLT\r\n\r\n"), std::string::npos);
  // A negative bonus is treated like zero and gives no line.
  log.SprintAddlBonusPoints = -3;
  EXPECT_EQ(WriteRecords(log).find("Sprint Bonus:"), std::string::npos);
}

TEST_F(WriterTest, PseudoHeaderValuesCannotInjectLines) {
  model::LogFile log;
  log.StationCallsign = "K1ABC\r\n<CALL:4>EVIL<EOR>";
  log.OperatorCall = "K1ABC\nTeam Log: yes";
  log.SprintBonusStation = "X\r<EOR>";
  const std::string text = WriteRecords(log);
  // Each carriage return and line feed becomes one blank, so \r\n leaves two. The tag text stays,
  // but on the callsign's own line.
  EXPECT_NE(text.find("Station Callsign: K1ABC  <CALL:4>EVIL<EOR>\r\n"), std::string::npos);
  EXPECT_NE(text.find("Operator Callsign: K1ABC Team Log: yes\r\n"), std::string::npos);
  // The words "Team Log:" are still in the text as part of the operator line, so the search asks
  // for them at the start of a line.
  EXPECT_EQ(text.find("\r\nTeam Log:"), std::string::npos);
}

TEST(FormatQSORecord, FieldRules) {
  struct Case {
    const char* what;
    model::QSO qso;
    std::string record;
  };
  model::QSO power0;
  power0.TXPower = 0;
  power0.HasTXPower = true;
  power0.RXPower = 7;  // no presence flag: not written
  model::QSO tiny;
  tiny.TXPower = 0.001;
  tiny.HasTXPower = true;
  tiny.RXPower = 1e21;
  tiny.HasRXPower = true;
  // The QSO's own CALL wins over the extra of the same name. The empty extra is dropped, and so is
  // the name holding <, which would break its tag.
  model::QSO extras;
  extras.Call = "K1ABC";
  extras.AppFields = {{"CALL", "SHADOW"}, {"EMPTY", ""}, {"BAD<NAME", "x"}, {"A", "1"}};
  model::QSO extraCall;
  extraCall.AppFields = {{"CALL", "FROMEXTRA"}};
  model::QSO dateOnly;
  dateOnly.Date = model::Date{2024, 3, 9};
  // Zero seconds is midnight, a time that is set, and must be written as 000000.
  dateOnly.TimeOn = model::TimeOfDay{0};
  // Fields come out sorted by name, extras among them: A before CALL, RX_PWR before TX_PWR. Powers
  // are written without an exponent, so 1e21 takes 22 digits.
  const Case cases[] = {
      {"nothing set", model::QSO{}, "<EOR>\r\n\r\n"},
      {"power zero with flag", power0, "<TX_PWR:1>0\r\n<EOR>\r\n\r\n"},
      {"shortest plain decimal", tiny, "<RX_PWR:22>1000000000000000000000\r\n<TX_PWR:5>0.001\r\n<EOR>\r\n\r\n"},
      {"extras merged, shadowed, empty and unwritable ones dropped", extras,
       "<A:1>1\r\n<CALL:5>K1ABC\r\n<EOR>\r\n\r\n"},
      {"extra CALL when own call empty", extraCall, "<CALL:9>FROMEXTRA\r\n<EOR>\r\n\r\n"},
      {"midnight and no date off", dateOnly, "<QSO_DATE:8>20240309\r\n<TIME_ON:6>000000\r\n<EOR>\r\n\r\n"},
  };
  for (const auto& c : cases) EXPECT_EQ(FormatQSORecord(c.qso), c.record) << c.what;
}

TEST(FormatQSORecord, EventGoesToContestIdOnlyWithoutOne) {
  model::QSO q;
  q.VeltEvent = "VELT-ZAV";
  EXPECT_EQ(FormatQSORecord(q),
            "<APP_VELTLOGGER_EVENT:8>VELT-ZAV\r\n<CONTEST_ID:8>VELT-ZAV\r\n<EOR>\r\n\r\n");
  // A contest ID of its own takes the CONTEST_ID field. The event is then kept only in the
  // application field.
  q.ContestID = "CQ-WW-CW";
  EXPECT_EQ(FormatQSORecord(q),
            "<APP_VELTLOGGER_EVENT:8>VELT-ZAV\r\n<CONTEST_ID:8>CQ-WW-CW\r\n<EOR>\r\n\r\n");
}

TEST(FormatQSORecord, UTF8OnlyWritesTextsOfAnotherEncodingAsTheirCharacters) {
  struct Case {
    const char* what;
    std::string text, utf8;
  };
  // Well-formed UTF-8 sequences stay, and each remaining byte is read as one Windows-1252
  // character. The cut-off pair E2 82 therefore becomes two characters, a letter and a low quote.
  // The literal after \x93 is split because the letter a would otherwise count as another hex
  // digit of the escape.
  const Case cases[] = {
      {"UTF-8 stays", "J\xC3\xB6rg \xE2\x82\xAC \xEF\xBF\xBD", "J\xC3\xB6rg \xE2\x82\xAC \xEF\xBF\xBD"},
      {"Latin-1 letters", "J\xF6rg M\xFCnchen \xA9\xFF", "J\xC3\xB6rg M\xC3\xBCnchen \xC2\xA9\xC3\xBF"},
      {"Windows-1252 quotes, dash, euro; open bytes keep their code", "\x93" "a\x94 \x96 5\x80 \x81",
       "\xE2\x80\x9C" "a\xE2\x80\x9D \xE2\x80\x93 5\xE2\x82\xAC \xC2\x81"},
      {"a UTF-8 character beside a Latin-1 one", "\xC3\xA9\xE9", "\xC3\xA9\xC3\xA9"},
      {"a sequence cut short, a lone continuation byte", "\xC3 \xE2\x82", "\xC3\x83 \xC3\xA2\xE2\x80\x9A"},
      {"surrogate and overlong forms are bytes", "\xED\xA0\x80\xC0\xAF",
       "\xC3\xAD\xC2\xA0\xE2\x82\xAC\xC3\x80\xC2\xAF"},
  };
  for (const Case& c : cases) EXPECT_EQ(AsUTF8(c.text), c.utf8) << c.what;

  model::QSO q;
  q.Call = "DL1ABC";
  q.Name = "J\xF6rg";
  // Field names are converted as well as values. Lengths count the bytes after conversion: three
  // characters in the value with two accents make 5.
  q.AppFields = {{"APP_X_\xC4", "\xE9t\xE9"}};
  EXPECT_EQ(FormatQSORecordUTF8(q),
            "<APP_X_\xC3\x84:5>\xC3\xA9t\xC3\xA9\r\n<CALL:6>DL1ABC\r\n<NAME:5>J\xC3\xB6rg\r\n<EOR>\r\n\r\n");
  q.Name = "J\xC3\xB6rg";
  q.AppFields.clear();
  // For text that is already UTF-8, both functions must give the same record.
  EXPECT_EQ(FormatQSORecordUTF8(q), FormatQSORecord(q));
}

// Accepts the given number of writes and fails every later one, which lets a test break the export
// at a chosen step.
class FailingSink : public Sink {
 public:
  explicit FailingSink(int okWrites) : left_(okWrites) {}
  std::error_code Write(std::string_view) override {
    // The count is tested before it is lowered: starting at 2, two writes succeed and the third
    // fails.
    if (left_-- > 0) return {};
    return std::make_error_code(std::errc::no_space_on_device);
  }

 private:
  int left_;
};

TEST(WriteADIF, FirstFailedWriteNamesItsStep) {
  const model::LogFile log = SampleLog();  // every pseudo-header line and two records
  // The index is the number of writes that succeeded before the failure, so the list also fixes
  // the order of the steps and that each one makes a single write. With 7 successes the first
  // record fails, with 8 the second.
  const char* steps[] = {"header",           "sprint bonus",      "sprint bonus station",
                         "station callsign", "operator callsign", "team log marker",
                         "newline",          "QSO record",        "QSO record"};
  for (int ok = 0; ok < 9; ++ok) {
    FailingSink sink(ok);
    auto r = WriteADIF(sink, log);
    ASSERT_FALSE(r.has_value()) << ok;
    EXPECT_EQ(r.error().message, std::string("error writing ") + steps[ok] + ": " +
                                     std::make_error_code(std::errc::no_space_on_device).message());
    EXPECT_EQ(r.error().cause, std::errc::no_space_on_device);
  }
  // Enough successes to carry this log to its end, which shows that the failures above came from
  // the sink alone.
  FailingSink enough(10);
  EXPECT_TRUE(WriteADIF(enough, log).has_value());
}

}  // namespace
}  // namespace velt::adif
