// The sprint routes and tasks through the real program, its clock set by the
// time anchor: tagging, join, the live panel, the QSO list, export, backfill,
// history and submission list, settings, notices, event preferences, and the
// banner the scheduler sends when the anchor moves.
#include <signal.h>

#include <filesystem>
#include <fstream>
#include <map>

#include <gtest/gtest.h>

#include "integration/server_fixture.h"

namespace velt::testing {
namespace {

using json = nlohmann::json;
namespace fs = std::filesystem;

class SprintRoutesTest : public ::testing::Test {
 protected:
  // The dates, sprint keys and windows expected in the cases hang on this start time. Moving it
  // means working them out again.
  void SetUp() override { ASSERT_TRUE(srv_.Start({"--time-anchor", "2026-03-14T12:30:00Z"})) << srv_.Stderr(); }
  void TearDown() override { EXPECT_EQ(srv_.StopWith(SIGTERM), 0) << srv_.Stderr(); }

  json Get(const std::string& path) {
    auto r = srv_.Http("GET", path);
    EXPECT_EQ(r.status, 200) << path << " " << r.body;
    // An error reply is plain text, which json::parse would throw on. Returning null instead lets
    // the failed status above be reported.
    return r.status == 200 ? json::parse(r.body) : json();
  }
  HttpReply Post(const std::string& path, const std::string& body) { return srv_.Http("POST", path, body); }
  // The ASSERT inside leaves only this helper, so a calling case goes on after a failed insert.
  void AddQSO(const std::string& call, const std::string& date, const std::string& time) {
    auto r = Post("/api/qsos", json{{"date", date}, {"timeOn", time}, {"call", call}, {"freq", "14.030"},
                                    {"band", "20M"}, {"mode", "CW"}, {"rstSent", "599"}, {"rstRcvd", "599"}}
                                   .dump());
    ASSERT_EQ(r.status, 200) << r.body;
  }

  ServerProcess srv_;
};

TEST_F(SprintRoutesTest, JoinScoreListExportAndHistoryOfARunningSprint) {
  auto state = Get("/api/sprint/state");
  // An open window is not the same as a joined sprint: the state already names ZAV as open and
  // joinable while active is still null.
  EXPECT_TRUE(state["active"].is_null());
  EXPECT_EQ(state["windowOpen"], "ZAV");
  EXPECT_EQ(state["joinableSprintType"], "ZAV");
  EXPECT_TRUE(state.contains("themeName"));
  EXPECT_EQ(Get("/api/sprint/active")["sprintType"], "ZAV");
  // Before joining, the list is null and not an empty array.
  EXPECT_TRUE(Get("/api/sprint/qsos")["qsos"].is_null());

  // Both contacts are logged before the join and lie before the anchored 12:30, so the count of 2
  // further down shows that joining picks up earlier contacts.
  AddQSO("QX1AA", "2026-03-14", "12:10:00");
  AddQSO("QX1BB", "2026-03-14", "12:20:00");

  auto bad = Post("/api/sprint/join", R"({"sprintType":"sprint"})");
  EXPECT_EQ(bad.status, 400);
  EXPECT_EQ(bad.body, "unknown sprint type\n");
  // The lower-case name is accepted and leads to the same contest as "ZAV".
  auto joined = Post("/api/sprint/join", R"({"sprintType":"zav"})");
  ASSERT_EQ(joined.status, 200) << joined.body;
  state = json::parse(joined.body);
  EXPECT_EQ(state["active"]["contestId"], "VELT-ZAV");
  EXPECT_EQ(state["scoreboard"]["qsoCount"], 2);

  auto rows = Get("/api/sprint/qsos")["qsos"];
  ASSERT_EQ(rows.size(), 2u);
  // rowNum counts from 1 and masterIndex from 0, so the second row has 2 and 1.
  EXPECT_EQ(rows[1]["rowNum"], 2);
  EXPECT_EQ(rows[1]["masterIndex"], 1);

  // A blank path writes the suggested file in the sprint folder; a path leading out is refused.
  auto exported = Post("/api/sprint/export", R"({"sprintKey":"ZAV-2026-03","path":"   "})");
  ASSERT_EQ(exported.status, 200) << exported.body;
  auto ex = json::parse(exported.body);
  EXPECT_EQ(ex["qsoCount"], 2);
  EXPECT_TRUE(fs::exists(ex["path"].get<std::string>()));
  EXPECT_EQ(fs::path(ex["path"].get<std::string>()).filename(), "ZAV-2026-03.adi");
  auto out = Post("/api/sprint/export", R"({"sprintKey":"ZAV-2026-03","path":"../x.adi"})");
  EXPECT_EQ(out.status, 400);
  EXPECT_EQ(Post("/api/sprint/export", R"({"path":"x.adi"})").body, "sprintKey is required\n");

  auto history = Get("/api/sprint/history")["entries"];
  ASSERT_EQ(history.size(), 1u);
  EXPECT_EQ(history[0]["sprintKey"], "ZAV-2026-03");
  bool offered = false;
  // Kept in a named value because, before C++23, looping over a member of the temporary returned
  // by Get would leave the loop with a reference into a destroyed object.
  const json submit = Get("/api/sprint/submitlist");
  for (const auto& e : submit["events"])
    if (e["sprintKey"] == "ZAV-2026-03") offered = e["scoreboard"]["qsoCount"] == 2;
  EXPECT_TRUE(offered);

  // The blanks around the key are trimmed and the call comes back in upper case. A well-formed key
  // of an unknown sprint gives 404, and a missing key gets its own message.
  auto bonus = Post("/api/sprint/bonus-station", R"({"sprintKey":" ZAV-2026-03 ","call":"qx1aa"})");
  ASSERT_EQ(bonus.status, 200) << bonus.body;
  EXPECT_EQ(json::parse(bonus.body)["bonusCall"], "QX1AA");
  EXPECT_EQ(Post("/api/sprint/bonus-station", R"({"sprintKey":"ZAV-1999-01"})").status, 404);
  EXPECT_EQ(Post("/api/sprint/bonus-station", R"({})").body, "sprintKey required\n");

  auto left = Post("/api/sprint/leave", "");
  ASSERT_EQ(left.status, 200) << left.body;
  EXPECT_TRUE(json::parse(left.body)["active"].is_null());
}

TEST_F(SprintRoutesTest, BackfillSettingsNoticesAndPreferences) {
  // Backfill: an empty body is refused; {} runs "add", which on a tagged log changes nothing.
  EXPECT_EQ(Post("/api/sprint/backfill", "").status, 400);
  auto counts = Post("/api/sprint/backfill", "{}");
  ASSERT_EQ(counts.status, 200) << counts.body;
  // No contact has been logged in this case, so there is nothing to look at and both counts are 0.
  EXPECT_EQ(json::parse(counts.body), json({{"tagged", 0}, {"total", 0}}));

  // Settings: stored 0 shows its default; the log's fields follow a good save only.
  ASSERT_EQ(Post("/api/sprint/settings", R"({"bonusStationCallsign":"QX0VLT","kestrelPtsPerBand":0,)"
                                         R"("ospreyPtsPerBand":-3,"falconPtsPerBand":20,"bonusStationPtsPerBand":25})")
                .status,
            200);
  auto s = Get("/api/sprint/settings");
  EXPECT_EQ(s["bonusStationCallsign"], "QX0VLT");
  // Sent as 0 and shown as 5. The -3 sent for the next field is treated the same way and shows 10,
  // while the positive 20 is kept as it is.
  EXPECT_EQ(s["kestrelPtsPerBand"], 5);
  EXPECT_EQ(s["ospreyPtsPerBand"], 10);
  EXPECT_EQ(s["falconPtsPerBand"], 20);
  auto trailing = Post("/api/sprint/settings", R"({"bonusStationCallsign":"X"} {})");
  EXPECT_EQ(trailing.status, 400);
  // The first value of the refused body was valid on its own; the old callsign shows that nothing
  // of it was stored.
  EXPECT_EQ(Get("/api/sprint/settings")["bonusStationCallsign"], "QX0VLT");

  // Notices: a declined key is listed, restorable while its sprint can still come.
  EXPECT_EQ(Post("/api/sprint/dismiss-notice", R"({"key":"  "})").body, "key required\n");
  ASSERT_EQ(Post("/api/sprint/dismiss-notice", R"({"key":"JOR-2026-03"})").status, 200);
  auto dismissed = Get("/api/sprint/dismissed-notices");
  ASSERT_EQ(dismissed["restorable"].size(), 1u);
  EXPECT_EQ(dismissed["restorable"][0]["key"], "JOR-2026-03");
  auto restored = json::parse(Post("/api/sprint/restore-notice", R"({"key":"JOR-2026-03"})").body);
  // The restored key is gone from both lists, so it was not merely moved from restorable to past.
  EXPECT_EQ(restored, json({{"restorable", json::array()}, {"past", json::array()}, {"unresolvedCount", 0}}));

  // Preferences: the reminder flag alone leaves the list as it is; unknown ids are dropped.
  ASSERT_EQ(srv_.Http("PUT", "/api/events/preferences", R"({"preferences":["ZAV","XYZ"]})").status, 200);
  ASSERT_EQ(srv_.Http("PUT", "/api/events/preferences", R"({"remindersEnabled":false})").status, 200);
  auto prefs = Get("/api/events/preferences");
  // XYZ was dropped by the first request, and ZAV outlived the second, which carried no list.
  EXPECT_EQ(prefs["preferences"], json({"ZAV"}));
  EXPECT_EQ(prefs["remindersEnabled"], false);
  EXPECT_TRUE(Get("/api/events/upcoming").is_array());
  auto dismiss = Post("/api/events/reminders/dismiss", R"({"occurrenceKey":""})");
  EXPECT_EQ(dismiss.status, 500);
  EXPECT_EQ(dismiss.body, "failed to dismiss reminder: occurrence key required\n");

  // The view flag goes to every window.
  auto ws = std::make_unique<WsTestClient>(srv_.Port());
  ws->Send(json{{"type", "register"}, {"data", {{"windowType", "logentry"}}}});
  // The window must be registered before the flag changes, or the broadcast could go out before
  // the server knows of it.
  ASSERT_TRUE(ws->ReceiveType("time-anchor"));
  EXPECT_EQ(json::parse(Post("/api/sprint/view-state", R"({"active":true})").body)["active"], true);
  auto msg = ws->ReceiveType("sprint-view-changed");
  ASSERT_TRUE(msg);
  EXPECT_EQ((*msg)["data"]["active"], true);
  EXPECT_EQ(Get("/api/sprint/view-state")["active"], true);
}

// The scheduler wakes when the anchor moves and sends the banner to the main window.
TEST_F(SprintRoutesTest, MovingTheAnchorSendsTheBanner) {
  WsTestClient ws(srv_.Port());
  ws.Send(json{{"type", "register"}, {"data", {{"windowType", "main"}}}});
  // Registering as main is enough to be sent the current banner, before the clock is touched.
  auto first = ws.ReceiveType("sprint-active-changed");
  ASSERT_TRUE(first);
  EXPECT_EQ((*first)["data"]["sprintType"], "ZAV");

  ASSERT_EQ(Post("/api/dev/time-anchor", R"({"anchor":"2026-03-05T21:00:00+01:00"})").status, 200);
  // 20:00 UTC on 5 March: JOR-E's window.
  for (;;) {
    // Banners for other sprints may come first and are passed over. If none arrives within 10
    // seconds the ASSERT below ends the case, so the loop does not wait on silently.
    auto msg = ws.ReceiveType("sprint-active-changed", std::chrono::seconds(10));
    ASSERT_TRUE(msg);
    if ((*msg)["data"]["sprintType"] == "JOR-E") {
      EXPECT_EQ((*msg)["data"]["endTime"], "2026-03-05T22:15:00Z");
      break;
    }
  }
}

// Tags written by joining reach the crash-recovery journal: after kill -9 the
// recovered session holds them although the log was never saved.
TEST(SprintJournalTest, JoinTagsComeBackAfterKill) {
  // Declared before both servers, so the log and the journal in it last until the second one has
  // stopped.
  TempDir work;
  const std::string journal = work.path() + "/journal";
  const std::string log = work.path() + "/station.adi";
  // The number in each ADIF tag is the length of its value, so it has to change with the value:
  // QX1AA is 5 characters. The first contact is at 12:10 and the second at 11:00; only the first
  // is expected to be tagged.
  std::ofstream(log) << "saved log <EOH>\n"
                     << "<CALL:5>QX1AA<QSO_DATE:8>20260314<TIME_ON:6>121000<BAND:3>20m<MODE:2>CW<EOR>\n"
                     << "<CALL:5>QX1BB<QSO_DATE:8>20260314<TIME_ON:6>110000<BAND:3>20m<MODE:2>CW<EOR>\n";
  // Used for both runs, so the second program looks for the journal where the first one wrote it.
  // Saving after each contact is switched off, which leaves the journal as the place the tags can
  // come back from.
  auto settings = [&](const std::string& dataDir) {
    std::ofstream(fs::path(dataDir) / "veltlogger-settings.json")
        << json{{"snapshotDir", journal}, {"checkForUpdates", false}, {"immediateSaveQso", false}}.dump();
  };
  // Maps each call to its event tag, with an empty string where the row has none. The calls in the
  // log must differ, or one row would overwrite the other.
  auto events = [](const ServerProcess& srv) {
    std::map<std::string, std::string> out;
    auto page = json::parse(srv.Http("GET", "/api/log/qsos/page?offset=0&limit=100").body);
    for (const auto& r : page["rows"]) out[r["call"]] = r.value("veltEvent", "");
    return out;
  };
  const std::map<std::string, std::string> tagged{{"QX1AA", "VELT-ZAV"}, {"QX1BB", ""}};
  {
    ServerProcess srv;
    ASSERT_TRUE(srv.Start({"--time-anchor", "2026-03-14T12:30:00Z"}, settings)) << srv.Stderr();
    ASSERT_EQ(srv.Http("POST", "/api/files/load", json{{"path", log}}.dump()).status, 200);
    ASSERT_EQ(srv.Http("POST", "/api/sprint/join", R"({"sprintType":"ZAV"})").status, 200);
    // Checked before the kill, so that a difference after recovery points to the journal and not
    // to the join.
    ASSERT_EQ(events(srv), tagged);
    // SIGKILL cannot be caught, so no shutdown code gets to save anything. The exit status is of
    // no interest here.
    srv.StopWith(SIGKILL);
  }
  ServerProcess again;
  // This run has no time anchor and joins no sprint, so tags found in it were not made anew.
  ASSERT_TRUE(again.Start({}, settings)) << again.Stderr();
  auto sessions = json::parse(again.Http("GET", "/api/journal/sessions").body);
  ASSERT_EQ(sessions["sessions"].size(), 1u) << sessions;
  // The session is named by the directory name from the listing, not by its position in it.
  auto rec = again.Http("POST", "/api/journal/recover", json{{"session", sessions["sessions"][0]["dirName"]}}.dump());
  ASSERT_EQ(rec.status, 200) << rec.body;
  EXPECT_EQ(events(again), tagged);
  EXPECT_EQ(again.StopWith(SIGTERM), 0);
}

// Outside an end-to-end run no page may move the clock.
TEST(SprintDevClockTest, TimeAnchorRoutesAnswer404WithoutE2E) {
  ServerProcess srv;
  StartOptions options;
  options.e2e = false;
  ASSERT_TRUE(srv.StartWith(options)) << srv.Stderr();
  EXPECT_EQ(srv.Http("GET", "/api/dev/time-anchor").status, 404);
  // The anchor sent here is a valid one, so the 404 is about the route and not the body. It is the
  // same answer an unknown path gets.
  EXPECT_EQ(srv.Http("POST", "/api/dev/time-anchor", R"({"anchor":"2026-03-14T12:00:00Z"})").status, 404);
  EXPECT_EQ(srv.StopWith(SIGTERM), 0) << srv.Stderr();
}

}  // namespace
}  // namespace velt::testing
