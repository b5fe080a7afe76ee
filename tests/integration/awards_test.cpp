// The award routes through the real program: replies inside the record,
// refusals as 400, the award log slot and the panel after added QSOs.
#include <fstream>

#include <gtest/gtest.h>

#include "integration/server_fixture.h"

namespace velt::testing {
namespace {

using nlohmann::json;

// Drives the award and report routes of a running server over HTTP, and in the second test a
// WebSocket as well. The first test takes one server through a fixed order of states: no log, an
// award log loaded from an ADIF file, then that log cleared. Its later checks depend on the
// earlier steps. The second test starts its own server, posts QSOs and waits for the change
// message before it reads the results. Both pass the same fixed time in March 2026, the month of
// the QSOs they use.
TEST(AwardRoutes, StatusesRefusalsAndTheAwardLog) {
  ServerProcess srv;
  ASSERT_TRUE(srv.Start({"--time-anchor", "2026-03-15T12:00:00Z"}));
  const std::map<std::string, std::string> h = {{"Content-Type", "application/json"}};
  // A wrong status is recorded but does not stop the test, so the body is still parsed. A body
  // that is not JSON throws and ends the test there.
  auto get = [&](const std::string& path) {
    auto r = srv.Http("GET", path);
    EXPECT_EQ(r.status, 200) << path << " " << r.body;
    return json::parse(r.body);
  };
  // Returns the raw reply, because a 400 here carries plain text that json::parse would reject.
  auto post = [&](const std::string& path, const std::string& body, int status = 200) {
    auto r = srv.Http("POST", path, body, h);
    EXPECT_EQ(r.status, status) << path << " " << r.body;
    return r;
  };

  // Empty log: every status answers 200 with its message inside.
  for (const char* a : {"kof", "was", "prefix", "palaver", "qrp", "qvr", "tamarack"}) {
    auto j = get(std::string("/api/awards/") + a);
    EXPECT_EQ(j["success"], true) << a;  // an empty log is a result, not a failure
    EXPECT_EQ(j["message"], "No QSOs loaded") << a;
  }
  EXPECT_EQ(get("/api/awards/dx")["message"], "No log file loaded");
  EXPECT_EQ(get("/api/awards/dx?velt=1234&dxcc=1")["message"], "No log file loaded");
  auto bad = srv.Http("GET", "/api/awards/dx?dxcc=abc");
  EXPECT_EQ(bad.status, 400);
  EXPECT_TRUE(bad.body.starts_with("Invalid query parameters: ")) << bad.body;

  // Applications: a malformed body is 400, a refused application 200 inside.
  EXPECT_EQ(post("/api/awards/kof/application", "{\"awardType\":", 400).body.substr(0, 17), "Invalid request: ");
  // Valid JSON is not enough: an array where an object is expected gets the same 400 as a cut-off
  // body.
  EXPECT_EQ(post("/api/awards/kof/application", "[1]", 400).body.substr(0, 17), "Invalid request: ");
  auto refused = json::parse(post("/api/awards/qrp/application", R"({"awardType":"x3","band":"ALL"})").body);
  EXPECT_EQ(refused["success"], false);
  EXPECT_FALSE(refused["message"].get<std::string>().empty());
  auto dxApp = json::parse(post("/api/awards/dx/application", R"({"awardType":"DXC","operatorDXCC":291})").body);
  EXPECT_EQ(dxApp["success"], false);

  EXPECT_EQ(get("/api/awards/full-progress")["message"], "No QSOs loaded");
  // The extra parentheses keep the commas inside the braces from being read as macro arguments.
  EXPECT_EQ(get("/api/tools/vaunt-report/counts"), (json{{"success", true}, {"counts", json::array()}}));
  // A number for monthParam is a 400, while the empty object below is accepted and then refused
  // inside a 200.
  EXPECT_EQ(post("/api/tools/vaunt-report/generate", R"({"monthParam":5})", 400).body.substr(0, 17),
            "Invalid request: ");
  EXPECT_EQ(json::parse(post("/api/tools/vaunt-report/generate", "{}").body)["message"], "No log file loaded");
  EXPECT_EQ(get("/api/tools/vaunt-report/dates")["success"], true);
  auto grids = get("/api/tools/gridsquares");
  EXPECT_EQ(grids["success"], true);
  EXPECT_FALSE(grids.contains("sprintScope"));

  // The award log slot.
  const std::string adi = srv.DataDir() + "/award.adi";
  // The number in a tag is the length of its value, as in CALL:5 for QX2AA. The unnamed stream
  // closes at the end of the statement, so the server finds the complete file.
  std::ofstream(adi) << "<EOH>\n<CALL:5>QX2AA<QSO_DATE:8>20260301<TIME_ON:4>1200<BAND:3>20m<MODE:2>CW"
                        "<STATION_CALLSIGN:5>QX1OP<VELT:4>2001<EOR>\n";
  const std::string text = srv.DataDir() + "/words.txt";
  std::ofstream(text) << "no log here\n";
  EXPECT_EQ(json::parse(post("/api/awards/validate-log", R"({"filePath":"   "})").body)["message"],
            "No file path provided");
  auto loaded = json::parse(post("/api/awards/load-log", json{{"filePath", adi}}.dump()).body);
  EXPECT_EQ(loaded["success"], true) << loaded.dump();
  EXPECT_EQ(loaded["qsoCount"], 1);
  // This failed load comes after a good one on purpose: log-info below must still name the first
  // file.
  auto failed = json::parse(post("/api/awards/load-log", json{{"filePath", text}}.dump()).body);
  EXPECT_TRUE(failed["message"].get<std::string>().starts_with("Failed to load file: ")) << failed.dump();
  auto info = get("/api/awards/log-info");
  EXPECT_EQ(info["usingAlternate"], true);
  EXPECT_EQ(info["filePath"], adi);
  EXPECT_EQ(info["operators"], json::parse(R"([{"call":"QX1OP","count":1}])"));
  // The statuses now read the award log.
  EXPECT_EQ(get("/api/awards/kof?velt=1000")["message"], "KOF award status calculated");
  EXPECT_EQ(get("/api/tools/vaunt-report/counts")["counts"].size(), 24u);

  EXPECT_EQ(json::parse(post("/api/awards/clear-log", "").body), json({{"success", true}}));
  info = get("/api/awards/log-info");
  EXPECT_EQ(info["usingAlternate"], false);
  // With the award log cleared, the path falls back to the active log's, so the two fields are
  // compared with each other.
  EXPECT_EQ(info["filePath"], info["activeLogPath"]);
  EXPECT_EQ(get("/api/awards/kof")["message"], "No QSOs loaded");
}

TEST(AwardRoutes, AddedQSOsReachThePanelInOneStatisticsRound) {
  ServerProcess srv;
  ASSERT_TRUE(srv.Start({"--time-anchor", "2026-03-15T12:00:00Z"}));
  WsTestClient ws(srv.Port());
  ws.Send(json{{"type", "register"}, {"data", {{"windowType", "awardprogress"}}}});
  for (int i = 0; i < 10; ++i) {
    // The day must stay one digit after the leading 0. For i from 0 to 8 this gives days 1 to 9,
    // and i = 9 wraps to day 1, so two QSOs share a call and a date and both must count.
    std::string body = R"({"call":"QX2AA","date":"2026-03-0)" + std::to_string(i % 9 + 1) +
                       R"(","timeOn":"12:00","freq":"14025","band":"20m","mode":"CW","velt":"2001"})";
    ASSERT_EQ(srv.Http("POST", "/api/qsos", body, {{"Content-Type", "application/json"}}).status, 200);
  }
  auto panel = ws.ReceiveType("award-progress-changed", std::chrono::seconds(10));
  ASSERT_TRUE(panel);
  auto vaunt = ws.ReceiveType("vaunt-counts-changed", std::chrono::seconds(10));
  // The panel reads the ten QSOs (or a later round does); the counts list the current month first.
  auto p = json::parse(srv.Http("GET", "/api/awards/full-progress").body);
  EXPECT_EQ(p["success"], true);
  EXPECT_EQ(p["message"], "Award progress calculated");
  auto c = json::parse(srv.Http("GET", "/api/tools/vaunt-report/counts").body);
  ASSERT_EQ(c["counts"].size(), 24u);
  // Entry 0 is March 2026, the month of the time anchor, and all ten QSOs fall on its first nine
  // days.
  EXPECT_EQ(c["counts"][0]["totalQsos"], 10) << c["counts"][0].dump();
}

}  // namespace
}  // namespace velt::testing
