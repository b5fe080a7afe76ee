// The grids of spotted and scheduled stations against a real App: the live feed from the telnet
// stand-in asks the grid resolver, which answers later through "spot-grid-resolved"; a sked poll
// fills the grid cache so those calls cost no look-up; the member look-up shows the distance.
#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <set>

#include <gtest/gtest.h>

#include "app/lookup/call_lookups.h"
#include "app/spots/spots_component.h"
#include "grid/locator.h"
#include "membership/member_db.h"
#include "qrz/qrz_stub.h"
#include "qso_fixture.h"
#include "stubs/black_hole.h"
#include "stubs/https_stub.h"
#include "stubs/python_process.h"
#include "thread_count.h"
#include "ws_drain.h"

namespace velt::app {
namespace {

using json = nlohmann::json;
using velt::testing::BlackHole;
using velt::testing::HttpsStub;
using velt::testing::PythonProcess;
using velt::testing::QrzStub;

std::string MemberLine(const std::string& nr, const std::string& call, const std::string& spc) {
  return nr + "|" + call + "|Op||" + spc + "||" + nr + "|291|2015-01-01|||||||\n";
}

std::string GridSpot(const std::string& spotter, double kHz, const std::string& call) {
  char buf[160];
  std::snprintf(buf, sizeof buf, "DX de %s-#: %9.1f  %-12s CW    12 dB  22 WPM  CQ      1234Z", spotter.c_str(), kHz,
                call.c_str());
  return buf;
}

grid::MilesBearing From(const std::string& grid) { return grid::DistanceMilesAndBearing("FN42", grid); }

class SpotGridTest : public QSOAppTest {
 protected:
  void SetUp() override {
    QSOAppTest::SetUp();
    auto db = membership::ParseRoster(MemberLine("1001", "QA1AA", "WA") + MemberLine("2002", "QB2BB", "ON") +
                                      MemberLine("3003", "QC3CC", "TX"));
    ASSERT_TRUE(db);
    app->roster.SetMemberDB(std::make_shared<const membership::MemberDB>(std::move(*db)));
    Settings([](Config& c) {
      c.myCallsign = "QA1AA";
      c.myGridsquare = "FN42";
      c.skimmerGoals = std::vector<std::string>{"C"};
      c.skimmerConfig.spotterRadius = 300;
      c.skimmerConfig.spotWindow.enabled = false;
      c.qrzEnabled = true;
      c.qrzUsername = "op1";
    });
    ASSERT_TRUE(app->settings.qrzStore()->Save("pw"));
    qrz.User("op1", "pw");
    qrz.Record("QB2BB", {{"grid", "FN31pr"}});
    web.Route("/api/spotters.php", 200, R"({"ts": 1, "spotters": [{"c": "NEAR1", "g": "FN42"}]})");
    web.Route("/get-gridsquare.php", 200, R"({"callsign": "", "gridSquare": ""})");
    web.Route("/get-status-gridsquare.php", 200, R"([["QC3CC", "listening", "EM12ab"]])");

    app->lookups = std::make_unique<CallLookups>(
        LookupPartsOf(*app), LookupEndpoints{qrz.Base(), "https://127.0.0.1:9", web.Base(), velt::testing::TestCAFile()});
    SpotsOptions o;
    o.rbn.host = "127.0.0.1";
    o.rbn.port = static_cast<std::uint16_t>(rbn.Port());
    o.rbn.resolve = [](const std::string&) -> std::expected<std::vector<std::string>, std::string> {
      return std::vector<std::string>{"127.0.0.1"};
    };
    o.spotterList.url = web.Url("/api/spotters.php");
    o.spotterList.client.caFile = velt::testing::TestCAFile();
    o.skedURL = web.Base();
    o.caFile = velt::testing::TestCAFile();
    spots = &InstallSpotsComponent(*app, o);
  }
  void TearDown() override {
    spots = nullptr;
    QSOAppTest::TearDown();
  }
  void Connect(Window& w) {
    ASSERT_TRUE(spots->feed().ConnectRBN());
    ASSERT_TRUE(w.Next("rbn-status", [](const json& d) { return d["message"] == "Connected to RBN"; }));
    ASSERT_TRUE(rbn.WaitEvent("login"));
  }
  // The calls QRZ and the sked page's per-call look-up were asked for.
  std::vector<std::string> QRZCalls() {
    std::vector<std::string> out;
    for (auto& r : qrz.Requests("lookup")) out.push_back(r["params"].value("callsign", ""));
    return out;
  }
  std::vector<std::string> SkedGridQueries() {
    // A command's round trip: every request answered before it has been reported.
    web.Route("/sync", 200, "");
    std::vector<std::string> out;
    for (auto& r : web.Requests())
      if (r.value("path", "") == "/get-gridsquare.php") out.push_back(r.value("query", ""));
    return out;
  }

  QrzStub qrz;
  HttpsStub web;
  PythonProcess rbn{"rbn/replay_server.py", {}};
  SpotsComponent* spots = nullptr;
};

TEST_F(SpotGridTest, ASpotOfAnUnknownGridGetsItLaterAndTheLookupShowsTheDistance) {
  Window skimmer(app->web.wsHub, "skimmer");
  Connect(skimmer);
  rbn.Command("send " + GridSpot("NEAR1", 14050.0, "QB2BB"));
  auto spot = skimmer.Next("rbn-spot");
  ASSERT_TRUE(spot);
  EXPECT_EQ((*spot)["callsign"], "QB2BB");

  // The sked page has no grid; QRZ's six-character one arrives afterwards.
  const auto want = From("FN31PR");
  ASSERT_TRUE(want.ok);
  auto resolved = skimmer.Next("spot-grid-resolved");
  ASSERT_TRUE(resolved);
  EXPECT_EQ(*resolved, (json{{"callsign", "QB2BB"}, {"miles", want.miles}, {"bearing", want.degrees}}));

  // The look-up answers from the cache: same distance, no second request.
  auto look = spots->setup().LookupRoute("qb2bb");
  ASSERT_EQ(look["ready"], true);
  EXPECT_EQ(look["result"]["miles"], want.miles);
  EXPECT_EQ(look["result"]["bearing"], want.degrees);
  EXPECT_EQ(QRZCalls(), std::vector<std::string>{"QB2BB"});
  // The operator's own entry has no distance.
  auto me = spots->setup().LookupRoute("QA1AA");
  EXPECT_EQ(me["result"]["isYou"], true) << me;
  EXPECT_FALSE(me["result"].contains("miles"));
}

TEST_F(SpotGridTest, ASkedPollPrimesTheCacheSoItsCallsCostNoLookup) {
  Window skimmer(app->web.wsHub, "skimmer");
  spots->StartSkedPoller();
  auto polled = skimmer.Next("sked-entries-updated", [](const json& d) { return d.contains("entries"); });
  ASSERT_TRUE(polled);
  ASSERT_EQ((*polled)["entries"].size(), 1u) << *polled;
  const auto primed = From("EM12AB");
  EXPECT_EQ((*polled)["entries"][0]["callsign"], "QC3CC");
  EXPECT_EQ((*polled)["entries"][0]["miles"], primed.miles);
  spots->StopSkedPoller();

  Connect(skimmer);
  rbn.Command("send " + GridSpot("NEAR1", 14050.0, "QC3CC"));
  rbn.Command("send " + GridSpot("NEAR1", 14060.0, "QB2BB"));
  ASSERT_TRUE(skimmer.Next("rbn-spot", [](const json& d) { return d["callsign"] == "QC3CC"; }));
  // The unprimed call is looked up and announced; the primed one never was.
  ASSERT_TRUE(skimmer.Next("spot-grid-resolved", [](const json& d) { return d["callsign"] == "QB2BB"; }));
  EXPECT_EQ(QRZCalls(), std::vector<std::string>{"QB2BB"});
  EXPECT_EQ(SkedGridQueries(), std::vector<std::string>{"callsign=QB2BB"});
  EXPECT_EQ(spots->setup().LookupRoute("QC3CC")["result"]["miles"], primed.miles);
}

// A grid service that never answers costs a few look-up threads however many members are
// spotted, and holds back no spot.
TEST_F(SpotGridTest, AHungGridServiceHoldsNoSpotAndStartsNoThreadPerCall) {
  constexpr int kCalls = 300;
  std::string text = MemberLine("1001", "QA1AA", "WA");
  auto call = [](int i) { return "QD" + std::to_string(i) + "XX"; };
  for (int i = 0; i < kCalls; ++i) text += MemberLine(std::to_string(2000 + i), call(i), "ON");
  auto db = membership::ParseRoster(text);
  ASSERT_TRUE(db);
  app->roster.SetMemberDB(std::make_shared<const membership::MemberDB>(std::move(*db)));
  Window skimmer(app->web.wsHub, "skimmer");
  Connect(skimmer);
  BlackHole hole;
  Settings([&](Config& c) { c.skedURL = hole.Base(); });  // the per-call grid look-up hangs

  const int before = velt::testing::CountThreads();
  for (int i = 0; i < kCalls; ++i) rbn.Command("send " + GridSpot("NEAR1", 14050.0 + (i % 20) * 0.1, call(i)));
  std::set<std::string> seen;
  int most = before;
  while (seen.size() < kCalls) {
    auto spot = skimmer.Next("rbn-spot");
    ASSERT_TRUE(spot) << seen.size() << " of " << kCalls << " spots arrived";
    seen.insert((*spot)["callsign"].get<std::string>());
    most = std::max(most, velt::testing::CountThreads());
  }
  EXPECT_TRUE(hole.WaitAccepted(1, std::chrono::seconds(20)));
  EXPECT_LE(most, before + 8);
  hole.Close();
}

// Asking again and again for the nearby spotters while the spotter list hangs waits on one
// request, not one thread per request.
TEST_F(SpotGridTest, RepeatedSpotterRefreshesShareOneRequest) {
  BlackHole hole;
  Settings([&](Config& c) { c.rbnSpotterListURL = hole.Base() + "/api/spotters.php"; });
  const int before = velt::testing::CountThreads();
  for (int i = 0; i < 20; ++i) EXPECT_EQ(spots->setup().RefreshSpottersRoute()["message"], "Refreshing...");
  ASSERT_TRUE(hole.WaitAccepted(1, std::chrono::seconds(20)));
  EXPECT_LE(velt::testing::CountThreads(), before + 1);
  EXPECT_EQ(hole.Accepted(), 1u);
  hole.Close();
}

}  // namespace
}  // namespace velt::app
