/*
 * Checks paging, sorting and searching of the log through the HTTP routes of a running server. The
 * suite setup posts the QSOs and the tests then only read, sort and search them, so the count
 * stays fixed. The sort order lives in the server and carries over from one test to the next, so a
 * test that depends on row order posts its own sort first.
 */
#include <signal.h>

#include <algorithm>
#include <set>

#include <gtest/gtest.h>

#include "integration/server_fixture.h"

namespace velt::testing {
namespace {

using json = nlohmann::json;

// One server with a log of 450 QSOs for every test of the log view.
class ViewLogTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    srv_ = new ServerProcess();
    ASSERT_TRUE(srv_->Start()) << srv_->Stderr();
    for (int i = 0; i < 450; ++i) {
      // Braces build a two-letter string from the two characters. The pair differs for each i
      // below 676, so no two QSOs share a call: i = 27 gives "BB".
      const std::string suffix{char('A' + i % 26), char('A' + i / 26 % 26)};
      // The values fix the counts expected below: every third call starts with W1 (150 of 450) and
      // every fifth mode is CWR (90, leaving 360 CW). Days, hours and minutes have two digits, so
      // comparing them as text follows time order.
      json q = {{"call", (i % 3 == 0 ? "W1" : "K2") + suffix},
                {"date", "2026-01-" + std::string(i % 28 < 9 ? "0" : "") + std::to_string(i % 28 + 1)},
                {"timeOn", std::to_string(10 + i % 12) + ":" + std::to_string(10 + i % 50)},
                {"band", i % 2 ? "20m" : "40m"},
                {"mode", i % 5 ? "CW" : "CWR"},
                {"name", "Op" + std::to_string(i % 7)}};
      auto r = srv_->Http("POST", "/api/qsos", q.dump());
      ASSERT_EQ(r.status, 200) << q.dump() << " " << r.body;
    }
  }
  static void TearDownTestSuite() {
    EXPECT_EQ(srv_->StopWith(SIGTERM), 0) << srv_->Stderr();
    delete srv_;
  }
  static json Get(const std::string& target, int want = 200) {
    auto r = srv_->Http("GET", target);
    EXPECT_EQ(r.status, want) << target << " " << r.body;
    // An error body is plain text, so it comes back as a JSON string that a test can compare
    // directly.
    return r.status == 200 ? json::parse(r.body) : json(r.body);
  }
  static json Post(const std::string& target, const json& body) {
    auto r = srv_->Http("POST", target, body.dump());
    EXPECT_EQ(r.status, 200) << target << " " << r.body;
    return json::parse(r.body);
  }
  // Every row of the log, page by page.
  static std::vector<json> AllRows() {
    std::vector<json> rows;
    // Offsets 0, 200 and 400; the last page holds the remaining 50 rows.
    for (int off = 0; off < 450; off += 200) {
      auto p = Get("/api/log/qsos/page?offset=" + std::to_string(off) + "&limit=200");
      for (auto& r : p["rows"]) rows.push_back(r);
    }
    return rows;
  }
  static ServerProcess* srv_;
};
ServerProcess* ViewLogTest::srv_ = nullptr;

TEST_F(ViewLogTest, PagesAndSingleRows) {
  EXPECT_EQ(Get("/api/log/qsos"), json::parse(R"({"success": true, "qsoCount": 450})"));
  auto p = Get("/api/log/qsos/page?offset=400&limit=200");
  ASSERT_EQ(p["rows"].size(), 50u);
  EXPECT_EQ(p["rows"][0]["rowNum"], 401);
  EXPECT_EQ(p["rows"][49]["rowNum"], 450);
  EXPECT_EQ(p["total"], 450);
  EXPECT_EQ(Get("/api/log/qsos/page?offset=450")["rows"], json::array());
  // A limit of 0 gives a page of 200 rows, while one above 1000 is cut to 1000.
  EXPECT_EQ(Get("/api/log/qsos/page?limit=0")["rows"].size(), 200u);
  auto capped = Get("/api/log/qsos/page?limit=5000");
  EXPECT_EQ(capped["rows"].size(), 450u);
  EXPECT_EQ(capped["limit"], 1000);

  // The path takes an index from 0, while rowNum counts from 1. A number outside the log gives
  // 404, text that is no number 400.
  EXPECT_EQ(Get("/api/qsos/449")["rowNum"], 450);
  EXPECT_EQ(Get("/api/qsos/450", 404), "QSO not found\n");
  EXPECT_EQ(Get("/api/qsos/-1", 404), "QSO not found\n");
  Get("/api/qsos/abc", 400);
}

TEST_F(ViewLogTest, EverySortNameBothWaysKeepsEveryRow) {
  // A multiset also notices a sort that repeats one row and drops another, which leaves the count
  // unchanged.
  std::multiset<std::string> calls;
  for (auto& r : AllRows()) calls.insert(r["call"].get<std::string>());
  ASSERT_EQ(calls.size(), 450u);
  for (const char* name : {"id", "date", "timeOn", "timeOff", "call", "name", "freq", "band", "mode", "rstTx",
                           "rstRx", "velt", "city", "state", "country", "spc", "dxcc", "qsl", "grid", "txPwr",
                           "rxPwr", "key", "modified", "comment", "contestId", "event", "operator", "stationCall"}) {
    for (const char* order : {"asc", "desc"}) {
      SCOPED_TRACE(std::string(name) + " " + order);
      EXPECT_EQ(Post("/api/log/sort", {{"field", name}, {"order", order}}), json::parse(R"({"success": true})"));
      auto rows = AllRows();
      std::multiset<std::string> got;
      for (size_t i = 0; i < rows.size(); ++i) {
        got.insert(rows[i]["call"].get<std::string>());
        // Row numbers follow the position in the current order, not the QSO.
        EXPECT_EQ(rows[i]["rowNum"], i + 1);
      }
      EXPECT_EQ(got, calls);
    }
  }
  Post("/api/log/sort", {{"field", "call"}, {"order", "desc"}});
  auto rows = AllRows();
  EXPECT_TRUE(std::is_sorted(rows.begin(), rows.end(),
                             [](const json& a, const json& b) { return a["call"] > b["call"]; }));
  // An unknown field sorts by date and time; the descending call order set just before must not
  // remain.
  Post("/api/log/sort", {{"field", "nosuch"}, {"order", "asc"}});
  rows = AllRows();
  EXPECT_TRUE(std::is_sorted(rows.begin(), rows.end(), [](const json& a, const json& b) {
    return std::pair(a["date"], a["timeOn"]) < std::pair(b["date"], b["timeOn"]);
  }));
}

TEST_F(ViewLogTest, SearchWalksForwardAndBack) {
  Post("/api/log/sort", {{"field", "call"}, {"order", "asc"}});  // K2... rows first, then 150 W1... rows
  auto next = Post("/api/log/search", {{"text", "w1"}, {"fields", {"call"}}, {"direction", "next"}, {"startRow", 0}});
  // index counts from 0 and matchIndex from 1: the 300 K2 rows fill 0 to 299.
  EXPECT_EQ(next, json::parse(R"({"found": true, "index": 300, "totalMatches": 150, "matchIndex": 1})"));
  auto prev =
      Post("/api/log/search", {{"text", "w1"}, {"fields", {"call"}}, {"direction", "previous"}, {"startRow", 299}});
  // Rows 0 to 299 hold no W1 call, so the backward search fails, yet totalMatches still covers the
  // whole log.
  EXPECT_EQ(prev, json::parse(R"({"found": false, "index": 0, "atBeginning": true, "totalMatches": 150})"));
  auto cased = Post("/api/log/search",
                    {{"text", "w1"}, {"fields", {"call"}}, {"direction", "next"}, {"caseSensitive", true}});
  EXPECT_EQ(cased, json::parse(R"({"found": false, "index": 0, "atEnd": true, "totalMatches": 0})"));
  auto whole = Post("/api/log/search", {{"text", "cw"}, {"fields", {"mode"}}, {"direction", "previous"},
                                        {"startRow", 1000}, {"matchWhole", true}});
  // Matching the whole field leaves out the CWR rows. The start row lies past the end, so the
  // backward search finds the last match.
  EXPECT_EQ(whole["totalMatches"], 360);
  EXPECT_EQ(whole["matchIndex"], 360);
}

}  // namespace
}  // namespace velt::testing
