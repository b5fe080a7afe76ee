// Window messages end to end: relays between windows, the main window's
// closing ending the program, the message size limit, refused origins.
#include <fstream>

#include <gtest/gtest.h>

#include "integration/server_fixture.h"

namespace velt::testing {
namespace {

using nlohmann::json;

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
  std::ifstream log(srv.DataDir() + "/logs/veltlogger.log");
  std::string text((std::istreambuf_iterator<char>(log)), std::istreambuf_iterator<char>());
  EXPECT_NE(text.find("Shutting down (app request)..."), std::string::npos);
}

}  // namespace
}  // namespace velt::testing
