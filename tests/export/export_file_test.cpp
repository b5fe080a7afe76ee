/*
 * Follows an export request from its format and delimiter words to a plan, a suggested file name
 * and the written text. PlanExport settles format, delimiter and extension; the naming functions
 * combine the extension with the log's path, and WriteExport sends the rows to a sink. The error
 * cases use a sink that refuses each write.
 */
#include "export/export_file.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "adif/parse.h"
#include "fixtures.h"

namespace velt::exports {
namespace {

TEST(ExportFileTest, FormatAndSuggestedName) {
  // An unknown or empty format means ADIF. The request's delimiter wins over the setting, and an
  // unknown one such as "tab" becomes comma; only comma gets the csv extension. Just the last
  // extension is replaced, so 2024.log.adi gives 2024.log.txt, while .hidden has nothing before
  // its dot and leaves only ".csv".
  const struct {
    std::string_view format, delimiter, setting, path, suffix;
    Format want;
    std::string_view wantDelimiter, wantName;
  } cases[] = {
      {"csv", "", "comma", "", "", Format::CSV, "", "log.csv"},
      {"csv", "", "comma", "", "_selected", Format::CSV, "", "log_selected.csv"},
      {"pipe", "", "comma", "/home/op/2024.log.adi", "", Format::Pipe, "", "2024.log.txt"},
      {"adif", "", "comma", "", "", Format::ADIF, "", "log.adi"},
      {"", "", "comma", "", "", Format::ADIF, "", "log.adi"},
      {"xml", "", "comma", "", "_selected", Format::ADIF, "", "log_selected.adi"},
      {"csv", "", "comma", "/home/op/field day", "", Format::CSV, "", "field day.csv"},
      {"csv", "", "comma", "/home/op/.hidden", "", Format::CSV, "", ".csv"},
      {"delimited", "semicolon", "comma", "/l/a.adi", "", Format::Delimited, "semicolon", "a.txt"},
      {"delimited", "pipe", "comma", "/l/a.adi", "", Format::Delimited, "pipe", "a.txt"},
      {"delimited", "", "semicolon", "/l/a.adi", "", Format::Delimited, "semicolon", "a.txt"},
      {"delimited", "", "tab", "/l/a.adi", "", Format::Delimited, "comma", "a.csv"},
      {"delimited", "comma", "pipe", "/l/a.adi", "", Format::Delimited, "comma", "a.csv"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.format << " " << c.delimiter << " " << c.setting << " " << c.path);
    const ExportPlan plan = PlanExport(c.format, c.delimiter, c.setting);
    EXPECT_EQ(plan.format, c.want);
    // Other formats do not use the delimiter, so their empty table entry is not compared.
    if (plan.format == Format::Delimited) {
      EXPECT_EQ(plan.delimiter, c.wantDelimiter);
    }
    EXPECT_EQ(SuggestedFileName(c.path, c.suffix, plan.extension), c.wantName);
  }
  EXPECT_EQ(SelectedADIFFileName(""), "selected_qsos.adi");
  EXPECT_EQ(SelectedADIFFileName("/home/op/club.adi"), "club_selected.adi");
}

// The name a request suggests, whole log or selection: a selection takes the setting's delimiter
// and names its ADIF file apart.
TEST(ExportFileTest, NameOfEachKindOfRequest) {
  // The name selected_qsos.adi needs the format "adif" or none; "xml" also ends up as ADIF but
  // takes the general log_selected name. A backslash is an ordinary character in a name, not a
  // path separator.
  const struct {
    std::string_view path, format, delimiter;
    bool selected;
    std::string_view want;
  } cases[] = {
      {"", "adif", "", true, "selected_qsos.adi"},   {"", "", "", true, "selected_qsos.adi"},
      {"", "csv", "", true, "log_selected.csv"},     {"", "xml", "", true, "log_selected.adi"},
      {"", "adif", "", false, "log.adi"},            {"/l/a\\b.adi", "adif", "", true, "a\\b_selected.adi"},
      {"/l/a.adi", "delimited", "comma", true, "a_selected.txt"},  // the setting's: semicolon
      {"/l/a.adi", "delimited", "comma", false, "a.csv"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(ExportFileName(c.path, c.format, c.delimiter, "semicolon", c.selected), c.want)
        << c.path << " " << c.format << " " << c.delimiter << " " << c.selected;
}

// Selected rows saved as ADIF read back with the program's reader, in the order chosen, with the
// writer's header and none of the log-wide lines.
TEST(ExportFileTest, SelectedRowsAsADIFReadBack) {
  const auto log = testing::ConstructedLog();
  // Not chronological on purpose: log[2] has no date and would come first if the writer sorted the
  // rows.
  const std::vector<model::QSO> chosen{log[3], log[0], log[2]};
  adif::StringSink sink;
  ASSERT_TRUE(WriteExport(sink, PlanExport("adif", "", "comma"), chosen).has_value());
  EXPECT_THAT(sink.text, ::testing::StartsWith("ADIF Export from "));
  EXPECT_THAT(sink.text, ::testing::HasSubstr("<APP_VELTLOGGER_QSO_COUNT:1>3\r\n"));
  EXPECT_THAT(sink.text, ::testing::Not(::testing::HasSubstr("Station Callsign:")));

  const model::LogFile back = adif::ParseReader(sink.text);
  // Fatal on failure, since the loop indexes three rows.
  ASSERT_EQ(back.QSOs.size(), 3u);
  for (size_t i = 0; i < 3; ++i) {
    const model::QSO& want = chosen[i];
    const model::QSO& got = back.QSOs[i];
    EXPECT_EQ(got.Call, want.Call);
    EXPECT_EQ(got.Name, want.Name);
    EXPECT_EQ(got.QTH, want.QTH);
    EXPECT_EQ(got.Comment, want.Comment);
    EXPECT_EQ(got.VELT, want.VELT);
    EXPECT_EQ(got.Date, want.Date);
    EXPECT_EQ(got.TimeOn, want.TimeOn);
    // The flag is compared apart from the value, because a power that was never logged must not
    // come back as a logged one. log[2] has none; the others have 100 and 0.5.
    EXPECT_EQ(got.HasRXPower, want.HasRXPower);
    EXPECT_EQ(got.RXPower, want.RXPower);
  }
}

class FullSink : public adif::Sink {
 public:
  // Fails from the first write on, so the error reported is that of the header.
  std::error_code Write(std::string_view) override { return std::make_error_code(std::errc::no_space_on_device); }
};

TEST(ExportFileTest, FailureNamesTheFormat) {
  const auto log = testing::ConstructedLog();
  const struct {
    std::string_view format;
    std::string message;
  } cases[] = {
      {"csv", "Failed to generate CSV: error writing CSV header: No space left on device"},
      {"pipe", "Failed to generate pipe-delimited: error writing pipe header: No space left on device"},
      {"delimited", "Failed to generate delimited: error writing header: No space left on device"},
      {"adif", "Failed to generate ADIF: error writing header: No space left on device"},
  };
  for (const auto& c : cases) {
    FullSink sink;
    // Empty delimiter and setting are accepted for the delimited format too; it gets as far as
    // writing its header.
    const auto r = WriteExport(sink, PlanExport(c.format, "", ""), log);
    // Must be fatal: reading error() from a result that holds a value is undefined.
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error(), c.message);
  }
}

}  // namespace
}  // namespace velt::exports
