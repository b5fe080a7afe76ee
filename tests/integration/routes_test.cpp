// The running program's route table against the list of API routes: without
// the run's token every route is refused and nothing is done; with it every
// listed method and path is served (a real handler or the 501 stand-in), and
// the matching rules hold at the edges.
#include <filesystem>
#include <fstream>
#include <thread>
#include <iostream>
#include <map>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "integration/server_fixture.h"

namespace velt::testing {
namespace {

using nlohmann::json;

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

// Every file below the folder with its content.
std::map<std::string, std::string> Files(const std::string& dir) {
  std::map<std::string, std::string> out;
  for (const auto& e : std::filesystem::recursive_directory_iterator(dir)) {
    std::ifstream in(e.path());
    std::stringstream ss;
    ss << in.rdbuf();
    out[e.path().string()] = e.is_regular_file() ? ss.str() : "<folder>";
  }
  return out;
}

TEST(Routes, EveryListedRouteIsServedAndTheEdgesMatch) {
  ServerProcess srv;
  // The diagnostics report probes the club server: keep it on a closed loopback port.
  ASSERT_TRUE(srv.Start({}, [](const std::string& dir) {
    std::ofstream(dir + "/veltlogger-settings.json") << R"({"membershipURL":"http://127.0.0.1:9/roster"})";
  }));
  EXPECT_EQ(std::size(kExpected), 202u);
  std::map<std::string, std::string> hdr = {{"Origin", srv.Url()}, {"Content-Type", "application/json"}};
  // Bodies that change something when a request is served; the rest get an
  // empty JSON object, enough for most handlers to answer without side effects.
  const std::string written = srv.DataDir() + "/written.txt";
  const std::map<std::string, std::string> bodies = {
      {"POST /api/files/write-text", json{{"path", written}, {"content", "x"}}.dump()},
      {"PATCH /api/settings", R"({"myCallsign":"K1TOK"})"},
      {"POST /api/qsos", R"({"date":"2026-01-02","timeOn":"10:00:00","call":"W1AW","freq":"7.030","band":"40M",)"
                         R"("mode":"CW","rstSent":"599","rstRcvd":"599"})"},
  };
  auto body = [&](const std::string& m, const std::string& p) {
    auto it = bodies.find(m + " " + p);
    return it != bodies.end() ? it->second : m == "GET" ? "" : "{}";
  };

  // Start-up goes on a moment after the address is printed (the diagnostic log's last lines,
  // the launcher entry's icon): wait until it is in the data folder before comparing.
  const std::string icon = srv.DataDir() + "/veltlogger-icon.png";
  for (int i = 0; i < 500; ++i) {
    auto files = Files(srv.DataDir());
    auto log = files.find(srv.DataDir() + "/logs/veltlogger.log");
    if (files.contains(icon) && log != files.end() && log->second.find("Please open ") != std::string::npos) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }

  // Without the token: 401 everywhere, the exit and the upgrade included, and nothing done.
  auto before = Files(srv.DataDir());
  auto noToken = hdr;
  noToken["X-Velt-Token"] = "";
  auto wsHeaders = noToken;
  wsHeaders.insert({{"Connection", "Upgrade"}, {"Upgrade", "websocket"}, {"Sec-WebSocket-Version", "13"},
                    {"Sec-WebSocket-Key", "dGhlIHNhbXBsZSBub25jZQ=="}});
  for (const auto& [method, pattern] : kExpected) {
    std::string m = method, p = pattern;
    auto r = srv.Http(m, Concrete(p), body(m, p), p == "/api/ws" ? wsHeaders : noToken);
    EXPECT_EQ(r.status, 401) << m << " " << p << " -> " << r.body;
    EXPECT_EQ(r.body, "unauthorized\n") << m << " " << p;
    EXPECT_EQ(r.Header("cache-control"), "no-store") << m << " " << p;
  }
  EXPECT_EQ(srv.Http("GET", "/api/nothing", "", noToken).status, 401);
  EXPECT_EQ(Files(srv.DataDir()), before);
  EXPECT_EQ(json::parse(srv.Http("GET", "/api/settings").body)["myCallsign"], "");
  EXPECT_EQ(json::parse(srv.Http("GET", "/api/log/qsos").body)["qsoCount"], 0);

  int notImplemented = 0;
  for (const auto& [method, pattern] : kExpected) {
    std::string m = method, p = pattern;
    if (m == "POST" && p == "/api/exit") continue;  // checked last: it ends the program
    if (p == "/api/ws") continue;                     // the upgrade has its own tests
    auto r = srv.Http(m, Concrete(p), body(m, p), hdr);
    EXPECT_FALSE(RouterMiss(r)) << m << " " << p << " -> " << r.status << " " << r.body;
    EXPECT_EQ(r.Header("cache-control"), "no-store") << m << " " << p;
    if (r.status == 501) {
      EXPECT_EQ(r.body, "not implemented\n") << m << " " << p;
      ++notImplemented;
    }
  }
  std::cout << notImplemented << " listed routes still answer 501\n";
  // The same requests with the token did what the refused ones did not.
  EXPECT_TRUE(std::filesystem::exists(written));
  EXPECT_EQ(json::parse(srv.Http("GET", "/api/settings").body)["myCallsign"], "K1TOK");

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
