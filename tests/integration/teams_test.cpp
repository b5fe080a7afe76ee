// Team operation through the real program: the team routes, a team created on the relay
// stand-in, the VAUNT window joined and a logged QSO sent to the relay; two programs sharing
// one team log.
#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "integration/server_fixture.h"
#include "teams/relay_stub.h"
#include "wait.h"

namespace velt::testing {
namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;

HttpReply Post(const ServerProcess& srv, const std::string& target, const std::string& body = "") {
  return srv.Http("POST", target, body, {{"Content-Type", "application/json"}});
}

json Json(const HttpReply& r) {
  EXPECT_EQ(r.status, 200) << r.body;
  auto j = json::parse(r.body, nullptr, false);
  return j.is_discarded() ? json{} : j;
}

class TeamsIntegration : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(srv_.Start({"--relay", "http://127.0.0.1:" + std::to_string(relay_.Port()) + "/", "--time-anchor",
                            "2026-03-03T10:07:30Z"},
                           [](const std::string& dataDir) {
                             std::ofstream(fs::path(dataDir) / "veltlogger-settings.json")
                                 << json{{"myCallsign", "QX1AA"},
                                         {"apMyVELT", "1234C"},
                                         {"checkForUpdates", false},
                                         {"immediateSaveQso", false}}
                                        .dump();
                           }))
        << srv_.Stderr();
  }
  RelayStub relay_;
  ServerProcess srv_;
};

TEST_F(TeamsIntegration, RoutesAnswerWithoutASession) {
  struct Case {
    std::string target, body;
    json want;
  } cases[] = {
      {"/api/teams/chat", R"({"text": "   "})", {{"success", false}, {"message", "Not connected to a team."}}},
      {"/api/teams/dm", R"({"to": "QX2BB", "text": "hi"})", {{"success", false}, {"message", "Not connected to a team."}}},
      {"/api/teams/evict", R"({"call": "QX2BB"})", {{"success", false}, {"message", "Not connected to a team."}}},
      {"/api/teams/leave-team", R"({"code": ""})", {{"success", false}, {"message", "Not connected to a team."}}},
      {"/api/teams/opmode", R"({"op": "cq"})", {{"success", true}}},
      {"/api/teams/chime", R"({"muted": true})", {{"success", true}}},
      {"/api/teams/disconnect", "", {{"success", true}}},
      {"/api/teams/join", R"({"code": "abc12"})", {{"success", false}, {"message", "Invalid code."}}},
      {"/api/teams/event/join", "", {{"success", false}, {"message", "Connect to a team first (Connect on the Team window's toolbar)."}}},
      {"/api/teams/resume", "", {{"success", false}}},
  };
  for (const auto& c : cases) EXPECT_EQ(Json(Post(srv_, c.target, c.body)), c.want) << c.target;

  // Exactly one JSON value; a wrong type is refused too.
  for (const char* body : {R"({"code": "ABC123"} {})", R"({"code": 5})"}) {
    auto r = Post(srv_, "/api/teams/join", body);
    EXPECT_EQ(r.status, 400) << body;
    EXPECT_NE(r.body.find("Invalid request: "), std::string::npos) << r.body;
  }
  auto st = Json(srv_.Http("GET", "/api/teams/state"));
  EXPECT_EQ(st["connected"], false);
  EXPECT_EQ(st["chimeMuted"], true);
  EXPECT_EQ(st["operator"], "QX1AA");
  EXPECT_TRUE(relay_.Frames("hello").empty());
}

TEST_F(TeamsIntegration, CreatedTeamSendsTheLoggedQSOToTheRelay) {
  WsTestClient ws(srv_.Port());
  ASSERT_TRUE(ws.Connected());
  auto created = Json(Post(srv_, "/api/teams/create", R"({"name": "Owls", "station": "qx7tm"})"));
  ASSERT_EQ(created["success"], true) << created.dump();
  EXPECT_EQ(created["team"], "Owls");
  EXPECT_EQ(created["code"].get<std::string>().size(), 6u);
  EXPECT_FALSE(created.contains("message"));

  // The coalescer tells the windows.
  auto state = ws.ReceiveType("teams-state", std::chrono::seconds(10));
  ASSERT_TRUE(state.has_value());

  auto chat = Json(Post(srv_, "/api/teams/chat", R"({"text": "   "})"));
  EXPECT_EQ(chat["success"], false);
  EXPECT_EQ(chat["message"], "teams: chat must be 1 to 512 characters");

  auto joined = Json(Post(srv_, "/api/teams/event/join-vaunt", "{}"));
  ASSERT_EQ(joined["success"], true) << joined.dump();
  EXPECT_EQ(joined["message"], "Loaded team log for QX7TM");

  auto added = Json(Post(srv_, "/api/qsos",
                         json{{"call", "W1AW"}, {"date", "2026-03-03"}, {"timeOn", "10:00"}, {"band", "20m"},
                              {"mode", "CW"}}
                             .dump()));
  ASSERT_EQ(added["success"], true) << added.dump();
  // The resend that follows the join lists the team log's own QSOs: when it reads the log after
  // the add, the relay hears the same QSO twice, under one id.
  auto sent = relay_.WaitFrames("qso-add", 1);
  ASSERT_GE(sent.size(), 1u);
  for (const auto& f : sent) {
    EXPECT_TRUE(f["id"].get<std::string>().starts_with("QX1AA-")) << f.dump();
    EXPECT_EQ(f["id"], sent[0]["id"]) << "one QSO, one id";
    EXPECT_NE(f["adif"].get<std::string>().find("W1AW"), std::string::npos);
  }

  auto board = Json(srv_.Http("GET", "/api/teams/scoreboard"));
  EXPECT_EQ(board["available"], true) << board.dump();

  auto st = Json(srv_.Http("GET", "/api/teams/state"));
  EXPECT_EQ(st["connected"], true);
  EXPECT_EQ(st["participating"], true);
  EXPECT_EQ(st["teamLogOpen"], true);
  EXPECT_EQ(st["team"], "Owls");

  auto left = Json(Post(srv_, "/api/teams/event/leave"));
  EXPECT_EQ(left["success"], true);
  EXPECT_EQ(Json(srv_.Http("GET", "/api/teams/state"))["connected"], false);
}

// One operator's program on the relay, its settings in its own data folder.
bool StartOperator(ServerProcess& srv, const RelayStub& relay, const std::string& call) {
  const std::string relayArg = "http://127.0.0.1:" + std::to_string(relay.Port()) + "/";
  return srv.Start({"--relay", relayArg, "--time-anchor", "2026-03-03T10:07:30Z"}, [call](const std::string& dataDir) {
    std::ofstream(fs::path(dataDir) / "veltlogger-settings.json")
        << json{{"myCallsign", call}, {"apMyVELT", "1234C"}, {"checkForUpdates", false}, {"immediateSaveQso", false}}
               .dump();
  });
}

// A creates the team at station QX7TM, B joins, and both join the VAUNT window: each has the
// team log open.
void FormTeam(const ServerProcess& a, const ServerProcess& b) {
  auto created = Json(Post(a, "/api/teams/create", R"({"name": "Owls", "station": "QX7TM"})"));
  ASSERT_EQ(created["success"], true) << created.dump();
  auto joined = Json(Post(b, "/api/teams/join", json{{"code", created["code"]}}.dump()));
  ASSERT_EQ(joined["success"], true) << joined.dump();
  for (auto* srv : {&a, &b}) {
    auto j = Json(Post(*srv, "/api/teams/event/join-vaunt", "{}"));
    ASSERT_EQ(j["success"], true) << j.dump();
  }
}

// The text of the program's open team log once it holds want.
std::string TeamLogText(const ServerProcess& srv, const std::string& want) {
  const std::string path = Json(srv.Http("GET", "/api/teams/state"))["teamLogPath"];
  EXPECT_FALSE(path.empty());
  std::string text;
  WaitUntil([&] {
    std::ifstream in(path);
    text.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    return text.find(want) != std::string::npos;
  });
  return text;
}

// Two programs, each with its own data folder and port, on one relay: a QSO logged in one
// reaches the other's open team log and its file.
TEST(TeamsTwoPrograms, ALoggedQSOReachesTheTeammatesTeamLog) {
  RelayStub relay;
  ServerProcess a, b;
  ASSERT_TRUE(StartOperator(a, relay, "QX1AA")) << a.Stderr();
  ASSERT_TRUE(StartOperator(b, relay, "QX2BB")) << b.Stderr();
  FormTeam(a, b);
  if (HasFatalFailure()) return;
  WsTestClient wsB(b.Port());
  ASSERT_TRUE(wsB.Connected());

  auto added = Json(Post(a, "/api/qsos",
                         json{{"call", "W1AW"}, {"date", "2026-03-03"}, {"timeOn", "10:00"}, {"band", "20m"},
                              {"mode", "CW"}}
                             .dump()));
  ASSERT_EQ(added["success"], true) << added.dump();
  ASSERT_TRUE(wsB.ReceiveType("team-log-updated", std::chrono::seconds(15)).has_value());
  // The window hears of the QSO before the team log's file is saved: wait for the file.
  const std::string text = TeamLogText(b, "<CALL:4>W1AW");
  EXPECT_NE(text.find("<CALL:4>W1AW"), std::string::npos) << text;
  EXPECT_NE(text.find("<OPERATOR:5>QX1AA"), std::string::npos) << text;
  EXPECT_NE(text.find("<STATION_CALLSIGN:5>QX7TM"), std::string::npos) << text;
}

// A merges a file written in Latin-1 into its team log; the resend after its line came back
// gives those QSOs their ids and sends them. B's team log gets the same characters in UTF-8,
// with lengths that count their bytes, and each record sent carries the id it was given.
TEST(TeamsTwoPrograms, TextsOfALatin1FileReachTheTeammateWhole) {
  RelayStub relay;
  ServerProcess a, b;
  ASSERT_TRUE(StartOperator(a, relay, "QX1AA")) << a.Stderr();
  ASSERT_TRUE(StartOperator(b, relay, "QX2BB")) << b.Stderr();
  FormTeam(a, b);
  if (HasFatalFailure()) return;

  TempDir dir;
  const std::string file = dir.path() + "/latin1.adi";
  std::ofstream(file) << "<EOH>\n"
                         "<CALL:6>QX3AAA<QSO_DATE:8>20260303<TIME_ON:4>1000<BAND:3>20m<MODE:2>CW"
                         "<STATION_CALLSIGN:5>QX7TM<NAME:4>J\xf6rg<QTH:7>M\xfcnchen<EOR>\n"
                         "<CALL:6>QX3BBB<QSO_DATE:8>20260303<TIME_ON:4>1001<BAND:3>20m<MODE:2>CW"
                         "<STATION_CALLSIGN:5>QX7TM<COMMENT:10>5\x80 \x96 Fran\xe7<EOR>\n";
  auto merged = Json(Post(a, "/api/files/merge-path", json{{"path", file}}.dump()));
  ASSERT_EQ(merged["success"], true) << merged.dump();
  relay.Ctl("/ctl/drop");

  const std::string text = TeamLogText(b, "QX3BBB");
  EXPECT_NE(text.find("<NAME:5>J\xc3\xb6rg\r\n"), std::string::npos) << text;
  EXPECT_NE(text.find("<QTH:8>M\xc3\xbcnchen\r\n"), std::string::npos) << text;
  EXPECT_NE(text.find("<COMMENT:15>5\xe2\x82\xac \xe2\x80\x93 Fran\xc3\xa7\r\n"), std::string::npos) << text;
  EXPECT_EQ(text.find("\xef\xbf\xbd"), std::string::npos) << text;

  int sent = 0;
  for (const json& f : relay.Frames("qso-add")) {
    const std::string id = f["id"], adif = f["adif"];
    EXPECT_NE(adif.find("<APP_VELTLOGGER_TEAMQSOID:" + std::to_string(id.size()) + ">" + id), std::string::npos)
        << adif;
    ++sent;
  }
  EXPECT_GE(sent, 2);
}

}  // namespace
}  // namespace velt::testing
