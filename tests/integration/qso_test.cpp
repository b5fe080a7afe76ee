// Logging QSOs against the running program: replies, broadcasts, refusals
// and the statistics round that follows a burst of changes.
#include <algorithm>
#include <chrono>
#include <memory>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "integration/server_fixture.h"

namespace velt::testing {
namespace {

using json = nlohmann::json;

class QSOEndpointsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    srv_ = std::make_unique<ServerProcess>();
    // Immediate saving on, no file: every change logs the save refusal.
    ASSERT_TRUE(srv_->Start({"--verbose"}));
    main_ = std::make_unique<WsTestClient>(srv_->Port());
    main_->Send(json{{"type", "register"}, {"data", {{"windowType", "main"}}}});
    ASSERT_TRUE(main_->ReceiveType("time-anchor"));
  }
  json Post(const std::string& method, const std::string& path, const std::string& body, int status = 200) {
    auto r = srv_->Http(method, path, body, {{"Content-Type", "application/json"}});
    EXPECT_EQ(r.status, status) << path << " " << r.body;
    if (status != 200) return json(r.body);
    return json::parse(r.body);
  }
  static std::string QSO(const std::string& call, const std::string& date, const std::string& extra = "") {
    return R"({"call":")" + call + R"(","date":")" + date + R"(","timeOn":"12:00","freq":"14025","band":"20m")" +
           extra + "}";
  }
  // The next message that is not part of a statistics round.
  std::string NextChangeType() {
    while (auto m = main_->Receive(std::chrono::seconds(3))) {
      std::string t = (*m)["type"];
      if (t != "stats-changed" && t != "spcs-changed" && t != "vaunt-counts-changed" && t != "award-progress-changed")
        return t;
    }
    return "";
  }
  std::unique_ptr<ServerProcess> srv_;
  std::unique_ptr<WsTestClient> main_;
};

TEST_F(QSOEndpointsTest, AddBroadcastsTheRowAndThreeAddsGiveOneStatisticsRound) {
  auto t0 = std::chrono::steady_clock::now();
  auto r = Post("POST", "/api/qsos", QSO("K1ABC", "2026-01-05"));
  EXPECT_EQ(r["success"], true);
  EXPECT_EQ(r["message"], "QSO added");
  EXPECT_EQ(r["index"], 0);
  auto added = main_->ReceiveType("qso-added");
  ASSERT_TRUE(added);
  EXPECT_EQ((*added)["data"]["qso"]["call"], "K1ABC");
  EXPECT_EQ((*added)["data"]["qso"]["freq"], "14.025000");
  EXPECT_EQ((*added)["data"]["index"], 0);
  EXPECT_EQ((*added)["data"]["qsoCount"], 1);
  EXPECT_TRUE((*added)["data"].contains("logGen"));

  Post("POST", "/api/qsos", QSO("K2ABC", "2026-01-03"));
  Post("POST", "/api/qsos", QSO("K3ABC", "2026-01-04"));
  // The round starts 300 ms after the first poke: all three pokes are in it when the adds took less.
  const bool oneBurst = std::chrono::steady_clock::now() - t0 < std::chrono::milliseconds(300);
  // Whole rounds of four messages, in order, the first no sooner than 300 ms after the first poke.
  const std::vector<std::string> round{"stats-changed", "spcs-changed", "vaunt-counts-changed",
                                       "award-progress-changed"};
  std::vector<std::string> types;
  while (types.size() < 4) {
    auto m = main_->Receive(std::chrono::seconds(3));
    ASSERT_TRUE(m);
    std::string t = (*m)["type"];
    // Only the statistics round counts here (the sprint banner may speak in between).
    if (std::find(round.begin(), round.end(), t) == round.end()) continue;
    types.push_back(t);
    if (t == "stats-changed") {
      EXPECT_GE(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(290));
      EXPECT_EQ((*m)["data"]["qsoCount"], 0);  // no member numbers logged
    }
  }
  EXPECT_EQ(types, round);
  // The next add's broadcast comes before any further statistics message when the burst had one round.
  // (That a burst is answered once however long it waits is the coalescer's own test.)
  Post("POST", "/api/qsos", QSO("K4ABC", "2026-01-06"));
  types.clear();
  for (;;) {
    auto next = main_->Receive(std::chrono::seconds(3));
    ASSERT_TRUE(next);
    const std::string t = (*next)["type"];
    if (t == "qso-added" && (*next)["data"]["qso"]["call"] == "K4ABC") break;
    if (std::find(round.begin(), round.end(), t) != round.end()) types.push_back(t);
  }
  if (oneBurst) {
    EXPECT_TRUE(types.empty()) << "a second statistics round: " << types.front();
  }
  // Whatever came, rounds stay whole: the rest of a second round and then the K4ABC round.
  while (types.size() % 4 != 0 || types.size() < 4) {
    auto m = main_->Receive(std::chrono::seconds(3));
    ASSERT_TRUE(m) << types.size();
    std::string t = (*m)["type"];
    if (std::find(round.begin(), round.end(), t) != round.end()) types.push_back(t);
  }
  for (size_t i = 0; i < types.size(); ++i) EXPECT_EQ(types[i], round[i % 4]) << i;
  const std::string out = srv_->Stdout() + srv_->Stderr();
  EXPECT_NE(out.find("immediate-save failed: No file path set. Use Save As."), std::string::npos) << out;
}

TEST_F(QSOEndpointsTest, EditDeleteRevertAndRefusals) {
  for (auto [c, d] : {std::pair{"A1A", "2026-01-01"}, {"B2B", "2026-01-02"}, {"C3C", "2026-01-03"}})
    Post("POST", "/api/qsos", QSO(c, d));

  // The path's position wins over the body's; a move keeps the request's index in the broadcast.
  auto u = Post("PUT", "/api/qsos/2", QSO("C3C", "2025-12-31", R"(,"index":0)"));
  EXPECT_EQ(u["success"], true);
  EXPECT_EQ(u["index"], 0);
  auto upd = main_->ReceiveType("qso-updated");
  ASSERT_TRUE(upd);
  EXPECT_EQ((*upd)["data"]["index"], 2);
  EXPECT_EQ((*upd)["data"]["qso"]["masterIndex"], 0);

  auto rv = Post("POST", "/api/qsos/1/revert", "{}");  // A1A is new: removed
  EXPECT_EQ(rv["action"], "deleted");
  EXPECT_FALSE(rv.contains("newIndex"));
  auto del = main_->ReceiveType("qso-deleted");
  ASSERT_TRUE(del);
  EXPECT_EQ((*del)["data"]["index"], 1);
  EXPECT_EQ((*del)["data"]["qsoCount"], 2);

  auto d = Post("DELETE", "/api/qsos/7", "");
  EXPECT_EQ(d["success"], false);
  EXPECT_EQ(d["message"], "Invalid QSO index 7 (have 2 QSOs)");
  auto bad = Post("POST", "/api/qsos", QSO("K1ABC", "2026-13-01"));
  EXPECT_EQ(bad["success"], false);
  EXPECT_EQ(bad["message"], "Invalid date format (use YYYY-MM-DD)");
  EXPECT_EQ(bad["qso"]["call"], "");
  // Nothing refused reaches the windows: the next change message is the next success.
  ASSERT_EQ(Post("DELETE", "/api/qsos/0", "")["success"], true);
  EXPECT_EQ(NextChangeType(), "qso-deleted");
  Post("POST", "/api/qsos", QSO("C3C", "2025-12-31"));

  EXPECT_EQ(Post("DELETE", "/api/qsos/x", "", 400).get<std::string>().rfind("Invalid index: ", 0), 0u);
  EXPECT_EQ(Post("POST", "/api/qsos", R"({"call":"K1"} {})", 400).get<std::string>(),
            "Invalid request: trailing data after JSON value\n");

  auto prev = Post("GET", "/api/qsos/previous/b2b?band=20m", "");
  EXPECT_EQ(prev["count"], 1);
  EXPECT_EQ(prev["qsos"][0]["isDupe"], true);
  EXPECT_EQ(Post("GET", "/api/qsos/previous/b2b?exclude=x", "", 400).get<std::string>().rfind("Invalid query", 0), 0u);

  auto stats = Post("GET", "/api/stats/qso", "");
  EXPECT_EQ(stats["qsoCount"], 2);
  EXPECT_EQ(stats["perBand"][0]["band"], "20m");
}

// A row read with GET goes back with PUT as it is: "dxcc" and the powers come out as numbers and
// are taken as numbers or as text.
TEST_F(QSOEndpointsTest, ARowReadIsTakenBackUnchanged) {
  Post("POST", "/api/qsos", QSO("K1ABC", "2026-01-05", R"(,"dxcc":"291","txPower":"0.5","rxPower":"100")"));
  auto row = Post("GET", "/api/qsos/0", "");
  ASSERT_EQ(row["dxcc"], 291) << row.dump();
  ASSERT_EQ(row["txPower"], 0.5);
  row["name"] = "Al";
  auto put = Post("PUT", "/api/qsos/0", row.dump());
  EXPECT_EQ(put["success"], true) << put.dump();
  auto after = Post("GET", "/api/qsos/0", "");
  EXPECT_EQ(after["name"], "Al");
  EXPECT_EQ(after["dxcc"], 291);
  EXPECT_EQ(after["txPower"], 0.5);
  EXPECT_EQ(after["rxPower"], 100);
  EXPECT_EQ(Post("PUT", "/api/qsos/0", R"({"call":"K1ABC","dxcc":true})", 400).get<std::string>(),
            "Invalid request: json: cannot unmarshal bool into field \"dxcc\" of type string\n");
}

}  // namespace
}  // namespace velt::testing
