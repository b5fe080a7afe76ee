/*
 * Runs the server as a separate process and talks to it over real HTTP and websocket connections,
 * checking its request guard, routing, JSON reading, window registration, relays, startup and exit
 * codes. The ServerTest cases share one process, started before the first of them and stopped
 * after the last, so clock changes and registered windows can carry over from case to case. The
 * ServerStartup cases each start a process of their own, because they need special settings, ports
 * or options, or end the program themselves.
 */
#include <signal.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include "integration/server_fixture.h"

namespace velt::testing {
namespace {

using json = nlohmann::json;

class ServerTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    srv_ = new ServerProcess();
    ASSERT_TRUE(srv_->Start()) << srv_->Stderr();
  }
  static void TearDownTestSuite() {
    // StopWith yields the exit status, so a crash or an unclean shutdown after the last case still
    // fails the suite here. EXPECT rather than ASSERT lets the delete below run either way.
    EXPECT_EQ(srv_->StopWith(SIGTERM), 0) << srv_->Stderr();
    delete srv_;
  }
  static ServerProcess* srv_;
};
// A static member that is not inline needs this one definition outside the class. It stays null
// until SetUpTestSuite runs.
ServerProcess* ServerTest::srv_ = nullptr;

TEST_F(ServerTest, PrintsItsAddressRightAfterTheBind) {
  EXPECT_EQ(srv_->Url(), "http://127.0.0.1:" + std::to_string(srv_->Port()) + "/");
}

TEST_F(ServerTest, GuardAdmitsOnlyLoopbackHostsAndSameOrigin) {
  std::string self = "127.0.0.1:" + std::to_string(srv_->Port());
  std::string localhost = "localhost:" + std::to_string(srv_->Port());
  // Same host as the accepted origin and only the port differs, which shows that the port takes
  // part in the comparison.
  std::string other = "localhost:" + std::to_string(srv_->Port() + 1);
  struct Case {
    const char* name;
    std::string method;
    std::map<std::string, std::string> headers;
    int status;
    // Empty means the reply body is not compared; only the refusals have a fixed text here.
    std::string body;
  };
  // The Host rows show that localhost passes without a port while [::1] needs one. The POST rows
  // show that an Origin must name this server's port, that a Referer is judged when it comes
  // without an Origin, and that a request with neither passes. A foreign Origin on a GET is let
  // through.
  const std::vector<Case> cases = {
      {"foreign host", "GET", {{"Host", "example.com"}}, 403, "invalid host\n"},
      {"bare localhost", "GET", {{"Host", "localhost"}}, 200, ""},
      {"bracketed ::1 with port", "GET", {{"Host", "[::1]:" + std::to_string(srv_->Port())}}, 200, ""},
      {"bracketed ::1 without port", "GET", {{"Host", "[::1]"}}, 403, "invalid host\n"},
      {"POST same loopback origin", "POST", {{"Origin", "http://" + localhost}}, 200, ""},
      {"POST origin other port", "POST", {{"Origin", "http://" + other}}, 403, "invalid origin\n"},
      {"POST origin without port", "POST", {{"Origin", "http://localhost"}}, 403, "invalid origin\n"},
      {"POST origin null", "POST", {{"Origin", "null"}}, 403, "invalid origin\n"},
      {"POST own referer", "POST", {{"Referer", "http://" + self + "/settings.html"}}, 200, ""},
      {"POST foreign referer", "POST", {{"Referer", "http://evil.example/page"}}, 403, "invalid referer\n"},
      {"POST with neither", "POST", {}, 200, ""},
      {"GET foreign origin", "GET", {{"Origin", "http://evil.example"}}, 200, ""},
  };
  for (const auto& c : cases) {
    // A POST that passes the guard still has to satisfy the route, so it carries a body the route
    // answers with 200. Without it an admitted request could not be told from a refused one by its
    // status.
    std::string body = c.method == "POST" ? R"({"anchor":""})" : "";
    auto r = srv_->Http(c.method, "/api/dev/time-anchor", body, c.headers);
    EXPECT_EQ(r.status, c.status) << c.name;
    EXPECT_EQ(r.Header("cache-control"), "no-store") << c.name;
    if (!c.body.empty()) {
      EXPECT_EQ(r.body, c.body) << c.name;
    }
  }
  // DELETE with a foreign origin is refused before routing.
  auto del = srv_->Http("DELETE", "/api/dev/time-anchor", "", {{"Origin", "http://evil.example"}});
  EXPECT_EQ(del.status, 403);
  EXPECT_EQ(del.body, "invalid origin\n");
}

TEST_F(ServerTest, RouterAnswers404And405WithNoStore) {
  // A trailing slash makes a different path, hence 404, while a known path with a method it does
  // not serve gives 405. The lower-case "post" row shows that method names are matched by case.
  for (auto [method, path, status] : std::vector<std::tuple<std::string, std::string, int>>{
           {"GET", "/api/nothing", 404},
           {"GET", "/api/dev/time-anchor/", 404},
           {"PATCH", "/api/dev/time-anchor", 405},
           {"post", "/api/dev/time-anchor", 405}}) {
    auto r = srv_->Http(method, path);
    EXPECT_EQ(r.status, status) << method << " " << path;
    EXPECT_EQ(r.Header("cache-control"), "no-store") << method << " " << path;
  }
}

TEST_F(ServerTest, JsonBodiesAreReadAsExactlyOneValue) {
  // Each of the two objects would be accepted alone, so the 400 can only come from what follows
  // the first one.
  auto two = srv_->Http("POST", "/api/dev/time-anchor", R"({"anchor":""} {"anchor":""})");
  EXPECT_EQ(two.status, 400);
  EXPECT_EQ(two.body, "Invalid request: trailing data after JSON value\n");
  EXPECT_EQ(two.Header("content-type"), "text/plain; charset=utf-8");

  // Blanks and newlines after the value do not count as trailing data.
  auto spaces = srv_->Http("POST", "/api/dev/time-anchor", "{\"anchor\":\"\"}  \n\n ");
  EXPECT_EQ(spaces.status, 200);
  EXPECT_EQ(spaces.Header("content-type"), "application/json");

  // This is well-formed JSON, so the refusal comes from reading the anchor itself. Only the start
  // of the message is compared, which leaves the detail after the colon free to change.
  auto bad = srv_->Http("POST", "/api/dev/time-anchor", R"({"anchor":"tomorrow"})");
  EXPECT_EQ(bad.status, 400);
  EXPECT_TRUE(bad.body.starts_with("invalid anchor (expected RFC3339): ")) << bad.body;
}

TEST_F(ServerTest, RegisteringWindowGetsBootThenClockAndDuplicatesAreRefused) {
  WsTestClient first(srv_->Port());
  ASSERT_TRUE(first.Connected());
  first.Send(json{{"type", "register"}, {"data", {{"windowType", "skimmer"}}}});
  // Receive takes the next message whatever its type, so these reads check the order as well as
  // the contents.
  auto boot = first.Receive();
  ASSERT_TRUE(boot);
  EXPECT_EQ((*boot)["type"], "server-boot");
  EXPECT_EQ((*boot)["data"]["bootID"].get<std::string>().size(), 36u);
  auto anchor = first.Receive();
  ASSERT_TRUE(anchor);
  // The whole message is compared, so this also fails if another case on the shared process leaves
  // the clock shifted.
  EXPECT_EQ(*anchor, (json{{"type", "time-anchor"}, {"data", {{"skewMs", 0}}}}));

  WsTestClient second(srv_->Port());
  second.Send(json{{"type", "register"}, {"data", {{"windowType", "skimmer"}}}});
  auto dup = second.Receive();
  ASSERT_TRUE(dup);
  EXPECT_EQ(*dup, (json{{"type", "duplicate-window"}, {"data", {{"windowId", "skimmer"}}}}));
  // A refused window still gets the clock message, and its connection stays open: the loop below
  // registers again on the same socket.
  auto anchor2 = second.Receive();
  ASSERT_TRUE(anchor2);
  EXPECT_EQ((*anchor2)["type"], "time-anchor");

  // Once the program has seen the first go, the same type is accepted: until then it is refused
  // as before, so ask again until the answer changes.
  first.Close();
  std::optional<json> again;
  // The loop ends by the break or after 30 seconds. In the second case the last answer is still
  // duplicate-window, and the check after the loop fails.
  for (auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30); std::chrono::steady_clock::now() < end;) {
    second.Send(json{{"type", "register"}, {"data", {{"windowType", "skimmer"}}}});
    again = second.Receive();
    ASSERT_TRUE(again);
    if ((*again)["type"] != "duplicate-window") break;
    // Each refusal is followed by a time-anchor. It has to be read here, or the next round would
    // take it for the answer to its own register message and leave the loop too early.
    auto anchorAgain = second.Receive();
    ASSERT_TRUE(anchorAgain);
    ASSERT_EQ((*anchorAgain)["type"], "time-anchor");
  }
  EXPECT_EQ((*again)["type"], "server-boot");
}

TEST_F(ServerTest, RelaysReachTheNamedWindowAndForeignOriginsAreRefused) {
  WsTestClient main(srv_->Port());
  WsTestClient entry(srv_->Port());
  main.Send(json{{"type", "register"}, {"data", {{"windowType", "main"}}}});
  // The time-anchor comes after registration, so waiting for it on both sockets makes sure both
  // windows are known before anything is relayed.
  ASSERT_TRUE(main.ReceiveType("time-anchor"));
  entry.Send(json{{"type", "register"}, {"data", {{"windowType", "logentry"}}}});
  ASSERT_TRUE(entry.ReceiveType("time-anchor"));

  // The message names no receiver; its type alone takes it to the logentry window.
  main.Send(json{{"type", "logentry-prefill"}, {"data", {{"call", "K1ABC"}, {"freq", "14.050000"}}}});
  auto prefill = entry.ReceiveType("logentry-prefill");
  ASSERT_TRUE(prefill);
  EXPECT_EQ((*prefill)["data"]["call"], "K1ABC");

  WsTestClient foreign(srv_->Port(), "http://evil.example");
  EXPECT_FALSE(foreign.Connected());
}

TEST_F(ServerTest, ClockAnchorReachesConnectedWindows) {
  WsTestClient w(srv_->Port());
  w.Send(json{{"type", "register"}, {"data", {{"windowType", "qsotimer"}}}});
  ASSERT_TRUE(w.ReceiveType("time-anchor"));
  auto r = srv_->Http("POST", "/api/dev/time-anchor", R"({"anchor":"2020-01-01T00:00:00+01:00"})");
  ASSERT_EQ(r.status, 200) << r.body;
  auto reply = json::parse(r.body);
  // Midnight at +01:00 is 23:00 UTC on the day before, so the date moves back into 2019. The first
  // 16 characters end at the minute, which keeps seconds passed since the anchor was set out of
  // the comparison.
  EXPECT_EQ(reply["appNow"].get<std::string>().substr(0, 16), "2019-12-31T23:00");
  auto msg = w.ReceiveType("time-anchor");
  ASSERT_TRUE(msg);
  // An anchor in the past puts the program's clock behind the real one, so the skew is negative.
  // Its exact size depends on when the test runs.
  EXPECT_LT((*msg)["data"]["skewMs"].get<long long>(), 0);
  // Sent so that the 2020 clock is not left to other cases on the shared process, one of which
  // expects a skew of 0.
  srv_->Http("POST", "/api/dev/time-anchor", R"({"anchor":" "})");
}

// A multipart upload of one file of the given size.
HttpReply Upload(const ServerProcess& srv, size_t bytes) {
  const std::string boundary = "----velt-limit";
  // The boundary is written with two more dashes in front of each use and two behind the last, as
  // multipart requires. The file is an ADIF header end followed only by spaces, so it holds no
  // records, and the whole body is a little larger than bytes.
  std::string body = "--" + boundary + "\r\nContent-Disposition: form-data; name=\"file\"; filename=\"big.adi\"\r\n\r\n<EOH>\n" +
                     std::string(bytes, ' ') + "\r\n--" + boundary + "--\r\n";
  return srv.Http("POST", "/api/files/upload", body, {{"Content-Type", "multipart/form-data; boundary=" + boundary}});
}

TEST(ServerStartup, UploadLimitFollowsTheSetting) {
  ServerProcess srv;
  ASSERT_TRUE(srv.Start({}, [](const std::string& dir) {
    // The temporary stream is closed at the end of the statement, so the file is complete on disk
    // before the callback returns.
    std::ofstream(dir + "/veltlogger-settings.json") << R"({"_comment":"x","maxUploadMb":1})";
  })) << srv.Stderr();
  // 2u << 20 is 2,097,152 bytes, over the limit whether a megabyte is counted as 1,000,000 or
  // 1,048,576 bytes.
  auto r = Upload(srv, 2u << 20);
  EXPECT_EQ(r.status, 400);
  EXPECT_EQ(r.body, "Failed to read file: http: request body too large\n");
  EXPECT_EQ(r.Header("cache-control"), "no-store");
  EXPECT_EQ(srv.StopWith(SIGINT), 0) << srv.Stderr();
}

TEST(ServerStartup, BrokenSettingsFileIsLeftByteIdentical) {
  const std::string broken = "{\"maxUploadMb\": 3,,, broken";
  ServerProcess srv;
  ASSERT_TRUE(srv.Start({}, [&](const std::string& dir) {
    std::ofstream(dir + "/veltlogger-settings.json", std::ios::binary) << broken;
  })) << srv.Stderr();
  // Defaults are in force: a 2 MiB upload is read.
  auto r = Upload(srv, 2u << 20);
  EXPECT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(srv.StopWith(SIGTERM), 0) << srv.Stderr();
  // Read after the program has ended, so a rewrite during shutdown would be noticed too. Binary
  // mode on both the write and the read keeps the comparison byte for byte.
  std::ifstream in(srv.DataDir() + "/veltlogger-settings.json", std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  EXPECT_EQ(ss.str(), broken);
}

TEST(ServerStartup, PortSearchTakesTheNextFreePortAndGivesUpAfterEleven) {
  int base = FreePort();
  {
    PortBlocker taken(base);
    ASSERT_TRUE(taken.ok());
    ServerProcess srv;
    if (!srv.Start({}, {}, base)) GTEST_SKIP() << "port range busy";
    // Another port is excused only if base + 1 really cannot be bound. The probe runs only when
    // the server sits elsewhere, since otherwise the server itself would hold that port.
    if (srv.Port() != base + 1 && !PortBlocker(base + 1).ok()) {
      // Another test took the next port meanwhile: the search rightly went on.
      EXPECT_EQ(srv.StopWith(SIGTERM), 0);
      GTEST_SKIP() << "port " << base + 1 << " taken by another program";
    }
    EXPECT_EQ(srv.Port(), base + 1);
    EXPECT_EQ(srv.StopWith(SIGTERM), 0);
  }
  std::vector<std::unique_ptr<PortBlocker>> all;
  // Both ends are included, so this holds eleven ports: for base 8000, 8000 to 8010. The blocker
  // and the server from the block above are gone by now, so base can be taken again.
  for (int p = base; p <= base + 10; ++p) {
    all.push_back(std::make_unique<PortBlocker>(p));
    if (!all.back()->ok()) GTEST_SKIP() << "port " << p << " busy";
  }
  ServerProcess srv;
  EXPECT_FALSE(srv.Start({}, {}, base));
  EXPECT_EQ(srv.WaitExit(std::chrono::seconds(10)), 1);
  EXPECT_NE(srv.Stderr().find("No available ports in range " + std::to_string(base) + "-" +
                              std::to_string(base + 10)),
            std::string::npos)
      << srv.Stderr();
}

TEST(ServerStartup, MainClosingTellsTheOtherWindowsAndEndsTheProgram) {
  ServerProcess srv;
  ASSERT_TRUE(srv.Start()) << srv.Stderr();
  // Each wait ends with its message; the limits only bound a hung program on a loaded machine.
  constexpr auto kLimit = std::chrono::seconds(30);
  WsTestClient main(srv.Port());
  WsTestClient entry(srv.Port());
  main.Send(json{{"type", "register"}, {"data", {{"windowType", "main"}}}});
  ASSERT_TRUE(main.ReceiveType("time-anchor", kLimit));
  entry.Send(json{{"type", "register"}, {"data", {{"windowType", "logentry"}}}});
  ASSERT_TRUE(entry.ReceiveType("time-anchor", kLimit));
  main.Send(json{{"type", "main-closing"}, {"data", json::object()}});
  auto closing = entry.ReceiveType("main-closing", kLimit);
  ASSERT_TRUE(closing);
  // Comparing the full text shows that the message is passed on without a data member, although
  // main sent an empty one.
  EXPECT_EQ(closing->dump(), R"({"type":"main-closing"})");
  // No signal is sent here: the main-closing message alone has to end the program, with status 0.
  EXPECT_EQ(srv.WaitExit(std::chrono::seconds(60)), 0) << srv.Stderr();
}

TEST(ServerStartup, BadOptionEndsWithStatusTwo) {
  ServerProcess srv;
  EXPECT_FALSE(srv.Start({"--no-such-option"}));
  // Status 2 sets a bad command line apart from the 1 given when no port is free. The message
  // names the option with one dash although it was passed with two.
  EXPECT_EQ(srv.WaitExit(std::chrono::seconds(10)), 2);
  EXPECT_NE(srv.Stderr().find("flag provided but not defined: -no-such-option"), std::string::npos);
}

}  // namespace
}  // namespace velt::testing
