// The small endpoints the windows use for themselves.
#include <gtest/gtest.h>

#include "integration/server_fixture.h"

namespace velt::testing {
namespace {

using nlohmann::json;

TEST(SmallRoutes, RepliesAndRefusals) {
  ServerProcess srv;
  ASSERT_TRUE(srv.Start({"--time-anchor", "2026-12-05T23:30:00-05:00"}));
  std::map<std::string, std::string> h = {{"Origin", srv.Url()}};

  // The anchored clock reads in UTC: already the next day.
  EXPECT_EQ(json::parse(srv.Http("GET", "/api/time/current-date").body)["date"], "12/6/2026");
  EXPECT_EQ(json::parse(srv.Http("GET", "/api/time/current").body)["time"].get<std::string>().substr(0, 3), "04:");

  auto c = json::parse(srv.Http("GET", "/api/constants").body);
  EXPECT_EQ(c["standardBands"].front(), "6m");
  EXPECT_EQ(c["standardBands"].back(), "ALL");
  EXPECT_EQ(c["usStates"].size(), 54u);
  EXPECT_EQ(c["validBands"].size(), 16u);
  EXPECT_EQ(c["spcCountryMap"]["PR"]["dxcc"], "202");

  auto v = json::parse(srv.Http("GET", "/api/version").body);
  EXPECT_EQ(v.size(), 17u);
  EXPECT_EQ(v["appName"], "VeltLogger v2");
  EXPECT_EQ(v["awardLogMode"], "integrated");

  struct Case {
    std::string path, body;
    int status;
    std::string text;
  } cases[] = {
      {"/api/window/open-url", R"({"url":"http://example.com"})", 400, "Only https:// URLs are allowed\n"},
      {"/api/window/open-url", R"({"url":"HTTPS://example.com"})", 400, "Only https:// URLs are allowed\n"},
      {"/api/window/open", R"({"path":""})", 400, "path is required\n"},
      {"/api/window/geometry", R"({"windowId":"main","x":-32000,"y":0,"width":800,"height":600})", 204, ""},
      {"/api/window/geometry", R"({"windowId":"main","x":0,"y":0,"width":0,"height":600})", 204, ""},
      {"/api/window/geometry", R"({"x":1})", 400, "windowId is required\n"},
      {"/api/window/geometry", "[1", 400, "Invalid JSON\n"},
      {"/api/window/geometry", std::string(16385, ' '), 413, "Geometry payload too large\n"},
      {"/api/window/geometry/reset", "{", 400, "invalid request body\n"},
      {"/api/window/geometry/reset", "", 200, "{\"success\":true}\n"},
  };
  for (const auto& k : cases) {
    auto r = srv.Http("POST", k.path, k.body, h);
    EXPECT_EQ(r.status, k.status) << k.path << " " << k.body.substr(0, 60);
    EXPECT_EQ(r.body, k.text) << k.path << " " << k.body.substr(0, 60);
  }
  // A geometry beacon inside the range is kept.
  EXPECT_EQ(srv.Http("POST", "/api/window/geometry", R"({"windowId":"notes","x":-31999,"y":5,"width":400,"height":300})", h)
                .status,
            204);
  auto s = json::parse(srv.Http("GET", "/api/settings").body);
  EXPECT_EQ(s["windows"]["notes"]["x"], -31999);
}

// Started with "--browser none" the program opens no window itself: the asking page opens it in
// its own browser, at the size and place the program would give it. A window registered already
// (or its other layout) is named instead, and only built-in pages are opened.
TEST(SmallRoutes, WithoutABrowserThePageOpensTheWindow) {
  ServerProcess srv;
  ASSERT_TRUE(srv.Start());
  std::map<std::string, std::string> h = {{"Origin", srv.Url()}};
  auto open = [&](const std::string& body) { return json::parse(srv.Http("POST", "/api/window/open", body, h).body); };

  auto timer = open(R"({"path":"/qsotimer.html"})");
  EXPECT_EQ(timer["success"], true) << timer;
  EXPECT_EQ(timer["alreadyOpen"], false) << timer;
  // The address of the window as the program would start it, without the token (diag=1: this run logs).
  EXPECT_EQ(timer["openInPage"], (json{{"windowId", "qsotimer"}, {"url", "/qsotimer.html?dark=0&diag=1"}, {"width", 400},
                                       {"height", 270}, {"x", 0}, {"y", 0}}));
  ASSERT_EQ(srv.Http("POST", "/api/window/geometry", R"({"windowId":"notes","x":120,"y":45,"width":500,"height":320})", h)
                .status,
            204);
  EXPECT_EQ(open(R"({"path":"/notes.html"})")["openInPage"],
            (json{{"windowId", "notes"}, {"url", "/notes.html?dark=0&diag=1"}, {"width", 500}, {"height", 320},
                  {"x", 120}, {"y", 45}}));
  for (const std::string bad : {"//evil.example/x.html", "/../index.html", "/nope.html"}) {
    auto refused = open(json{{"path", bad}}.dump());
    EXPECT_EQ(refused, (json{{"success", false}, {"error", "invalid window path: " + bad}}));
  }

  WsTestClient compact(srv.Port());
  compact.Send(json{{"type", "register"}, {"data", {{"windowType", "logentry-compact"}}}});
  ASSERT_TRUE(compact.ReceiveType("server-boot"));
  auto entry = open(R"({"path":"/logentry.html"})");
  EXPECT_EQ(entry["alreadyOpen"], true) << entry;
  EXPECT_EQ(entry["openWindowId"], "logentry-compact");
  EXPECT_FALSE(entry.contains("openInPage")) << entry;
  EXPECT_EQ(open(R"({"path":"/logentry.html","switchLayout":true})")["openInPage"]["windowId"], "logentry");
}

}  // namespace
}  // namespace velt::testing
