// The running program's route table against the list of API routes: every
// listed method and path is served (a real handler or the 501 stand-in), and
// the matching rules hold at the edges.
#include <iostream>
#include <map>
#include <string>

#include <gtest/gtest.h>

#include "integration/server_fixture.h"

namespace velt::testing {
namespace {

// method, path pattern: the whole API.
#include "integration/routes_expected.inc"

std::string Concrete(std::string pattern) {
  for (auto [name, value] : {std::pair{"{index}", "0"}, {"{call}", "W1AW"}, {"{velt}", "1"}, {"{id}", "nosuch"},
                             {"{identifier}", "W1AW"}, {"{dirName}", "nosuch"}}) {
    if (auto p = pattern.find(name); p != std::string::npos) pattern.replace(p, std::string(name).size(), value);
  }
  return pattern;
}

bool RouterMiss(const HttpReply& r) {
  return (r.status == 404 && r.body == "404 page not found\n") || r.status == 405;
}

TEST(Routes, EveryListedRouteIsServedAndTheEdgesMatch) {
  ServerProcess srv;
  ASSERT_TRUE(srv.Start());
  EXPECT_EQ(std::size(kExpected), 201u);
  std::map<std::string, std::string> hdr = {{"Origin", srv.Url()}, {"Content-Type", "application/json"}};
  int notImplemented = 0;
  for (const auto& [method, pattern] : kExpected) {
    std::string m = method, p = pattern;
    if (m == "POST" && p == "/api/exit") continue;  // checked last: it ends the program
    if (p == "/api/ws") continue;                     // the upgrade has its own tests
    // An empty JSON object: enough for most handlers to answer without side effects.
    auto r = srv.Http(m, Concrete(p), m == "GET" ? "" : "{}", hdr);
    EXPECT_FALSE(RouterMiss(r)) << m << " " << p << " -> " << r.status << " " << r.body;
    EXPECT_EQ(r.Header("cache-control"), "no-store") << m << " " << p;
    if (r.status == 501) {
      EXPECT_EQ(r.body, "not implemented\n") << m << " " << p;
      ++notImplemented;
    }
  }
  std::cout << notImplemented << " listed routes still answer 501\n";

  // Trailing slash is another path; known path, other method: 405.
  EXPECT_EQ(srv.Http("GET", "/api/settings/").status, 404);
  EXPECT_EQ(srv.Http("GET", "/api/nothing").status, 404);
  EXPECT_EQ(srv.Http("PATCH", "/api/qsos/1", "{}", hdr).status, 405);
  // Fixed segments win over parameters.
  auto reorder = srv.Http("PUT", "/api/radio/configs/reorder", "{}", hdr);
  auto update = srv.Http("PUT", "/api/radio/configs/x1", "{}", hdr);
  EXPECT_FALSE(RouterMiss(reorder));
  EXPECT_FALSE(RouterMiss(update));
  auto validate = srv.Http("POST", "/api/qsos/validate", R"({"call":"W1AW"})", hdr);
  EXPECT_EQ(validate.status, 200);
  EXPECT_NE(validate.body.find("\"fields\""), std::string::npos);

  auto bye = srv.Http("POST", "/api/exit", "", hdr);
  EXPECT_EQ(bye.status, 200);
  EXPECT_NE(bye.body.find("Shutting down..."), std::string::npos);
  EXPECT_EQ(srv.WaitExit(std::chrono::seconds(20)), 0);
}

}  // namespace
}  // namespace velt::testing
