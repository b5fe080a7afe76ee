// Opening a log file: the text is read through a window, so what it finds must not depend on
// where the reads split the text.
#include <fstream>
#include <shared_mutex>
#include <string>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "adif/parse.h"
#include "app/logfiles/log_files.h"
#include "model/sort_orders.h"
#include "open_log_helpers.h"
#include "qso_fixture.h"

namespace velt::app {
namespace {

class LogLoadTest : public QSOAppTest {
 protected:
  std::string Write(const std::string& name, const std::string& text) {
    std::filesystem::create_directories(dir_);
    const std::string path = (dir_ / name).string();
    std::ofstream(path, std::ios::binary) << text;
    return path;
  }
};

// The first read takes 256 KiB: markers just before, across and after that edge, in any case.
TEST_F(LogLoadTest, AMarkerAnywhereMakesAnADIFFileAndNoMarkerDoesNot) {
  constexpr size_t kEdge = size_t{256} << 10;
  struct Case {
    size_t at;
    std::string marker;
    bool adif;
  };
  const Case cases[] = {
      {kEdge - 6, "<EOR>", true}, {kEdge - 4, "<eoh>", true}, {kEdge - 3, "<EoR>", true},
      {kEdge - 1, "<EOH>", true}, {kEdge, "<EOR>", true},     {kEdge + 10, "<EOR>", true},
      {kEdge - 3, "<EOX>", false}, {kEdge - 3, "<EO R>", false}, {0, "", false},
  };
  for (const Case& c : cases) {
    std::string text(c.at, 'x');
    text += c.marker;
    text.append(1000, 'y');
    const std::string path = Write("text.adi", text);
    LoadResult r = app->logFiles.loadADIFFile(path, false);
    EXPECT_EQ(r.success, c.adif) << c.at << " " << c.marker << ": " << r.message;
    if (!c.adif) {
      EXPECT_EQ(r.message, "Failed to parse ADIF: not an ADIF file (no <EOH> or <EOR> tag found)") << c.at;
    }
  }
  // White space alone is an empty log.
  EXPECT_TRUE(app->logFiles.loadADIFFile(Write("blank.adi", std::string(kEdge + 7, '\n')), false).success);
}

// A log many windows long gives the QSOs the whole text gives, in date order, and a second
// load replaces the first log entirely.
TEST_F(LogLoadTest, ALargeLogLoadsAsTheWholeTextParsesAndReplacesThePreviousLog) {
  std::string text = "Header with <ADIF_VER:5>3.1.4 and a stray > here\r\n<EOH>\r\n";
  for (int i = 0; i < 8000; ++i) {
    const std::string call = fmt::format("K{}É{}", i % 10, i);
    text += fmt::format("<CALL:{}>{}\r\n<QSO_DATE:8>2025{:02}{:02}\r\n<TIME_ON:4>{:02}{:02}\r\n"
                        "<BAND:3>20m<MODE:2>CW<FREQ:6>14.0{:02}\r\n<COMMENT:20>{:<20}\r\n<EOR>\r\n",
                        call.size(), call, 1 + i % 12, 1 + i * 7 % 28, i * 5 % 24, i % 60, i % 100,
                        fmt::format("note {}", i * 31));
  }
  ASSERT_GT(text.size(), size_t{3} << 18);  // several windows
  model::LogFile want = adif::ParseReader(std::string_view(text));
  model::SortQSOs(want.QSOs, "date", 1);

  ASSERT_TRUE(app->logFiles.loadADIFFile(Write("first.adi", "<EOH><CALL:4>W1AW<QSO_DATE:8>20240101<EOR>"), false).success);
  const std::string path = Write("big.adi", text);
  LoadResult r = app->logFiles.loadADIFFile(path, false);
  ASSERT_TRUE(r.success) << r.message;
  EXPECT_EQ(r.qsoCount, 8000);
  const model::LogFile open = OpenLogCopy(app->logBook);
  ASSERT_EQ(open.QSOs.size(), want.QSOs.size());
  for (size_t i = 0; i < want.QSOs.size(); ++i) {
    // Equal date and time may come in either order: compare by the QSO's place in the file.
    const model::QSO& got = open.QSOs[i];
    EXPECT_EQ(got.Date, want.QSOs[i].Date) << i;
    EXPECT_EQ(got.TimeOn, want.QSOs[i].TimeOn) << i;
    const auto same = std::find_if(want.QSOs.begin(), want.QSOs.end(),
                                   [&](const model::QSO& q) { return q.OriginalIndex == got.OriginalIndex; });
    ASSERT_NE(same, want.QSOs.end());
    EXPECT_EQ(got, *same) << i;
  }
  EXPECT_EQ(open.FilePath, path);
}

// Member QSOs in another mode than CW (in any case, exactly "CW") are listed as skipped, in log
// order, across runs of CW and other modes.
TEST_F(LogLoadTest, LoadingListsTheMemberQSOsOutsideCW) {
  std::string text = "<EOH>\n";
  const struct {
    const char* call;
    const char* mode;
    const char* velt;
  } rows[] = {{"K1A", "CW", "11"},  {"K1B", "SSB", "12"}, {"K1C", "FT8", "13T"}, {"K1D", "cw", "14"},
              {"K1E", "SSB", ""},   {"K1G", "Cw", "17"},   {"K1H", "", "18"}};
  int day = 1;
  for (const auto& r : rows)
    text += fmt::format("<CALL:3>{}<QSO_DATE:8>202601{:02}<MODE:{}>{}<VELT:{}>{}<EOR>\n", r.call,
                        day++, std::string_view(r.mode).size(), r.mode, std::string_view(r.velt).size(), r.velt);
  ASSERT_TRUE(app->logFiles.loadADIFFile(Write("modes.adi", text), false).success);
  auto skipped = app->logBook.GetSkippedQSOs();
  std::vector<std::string> calls;
  for (const auto& e : skipped["skippedQSOs"]) calls.push_back(e["call"]);
  EXPECT_EQ(calls, (std::vector<std::string>{"K1B", "K1C", "K1H"})) << skipped.dump();
}

}  // namespace
}  // namespace velt::app
