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
  // No browser was started: opening a window says so in the reply.
  auto open = json::parse(srv.Http("POST", "/api/window/open", R"({"path":"/qsotimer.html"})", h).body);
  EXPECT_FALSE(open["success"]);
  EXPECT_EQ(open["error"], "no Chromium browser found. Install Google Chrome or Microsoft Edge");

  // A geometry beacon inside the range is kept.
  EXPECT_EQ(srv.Http("POST", "/api/window/geometry", R"({"windowId":"notes","x":-31999,"y":5,"width":400,"height":300})", h)
                .status,
            204);
  auto s = json::parse(srv.Http("GET", "/api/settings").body);
  EXPECT_EQ(s["windows"]["notes"]["x"], -31999);
}

}  // namespace
}  // namespace velt::testing
