// The RBN feed in the running program: the roster from a stand-in roster
// server, the telnet stand-in as the RBN, a skimmer window on the websocket.
#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "httpclient/stub_server.h"
#include "integration/server_fixture.h"
#include "membership/roster_fixture.h"
#include "stubs/python_process.h"

namespace velt::testing {
namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;
using namespace std::chrono_literals;

// Returns the data part of the first message that has the given type and satisfies match.
// Everything read before it is dropped, so a caller must wait for messages in the order they are
// sent.
std::optional<json> Await(WsTestClient& ws, const std::string& type, const std::function<bool(const json&)>& match,
                          std::chrono::milliseconds limit = 20s) {
  // The end time is fixed once, on a clock that system time changes do not move, so a stream of
  // other messages cannot stretch the wait.
  const auto until = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < until) {
    auto m = ws.Receive(std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now()));
    if (!m) return std::nullopt;
    if ((*m)["type"] == type && match((*m)["data"])) return (*m)["data"];
  }
  return std::nullopt;
}

TEST(SpotsApp, ConnectStreamsNeededMemberSpotsToTheSkimmerWindowAndDisconnectEndsTheFeed) {
  // The generated roster plus the operator and one member to be needed; statuses empty, as the club writes them.
  const std::string roster = GenerateRoster(1200) + "1201|QA1AA|Ann|Town|WA||1201|291|2015-01-01|||||||\n" +
                             "1202|QB2BB|Bob|Town|ON||1202|1|2015-01-01|||||||\n";
  // The reply is built from roster by reference; roster is declared first and therefore outlives
  // the server that uses it.
  StubServer rosterServer([&](const StubRequest&) {
    StubReply r;
    r.body = roster;
    return r;
  });
  PythonProcess rbn("rbn/replay_server.py", {});
  ASSERT_GT(rbn.Port(), 0);

  ServerProcess srv;
  ASSERT_TRUE(srv.Start({"--verbose"}, [&](const std::string& dir) {
    std::ofstream(fs::path(dir) / "veltlogger-settings.json")
        << json{{"membershipURL", rosterServer.Url("/roster.txt")},
                {"checkForUpdates", false},
                {"myCallsign", "QA1AA"},
                {"rbnHost", "127.0.0.1:" + std::to_string(rbn.Port())},
                // Nothing listens there: discovery fails and every skimmer counts as near.
                {"rbnSpotterListURL", "https://127.0.0.1:1/api/spotters.php"},
                {"skedURL", "https://127.0.0.1:1"},
                {"skimmerGoals", {"C"}},
                {"skimmerConfig", {{"spotWindow", {{"enabled", false}}}, {"sked", {{"enabled", false}}}}}}
                   .dump();
  })) << srv.Stderr();
  // QB2BB can only be recognised as a member once the roster is loaded, so this comes before the
  // feed is connected. The body is checked too, because success is reported there separately from
  // the HTTP status.
  auto loaded = srv.Http("POST", "/api/membership/download");
  ASSERT_EQ(loaded.status, 200) << loaded.body;
  ASSERT_EQ(json::parse(loaded.body)["success"], true) << loaded.body;

  WsTestClient ws(srv.Port());
  ASSERT_TRUE(ws.Connected());
  ws.Send(json{{"type", "register"}, {"data", {{"windowType", "skimmer"}}}});

  auto before = json::parse(srv.Http("GET", "/api/skimmer/lookup?q=QB2BB").body);
  // No feed is connected yet, so a lookup answers that it is not ready. The same request is
  // repeated after the spot arrives.
  EXPECT_EQ(before["ready"], false);
  // The request returns while the connection is still being made; the outcome arrives as an
  // rbn-status message on the websocket.
  EXPECT_EQ(json::parse(srv.Http("POST", "/api/rbn/connect").body)["message"], "Connecting...");
  ASSERT_TRUE(Await(ws, "rbn-status", [](const json& d) { return d["message"] == "Connected to RBN"; }))
      << srv.Stdout() << srv.Stderr();
  ASSERT_TRUE(rbn.WaitEvent("login"));
  EXPECT_EQ(json::parse(srv.Http("GET", "/api/rbn/status").body)["connected"], true);
  // A second connect leaves the running feed alone and only reports it.
  EXPECT_EQ(json::parse(srv.Http("POST", "/api/rbn/connect").body)["message"], "Already connected");

  rbn.Command("send DX de FAR9-#:    14050.0  QB2BB        CW    14 dB  22 WPM  CQ      1234Z");
  auto spot = Await(ws, "rbn-spot", [](const json&) { return true; });
  ASSERT_TRUE(spot) << srv.Stderr();
  EXPECT_EQ((*spot)["callsign"], "QB2BB");
  // The feed line gives kilohertz and the window gets megahertz with four decimals: 14050.0 / 1000
  // is 14.0500.
  EXPECT_EQ((*spot)["freq"], "14.0500");
  // The "-#" ending and the colon of the feed line are cut off: "FAR9-#:" becomes "FAR9".
  EXPECT_EQ((*spot)["spotter"], "FAR9");
  // Only the beginning is compared, so further goals may follow the C that the settings ask for.
  EXPECT_TRUE((*spot)["goals"].get<std::string>().starts_with("C")) << *spot;
  auto look = json::parse(srv.Http("GET", "/api/skimmer/lookup?q=QB2BB").body);
  EXPECT_EQ(look["ready"], true);
  EXPECT_EQ(look["result"]["freq"], "14.0500");

  auto off = json::parse(srv.Http("POST", "/api/rbn/disconnect").body);
  EXPECT_EQ(off["message"], "Disconnected");
  EXPECT_TRUE(Await(ws, "rbn-status", [](const json& d) { return d["message"] == "Disconnected from RBN"; }));
  EXPECT_EQ(json::parse(srv.Http("GET", "/api/rbn/status").body)["connected"], false);
  // Seen from the other end: the link itself is closed, not just reported as disconnected.
  EXPECT_TRUE(rbn.WaitEvent("closed"));
}

}  // namespace
}  // namespace velt::testing
