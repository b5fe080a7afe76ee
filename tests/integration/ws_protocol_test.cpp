// Window messages end to end: relays between windows, the main window's
// closing ending the program (also while look-ups hang), the message size
// limit, refused origins, windows left open from an earlier run.
#include <signal.h>
#include <stdlib.h>

#include <fstream>
#include <memory>

#include <gtest/gtest.h>

#include "integration/raw_socket.h"
#include "integration/server_fixture.h"
#include "stubs/black_hole.h"
#include "wait.h"

namespace velt::testing {
namespace {

using nlohmann::json;
using namespace std::chrono_literals;

std::string ReadLog(const ServerProcess& srv) {
  std::ifstream log(srv.DataDir() + "/logs/veltlogger.log");
  return std::string((std::istreambuf_iterator<char>(log)), std::istreambuf_iterator<char>());
}

struct ScopedEnv {
  ScopedEnv(const char* name, const std::string& value) : name_(name) { ::setenv(name, value.c_str(), 1); }
  ~ScopedEnv() { ::unsetenv(name_); }
  const char* name_;
};

json Register(WsTestClient& ws, const std::string& type) {
  ws.Send(json{{"type", "register"}, {"data", {{"windowType", type}}}});
  auto boot = ws.ReceiveType("server-boot");
  EXPECT_TRUE(boot) << type;
  auto anchor = ws.ReceiveType("time-anchor");
  EXPECT_TRUE(anchor) << type;
  return boot.value_or(json{});
}

TEST(WsProtocol, RelaysReachTheNamedWindowOnly) {
  ServerProcess srv;
  ASSERT_TRUE(srv.Start());
  WsTestClient main(srv.Port()), entry(srv.Port()), notes(srv.Port());
  Register(main, "main");
  Register(entry, "logentry");
  Register(notes, "notes");

  entry.Send(json{{"type", "open-edit-qso"}, {"data", {{"index", 3}}}});
  auto got = main.ReceiveType("open-edit-qso");
  ASSERT_TRUE(got);
  EXPECT_EQ((*got)["data"]["index"], 3);

  main.Send(json{{"type", "notes-load"}, {"data", {{"callsign", "W1AW"}, {"velt", "12"}}}});
  got = notes.ReceiveType("notes-load");
  ASSERT_TRUE(got);
  EXPECT_EQ((*got)["data"]["callsign"], "W1AW");
  // The entry window did not get it: the next thing it sees is a later broadcast.
  notes.Send(json{{"type", "log-loaded"}, {"data", json::object()}});
  auto next = entry.Receive();
  ASSERT_TRUE(next);
  EXPECT_EQ((*next)["type"], "log-loaded");

  // A second "logentry" is refused but keeps its connection and still gets the clock.
  WsTestClient dup(srv.Port());
  dup.Send(json{{"type", "register"}, {"data", {{"windowType", "logentry"}}}});
  auto first = dup.Receive();
  ASSERT_TRUE(first);
  EXPECT_EQ((*first)["type"], "duplicate-window");
  EXPECT_EQ((*first)["data"]["windowId"], "logentry");
  auto second = dup.Receive();
  ASSERT_TRUE(second);
  EXPECT_EQ((*second)["type"], "time-anchor");

  // request-data init: settings and an empty member number without a roster match.
  entry.Send(json{{"type", "request-data"}, {"data", {{"requestType", "init"}}}});
  got = entry.ReceiveType("data-response");
  ASSERT_TRUE(got);
  EXPECT_EQ((*got)["data"]["type"], "init");
  EXPECT_TRUE((*got)["data"]["settings"].is_object());
  EXPECT_EQ((*got)["data"]["myVELT"], "");
}

TEST(WsProtocol, OversizedMessageClosesOnlyThatConnection) {
  ServerProcess srv;
  ASSERT_TRUE(srv.Start());
  WsTestClient main(srv.Port()), big(srv.Port());
  Register(main, "main");
  Register(big, "notes");
  big.Send(json{{"type", "window-ready"}, {"data", {{"pad", std::string(33000, 'x')}}}});
  // The big sender's connection ends: its next read fails.
  EXPECT_FALSE(big.Receive(std::chrono::seconds(5)));
  // The main window is untouched, and the oversized message was never relayed.
  WsTestClient other(srv.Port());
  Register(other, "logentry");
  other.Send(json{{"type", "window-ready"}, {"data", {{"windowId", "logentry"}}}});
  auto got = main.ReceiveType("window-ready");
  ASSERT_TRUE(got);
  EXPECT_EQ((*got)["data"]["windowId"], "logentry");
  // The freed window type can be registered again.
  WsTestClient again(srv.Port());
  Register(again, "notes");
}

TEST(WsProtocol, ForeignOriginIsRefused) {
  ServerProcess srv;
  ASSERT_TRUE(srv.Start());
  WsTestClient evil(srv.Port(), "http://evil.example");
  EXPECT_FALSE(evil.Connected());
}

TEST(WsProtocol, MainClosingReachesTheOthersAndEndsTheProgram) {
  ServerProcess srv;
  ASSERT_TRUE(srv.Start());
  WsTestClient main(srv.Port()), entry(srv.Port());
  Register(main, "main");
  Register(entry, "logentry");
  main.Send(json{{"type", "main-closing"}, {"data", json::object()}});
  auto got = entry.ReceiveType("main-closing");
  ASSERT_TRUE(got);
  EXPECT_FALSE(got->contains("data"));
  EXPECT_EQ(srv.WaitExit(std::chrono::seconds(20)), 0);
  EXPECT_NE(ReadLog(srv).find("Shutting down (app request)..."), std::string::npos);
}

// Exits while look-ups wait on a callook that never answers: each run ends with status 0, every
// other window got "main-closing" and then an orderly close ("going away") from the program.
TEST(WsProtocol, ExitsWhileLookupsHangEndCleanlyAfterTheWindowsWereTold) {
  BlackHole hole;
  ASSERT_GT(hole.Port(), 0);
  ScopedEnv callook("VELTLOGGER_CALLOOK_URL", hole.Base());
  constexpr int kLookups = 4;  // as many as wait on the services at once
  for (int run = 0; run < 6; ++run) {
    SCOPED_TRACE("run " + std::to_string(run));
    ServerProcess srv;
    ASSERT_TRUE(srv.Start());
    const std::string token = "X-Velt-Token: " + srv.Token() + "\r\n";
    const size_t before = hole.Accepted();
    std::vector<std::unique_ptr<RawConn>> lookups;
    for (int i = 0; i < kLookups; ++i) {
      lookups.push_back(std::make_unique<RawConn>(srv.Port()));
      const std::string call = "K" + std::to_string(run) + "A" + std::string(1, static_cast<char>('A' + i));
      ASSERT_TRUE(lookups.back()->Send(RawRequest("GET", "/api/qrz/lookup/" + call, "", token)));
    }
    ASSERT_TRUE(hole.WaitAccepted(before + kLookups, 60s));

    WsTestClient main(srv.Port()), entry(srv.Port()), notes(srv.Port());
    Register(main, "main");
    Register(entry, "logentry");
    Register(notes, "notes");
    main.Send(json{{"type", "main-closing"}, {"data", json::object()}});
    for (WsTestClient* w : {&entry, &notes}) {
      EXPECT_TRUE(w->ReceiveType("main-closing", 30s));
      EXPECT_EQ(w->WaitClosed(30s), 1001);
    }
    EXPECT_EQ(main.WaitClosed(30s), 1001);
    EXPECT_EQ(srv.WaitExit(60s), 0) << srv.Stderr();
    // The look-ups still waiting at the server's limit were ended and answered before the server
    // stopped: none of them runs on into the end of the process.
    const std::string log = ReadLog(srv);
    const size_t stopped = log.find("Server stopped");
    ASSERT_NE(stopped, std::string::npos);
    const std::string ended = "QRZ lookup K" + std::to_string(run);
    int endedBefore = 0;
    for (size_t at = log.find(ended); at != std::string::npos && at < stopped; at = log.find(ended, at + 1)) ++endedBefore;
    EXPECT_EQ(endedBefore, kLookups) << log;
  }
}

// A main window left open by a run that was killed reconnects to the next run (its browser holds
// the new run's cookie) and names the boot id it was loaded with: it learns the new one, and
// neither its "main-closing" nor its exit request ends the new run.
TEST(WsProtocol, AWindowOfAnEarlierRunCannotEndThisOne) {
  std::string oldBoot;
  int port = 0;
  {
    ServerProcess first;
    ASSERT_TRUE(first.Start());
    port = first.Port();
    WsTestClient w(port);
    oldBoot = Register(w, "main")["data"].value("bootID", "");
    ASSERT_FALSE(oldBoot.empty());
    first.StopWith(SIGKILL);
  }
  ServerProcess srv;
  ASSERT_TRUE(srv.Start({}, {}, port));
  WsTestClient current(port);
  const std::string newBoot = Register(current, "main")["data"].value("bootID", "");
  ASSERT_FALSE(newBoot.empty());
  ASSERT_NE(newBoot, oldBoot);

  WsTestClient stale(port);
  stale.Send(json{{"type", "register"}, {"data", {{"windowType", "main"}, {"bootID", oldBoot}}}});
  auto boot = stale.ReceiveType("server-boot");
  ASSERT_TRUE(boot);
  EXPECT_EQ((*boot)["data"]["bootID"], newBoot);
  // What it had queued while disconnected, then its closing.
  stale.Send(json{{"type", "open-edit-qso"}, {"data", {{"index", 1}}}});
  stale.Send(json{{"type", "main-closing"}, {"data", json::object()}});
  auto exit = srv.Http("POST", "/api/exit", json{{"bootID", oldBoot}}.dump());
  EXPECT_EQ(exit.status, 200);
  EXPECT_NE(exit.body.find("restarted"), std::string::npos) << exit.body;
  EXPECT_TRUE(WaitUntil([&] { return ReadLog(srv).find("a window of an earlier run, ignored") != std::string::npos; }));
  stale.Close();

  // The run goes on: its own main window was told nothing and still gets answers.
  current.Send(json{{"type", "request-data"}, {"data", {{"requestType", "init"}}}});
  for (;;) {
    auto got = current.Receive();
    ASSERT_TRUE(got);
    if ((*got)["type"] == "data-response") break;
    EXPECT_NE((*got)["type"], "main-closing");
    EXPECT_NE((*got)["type"], "open-edit-qso");
  }
  EXPECT_EQ(srv.Http("GET", "/api/version").status, 200);
  EXPECT_EQ(ReadLog(srv).find("Shutting down"), std::string::npos);

  // This run's own main window still ends it.
  current.Send(json{{"type", "main-closing"}, {"data", json::object()}});
  EXPECT_EQ(srv.WaitExit(60s), 0);
}

// A message whose Part gives it no data goes without a "data" key, not with "data": null.
TEST(WsProtocol, MessagesWithoutDataCarryNoDataKey) {
  ServerProcess srv;
  ASSERT_TRUE(srv.Start({"--time-anchor", "2026-03-01T12:00:00Z"}, [](const std::string& dir) {
    // A season that begins under a jum window opens the live feed: nothing listens there.
    std::ofstream(dir + "/veltlogger-settings.json")
        << json{{"rbnHost", "127.0.0.1:1"}, {"skedURL", "https://127.0.0.1:1"}, {"checkForUpdates", false}}.dump();
  })) << srv.Stderr();
  WsTestClient main(srv.Port()), jum(srv.Port());
  Register(main, "main");
  Register(jum, "jum");

  ASSERT_EQ(srv.Http("DELETE", "/api/journal/sessions").status, 200);
  auto sessions = main.ReceiveType("sessions-changed");
  ASSERT_TRUE(sessions);
  EXPECT_EQ(*sessions, (json{{"type", "sessions-changed"}}));

  // The clock moves into the January special-event month: the scheduler wakes and tells the jum window.
  ASSERT_EQ(srv.Http("POST", "/api/dev/time-anchor", json{{"anchor", "2026-01-10T12:00:00Z"}}.dump()).status, 200);
  auto season = jum.ReceiveType("jum-season-changed", 30s);
  ASSERT_TRUE(season);
  EXPECT_EQ(*season, (json{{"type", "jum-season-changed"}}));
}

}  // namespace
}  // namespace velt::testing
