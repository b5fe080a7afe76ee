// A change sent by a window names its QSO by the row position it showed and by the row's id.
// Rows that came in before it meanwhile (an early add, the next QSO in a log sorted newest
// first, a merge, a teammate's record) move the QSO; the change still reaches it, and a row no
// longer in the log (deleted, or the log read again) is refused and nothing changes.
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "integration/server_fixture.h"
#include "teams/relay_stub.h"
#include "wait.h"

namespace velt::testing {
namespace {

using json = nlohmann::json;

const std::string kMoved = "This QSO has moved or changed since the window opened; reopen it";

json Call(const ServerProcess& srv, const std::string& method, const std::string& target, const json& body = nullptr) {
  auto r = srv.Http(method, target, body.is_null() ? "" : body.dump(), {{"Content-Type", "application/json"}});
  EXPECT_EQ(r.status, 200) << method << " " << target << ": " << r.body;
  auto j = json::parse(r.body, nullptr, false);
  return j.is_discarded() ? json{} : j;
}

json Input(const std::string& call, const std::string& time, const std::string& date = "2026-01-05") {
  return {{"call", call}, {"date", date}, {"timeOn", time}, {"band", "20m"}, {"mode", "CW"}, {"rstSent", "599"}};
}

// The open log as "CALL" or "CALL/NAME" per row, in its order.
std::vector<std::string> Calls(const ServerProcess& srv) {
  std::vector<std::string> out;
  const json page = Call(srv, "GET", "/api/log/qsos/page?offset=0&limit=1000");
  for (const auto& r : page["rows"]) {
    std::string c = r["call"];
    if (!r["name"].get<std::string>().empty()) c += "/" + r["name"].get<std::string>();
    out.push_back(c);
  }
  return out;
}

// The row a window shows at index (as the main window reads it), with its id.
json RowAt(const ServerProcess& srv, int index) { return Call(srv, "GET", "/api/qsos/" + std::to_string(index)); }

std::string WithRow(const std::string& target, const json& row) {
  return target + "?rowId=" + std::to_string(row["rowId"].get<std::uint32_t>());
}

// The edit the log edit window sends for a row it was opened on: the row with another name.
json Edited(json row, const std::string& name) {
  row["name"] = name;
  return row;
}

class MovedRowsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(srv_.Start()) << srv_.Stderr();
    main_ = std::make_unique<WsTestClient>(srv_.Port());
    main_->Send(json{{"type", "register"}, {"data", {{"windowType", "main"}}}});
    ASSERT_TRUE(main_->ReceiveType("time-anchor"));
    const char* calls[] = {"QX3AAA", "QX3BBB", "QX3CCC", "QX3DDD", "QX3EEE"};
    for (int i = 0; i < 5; ++i)
      ASSERT_EQ(Call(srv_, "POST", "/api/qsos", Input(calls[i], "10:0" + std::to_string(i)))["success"], true);
  }
  ServerProcess srv_;
  std::unique_ptr<WsTestClient> main_;
};

TEST_F(MovedRowsTest, EditDeleteAndUndoReachTheQSOTheWindowShowedAfterAnEarlyAdd) {
  const json ccc = RowAt(srv_, 2), eee = RowAt(srv_, 4), ddd = RowAt(srv_, 3);
  ASSERT_EQ(ccc["call"], "QX3CCC");
  ASSERT_TRUE(ccc.contains("rowId"));
  ASSERT_EQ(Call(srv_, "POST", "/api/qsos", Input("QX3NEW", "09:00"))["success"], true);  // sorts first

  // The edit window opened on QX3CCC at row 2 saves: QX3BBB stays, QX3CCC is edited once.
  auto u = Call(srv_, "PUT", WithRow("/api/qsos/2", ccc), Edited(ccc, "Ann"));
  EXPECT_EQ(u["success"], true) << u;
  EXPECT_EQ(u["message"], "QSO updated");
  EXPECT_EQ(u["index"], 3);
  auto upd = main_->ReceiveType("qso-updated");
  ASSERT_TRUE(upd);
  EXPECT_EQ((*upd)["data"]["index"], 3);  // where the row stood, not the stale position sent
  EXPECT_EQ(Calls(srv_), (std::vector<std::string>{"QX3NEW", "QX3AAA", "QX3BBB", "QX3CCC/Ann", "QX3DDD", "QX3EEE"}));

  // A deletion by the position the table showed before another early add removes QX3EEE.
  ASSERT_EQ(Call(srv_, "POST", "/api/qsos", Input("QX3OLD", "08:00"))["success"], true);
  auto d = Call(srv_, "DELETE", WithRow("/api/qsos/4", eee));
  EXPECT_EQ(d["success"], true) << d;
  auto del = main_->ReceiveType("qso-deleted");
  ASSERT_TRUE(del);
  EXPECT_EQ((*del)["data"]["index"], 6);
  EXPECT_EQ((*del)["data"]["rowId"], eee["rowId"]);
  EXPECT_EQ(Calls(srv_),
            (std::vector<std::string>{"QX3OLD", "QX3NEW", "QX3AAA", "QX3BBB", "QX3CCC/Ann", "QX3DDD"}));

  // The same deletion again, an edit and an undo of the gone row: refused, nothing changes.
  EXPECT_EQ(Call(srv_, "DELETE", WithRow("/api/qsos/4", eee)), (json{{"success", false}, {"message", kMoved}}));
  EXPECT_EQ(Call(srv_, "PUT", WithRow("/api/qsos/4", eee), Edited(eee, "Bo"))["message"], kMoved);
  EXPECT_EQ(Call(srv_, "POST", WithRow("/api/qsos/4/revert", eee), json::object())["message"], kMoved);
  EXPECT_EQ(Calls(srv_),
            (std::vector<std::string>{"QX3OLD", "QX3NEW", "QX3AAA", "QX3BBB", "QX3CCC/Ann", "QX3DDD"}));

  // An undo by the stale position removes the new QX3DDD it names, not the row now there.
  auto rv = Call(srv_, "POST", WithRow("/api/qsos/3/revert", ddd), json::object());
  EXPECT_EQ(rv["action"], "deleted") << rv;
  EXPECT_EQ(Calls(srv_), (std::vector<std::string>{"QX3OLD", "QX3NEW", "QX3AAA", "QX3BBB", "QX3CCC/Ann"}));

  // A request without the row's id goes by position, as before.
  EXPECT_EQ(Call(srv_, "DELETE", "/api/qsos/0")["success"], true);
  EXPECT_EQ(Calls(srv_), (std::vector<std::string>{"QX3NEW", "QX3AAA", "QX3BBB", "QX3CCC/Ann"}));
  EXPECT_EQ(srv_.Http("DELETE", "/api/qsos/0?rowId=-1").status, 400);
}

// The everyday case: the log sorted newest first, a name fixed while the next QSO is logged.
TEST_F(MovedRowsTest, NewestFirstTheNextQSOMovesTheRowBeingEdited) {
  ASSERT_EQ(Call(srv_, "POST", "/api/log/sort", {{"field", "date"}, {"order", "desc"}})["success"], true);
  const json bbb = RowAt(srv_, 3);
  ASSERT_EQ(bbb["call"], "QX3BBB");
  ASSERT_EQ(Call(srv_, "POST", "/api/qsos", Input("QX3FFF", "10:05"))["index"], 0);
  auto u = Call(srv_, "PUT", WithRow("/api/qsos/3", bbb), Edited(bbb, "Cy"));
  EXPECT_EQ(u["success"], true) << u;
  EXPECT_EQ(Calls(srv_),
            (std::vector<std::string>{"QX3FFF", "QX3EEE", "QX3DDD", "QX3CCC", "QX3BBB/Cy", "QX3AAA"}));
}

// A merged file's rows come in before the row a window shows; a log read again replaces every
// row, so a change to a row of the log before is refused.
TEST_F(MovedRowsTest, AMergeMovesTheRowAndALogReadAgainRefusesTheOldRow) {
  TempDir dir;
  const std::string merged = dir.path() + "/early.adi";
  std::ofstream(merged) << "<EOH>\n<CALL:6>QX4MRG<QSO_DATE:8>20260105<TIME_ON:4>0800<BAND:3>20m<MODE:2>CW<EOR>\n"
                        << "<CALL:6>QX4MRH<QSO_DATE:8>20260105<TIME_ON:4>0801<BAND:3>20m<MODE:2>CW<EOR>\n";
  const json ccc = RowAt(srv_, 2);
  ASSERT_EQ(Call(srv_, "POST", "/api/files/merge-path", {{"path", merged}})["success"], true);
  auto u = Call(srv_, "PUT", WithRow("/api/qsos/2", ccc), Edited(ccc, "Di"));
  EXPECT_EQ(u["success"], true) << u;
  EXPECT_EQ(Calls(srv_), (std::vector<std::string>{"QX4MRG", "QX4MRH", "QX3AAA", "QX3BBB", "QX3CCC/Di", "QX3DDD",
                                                    "QX3EEE"}));

  const std::string saved = dir.path() + "/log.adi";
  ASSERT_EQ(Call(srv_, "POST", "/api/files/save-as", {{"path", saved}})["success"], true);
  const json ddd = RowAt(srv_, 5);
  ASSERT_EQ(Call(srv_, "POST", "/api/files/load", {{"path", saved}})["success"], true);
  EXPECT_EQ(Call(srv_, "DELETE", WithRow("/api/qsos/5", ddd))["message"], kMoved);
  EXPECT_EQ(Calls(srv_).size(), 7u);
}

// Two programs on one relay: A's early QSO reaches B while B's edit window is open on one of
// B's own QSOs. The edit reaches that QSO on B and, through replication, on A.
TEST(MovedRowsTeam, ATeammatesRecordMovesTheRowBeingEdited) {
  RelayStub relay;
  const std::string relayArg = "http://127.0.0.1:" + std::to_string(relay.Port()) + "/";
  auto start = [&](ServerProcess& srv, const std::string& call) {
    return srv.Start({"--relay", relayArg, "--time-anchor", "2026-03-03T10:07:30Z"}, [call](const std::string& dataDir) {
      std::ofstream(dataDir + "/veltlogger-settings.json")
          << json{{"myCallsign", call}, {"apMyVELT", "1234C"}, {"checkForUpdates", false}, {"immediateSaveQso", false}}
                 .dump();
    });
  };
  ServerProcess a, b;
  ASSERT_TRUE(start(a, "QX1AA")) << a.Stderr();
  ASSERT_TRUE(start(b, "QX2BB")) << b.Stderr();
  auto created = Call(a, "POST", "/api/teams/create", {{"name", "Owls"}, {"station", "QX7TM"}});
  ASSERT_EQ(created["success"], true) << created;
  ASSERT_EQ(Call(b, "POST", "/api/teams/join", {{"code", created["code"]}})["success"], true);
  for (auto* srv : {&a, &b}) ASSERT_EQ(Call(*srv, "POST", "/api/teams/event/join-vaunt", json::object())["success"], true);

  for (const char* c : {"QX3AAA", "QX3BBB", "QX3CCC"}) {
    const std::string t = std::string("10:0") + static_cast<char>('2' + (c[5] - 'A'));
    ASSERT_EQ(Call(b, "POST", "/api/qsos", Input(c, t, "2026-03-03"))["success"], true);
  }
  ASSERT_TRUE(WaitUntil([&] { return Calls(a).size() == 3; }));
  const json bbb = RowAt(b, 1);
  ASSERT_EQ(bbb["call"], "QX3BBB");
  ASSERT_EQ(Call(a, "POST", "/api/qsos", Input("QX3EAR", "10:00", "2026-03-03"))["success"], true);
  ASSERT_TRUE(WaitUntil([&] { return Calls(b).size() == 4; }));
  ASSERT_EQ(Calls(b), (std::vector<std::string>{"QX3EAR", "QX3AAA", "QX3BBB", "QX3CCC"}));

  auto u = Call(b, "PUT", WithRow("/api/qsos/1", bbb), Edited(bbb, "Ed"));
  EXPECT_EQ(u["success"], true) << u;
  const std::vector<std::string> want{"QX3EAR", "QX3AAA", "QX3BBB/Ed", "QX3CCC"};
  EXPECT_EQ(Calls(b), want);
  EXPECT_TRUE(WaitUntil([&] { return Calls(a) == want; })) << ::testing::PrintToString(Calls(a));
}

}  // namespace
}  // namespace velt::testing
