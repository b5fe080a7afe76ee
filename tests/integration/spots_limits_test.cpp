// An end-to-end run may shorten the RBN feed's waits through VELTLOGGER_E2E_RBN_LIMITS: a
// dropped link is dialled again at once instead of after 30 s.
#include <cstdlib>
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

// Reads and discards messages until the wanted status text appears, so successive waits must
// follow the order in which the server sends them.
bool AwaitStatus(WsTestClient& ws, const std::string& message, std::chrono::milliseconds limit = 20s) {
  const auto until = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < until) {
    // Only the time still left is passed on, so limit bounds the whole wait and not each message.
    auto m = ws.Receive(std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now()));
    if (!m) return false;
    if ((*m)["type"] == "rbn-status" && (*m)["data"]["message"] == message) return true;
  }
  return false;
}

TEST(SpotsLimits, AnEndToEndRunRedialsADroppedFeedAfterTheShortenedWait) {
  // The operator's own callsign, QA1AA, is added as member 1201 behind the 1200 generated ones.
  StubServer rosterServer([](const StubRequest&) {
    StubReply r;
    r.body = GenerateRoster(1200) + "1201|QA1AA|Ann|Town|WA||1201|291|2015-01-01|||||||\n";
    return r;
  });
  PythonProcess rbn("rbn/replay_server.py", {});
  ASSERT_GT(rbn.Port(), 0);

  ::setenv("VELTLOGGER_E2E_RBN_LIMITS", "redial=200,backstop=300", 1);
  ServerProcess srv;
  // The override is in this process's environment only around Start: the child inherits it, and
  // programs started later do not. The result is kept and checked after the unsetenv, so a failed
  // start does not leave the variable set.
  const bool started = srv.Start({"--verbose"}, [&](const std::string& dir) {
    std::ofstream(fs::path(dir) / "veltlogger-settings.json")
        << json{{"membershipURL", rosterServer.Url("/roster.txt")},
                {"checkForUpdates", false},
                {"myCallsign", "QA1AA"},
                {"rbnHost", "127.0.0.1:" + std::to_string(rbn.Port())},
                {"rbnSpotterListURL", "https://127.0.0.1:1/api/spotters.php"},
                {"skedURL", "https://127.0.0.1:1"},
                {"skimmerConfig", {{"sked", {{"enabled", false}}}}}}
                   .dump();
  });
  ::unsetenv("VELTLOGGER_E2E_RBN_LIMITS");
  ASSERT_TRUE(started) << srv.Stderr();
  auto loaded = srv.Http("POST", "/api/membership/download");
  ASSERT_EQ(json::parse(loaded.body)["success"], true) << loaded.body;

  WsTestClient ws(srv.Port());
  ASSERT_TRUE(ws.Connected());
  // The window registers before the connect request, so it is already there when the status
  // messages go out.
  ws.Send(json{{"type", "register"}, {"data", {{"windowType", "skimmer"}}}});
  srv.Http("POST", "/api/rbn/connect");
  ASSERT_TRUE(AwaitStatus(ws, "Connected to RBN")) << srv.Stderr();
  ASSERT_TRUE(rbn.WaitEvent("login"));

  rbn.Command("drop");
  // The wait is given in whole seconds: 200 ms divided by 1000 is cut to 0.
  ASSERT_TRUE(AwaitStatus(ws, "Reconnecting in 0 seconds...")) << srv.Stderr();
  // Well inside the 30 s the feed waits without the override.
  EXPECT_TRUE(AwaitStatus(ws, "Connected to RBN", 15s)) << srv.Stderr();
  EXPECT_TRUE(rbn.WaitEvent("login"));
}

}  // namespace
}  // namespace velt::testing
