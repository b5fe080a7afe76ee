// The spotting area against a real App: the RBN feed through the telnet
// stand-in, the needed-for flags from the log, the nearby skimmers from the
// HTTPS spotter-list stand-in, the sked poller and the route rules.
#include "app/spots/spots_component.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <future>
#include <map>
#include <mutex>
#include <thread>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "app/spots/rbn_spot_payload.h"
#include "awardengine/awards.h"
#include "awardengine/contest.h"
#include "awardengine/vaunt.h"
#include "awards/vaunt.h"
#include "membership/member_db.h"
#include "open_log_helpers.h"
#include "qso_fixture.h"
#include "stubs/https_stub.h"
#include "stubs/python_process.h"
#include "ws_drain.h"

namespace velt::app {
namespace {

using ojson = nlohmann::ordered_json;
using json = nlohmann::json;
using velt::testing::HttpsStub;
using velt::testing::PythonProcess;

// VELT|Call|Name|QTH|SPC|Other|Nr|DX|Join|Kest|Ospr|Tx8|Fal|Entity|Status|Last; the roster leaves
// the status of most active members empty.
std::string Line(const std::string& velt, const std::string& call, const std::string& name, const std::string& spc,
                 const std::string& nr, const std::string& status = "") {
  // The DX column is fixed here, so a test that needs another value, such as the award-state test
  // with its Canadian members, writes its roster rows out by hand.
  const std::string dx = "291";
  return velt + "|" + call + "|" + name + "||" + spc + "||" + nr + "|" + dx + "|2015-01-01||||||" + status + "|\n";
}

// Two skimmers near FN42 and one far away.
const char* kSpotterList =
    R"({"ts": 1, "spotters": [{"c": "NEAR1", "g": "FN42"}, {"c": "NEAR2", "g": "FN31"}, {"c": "FAR1", "g": "JO31"}, {"c": "BAD", "g": "zz"}]})";

std::string Spot(const std::string& spotter, double kHz, const std::string& call) {
  char buf[160];
  std::snprintf(buf, sizeof buf, "DX de %s-#: %9.1f  %-12s CW    12 dB  22 WPM  CQ      1234Z", spotter.c_str(), kHz,
                call.c_str());
  return buf;
}

// Fixture that prepares the roster and settings but installs no component: each test calls Install
// itself, because the stub servers it needs, and so their ports and URLs, differ from test to
// test.
class SpotsTest : public QSOAppTest {
 protected:
  void SetUp() override {
    QSOAppTest::SetUp();
    // QA1AA is the operator, and QB2BB and QC3CC are the members to be spotted. Two are needed so
    // that one can be worked or dropped while the other still gets through and marks the end of
    // the wait.
    auto db = membership::ParseRoster(Line("1001", "QA1AA", "Ann", "WA", "1001", "A") +
                                      Line("2002", "QB2BB", "Bob", "ON", "2002") +
                                      Line("3003", "QC3CC", "Cy", "TX", "3003"));
    ASSERT_TRUE(db);
    app->roster.SetMemberDB(std::make_shared<const membership::MemberDB>(std::move(*db)));
    Settings([](Config& c) {
      c.myCallsign = "QA1AA";
      c.myGridsquare = "FN42";
      // With C as the single goal, one logged CW QSO with a member is enough to make that member
      // no longer needed, which the clearing tests rely on.
      c.skimmerGoals = std::vector<std::string>{"C"};
      // In the default unit, miles, this radius takes in the FN42 and FN31 skimmers of
      // kSpotterList and leaves out the one in JO31.
      c.skimmerConfig.spotterRadius = 300;
      c.skimmerConfig.spotWindow.enabled = false;  // every report at once
    });
  }
  void TearDown() override {
    // The pointer is borrowed from the component that InstallSpotsComponent returned by reference,
    // so it is dropped before the base class tears its own state down.
    spots = nullptr;
    QSOAppTest::TearDown();
  }
  SpotsComponent& Install(int rbnPort, const std::string& spotterURL, const std::string& skedURL = "",
                          std::function<void()> afterLogCopy = {}) {
    SpotsOptions o;
    o.rbn.host = "127.0.0.1";
    o.rbn.port = static_cast<std::uint16_t>(rbnPort);
    // Answers loopback for whatever host is asked, so connecting does not depend on name
    // resolution.
    o.rbn.resolve = [](const std::string&) -> std::expected<std::vector<std::string>, std::string> {
      return std::vector<std::string>{"127.0.0.1"};
    };
    o.rbn.limits.login = std::chrono::milliseconds(3000);
    o.spotterList.url = spotterURL;
    o.spotterList.client.caFile = velt::testing::TestCAFile();
    o.skedURL = skedURL;
    o.caFile = velt::testing::TestCAFile();
    // The retry and roster waits are cut to 200 ms so that the tests of a failed spotter list and
    // of a missing roster reach their outcome quickly.
    o.discoveryRetryDelay = std::chrono::milliseconds(200);
    o.rosterWait = std::chrono::milliseconds(200);
    o.afterLogCopy = std::move(afterLogCopy);
    spots = &InstallSpotsComponent(*app, o);
    return *spots;
  }
  SpotsComponent* spots = nullptr;
};

TEST_F(SpotsTest, LiveFeedShowsNearSpotsWithNeededForFlagsAndALoggedQSOClearsThem) {
  HttpsStub list;
  list.Route("/api/spotters.php", 200, kSpotterList);
  PythonProcess rbn("rbn/replay_server.py", {});
  Install(rbn.Port(), list.Url("/api/spotters.php"));
  Window skimmer(app->web.wsHub, "skimmer");

  ASSERT_TRUE(spots->feed().ConnectRBN());
  EXPECT_TRUE(spots->IsRBNConnected());
  // Both waits are needed before a report is sent: the first shows that the app considers itself
  // connected, the second that the server has seen the login.
  ASSERT_TRUE(skimmer.Next("rbn-status", [](const json& d) { return d["message"] == "Connected to RBN"; }));
  ASSERT_TRUE(rbn.WaitEvent("login"));

  // A far skimmer's report is dropped; the near one's passes with the goal.
  rbn.Command("send " + Spot("FAR1", 14050.0, "QB2BB"));
  // The far report goes first on purpose. Lines are handled in order, so when the first spot to
  // arrive is NEAR1's, FAR1's has already been dropped, and no timeout is needed to prove it.
  rbn.Command("send " + Spot("NEAR1", 14051.0, "QB2BB"));
  auto spot = skimmer.Next("rbn-spot");
  ASSERT_TRUE(spot);
  EXPECT_EQ((*spot)["spotter"], "NEAR1");
  EXPECT_EQ((*spot)["callsign"], "QB2BB");
  // The payload gives MHz with four decimals: 14051.0 kHz becomes 14.0510.
  EXPECT_EQ((*spot)["freq"], "14.0510");
  EXPECT_EQ((*spot)["band"], "20m");
  EXPECT_EQ((*spot)["name"], "Bob");
  EXPECT_TRUE((*spot)["goals"].get<std::string>().starts_with("C")) << *spot;
  EXPECT_TRUE(spot->contains("miles"));
  EXPECT_TRUE(skimmer.All("rbn-spot").empty());

  // The lookup reads the live state.
  auto look = spots->setup().LookupRoute("QB2BB");
  EXPECT_EQ(look["ready"], true);
  EXPECT_EQ(look["result"]["freq"], "14.0510");

  // A QSO with the member, then the background refresh: the flag is gone.
  AddQSOInput in = Input("QB2BB");
  in.Mode = "CW";
  ASSERT_TRUE(app->logBook.AddQSO(in).success);
  // Called directly on this thread, because the reports sent next rely on the new award state
  // being in place when the call returns.
  spots->refreshSkimmerFromMemory();
  // No longer needed for anything: the member's spots are dropped.
  rbn.Command("send " + Spot("NEAR2", 14050.0, "QB2BB"));
  // QC3CC is still needed and serves as the marker: if it is the next spot to arrive, QB2BB's
  // earlier report was filtered out.
  rbn.Command("send " + Spot("NEAR2", 14050.0, "QC3CC"));
  spot = skimmer.Next("rbn-spot");
  ASSERT_TRUE(spot);
  EXPECT_EQ((*spot)["callsign"], "QC3CC");

  spots->feed().DisconnectRBN();
  EXPECT_FALSE(spots->IsRBNConnected());
  // Disconnecting also discards the spot processor, which is why the look-up that answered a
  // moment ago now says it is not ready.
  EXPECT_FALSE(spots->setup().HasSpotProcessor());
  EXPECT_EQ(spots->setup().LookupRoute("QB2BB")["ready"], false);
  EXPECT_TRUE(rbn.WaitEvent("closed"));
}

// The award engine's results over the QSOs copied out of the log equal those over the whole
// log's QSOs, field for field wherever an award flag or a needed-for answer reads them.
std::string Flags(const awardengine::ProcessedQSO& p) {
  // A missing date becomes "-" rather than 0, so an undated QSO cannot compare equal to one dated
  // at the epoch.
  const std::string date = p.QSODate ? std::to_string(p.QSODate->time_since_epoch().count()) : "-";
  std::string out;
  // The separator after each field keeps neighbours apart: without it "AB" then "C" would read the
  // same as "A" then "BC", and a difference between the two runs could go unseen.
  for (const std::string& f : {p.Call, p.CallPri, date, p.TimeOn, p.TimeOff, p.Band, p.Mode, p.State, p.Country, p.DXCC,
                               p.VELTNr, p.VELT, p.TxPwr, p.RxPwr, p.KeyType, p.DXCode, p.PfxCall, p.Pfx, p.PfxPts,
                               p.TamarackEntity})
    out += f + "|";
  for (bool b : {p.WasQSO, p.WasCQSO, p.WasTQSO, p.WasSQSO, p.OsprAwardQSO, p.FalAwardQSO, p.DXQQSO, p.DXCQSO,
                 p.PalaverQSO, p.QRPx1QSO, p.QRPx2QSO, p.QVRQSO})
    out += b ? '1' : '0';
  return out + fmt::format("|{}|{}", p.BandNr, p.PalaverMins);
}

// Flattens the award results into plain strings so that two runs can be compared with one equality
// check and a mismatch prints readably. QSO lists keep their order, which therefore counts in the
// comparison; sets are sorted, so their iteration order does not. A value of another type leaves
// just the "(other)" mark, so for it the check covers the key and not the contents.
std::map<std::string, std::vector<std::string>> Results(const awardengine::AwardResults& r) {
  std::map<std::string, std::vector<std::string>> out;
  for (const auto& [key, value] : r) {
    // Taking the reference creates the entry even when the list or set is empty, so a key present
    // in one run and absent from the other still shows as a difference.
    auto& v = out[key];
    if (const auto* list = std::get_if<std::vector<awardengine::ProcessedQSO>>(&value)) {
      for (const auto& p : *list) v.push_back(Flags(p));
    } else if (const auto* set = std::get_if<awardengine::StringSet>(&value)) {
      v.assign(set->begin(), set->end());
      std::sort(v.begin(), v.end());
    } else if (const auto* s = std::get_if<std::string>(&value)) {
      v.push_back(*s);
    } else {
      v.push_back("(other)");
    }
  }
  return out;
}

TEST_F(SpotsTest, AwardStateFromTheLogCopyEqualsTheOneFromTheWholeLog) {
  // Members with award dates, so that the C/T/S, Osprey and Falcon flags can be set.
  auto db = membership::ParseRoster(
      "1001C|QA1AA|Ann||WA||1001|291|2015-01-01|2016-01-01|2017-01-01|2018-01-01|2019-01-01|||\n"
      "2002T|QB2BB|Bob||ON||2002|1|2015-01-01|2016-01-01|2017-01-01||||||\n"
      "3003|QC3CC|Cy||TX||3003|291|2015-01-01||||||||\n"
      "4004S|QD4DD|Di||DC||4004|291|2020-06-01|2020-07-01|2020-08-01|2020-09-01|2020-10-01|||\n"
      "5005|VE3XX|Ed||ON||5005|1|2015-01-01||||||||\n");
  ASSERT_TRUE(db);
  auto shared = std::make_shared<const membership::MemberDB>(std::move(*db));
  // Both runs share this one member map, so a difference in their results can come only from the
  // QSOs they were given.
  auto members = std::make_shared<awardengine::Members>(awardengine::buildSkimmerMemberMap(*shared));

  struct Row {
    const char* call;
    std::optional<model::Date> date;
    int on, off;  // seconds of the day; -1: none
    const char* band;
    const char* mode;
    const char* velt;
    const char* state;
    int dxcc;
    double tx, rx;  // < 0: none
    const char* key;
  };
  // The rows mix ordinary contacts with awkward input: lower-case call and mode, a member number
  // with its suffix, text in place of a number, a portable call, a missing end time. Durations
  // vary too: 600 to 4200 is 60 minutes, 7200 to 9000 is 30, and 3600 to 5000 is 23 minutes 20
  // seconds.
  const Row rows[] = {
      {"QB2BB", model::Date{2024, 3, 5}, 45000, 47000, "20m", "CW", "2002", "ON", 1, 5, 5, "SK"},
      {"qb2bb", model::Date{2024, 3, 6}, 45000, -1, "40m", "cw", "", "", 0, 100, -1, "BUG"},
      {"QC3CC", model::Date{2024, 3, 7}, 3600, 5000, "15m", "CW", "3003", "TX", 291, -1, -1, "SS"},
      {"QC3CC", model::Date{2024, 3, 7}, 3600, 5000, "15m", "SSB", "3003", "TX", 291, -1, -1, ""},
      {"QC3CC", model::Date{2024, 3, 8}, 0, -1, "80m", "CW", "NONE", "TX", 291, -1, -1, ""},
      {"QC3CC", model::Date{2024, 3, 8}, 0, -1, "80m", "CW", "abc", "TX", 291, -1, -1, ""},
      {"QD4DD", model::Date{2020, 5, 1}, 0, -1, "20m", "CW", "4004", "", 0, -1, -1, ""},  // before joining
      {"QD4DD", model::Date{2021, 5, 1}, 600, 4200, "20m", "CW", "4004S", "", 0, 1, 0.5, "STRAIGHT"},
      {"QD4DD/7", model::Date{2023, 1, 1}, 600, 4200, "17m", "CW", "", "DC", 291, -1, -1, ""},
      {"VE3XX", model::Date{2024, 1, 9}, 7200, 9000, "10m", "CW", "5005", "ON", 1, 5, 5, ""},
      {"QB2BB", std::nullopt, 0, -1, "20m", "CW", "2002", "ON", 1, -1, -1, ""},  // undated
      {"QA1AA", model::Date{2024, 3, 5}, 0, -1, "20m", "CW", "1001", "WA", 291, -1, -1, ""},  // the operator
      {"QX9XX", model::Date{2024, 3, 5}, 0, -1, "20m", "CW", "3003", "", 0, -1, -1, ""},  // a number on a non-member
  };
  {
    std::vector<model::QSO> qsos;
    for (const Row& r : rows) {
      model::QSO q;
      q.Call = r.call;
      q.Date = r.date;
      q.TimeOn = model::TimeOfDay{r.on};
      // The end time stays unset for -1, so the log row has no value there instead of an
      // impossible time of day.
      if (r.off >= 0) q.TimeOff = model::TimeOfDay{r.off};
      q.Band = r.band;
      q.Mode = r.mode;
      q.VELT = r.velt;
      q.State = r.state;
      q.DXCC = r.dxcc;
      // The flag carries whether a power was given, and the clamp below keeps the -1 marker out of
      // the log: -1 is stored as absent with power 0, while 0.5 is stored as present.
      q.HasTXPower = r.tx >= 0;
      q.TXPower = std::max(0.0, r.tx);
      q.HasRXPower = r.rx >= 0;
      q.RXPower = std::max(0.0, r.rx);
      q.KeyType = r.key;
      q.Name = "Someone";
      q.Comment = "long comment that no award flag reads";
      qsos.push_back(q);
    }
    AppendRows(app->logBook, std::move(qsos));
  }
  // Each call builds a new engine, so nothing learnt from the first list can leak into the result
  // for the second. Beside the awards it records how many QSOs were processed and the vaunt
  // contacts for March 2024. Mind the argument order: getVauntContactsForMonth takes year then
  // month, vauntSprintWindows month then year.
  auto run = [&](const std::vector<awardengine::QSO>& qsos) {
    auto engine = awardengine::NewAwardProcessor(members, "QA1AA");
    EXPECT_TRUE(engine);
    const auto& processed = engine->ProcessQSOs(qsos);
    auto r = Results(awardengine::ExtractAwards(processed));
    r["(processed)"] = {std::to_string(processed.size())};
    r["(vaunt)"] = {};
    for (const auto& c : awardengine::getVauntContactsForMonth(*engine, 2024, 3, awards::vauntSprintWindows(3, 2024)))
      r["(vaunt)"].push_back(c);
    std::sort(r["(vaunt)"].begin(), r["(vaunt)"].end());
    return r;
  };
  std::vector<awardengine::QSO> whole;
  // The reference list is converted inside Read, straight from all the rows of the open log, while
  // the other list goes through CopyAwardLog and AwardQSOs, the path under test.
  whole = app->logBook.Read([](const OpenLogView& v) { return awardengine::qsosToSkimmer(v.rows()); });
  const auto copied = AwardQSOs(CopyAwardLog(app->logBook, app->logFiles, {}).engine);
  EXPECT_EQ(copied.size(), whole.size());
  const auto want = run(whole);
  // Without this floor, two runs that both processed nothing would compare equal and the test
  // would pass emptily.
  EXPECT_GE(std::stoi(want.at("(processed)").front()), 6);  // the fixture reaches the engine
  EXPECT_EQ(run(copied), want);
}

// The special-event additions read the copy too: in a CJUM season its sections and bands come
// from the QSOs of every mode inside this year's window (start kept, end out), without "NONE".
TEST_F(SpotsTest, CJUMSectionsComeFromTheWindowOfTheSeason) {
  Install(9, "");
  // The season is chosen by the wall clock, so it is pinned to mid-September 2026; the last line
  // of the test hands the clock back.
  app->clock.SetWallClock(std::make_shared<const Clock::WallClock>([] { return *ParseRFC3339("2026-09-15T12:00:00Z"); }));
  struct Row {
    const char* call;
    model::Date date;
    int on;
    const char* band;
    const char* mode;
    const char* velt;
  };
  const Row rows[] = {
      {"VE3XX", {2026, 9, 1}, 0, "20m", "CW", ""},           // the window's first second
      {"VA7YY", {2026, 9, 30}, 86399, "40m", "SSB", ""},     // its last second, any mode
      {"VE1ZZ", {2026, 10, 1}, 0, "20m", "CW", ""},          // the end: out
      {"VE2AA", {2025, 9, 10}, 3600, "20m", "CW", ""},       // last year's season: out
      {"VE4BB", {2026, 9, 10}, 3600, "20m", "CW", "NONE"},   // not a member QSO: out
  };
  {
    std::vector<model::QSO> qsos;
    for (const Row& r : rows) {
      model::QSO q;
      q.Call = r.call;
      q.Date = r.date;
      q.TimeOn = model::TimeOfDay{r.on};
      q.Band = r.band;
      q.Mode = r.mode;
      q.VELT = r.velt;
      qsos.push_back(q);
    }
    AppendRows(app->logBook, std::move(qsos));
  }
  auto db = app->roster.GetMemberDB();
  auto members = std::make_shared<awardengine::Members>(awardengine::buildSkimmerMemberMap(*db));
  // The state is computed directly, with no feed, spotter list or connection involved, so the
  // logged rows and the pinned clock decide the outcome.
  auto st = spots->setup().computeAwardState("QA1AA", members, spots->setup().buildSkimmerCfg("QA1AA", "FN42"), nullptr, nullptr,
                                     nullptr);
  ASSERT_TRUE(st);
  ASSERT_TRUE(st->awards->contains("CJUM"));
  EXPECT_FALSE(st->awards->contains("Q7X_WORKED"));
  const auto& sets = std::get<awardengine::BandSets>(st->awards->at("CJUM"));
  // VE3XX on 20m gives section VE3. VA7YY on 40m is filed under VE7, since the VA prefix counts
  // for the same section as VE. Bands come out in upper case although the log holds them in lower
  // case.
  EXPECT_EQ(sets, (awardengine::BandSets{{"VE3", {"20M"}}, {"VE7", {"40M"}}}));
  app->clock.SetWallClock(nullptr);
}

// The award state is computed with the log's lock released: an add made once the copy is taken
// does not wait for the computation, and the refresh run it asks for reflects it.
TEST_F(SpotsTest, AQSOAddedDuringARefreshDoesNotWaitAndTheNextRunReflectsIt) {
  // Lets a change in the log request a refresh by itself; the second run that this test waits for
  // comes from there.
  app->WireLogChanges();
  HttpsStub list;
  list.Route("/api/spotters.php", 200, kSpotterList);
  PythonProcess rbn("rbn/replay_server.py", {});
  // The hook fires for every award computation, including the one made while connecting. This
  // switch limits the extra add to a single chosen run, because exchange clears it as it is read;
  // otherwise the refresh caused by the add would add again.
  std::atomic<bool> armed{false};
  std::atomic<int> addsDuringRuns{0};
  std::future<bool> add;  // outlives the hook: a blocked add would end once the lock is free
  Install(rbn.Port(), list.Url("/api/spotters.php"), "", [&] {
    if (!armed.exchange(false)) return;
    // Another writer adds a QSO with the member while this computation goes on.
    add = std::async(std::launch::async, [&] {
      AddQSOInput in = Input("QB2BB");
      in.Mode = "CW";
      return app->logBook.AddQSO(in).success;
    });
    // The hook runs inside the computation and holds it up here. If the log's lock were still
    // held, the add could not finish until the hook returned, so the ten seconds would run out and
    // the check would fail.
    ASSERT_EQ(add.wait_for(std::chrono::seconds(10)), std::future_status::ready) << "the add waited for the refresh";
    ++addsDuringRuns;
  });
  Window skimmer(app->web.wsHub, "skimmer");
  ASSERT_TRUE(spots->feed().ConnectRBN());
  ASSERT_TRUE(skimmer.Next("rbn-status", [](const json& d) { return d["message"] == "Connected to RBN"; }));
  // Asks the look-up afresh on each call, so the same helper shows the need before the refresh and
  // its absence afterwards.
  auto youNeed = [&] { return spots->setup().LookupRoute("QB2BB")["result"]["youNeed"]; };
  ASSERT_FALSE(youNeed().empty()) << spots->setup().LookupRoute("QB2BB");

  std::jthread runner([&](std::stop_token st) { app->spotRefresh.Run(st); });
  // Armed only after connecting, so the set-up's own computation does not use up the single shot,
  // and before the request, so the run it starts will see it.
  armed = true;
  app->spotRefresh.Request();
  app->spotRefresh.WaitIdle();  // the run that copied before the add, then the one the add asked for
  EXPECT_EQ(addsDuringRuns.load(), 1);
  EXPECT_TRUE(add.get());
  EXPECT_TRUE(youNeed().empty()) << spots->setup().LookupRoute("QB2BB");
  spots->feed().DisconnectRBN();
}

TEST_F(SpotsTest, ASecondConnectDuringTheLoginIsRefusedAndADisconnectThenLeavesNothingHeld) {
  HttpsStub list;
  list.Route("/api/spotters.php", 200, kSpotterList);
  // Without a prompt from the server, the first connect stays in its login phase, which keeps it
  // in progress long enough for the second attempt to meet it.
  PythonProcess rbn("rbn/replay_server.py", {"--no-prompt"});
  Install(rbn.Port(), list.Url("/api/spotters.php"));
  std::expected<void, std::string> first;
  std::thread t([&] { first = spots->feed().ConnectRBN(); });
  ASSERT_TRUE(rbn.WaitEvent("connect"));
  auto second = spots->feed().ConnectRBN();
  ASSERT_FALSE(second);
  EXPECT_EQ(second.error(), "RBN connection already in progress");
  // Disconnecting comes before the join, so the pending login is cancelled while its thread is
  // still inside ConnectRBN. Joining then makes sure that call has returned before the leftover
  // state is checked.
  spots->feed().DisconnectRBN();
  t.join();
  EXPECT_FALSE(spots->IsRBNConnected());
  EXPECT_FALSE(spots->setup().HasSpotProcessor());
}

// A window that hears "Connected to RBN" and asks the feed's state at that moment (as GET
// /api/rbn/status does) reads connected: the state is set before it is announced.
TEST_F(SpotsTest, AWindowToldTheFeedIsConnectedReadsItConnected) {
  HttpsStub list;
  list.Route("/api/spotters.php", 200, kSpotterList);
  PythonProcess rbn("rbn/replay_server.py", {});
  Install(rbn.Port(), list.Url("/api/spotters.php"));
  // A bare client is used instead of the Window helper because the state has to be read inside the
  // notification itself; reading it after a wait would miss an announcement made too early.
  auto window = std::make_shared<WSClient>();
  std::mutex mu;
  std::vector<std::pair<std::string, bool>> heard;  // each status and the state read on hearing it
  // Drains the whole queue at each notification and skips other message types. The state is read
  // before the mutex is taken, so no call into the component is made with it held.
  window->send.SetNotify([&] {
    bool closed = false;
    while (auto m = window->send.Pop(closed)) {
      auto j = json::parse(**m);
      if (j["type"] != "rbn-status") continue;
      const bool state = spots->IsRBNConnected();
      std::lock_guard lk(mu);
      heard.emplace_back(j["data"]["message"], state);
    }
  });
  // Registration follows SetNotify, so no status can arrive before there is a callback to record
  // it.
  app->web.wsHub.Register(window);
  app->web.wsHub.SetWindowTypeIfUnique(*window, "skimmer");
  // A failed ASSERT returns from the test at once, so the clean-up sits in a destructor. Being
  // declared after the mutex and the list, it disconnects and unregisters while both are still
  // alive for the callback.
  struct Leave {
    std::function<void()> f;
    ~Leave() { f(); }
  } leave{[&] {
    spots->feed().DisconnectRBN();
    app->web.wsHub.Unregister(window);
  }};

  ASSERT_TRUE(spots->feed().ConnectRBN());
  {
    std::lock_guard lk(mu);
    auto it = std::find_if(heard.begin(), heard.end(), [](const auto& h) { return h.first == "Connected to RBN"; });
    ASSERT_NE(it, heard.end());
    EXPECT_TRUE(it->second) << "announced before the feed held the connection";
    // Statuses heard earlier, while the connection was being made, must have read not connected;
    // otherwise a state that was set far too early would pass.
    for (auto before = heard.begin(); before != it; ++before) EXPECT_FALSE(before->second) << before->first;
  }
}

TEST_F(SpotsTest, WithTheSpotterListDownGoalSpotsStillPassAndOneRetryCommitsTheList) {
  HttpsStub list;
  // The failing answer leaves the component with no list of nearby skimmers, and without one it
  // has nothing to filter by, so even FAR1's report gets through below.
  list.Route("/api/spotters.php", 500, "down");
  PythonProcess rbn("rbn/replay_server.py", {});
  Install(rbn.Port(), list.Url("/api/spotters.php"));
  Window skimmer(app->web.wsHub, "skimmer");
  ASSERT_TRUE(spots->feed().ConnectRBN());
  ASSERT_TRUE(skimmer.Next("rbn-nearby-spotters-error",
                           [](const json& d) { return d["message"] == "Spotter discovery failed; retrying..."; }));
  ASSERT_TRUE(rbn.WaitEvent("login"));
  rbn.Command("send " + Spot("FAR1", 14050.0, "QB2BB"));
  auto spot = skimmer.Next("rbn-spot");
  ASSERT_TRUE(spot);
  EXPECT_TRUE((*spot)["goals"].get<std::string>().starts_with("C"));

  // The list comes back before the retry: it is committed and filters again.
  list.Route("/api/spotters.php", 200, kSpotterList);
  // This payload signals that the retry's list is in force: it holds NEAR1 and NEAR2. Waiting for
  // it keeps the next two reports from being judged by the old, empty state.
  auto payload = skimmer.Next("rbn-nearby-spotters");
  ASSERT_TRUE(payload);
  EXPECT_EQ((*payload)["spotters"].size(), 2u);
  rbn.Command("send " + Spot("FAR1", 14050.0, "QC3CC"));
  rbn.Command("send " + Spot("NEAR1", 14050.0, "QC3CC"));
  spot = skimmer.Next("rbn-spot", [](const json& d) { return d["callsign"] == "QC3CC"; });
  ASSERT_TRUE(spot);
  EXPECT_EQ((*spot)["spotter"], "NEAR1");
}

TEST_F(SpotsTest, NearbyPayloadFollowsTheStoredUnitAndRadius) {
  HttpsStub list;
  list.Route("/api/spotters.php", 200, kSpotterList);
  Install(1, list.Url("/api/spotters.php"));
  ASSERT_TRUE(spots->refreshNearbySpotters());
  auto mi = spots->setup().nearbySpottersPayload();
  EXPECT_EQ(mi["hasGrid"], true);
  EXPECT_EQ(mi["units"], "mi");
  EXPECT_EQ(mi["radiusValue"], 300);
  EXPECT_EQ(mi["totalRbnSpotters"], 3);  // the unusable grid is left out
  ASSERT_EQ(mi["spotters"].size(), 2u);
  EXPECT_EQ(mi["spotters"][0]["callsign"], "NEAR1");  // nearest first

  // The unit is accepted in upper case. Changing it relabels the stored radius without converting
  // it, so 300 stays 300, whereas the distances are converted: 100 miles would show as 161 km,
  // from 160.93.
  Settings([](Config& c) { c.skimmerConfig.distanceUnits = "KM"; });
  auto km = spots->setup().nearbySpottersPayload();
  EXPECT_EQ(km["units"], "km");
  EXPECT_EQ(km["radiusValue"], 300);
  for (int i = 0; i < 2; ++i) {
    const double miles = mi["spotters"][i]["distance"].get<double>();
    EXPECT_EQ(km["spotters"][i]["distance"].get<long>(), std::lround(miles * 1.609344));
  }
  // A radius of zero means the default of 2000, which is in miles, so the payload reports "mi"
  // even though the stored unit is still KM.
  Settings([](Config& c) { c.skimmerConfig.spotterRadius = 0; });
  auto zero = spots->setup().nearbySpottersPayload();
  EXPECT_EQ(zero["radiusValue"], 2000);
  EXPECT_EQ(zero["units"], "mi");

  // Without a grid nothing is asked and the stored state stays.
  Settings([](Config& c) { c.myGridsquare = ""; });
  // The count is taken before the call so that an unchanged number proves no request was made,
  // while the call itself still reports success.
  const auto asked = list.Requests().size();
  EXPECT_TRUE(spots->refreshNearbySpotters());
  EXPECT_EQ(list.Requests().size(), asked);
  EXPECT_EQ(spots->setup().nearbySpottersPayload()["hasGrid"], false);
  EXPECT_EQ(spots->setup().nearbySpottersPayload()["spotters"].size(), 2u);
}

TEST_F(SpotsTest, PipelineSettingsFillTheDefaults) {
  Install(1, "");
  auto c = spots->setup().buildSkimmerCfg("QA1AA", "FN42");
  EXPECT_EQ(c.Goals, (std::vector<std::string>{"C"}));
  Settings([](Config& s) {
    // Goals that were never set and a list set to empty are different things: reset goals are
    // filled with the 16 defaults, while the explicitly empty targets stay empty.
    s.skimmerGoals.reset();
    s.skimmerTargets = std::vector<std::string>{};
    s.skimmerConfig.spotterRadius = 500;
    s.skimmerConfig.distanceUnits = "km";
  });
  c = spots->setup().buildSkimmerCfg("QA1AA", "FN42");
  EXPECT_EQ(c.Goals.size(), 16u);
  EXPECT_TRUE(c.Targets.empty());
  // The pipeline works in miles, so 500 km becomes 310.7 and is rounded to 311.
  EXPECT_EQ(c.SpotterRadius, 311);
  EXPECT_EQ(c.Exclusions, (std::unordered_set<std::string>{"W1AW"}));
  EXPECT_EQ(c.HighWPM.Threshold, 35);
  EXPECT_EQ(c.OffFrequency.Action, "suppress");
  EXPECT_EQ(c.SpotPersistenceMinutes, 30);
  Settings([](Config& s) { s.skimmerConfig.spotterRadius = 0; });
  // The default is taken as miles whatever the stored unit: with km still set, converting it would
  // have given 1243.
  EXPECT_EQ(spots->setup().buildSkimmerCfg("QA1AA", "").SpotterRadius, 2000);
}

TEST_F(SpotsTest, RosterNoticeIsShownOnceAndClearedOnce) {
  HttpsStub list;
  list.Route("/api/spotters.php", 200, kSpotterList);
  Install(1, list.Url("/api/spotters.php"));
  Window skimmer(app->web.wsHub, "skimmer");
  ASSERT_TRUE(spots->setup().buildSpotProcessorResult("QZ9ZZ", spots->generation().Current()));
  // The second build must stay silent. Had it sent another notice, that would be the next message
  // in the queue, and the check for the empty, clearing message below would meet it instead.
  ASSERT_TRUE(spots->setup().buildSpotProcessorResult("QZ9ZZ", spots->generation().Current()));
  auto n = skimmer.Next("skimmer-notice");
  ASSERT_TRUE(n);
  EXPECT_TRUE((*n)["message"].get<std::string>().starts_with("QZ9ZZ is not on the VELT roster"));
  spots->onOperatorCallsignChanged();
  auto cleared = skimmer.Next("skimmer-notice");
  ASSERT_TRUE(cleared);
  EXPECT_EQ((*cleared)["message"], "");
  EXPECT_TRUE(skimmer.All("skimmer-notice").empty());  // once each

  // No roster at all: the set-up fails with the Part's words after the wait.
  app->roster.SetMemberDB(nullptr);
  auto r = spots->setup().buildSpotProcessorResult("QA1AA", spots->generation().Current());
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "member database not loaded — retry after startup download completes");
}

// Needs no App: the payload is built purely from the result and the maps passed in. A frequency
// outside the known bands, such as 5300 kHz, gives an empty band but still a formatted frequency.
TEST(SkimmerSpot, BandFrequencyAndTheChosenSpotter) {
  struct Case {
    double kHz;
    const char* band;
    const char* freq;
  };
  for (const Case& c : {Case{5351.5, "60m", "5.3515"}, Case{5300, "", "5.3000"}, Case{14025.0, "20m", "14.0250"}}) {
    skimmer::SpotResult r;
    r.Spot.FrequencyKHz = c.kHz;
    r.Callsign = "K1ABC";
    auto j = skimmerSpotFromResult(r, {}, {}, 1);
    EXPECT_EQ(j["band"], c.band) << c.kHz;
    EXPECT_EQ(j["freq"], c.freq) << c.kHz;
    EXPECT_EQ(j["spotter"], "");
    EXPECT_FALSE(j.contains("spotters"));
  }
  skimmer::SpotResult r;
  r.Spot.FrequencyKHz = 7055;
  r.Spotters = {{"A", 5}, {"B", 9}, {"C", 20}};
  // The nearest spotter with a known distance is chosen, not the strongest: B at 12 miles beats A
  // at 40, and C has no distance despite its 20 dB. Miles, bearing and dB must then all come from
  // B, which gives 12, 270 and 9.
  auto j = skimmerSpotFromResult(r, {{"A", 40}, {"B", 12}}, {{"A", 90}, {"B", 270}}, 1);
  EXPECT_EQ(j["spotter"], "MULTIPLE(3)");
  ASSERT_EQ(j["spotters"].size(), 3u);
  EXPECT_FALSE(j["spotters"][2].contains("miles"));
  EXPECT_EQ(j["miles"], 12);
  EXPECT_EQ(j["bearing"], 270);
  EXPECT_EQ(j["db"], 9);
  // The suffix alone makes the shown call here, since this result has no Callsign set.
  r.IsQ7X = true;
  r.Q7XSuffix = "3";
  EXPECT_EQ(skimmerSpotFromResult(r, {}, {}, 1)["callsign"], "Q7X/3");
}

TEST_F(SpotsTest, RawLinesAreBatchedCappedAndFlowWithoutAProcessor) {
  Install(1, "");
  Window skimmer(app->web.wsHub, "skimmer");
  for (int i = 0; i < 6000; ++i) spots->feed().handleRBNLine("line " + std::to_string(i));
  std::jthread raw([&](std::stop_token st) { spots->feed().RunRBNRawCoalescer(st); });
  std::jthread tick([&](std::stop_token st) { spots->feed().RunRBNTickCoalescer(st); });
  auto batch = skimmer.Next("rbn-raw");
  ASSERT_TRUE(batch);
  ASSERT_EQ(batch->size(), 5000u);
  EXPECT_EQ((*batch)[0], "line 1000");
  EXPECT_EQ((*batch)[4999], "line 5999");
  // A tick period passes: no processor parsed anything, so no tick came.
  EXPECT_FALSE(skimmer.Next("rbn-tick", {}, std::chrono::milliseconds(600)));
}

TEST_F(SpotsTest, DisconnectReasonsKeepTheFeedForTheOtherWindow) {
  Install(1, "");
  struct Case {
    const char* when;
    const char* reason;
    const char* window;
    const char* message;
  };
  // The first two cases differ only in the date, so they show that closing the skimmer window
  // spares the feed for the other window in January but not in March. The fourth has no skimmer
  // window open to keep the feed for, and the last shows that an empty reason disconnects even in
  // January.
  const Case cases[] = {
      {"2027-01-10T12:00:00Z", "window-close", "jum", "Feed kept alive for Jumbrel Month window"},
      {"2027-03-10T12:00:00Z", "window-close", "jum", "Disconnected"},
      {"2027-03-10T12:00:00Z", "jum-window-close", "skimmer", "Feed kept alive for Skimmer window"},
      {"2027-03-10T12:00:00Z", "jum-window-close", "jum", "Disconnected"},
      {"2027-01-10T12:00:00Z", "", "jum", "Disconnected"},
  };
  for (const auto& c : cases) {
    app->clock.SetTimeAnchor(*ParseRFC3339(c.when));
    // The window lives for one pass of the loop, so it is the one window open when the route
    // decides and is gone before the next case.
    Window w(app->web.wsHub, c.window);
    EXPECT_EQ(spots->feed().DisconnectRoute(c.reason)["message"], c.message) << c.when << " " << c.reason;
  }
}

TEST_F(SpotsTest, SkedPollerReportsNeededStationsAndForcesARefreshOnRequest) {
  HttpsStub web;
  web.Route("/api/spotters.php", 200, kSpotterList);
  web.Route("/get-status-gridsquare.php", 200,
            R"([["QB2BB", "14.050 cq velt", "FN31"], ["QA1AA", "listening", "FN42"], ["N0NE", "", ""]])");
  Install(1, web.Url("/api/spotters.php"), web.Base());
  Window skimmer(app->web.wsHub, "skimmer");
  spots->StartSkedPoller();
  auto first = skimmer.Next("sked-entries-updated");
  ASSERT_TRUE(first) << "no sked entries";
  EXPECT_EQ((*first)["myStatus"], "listening");
  // All three rows count as logins, but just one becomes an entry: QA1AA is the operator, whose
  // row supplies myStatus, and N0NE is not on the roster.
  EXPECT_EQ((*first)["loginCount"], 3);
  ASSERT_EQ((*first)["entries"].size(), 1u) << *first;
  const auto& e = (*first)["entries"][0];
  EXPECT_EQ(e["callsign"], "QB2BB");
  EXPECT_EQ(e["name"], "Bob");
  EXPECT_EQ(e["status"], "14.050 cq velt");
  // The frequency is picked out of the free status text and brought to the same four decimals as
  // in a spot, so "14.050" becomes "14.0500".
  EXPECT_EQ(e["freq"], "14.0500");
  EXPECT_TRUE(e["goals"].get<std::string>().starts_with("C"));
  EXPECT_TRUE(e.contains("miles"));
  // The sked poll published a set-up without an RBN connection.
  EXPECT_TRUE(spots->setup().HasSpotProcessor());
  EXPECT_FALSE(spots->IsRBNConnected());

  // A window that registers now gets the cached list at once.
  Window second(app->web.wsHub, "skimmer");  // refused as a duplicate type; use its client directly
  spots->OnWindowRegistered(second.client(), "skimmer");
  EXPECT_TRUE(second.Next("sked-entries-updated", [](const json& d) { return d.contains("entries"); }));

  // The refresh route makes a forced refresh: the unchanged list comes whole.
  EXPECT_EQ(spots->sked().SkedRefreshRoute()["message"], "Refreshing...");
  auto forced = skimmer.Next("sked-entries-updated");
  ASSERT_TRUE(forced);
  EXPECT_EQ((*forced)["entries"].size(), 1u);
  spots->StopSkedPoller();
  EXPECT_FALSE(spots->sked().SkedPollerRunning());

  // Monitoring off: the windows are told and nothing starts.
  Settings([](Config& c) { c.skimmerConfig.sked.enabled = false; });
  spots->StartSkedPoller();
  // The poller was stopped above, so this message comes from the refused start itself and not from
  // a poll still under way.
  EXPECT_TRUE(skimmer.Next("sked-entries-updated", [](const json& d) { return d.value("disabled", false); }));
  EXPECT_FALSE(spots->sked().SkedPollerRunning());
}

TEST_F(SpotsTest, Q7XLiveSlotsTakeTheClaimingLoginsCall) {
  Install(1, "");
  // The live slots exist only in season, so the clock is set to January here; the end of the test
  // moves it to March, where no snapshot is given.
  app->clock.SetTimeAnchor(*ParseRFC3339("2027-01-10T12:00:00Z"));
  Window jum(app->web.wsHub, "jum");
  auto spot = skimmer::ParseSpot(Spot("NEAR1", 14050.0, "Q7X/3"));
  ASSERT_TRUE(spot);
  spots->jumSlots().noteJUMSpot(*spot);
  auto slot = jum.Next("jum-live");
  ASSERT_TRUE(slot);
  EXPECT_EQ((*slot)["area"], "3");
  EXPECT_EQ((*slot)["band"], "20m");
  EXPECT_EQ((*slot)["call"], "Q7X/3");
  // No login has claimed the area yet, so the slot shows the call as spotted and marks it as not
  // the operator's real one.
  EXPECT_EQ((*slot)["realCall"], false);
  spots->jumSlots().noteJUMSpot(*spot);  // the same news within 15 s: nothing sent

  // One status line does two things: it claims area 3 for QC3CC, which relabels the 20 m slot
  // already there, and it opens a slot of its own on 40 m from 7.055. Either message may come
  // first, so the wait below filters on the band.
  spots->jumSlots().noteJUMSkedActivity({{"QC3CC", "running Q7X/3 on 7.055", ""}});
  auto relabelled = jum.Next("jum-live", [](const json& d) { return d["band"] == "20m"; });
  ASSERT_TRUE(relabelled);
  EXPECT_EQ((*relabelled)["call"], "QC3CC");
  EXPECT_EQ((*relabelled)["realCall"], true);
  auto snap = spots->jumSlots().jumLiveSnapshot(spots->IsRBNConnected());
  ASSERT_TRUE(snap);
  EXPECT_EQ((*snap)["q7xYear"], 2027);
  EXPECT_EQ((*snap)["slots"].size(), 2u);  // 20 m from RBN, 40 m from the sked login

  // Cleared slots keep the claim: the next spot shows the claiming call at once.
  spots->ClearJUMLiveSlots();
  EXPECT_EQ(jum.NextMessage("jum-live-cleared"), (json{{"type", "jum-live-cleared"}}));  // no data key
  // The same spot was held back as old news before, but clearing the slots forgets that too, so it
  // is announced again.
  spots->jumSlots().noteJUMSpot(*spot);
  auto again = jum.Next("jum-live", [](const json& d) { return d["band"] == "20m"; });
  ASSERT_TRUE(again);
  EXPECT_EQ((*again)["call"], "QC3CC");

  app->clock.SetTimeAnchor(*ParseRFC3339("2027-03-10T12:00:00Z"));
  EXPECT_FALSE(spots->jumSlots().jumLiveSnapshot(spots->IsRBNConnected()));
}

}  // namespace
}  // namespace velt::app
