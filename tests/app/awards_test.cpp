// The award component on a real App: the award source log it reads (open log,
// loaded award log, the copy that follows edits), the skipped list a KOF run
// leaves, the application folder, the panel and the VAUNT counts.
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "../awards/club_log.h"
#include "app/awards/awards.h"
#include "app/clock/clock.h"
#include "app/logbook/log_book.h"
#include "app/logfiles/log_files_component.h"
#include "app/roster/roster.h"
#include "app/settings/settings_component.h"
#include "model/fields.h"
#include "util/json_writer.h"
#include "open_log_helpers.h"
#include "qso_fixture.h"

namespace velt::app {
namespace {

namespace fs = std::filesystem;
using ojson = nlohmann::ordered_json;

class AwardsTest : public QSOAppTest {
 protected:
  void SetUp() override {
    QSOAppTest::SetUp();
    aw = app->awards.get();
    ASSERT_NE(aw, nullptr);
  }
  void OpenClubLog() {
    app->roster.SetMemberDB(std::make_shared<const membership::MemberDB>(awards::testing::ClubRoster()));
    model::LogFile log;
    log.FilePath = (dir_ / "open.adi").string();
    log.QSOs = awards::testing::ClubLog();
    app->logBook.Replace(std::move(log));
  }
  std::string WriteFile(const std::string& name, const std::string& text) {
    fs::create_directories(dir_);
    std::string p = (dir_ / name).string();
    std::ofstream(p) << text;
    return p;
  }
  Awards* aw = nullptr;
};

TEST_F(AwardsTest, StatusesReadTheOpenLogAndKOFRefillsTheSkippedList) {
  // Empty log: every status answers inside its record.
  EXPECT_EQ(aw->GetKOFAwardStatus("1000").Message, "No QSOs loaded");
  EXPECT_EQ(aw->GetDXAwardStatus("1000", 291).Message, "No log file loaded");
  EXPECT_EQ(aw->GetFullAwardProgress()["message"], "No QSOs loaded");
  EXPECT_EQ(aw->GetVauntCounts(), (ojson{{"success", true}, {"counts", ojson::array()}}));

  OpenClubLog();
  app->logBook.trackSkippedQSO(model::QSO{}, "left over from an earlier run");
  auto kof = aw->GetKOFAwardStatus("1000T");
  ASSERT_TRUE(kof.Success) << kof.Message;
  EXPECT_GT(kof.Kestrel["ALL"].Progress, 0);
  // The run's list replaced the old one whole: the SSB QSO and the QSO before Bob joined.
  auto skipped = app->logBook.GetSkippedQSOs();
  EXPECT_EQ(skipped["totalSkipped"], 2) << skipped.dump();
  EXPECT_TRUE(skipped["groupedByReason"].contains("Non-CW mode"));
  EXPECT_TRUE(skipped["groupedByReason"].contains("QSO before member's join date"));
  // A QSO already on the run's list is not listed twice; another one is added.
  const auto& ssb = skipped["groupedByReason"]["Non-CW mode"][0];
  model::QSO again;
  for (const auto& q : OpenLogCopy(app->logBook).QSOs)
    if (q.Call == ssb["call"].get<std::string>() && q.Band == ssb["band"].get<std::string>() &&
        q.Mode == ssb["mode"].get<std::string>() && model::FormatTime(q.TimeOn) == ssb["timeOn"].get<std::string>())
      again = q;
  app->logBook.trackSkippedQSO(again, "listed again");
  EXPECT_EQ(app->logBook.GetSkippedQSOs()["totalSkipped"], 2);
  again.Band = "80m";
  app->logBook.trackSkippedQSO(again, "another band");
  EXPECT_EQ(app->logBook.GetSkippedQSOs()["totalSkipped"], 3);

  auto counts = aw->GetVauntCounts();
  EXPECT_EQ(counts["counts"].size(), 24u);
}

// The VAUNT months are counted once per log and month for the statistics round's three readers:
// an add to this month shows in each as in a component that kept nothing.
TEST_F(AwardsTest, VauntMonthsFollowAnAdd) {
  OpenClubLog();
  Settings([](Config& c) { c.myCallsign = "QX1OP"; });
  const model::Date today = model::DateOf(app->clock.now());
  auto month = [&] { return aw->GetVauntCounts()["counts"][0]; };
  const ojson before = month();
  EXPECT_EQ(aw->calculateVauntCountForMonth(today.year, today.month), before["vauntCount"]);
  (void)aw->GetFullAwardProgress();
  AddQSOInput in = Input("QX2AA", fmt::format("{:04}-{:02}-{:02}", today.year, today.month, today.day), "03:00");
  in.VELT = "1001";
  ASSERT_TRUE(app->logBook.AddQSO(in).success);
  EXPECT_EQ(month()["totalQsos"], before["totalQsos"].get<int>() + 1);
  Awards fresh(app->clock, app->settings, app->logBook, app->logFiles, app->roster, [] { return std::string(); });
  EXPECT_EQ(month(), fresh.GetVauntCounts()["counts"][0]);
  EXPECT_EQ(aw->calculateVauntCountForMonth(today.year, today.month),
            fresh.calculateVauntCountForMonth(today.year, today.month));
  const ojson panel = aw->GetFullAwardProgress();
  ASSERT_TRUE(panel.contains("vaunt")) << panel.dump();
  EXPECT_EQ(panel["vaunt"], fresh.GetFullAwardProgress()["vaunt"]);
}

TEST_F(AwardsTest, TheViewFollowsEditsAndAHeldViewStaysAsItWas) {
  OpenClubLog();
  AwardView before = aw->View();
  EXPECT_EQ(before.qsos, aw->View().qsos);  // nothing changed: the same copy
  ASSERT_TRUE(app->logBook.AddQSO(Input("QX2AA")).success);
  AwardView after = aw->View();
  EXPECT_EQ(after.qsos->size(), before.qsos->size() + 1);
  EXPECT_EQ(before.qsos->size(), awards::testing::ClubLog().size());
  EXPECT_FALSE(after.alternate);
}

// The KOF status keeps its member look-up between requests: an edit of the log or a new roster
// between two requests shows in the next reply and skipped list, as a run from scratch gives them.
TEST_F(AwardsTest, KOFStatusFollowsLogEditsAndRosterChanges) {
  OpenClubLog();
  auto reply = [&] {
    std::string out;
    util::JSONWriter w(out);
    aw->WriteKOFAwardStatus(w, "1000");
    return out;
  };
  auto fromScratch = [&] {
    std::string out;
    util::JSONWriter w(out);
    awards::RunKOFAwardStatus(aw->View().span(), app->roster.GetMemberDB().get(), "1000").Write(w);
    return out;
  };
  const std::string first = reply();
  EXPECT_EQ(reply(), first);
  EXPECT_EQ(first, fromScratch());
  EXPECT_NE(first.find("QX3BB"), std::string::npos);
  EXPECT_EQ(app->logBook.SkippedQSOCount(), 2u);  // Bob's SSB QSO and his QSO before he joined
  // Another run over the same list, roster and operator leaves the report as it is; a report
  // changed in between is built again, and so is one for another operator.
  const std::uint64_t generation = app->logBook.SkippedQSOsGeneration();
  (void)reply();
  EXPECT_EQ(app->logBook.SkippedQSOsGeneration(), generation);
  app->logBook.clearSkippedQSOs();
  (void)reply();
  EXPECT_EQ(app->logBook.SkippedQSOCount(), 2u);
  const std::uint64_t rebuilt = app->logBook.SkippedQSOsGeneration();
  std::string other;
  util::JSONWriter w(other);
  aw->WriteKOFAwardStatus(w, "2003");
  EXPECT_GT(app->logBook.SkippedQSOsGeneration(), rebuilt);

  // Müller's QSOs turn out to be SSB: he leaves every list, and his QSOs are skipped.
  RewriteLog(app->logBook, [](model::LogFile& log, model::ChangeTracker&) {
    for (size_t i = 0; i < log.QSOs.size(); ++i)
      if (log.QSOs[i].Call == "QX3BB") log.QSOs.Mut(i).Mode = "SSB";
  });
  const std::string edited = reply();
  EXPECT_EQ(edited.find("QX3BB"), std::string::npos);
  EXPECT_EQ(edited, fromScratch());
  EXPECT_EQ(app->logBook.SkippedQSOCount(), 4u);

  // The roster is refreshed with Bob's join date before his 2005 QSO, which now counts.
  auto roster = awards::testing::ClubRoster();
  for (auto& m : roster.Members)
    if (m.VELTNr == "2003") m.JoinDate = awards::testing::D(2004, 1, 1);
  app->roster.SetMemberDB(std::make_shared<const membership::MemberDB>(std::move(roster)));
  const std::string rejoined = reply();
  EXPECT_EQ(edited.find("2005-06-01"), std::string::npos);
  EXPECT_NE(rejoined.find("2005-06-01"), std::string::npos);
  EXPECT_EQ(rejoined, fromScratch());
  EXPECT_EQ(app->logBook.SkippedQSOCount(), 3u);
}

TEST_F(AwardsTest, AwardLogSlotLoadRefuseInfoAndClear) {
  OpenClubLog();
  const std::string adi = WriteFile("award.adi",
                                    "head<EOH>\n"
                                    "<CALL:5>QX2AA<STATION_CALLSIGN:6>qx9zz <OPERATOR:5>QX8YY<EOR>\n"
                                    "<CALL:5>QX3BB<STATION_CALLSIGN:5>QX9ZZ<EOR>\n"
                                    "<CALL:5>QX4CC<OPERATOR:5>qx7xx<EOR>\n"
                                    "<CALL:5>QX4CC<OPERATOR:5>QX6WW<EOR>\n"
                                    "<CALL:5>QX4CC<EOR>\n");
  auto loaded = aw->LoadAwardLog(adi);
  EXPECT_EQ(loaded, (ojson{{"success", true},
                           {"message", "Loaded alternate log for award processing"},
                           {"qsoCount", 5},
                           {"filePath", adi}}));
  auto info = aw->GetAwardLogInfo();
  EXPECT_EQ(info["usingAlternate"], true);
  EXPECT_EQ(info["qsoCount"], 5);
  // Station call first, upper-cased and trimmed; equal counts by call; the QSO with neither is left out.
  EXPECT_EQ(info["operators"].dump(),
            R"([{"call":"QX9ZZ","count":2},{"call":"QX6WW","count":1},{"call":"QX7XX","count":1}])");
  EXPECT_EQ(info["activeLogQsoCount"], 8);
  EXPECT_TRUE(aw->View().alternate);
  EXPECT_EQ(aw->View().stationCall, "");  // the log has no header call and the settings none

  // Refusals leave the slot as it was.
  const std::string notADIF = WriteFile("notes.txt", "just some words\n");
  struct Case {
    std::string path, message;
  } cases[] = {
      {"", "No file path provided"},
      {notADIF, "Failed to load file: not an ADIF file (no <EOH> or <EOR> tag found)"},
      {(dir_ / "missing.adi").string(), "Failed to load file: "},
      {dir_.string(), "Failed to load file: "},  // a folder is no log
  };
  for (const auto& c : cases) {
    auto r = aw->LoadAwardLog(c.path);
    EXPECT_EQ(r["success"], false) << c.path;
    EXPECT_TRUE(r["message"].get<std::string>().starts_with(c.message)) << r.dump();
    EXPECT_EQ(aw->GetAwardLogInfo()["filePath"], adi);
  }
  // A FIFO would hang a plain read: refused as no regular file.
  const std::string fifo = (dir_ / "pipe.adi").string();
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  EXPECT_EQ(Awards::ValidateAwardLog(fifo)["success"], false);
  EXPECT_EQ(Awards::ValidateAwardLog("   ")["message"], "No file path provided");
  EXPECT_TRUE(Awards::ValidateAwardLog("   ")["operators"].is_null());
  auto valid = Awards::ValidateAwardLog(adi);
  EXPECT_EQ(valid["qsoCount"], 5);
  EXPECT_EQ(valid["operators"][0]["call"], "QX9ZZ");

  aw->ClearAwardLog();
  info = aw->GetAwardLogInfo();
  EXPECT_EQ(info["usingAlternate"], false);
  EXPECT_EQ(info["filePath"], info["activeLogPath"]);
  EXPECT_EQ(info["qsoCount"], 8);
  EXPECT_FALSE(aw->View().alternate);

  // An award log that is the open log's own file counts as the open log.
  RewriteLog(app->logBook, [&](model::LogFile& log, model::ChangeTracker&) { log.FilePath = adi; });
  ASSERT_EQ(aw->LoadAwardLog(adi)["success"], true);
  EXPECT_FALSE(aw->View().alternate);
  EXPECT_EQ(aw->GetAwardLogInfo()["usingAlternate"], true);
}

TEST_F(AwardsTest, ApplicationsGoIntoTheDataFolder) {
  OpenClubLog();
  awards::GenerateKOFApplicationInput in;
  in.AwardType = "C";
  in.Band = "ALL";
  in.Callsign = "QX1OP";
  in.FirstName = "Olive";
  in.LastName = "Oak";
  in.VELT = "1000T";
  in.QTH = "Springfield";
  in.SPC = "MA";
  auto r = aw->GenerateKOFApplication(in);
  ASSERT_TRUE(r.Success) << r.Message;
  EXPECT_EQ(fs::path(r.FilePath).parent_path(), fs::path(app->settings.dataDirectory()) / "AwardApplications");
  struct stat st{};
  ASSERT_EQ(::stat(r.FilePath.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  in.AwardType = "X";
  EXPECT_FALSE(aw->GenerateKOFApplication(in).Success);
}

TEST_F(AwardsTest, PanelGoalsAndItsCache) {
  OpenClubLog();
  Settings([](Config& c) { c.myCallsign = "QX1OP"; });
  auto p = aw->GetFullAwardProgress();
  EXPECT_EQ(p["message"], "Award progress calculated");
  EXPECT_EQ(p["goals"].size(), 14u);
  EXPECT_EQ(p["rosterLoaded"], false);
  EXPECT_EQ(p["rosterStale"], true);
  ASSERT_TRUE(p["awards"].is_array());

  // A stored empty goal list is followed as it is; the changed settings recompute the panel.
  Settings([](Config& c) { c.skimmerGoals = std::vector<std::string>{}; });
  EXPECT_EQ(aw->GetFullAwardProgress()["goals"], ojson::array());

  // A roster set from the roster area marks the panel loaded and fresh.
  aw->SetRosterSource([] { return std::make_pair(std::make_shared<const roster::AllRosters>(), false); });
  p = aw->GetFullAwardProgress();
  EXPECT_EQ(p["rosterLoaded"], true);
  EXPECT_EQ(p["rosterStale"], false);
}


// The component stands on the parts it is given, without the program around it: the open log
// of the log book, the log files' award log slot, the roster's members, and the operator's
// member number asked of the settings area at the time of the call.
TEST(AwardsAlone, ReadsThePartsItIsGiven) {
  Clock clock;
  Settings settings;
  LogBook book;
  LogFiles files{book};
  Roster roster;
  roster.initMembership(Roster::Env{
      .cachePath = [] { return std::string(); },
      .cachePathForLoad = [] { return std::string(); },
      .membershipURL = [] { return std::string(); },
      .lastDownloaded = [] { return std::string(); },
      .setLastDownloaded = [](const std::string&, bool) {},
      .broadcast = [](std::string_view, const ojson&) {},
  });
  roster.SetMemberDB(std::make_shared<const membership::MemberDB>(awards::testing::ClubRoster()));
  std::string memberNr;
  Awards aw(clock, settings, book, files, roster, [&memberNr] { return memberNr; });
  {
    model::LogFile log;
    log.FilePath = "/logs/open.adi";
    log.StationCallsign = "QX1OP";
    log.QSOs = awards::testing::ClubLog();
    book.Replace(std::move(log));
  }
  const int openCount = static_cast<int>(awards::testing::ClubLog().size());

  auto info = aw.GetAwardLogInfo();
  EXPECT_EQ(info["usingAlternate"], false);
  EXPECT_EQ(info["filePath"], "/logs/open.adi");
  EXPECT_EQ(info["qsoCount"], openCount);

  // No member number: no progress; with one, the progress of the KOF run over the open log,
  // whose skipped list lands in the log book.
  EXPECT_EQ(aw.GetAwardProgress(), std::make_pair(0, 0));
  memberNr = "1000";
  auto kof = aw.GetKOFAwardStatus("1000");
  ASSERT_TRUE(kof.Success) << kof.Message;
  const auto progress = aw.GetAwardProgress();
  EXPECT_EQ(progress, std::make_pair(kof.Osprey["ALL"].Progress, kof.Falcon["ALL"].Progress));
  EXPECT_GT(progress.first, 0);
  EXPECT_EQ(book.GetSkippedQSOs()["totalSkipped"], 2);

  // The award log slot of the log files is the source while it holds a log.
  auto other = std::make_shared<model::LogFile>();
  other->FilePath = "/logs/club.adi";
  other->StationCallsign = "QX1OP";
  other->QSOs = {awards::testing::ClubLog().front()};
  files.SetAwardLog(other);
  info = aw.GetAwardLogInfo();
  EXPECT_EQ(info["usingAlternate"], true);
  EXPECT_EQ(info["qsoCount"], 1);
  EXPECT_EQ(info["activeLogQsoCount"], openCount);
  EXPECT_TRUE(aw.View().alternate);
  aw.ClearAwardLog();
  EXPECT_FALSE(aw.View().alternate);
}

}  // namespace
}  // namespace velt::app
