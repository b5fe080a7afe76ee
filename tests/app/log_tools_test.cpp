// Merging into the open log, exports of a never-saved log and the station notes' use of the
// roster and the desktop, against a real App.
#include <sys/stat.h>

#include <fstream>
#include <sstream>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "reply_of.h"
#include "app/web/shell_files.h"
#include "app/logfiles/log_files.h"
#include "app/logfiles/log_tools.h"
#include "app/logbook/view_handlers.h"
#include "app/notes/notes_handlers.h"
#include "app/web/request_io.h"
#include "membership/member_db.h"
#include "open_log_helpers.h"
#include "qso_fixture.h"

namespace velt::app {
namespace {

namespace fs = std::filesystem;

// The call's length is computed, but the date and time lengths are fixed at 8 and 6, so callers
// must pass exactly that many characters. QA1AA gives <CALL:5>QA1AA.
std::string AdifRec(const std::string& call, const std::string& date, const std::string& time) {
  return fmt::format("<CALL:{}>{}<QSO_DATE:8>{}<TIME_ON:6>{}<BAND:3>20m<MODE:2>CW<EOR>\n", call.size(), call, date,
                     time);
}

class LogToolsAppTest : public QSOAppTest {
 protected:
  // Writes the text as the test's log file and opens it. The unnamed stream closes at the end of
  // its statement, so the file is complete before it is read. A failed ASSERT here leaves only
  // this helper; the calling test goes on.
  void Load(const std::string& text) {
    fs::create_directories(dir_);
    const std::string path = (dir_ / "log.adi").string();
    std::ofstream(path, std::ios::binary) << text;
    auto r = app->logFiles.loadADIFFile(path, false);
    ASSERT_TRUE(r.success) << r.message;
  }
  std::vector<std::string> Calls() { return OpenLogCalls(app->logBook); }
};

// Merged rows must take their places in the order the user chose, and the marks on changed rows
// must move with those rows.
TEST_F(LogToolsAppTest, MergeKeepsTheOrderAndTheEarlierChanges) {
  Load("<EOH>\n" + AdifRec("QA1AA", "20250101", "100000") + AdifRec("QA2BB", "20250102", "100000") +
       AdifRec("QA3CC", "20250103", "100000"));
  SortQSOsBy(app->logBook, "call", -1);  // QA3CC QA2BB QA1AA
  // One row edited, one added by hand before the merge.
  UpdateQSOInput edit;
  // The cast assigns only the part shared with an add, so the update's own fields keep their
  // defaults until they are set below.
  static_cast<AddQSOInput&>(edit) = Input("QA2BB", "2025-01-02", "10:00");
  edit.Name = "Edited";
  // Position 1 is QA2BB in the descending order, between QA3CC and QA1AA.
  edit.Index = 1;
  ASSERT_TRUE(app->logBook.UpdateQSO(edit).success);
  ASSERT_TRUE(app->logBook.AddQSO(Input("QA0ZZ", "2025-02-01")).success);
  // Taken after the edit and the add, so the comparison below sees only what the merge does: it
  // must not count as opening another log.
  const std::uint64_t gen = app->logBook.LogGen();

  // The lower-case qa1aa has the date, time, band and mode of a row already in the log and is
  // skipped as a duplicate; the other two are new.
  auto r = app->logFiles.MergeADIFFile("<EOH>\n" + AdifRec("QA9XX", "20240101", "000000") + AdifRec("qa1aa", "20250101", "100000") +
                                   AdifRec("QA5MM", "20250105", "100000"));
  ASSERT_TRUE(r.success) << r.message;
  EXPECT_EQ(r.message, "Added 2 QSOs, skipped 1 duplicate");
  // Three loaded rows, one added by hand and two merged make 6.
  EXPECT_EQ(r.qsoCount, 6);
  EXPECT_EQ(r.logGen, gen);
  EXPECT_EQ(app->logBook.LogGen(), gen);
  EXPECT_EQ(Calls(), (std::vector<std::string>{"QA9XX", "QA5MM", "QA3CC", "QA2BB", "QA1AA", "QA0ZZ"}));
  auto ch = GetChanges(app->logBook);
  // The two merged rows count as added together with QA0ZZ, which was added before the merge.
  EXPECT_EQ(ch.added, 3);
  EXPECT_EQ(ch.edited, 1);
  const model::ChangeTracker t = TrackerCopy(app->logBook);
  // QA9XX and QA5MM come in at 0 and 1, which pushes QA0ZZ from 3 to 5 and the edited QA2BB from 1
  // to 3. The tracker holds positions, so both sets must shift.
  EXPECT_EQ(t.newIndices, (std::set<int>{0, 1, 5}));
  EXPECT_EQ(t.editedSet, (std::set<int>{3}));
}

// Nothing of a refused merge may reach the open log, its modified state or the summary of the last
// import.
TEST_F(LogToolsAppTest, FailedMergeLeavesTheLogAndItsImportSummary) {
  Load("<EOH>\n" + AdifRec("QA1AA", "20250101", "100000"));
  const std::shared_ptr<const adif::ImportSummary> before = app->logFiles.LastImportSummary();
  for (std::string text : {"", "<EOH>\n", "no ADIF at all"}) {
    auto r = app->logFiles.MergeADIFFile(text);
    EXPECT_FALSE(r.success);
    // The counts describe the refused merge and not the open log: qsoCount is 0 although one row
    // is loaded.
    EXPECT_EQ(ToJSON(r), (nlohmann::ordered_json{{"success", false},
                                                  {"message", "No QSOs found in imported file"},
                                                  {"addedCount", 0},
                                                  {"skippedCount", 0},
                                                  {"totalProcessed", 0},
                                                  {"qsoCount", 0},
                                                  {"logGen", 0}}));
  }
  // Compares pointers, so a new summary with equal contents would fail too. Holding the old one
  // keeps its address from being used again.
  EXPECT_EQ(app->logFiles.LastImportSummary(), before);
  EXPECT_EQ(Calls(), std::vector<std::string>{"QA1AA"});
  EXPECT_FALSE(IsModified(app->logBook));
}

// No file is loaded here, so the exports have no log name to build on and fall back to fixed
// names.
TEST_F(LogToolsAppTest, SuggestedNamesOfANeverSavedLog) {
  ASSERT_TRUE(app->logBook.AddQSO(Input("QA1AA")).success);
  ASSERT_TRUE(app->logBook.AddQSO(Input("QA2BB")).success);
  // The selection is made of row ids, not positions, read here from the second row.
  const std::vector<std::uint32_t> rows{
      app->logBook.Read([](const OpenLogView& v) { return v.rows()[1].Row.value; })};
  EXPECT_EQ(app->logFiles.ExportAllQSOs("adif", "").filename, "log.adi");
  EXPECT_EQ(app->logFiles.ExportSelectedQSOs(rows).filename, "selected_qsos.adi");
  EXPECT_EQ(app->logFiles.ExportSelectedQSOsWithFormat(rows, "csv").filename, "log_selected.csv");
  // An unknown format name falls back to ADIF instead of failing.
  EXPECT_EQ(app->logFiles.ExportSelectedQSOsWithFormat(rows, "xyz").filename, "log_selected.adi");
  // A delimited selection takes the delimiter of the settings; a name outside the table is a comma.
  Settings([](Config& c) { c.csvDelimiter = "semicolon"; });
  auto semi = app->logFiles.ExportSelectedQSOsWithFormat(rows, "delimited");
  EXPECT_EQ(semi.filename, "log_selected.txt");
  EXPECT_TRUE(semi.content.starts_with("QSO_DATE;")) << semi.content;
  Settings([](Config& c) { c.csvDelimiter = "tab"; });
  // With tab in the settings the export of the whole log still comes out with commas and as .csv,
  // where the selection above followed the settings and became .txt.
  auto tab = app->logFiles.ExportAllQSOs("delimited", "");
  EXPECT_EQ(tab.filename, "log.csv");
  EXPECT_TRUE(tab.content.starts_with("QSO_DATE,")) << tab.content;
}

// Notes filed under a callsign move to the member number once the roster knows it, and their text
// is kept.
TEST_F(LogToolsAppTest, NotesFindTheMemberNumberInTheRoster) {
  auto db = membership::ParseRoster("1|QA1AA|Bob|Town|WA||1234|291\n");
  ASSERT_TRUE(db) << db.error();
  app->roster.SetMemberDB(std::make_shared<const membership::MemberDB>(std::move(*db)));
  const fs::path folder = fs::path(app->settings.dataDirectory()) / "Notes";
  fs::create_directories(folder);
  std::ofstream(folder / "QA1AA.txt") << "from before";

  auto lookup = NotesMemberLookup(app->roster);
  EXPECT_EQ(lookup("QA1AA"), "1234");
  EXPECT_EQ(lookup("QB1BB"), "");
  // The lower-case call still finds both the roster entry and QA1AA.txt, which is renamed to
  // 1234.txt.
  auto open = notes::OpenNotes(app->settings.dataDirectory(), "qa1aa", "", lookup);
  ASSERT_TRUE(open) << open.error().message;
  EXPECT_EQ(open->identifier, "1234");
  EXPECT_EQ(open->content, "from before");
  EXPECT_TRUE(fs::exists(folder / "1234.txt"));
  EXPECT_FALSE(fs::exists(folder / "QA1AA.txt"));
}

TEST_F(LogToolsAppTest, NotesFolderGoesToTheFileManager) {
  // A stand-in file manager first on PATH records the folder it was given.
  const fs::path bin = dir_ / "bin";
  fs::create_directories(bin);
  const fs::path seen = dir_ / "seen";
  {
    // The block closes the script before the handler runs it; Linux refuses to execute a file that
    // is still open for writing.
    std::ofstream s(bin / "xdg-open");
    // The script writes to a .tmp name and then renames it, so the poll below can never see a
    // half-written file. printf adds no newline, which lets the folder be compared exactly.
    s << "#!/bin/sh\nprintf '%s' \"$1\" > '" << seen.string() << ".tmp' && mv '" << seen.string() << ".tmp' '"
      << seen.string() << "'\n";
  }
  fs::permissions(bin / "xdg-open", fs::perms(0755));
  // Copied into a string because the setenv that follows may invalidate the pointer getenv
  // returned.
  const std::string oldPath = std::getenv("PATH") ? std::getenv("PATH") : "";
  ::setenv("PATH", (bin.string() + ":" + oldPath).c_str(), 1);
  ::unsetenv("WSL_DISTRO_NAME");

  Request r;
  r.method = "POST";
  Response w = ReplyOf(handleOpenNotesFolder(app->settings), r);
  ::setenv("PATH", oldPath.c_str(), 1);
  const std::string folder = (fs::path(app->settings.dataDirectory()) / "Notes").string();
  EXPECT_EQ(w.status, 200) << w.body;
  EXPECT_EQ(nlohmann::json::parse(w.body), (nlohmann::json{{"success", true}, {"filePath", folder}}));
  // Waits at most 500 times 10 ms, about 5 seconds. If the file never appears, the read below
  // yields nothing and the comparison fails.
  for (int i = 0; i < 500 && !fs::exists(seen); ++i) {
    struct timespec ts{0, 10'000'000};
    ::nanosleep(&ts, nullptr);  // the stand-in runs on its own; poll for its file
  }
  std::ifstream in(seen);
  std::stringstream got;
  got << in.rdbuf();
  EXPECT_EQ(got.str(), folder);

  // A folder that cannot be made: the prefix and the cause.
  Response fail;
  // The handler is called directly with a folder source that fails, so no file manager is
  // involved.
  makeOpenFolderHandler([] { return std::expected<std::string, std::string>(std::unexpected("no room")); },
                        "Could not access Notes folder: ")(fail, r);
  EXPECT_EQ(fail.status, 500);
  EXPECT_EQ(fail.body, "Could not access Notes folder: no room\n");
}

}  // namespace
}  // namespace velt::app
