/*
 * Calls the logbook's page, row, count, sort and search handlers directly with hand-built
 * requests, so no server or socket is involved. The fixture builds a new App over a directory of
 * its own, SetLog fills the log, and Call or Search turns a handler's reply into JSON to compare.
 * A row's position in the vector given to SetLog is the index the replies are checked against. The
 * sort test also reads back the log order, the tracker's row indices and the change state, because
 * sorting moves rows without counting as an edit.
 */
#include <unistd.h>

#include <cstdlib>
#include <filesystem>

#include <gtest/gtest.h>

#include "app/app.h"
#include "app/logbook/view_handlers.h"
#include "model/sort_orders.h"
#include "open_log_helpers.h"

namespace velt::app {
namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;

class ViewTest : public ::testing::Test {
 protected:
  // The environment variable is set only around NewApp, so the app is built while it points into
  // this test's directory and later code in the process does not see it.
  void SetUp() override {
    // Process id and test name together keep tests that run at the same time out of each other's
    // directory.
    dir_ = fs::temp_directory_path() / ("velt-view-" + std::to_string(::getpid()) + "-" +
                                        ::testing::UnitTest::GetInstance()->current_test_info()->name());
    // Process ids are reused and an aborted run never reaches TearDown, so a directory of the same
    // name may still be there.
    fs::remove_all(dir_);
    ::setenv("VELTLOGGER_DATA_DIR", (dir_ / "data").c_str(), 1);
    app = NewApp();
    ::unsetenv("VELTLOGGER_DATA_DIR");
  }
  // The app is destroyed before its directory is deleted, so nothing it owns still uses the files.
  void TearDown() override {
    app.reset();
    fs::remove_all(dir_);
  }

  // Rows are all in January 2026 at 12:00 (12 * 3600 seconds), so the day alone decides their date
  // order; day must stay within 1 to 31.
  static model::QSO Q(std::string call, int day, std::string mode = "CW", int dxcc = 291) {
    model::QSO q;
    q.Call = std::move(call);
    q.Date = model::Date{2026, 1, day};
    q.TimeOn = model::TimeOfDay{12 * 3600};
    q.Mode = std::move(mode);
    q.DXCC = dxcc;
    return q;
  }
  void SetLog(std::vector<model::QSO> qsos) {
    RewriteLog(app->logBook, [&](model::LogFile& log, model::ChangeTracker&) { log.QSOs = std::move(qsos); });
  }

  // Runs the handler to its end on this thread. A 200 body is parsed and throws if it is not JSON;
  // any other status gives the raw body as a JSON string, so refusals can be compared as text.
  // params stands in for what a router would take from the path.
  json Call(const Handler& h, const std::string& method, std::string body = "", std::string query = "",
            std::map<std::string, std::string> params = {}, int* status = nullptr) {
    Request r;
    r.method = method;
    r.rawQuery = std::move(query);
    r.params = std::move(params);
    // The size limit argument is ignored and the body is captured by value, so each read returns
    // the whole text.
    r.bodyReader = [body](std::optional<std::uint64_t>) -> std::expected<std::string, std::string> { return body; };
    Response w;
    h(w, r);
    if (status) *status = w.status;
    return w.status == 200 ? json::parse(w.body) : json(w.body);
  }
  // The status is not checked here: a refusal comes back as a string and so fails the comparison
  // with the expected object.
  json Search(const std::string& body) { return Call(handleSearchQSOs(app->logBook), "POST", body); }

  fs::path dir_;
  std::unique_ptr<App> app;
};

TEST_F(ViewTest, PagesAreClampedAndNumberedFromOne) {
  std::vector<model::QSO> log;
  // Days run from 1 to 28 and start again (i = 27 gives 28, i = 28 gives 1), which keeps each date
  // valid.
  for (int i = 0; i < 450; ++i) log.push_back(Q("K" + std::to_string(i), 1 + i % 28));
  SetLog(std::move(log));
  auto page = [&](const std::string& q) { return Call(handleGetQSOPage(app->logBook), "GET", "", q); };

  // 400 + 200 reaches past the end, so 450 - 400 = 50 rows come back. rowNum counts from one and
  // masterIndex from zero, and the reply repeats the limit asked for, not the rows delivered.
  auto p = page("offset=400&limit=200");
  ASSERT_EQ(p["rows"].size(), 50u);
  EXPECT_EQ(p["rows"][0]["rowNum"], 401);
  EXPECT_EQ(p["rows"][0]["masterIndex"], 400);
  EXPECT_EQ(p["rows"][49]["rowNum"], 450);
  EXPECT_EQ(p["total"], 450);
  EXPECT_EQ(p["offset"], 400);
  EXPECT_EQ(p["limit"], 200);

  struct Case {
    std::string query;
    size_t rows;
    int limit;
  };
  // An offset at the end or below zero gives no rows rather than the first page. A missing or zero
  // limit becomes 200, and 5000 is cut to 1000, which still covers all 450 rows.
  const std::vector<Case> cases = {
      {"offset=450&limit=200", 0, 200}, {"offset=-1", 0, 200},    {"", 200, 200},
      {"limit=0", 200, 200},            {"limit=5000", 450, 1000}, {"offset=10&limit=3", 3, 3},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.query);
    auto got = page(c.query);
    // size() of a JSON null is 0, so without this check a missing "rows" would pass the cases that
    // expect none.
    ASSERT_TRUE(got["rows"].is_array());
    EXPECT_EQ(got["rows"].size(), c.rows);
    EXPECT_EQ(got["limit"], c.limit);
  }
  int status = 0;
  auto bad = Call(handleGetQSOPage(app->logBook), "GET", "", "limit=x", {}, &status);
  EXPECT_EQ(status, 400);
  EXPECT_TRUE(bad.get<std::string>().starts_with("Invalid query parameters: "));
}

// A page is written straight into the reply: the bytes of the rows' trees dumped as before, for
// text that needs escaping or is not UTF-8, the powers as nlohmann prints them and the keys a row
// leaves out when empty.
TEST_F(ViewTest, PageReplyHasTheBytesOfTheTreeDump) {
  struct Row {
    std::string name, comment;
    std::optional<double> tx, rx;
    std::string contest, op;
  };
  // A lone \xFC and a \xC3 with nothing after it are invalid UTF-8; \x01 and \x1F must be escaped
  // while \x7F is not; 1e-7 and 1e21 print with an exponent.
  const std::vector<Row> rows = {
      {"Jürgen", "say \"hi\"\\ \t\x01", 94.0, 0.5, "", ""},
      {"M\xFCller", "cut \xC3", 1e-7, std::nullopt, "VELT-ZAV", "QX1OP"},
      {"", "", std::nullopt, 1e21, "", ""},
      {"東京", "\x7F\x1F", 5.0, 100.0, "", "qx2aa"},
  };
  std::vector<model::QSO> log;
  for (size_t i = 0; i < rows.size(); ++i) {
    model::QSO q = Q("K" + std::to_string(i), 1 + static_cast<int>(i));
    q.Name = rows[i].name;
    q.Comment = rows[i].comment;
    // Whether a power was logged is a flag of its own; the 0 stored beside a false flag is only a
    // filler.
    q.HasTXPower = rows[i].tx.has_value();
    q.TXPower = rows[i].tx.value_or(0);
    q.HasRXPower = rows[i].rx.has_value();
    q.RXPower = rows[i].rx.value_or(0);
    q.ContestID = rows[i].contest;
    q.Operator = rows[i].op;
    log.push_back(std::move(q));
  }
  SetLog(log);
  struct Case {
    int offset, limit;
  };
  // The whole log, rows 1 and 2 from its middle, and an offset past the four rows, where "rows"
  // must be an empty array.
  for (const Case c : {Case{0, 200}, Case{1, 2}, Case{9, 200}}) {
    SCOPED_TRACE(c.offset);
    // Call is not used here because it parses the body, and the exact bytes would be lost.
    Request r;
    r.method = "GET";
    r.rawQuery = "offset=" + std::to_string(c.offset) + "&limit=" + std::to_string(c.limit);
    Response w;
    handleGetQSOPage(app->logBook)(w, r);
    ASSERT_EQ(w.status, 200);
    EXPECT_EQ(w.Get("Content-Type"), "application/json");
    const PageResult page = GetQSOPage(app->logBook, c.offset, c.limit);
    // ordered_json keeps keys in insertion order, where plain json would sort them and change the
    // bytes. Starting from array() makes an empty page dump as [] and not null.
    nlohmann::ordered_json tree = nlohmann::ordered_json::array();
    for (const auto& row : page.rows) tree.push_back(ToJSON(row));
    const nlohmann::ordered_json want = {
        {"rows", tree}, {"total", page.total}, {"offset", c.offset}, {"limit", c.limit}};
    // With the default error handler, dump throws on the invalid UTF-8 rows; replace writes U+FFFD
    // instead. The reply also ends with a newline that dump does not add.
    EXPECT_EQ(w.body, want.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace) + "\n");
  }
}

TEST_F(ViewTest, SingleRowsAndTheirRefusals) {
  SetLog({Q("K1A", 1), Q("K1B", 2)});
  int status = 0;
  auto row = Call(handleGetQSO(app->logBook), "GET", "", "", {{"index", "1"}}, &status);
  EXPECT_EQ(status, 200);
  EXPECT_EQ(row["call"], "K1B");
  EXPECT_EQ(row["rowNum"], 2);
  EXPECT_EQ(row["masterIndex"], 1);
  // Below the first row, one past the last of two, and a number too large for 32 bits: each is a
  // well-formed index without a row, hence 404. Text that is no number gets 400 below.
  for (std::string idx : {"-1", "2", "99999999999"}) {
    auto body = Call(handleGetQSO(app->logBook), "GET", "", "", {{"index", idx}}, &status);
    EXPECT_EQ(status, 404) << idx;
    EXPECT_EQ(body, "QSO not found\n") << idx;
  }
  Call(handleGetQSO(app->logBook), "GET", "", "", {{"index", "abc"}}, &status);
  EXPECT_EQ(status, 400);
  EXPECT_EQ(Call(handleGetQSOs(app->logBook), "GET"), json::parse(R"({"success": true, "qsoCount": 2})"));
}

TEST_F(ViewTest, SortNamesOrdersAndTrackedRows) {
  auto a = Q("K1A", 3), b = Q("K1B", 1), c = Q("K1C", 2);
  a.VeltEvent = "VELT-ZAV";
  b.VeltEvent = "VELT-MIV";
  c.VeltEvent = "VELT-JOR";
  SetLog({b, c, a});  // date order
  // The tracker marks rows by index, so each sort has to move the marks along with their rows.
  RewriteLog(app->logBook, [](model::LogFile& log, model::ChangeTracker& t) {
    t.MarkNew(0);                   // K1B
    t.MarkEdited(2, log.QSOs[2]);  // K1A
  });
  // This window is registered only to show at the end that sorting sent it nothing.
  auto window = std::make_shared<WSClient>();
  app->web.wsHub.Register(window);
  app->web.wsHub.SetWindowTypeIfUnique(*window, "main");

  auto calls = [&] { return OpenLogCalls(app->logBook); };
  auto order = [&] {
    return app->logBook.Read([](const OpenLogView& v) { return std::pair{std::string(v.orderField), v.orderDirection}; });
  };
  auto sort = [&](const std::string& body) {
    EXPECT_EQ(Call(handleSortQSOs(app->logBook), "POST", body), json::parse(R"({"success": true})"));
  };
  using V = std::vector<std::string>;
  sort(R"({"field": "contestId", "order": "asc"})");  // the club event: JOR, MIV, ZAV
  EXPECT_EQ(calls(), (V{"K1C", "K1B", "K1A"}));
  EXPECT_EQ(order().first, "event");
  // K1B went from row 0 to row 1 and took its mark along; K1A stayed at row 2.
  EXPECT_EQ(TrackerCopy(app->logBook).newIndices, (std::set<int>{1}));
  EXPECT_EQ(TrackerCopy(app->logBook).editedSet, (std::set<int>{2}));

  sort(R"({"field": "call", "order": "desc"})");
  EXPECT_EQ(calls(), (V{"K1C", "K1B", "K1A"}));
  EXPECT_EQ(order().second, -1);
  // The order word is case-sensitive: "DESC" is not taken as descending, so the calls come out
  // ascending and K1A's mark moves from 2 to 0.
  sort(R"({"field": "call", "order": "DESC"})");
  EXPECT_EQ(calls(), (V{"K1A", "K1B", "K1C"}));
  EXPECT_EQ(TrackerCopy(app->logBook).newIndices, (std::set<int>{1}));
  EXPECT_EQ(TrackerCopy(app->logBook).editedSet, (std::set<int>{0}));
  // An unknown field falls back to the date but keeps the direction asked for: days 3, 2, 1 are
  // K1A, K1C, K1B.
  sort(R"({"field": "nosuch", "order": "desc"})");
  EXPECT_EQ(calls(), (V{"K1A", "K1C", "K1B"}));
  EXPECT_EQ(order().first, "date");

  // After four sorts the log is still unmodified and its generation is 0.
  EXPECT_FALSE(app->logBook.Changes().modified);
  EXPECT_EQ(app->logBook.LogGen(), 0u);
  bool closed = false;
  EXPECT_FALSE(window->send.Pop(closed));
}

TEST_F(ViewTest, EverySortNameHasAnOrder) {
  for (const char* name : {"id", "date", "timeOn", "timeOff", "call", "name", "freq", "band", "mode", "rstTx",
                           "rstRx", "velt", "city", "state", "country", "spc", "dxcc", "qsl", "grid", "txPwr",
                           "rxPwr", "key", "modified", "comment", "event", "operator", "stationCall"}) {
    EXPECT_EQ(sortFieldForAPIName(name), name);
    EXPECT_TRUE(model::IsSortField(name)) << name;
  }
  EXPECT_EQ(sortFieldForAPIName("contestId"), "event");
  // Names are matched with their case, so "Call" is unknown and falls back to the date.
  EXPECT_EQ(sortFieldForAPIName("Call"), "date");
}

TEST_F(ViewTest, SearchCases) {
  auto cwr = Q("DL1xyz", 2, "CWR", 230);
  cwr.Name = "Jürgen";
  // Rows 0 to 4, with mixed case in calls and modes, a CWR that contains CW, and a DXCC of 0.
  SetLog({Q("K1ABC", 1, "SSB", 291), cwr, Q("w1aw", 3, "CW", 0), Q("W1XYZ", 4, "cw", 110), Q("G3ABC", 5, "CW", 223)});
  struct Case {
    std::string body;
    std::string want;
  };
  // totalMatches counts the whole log and matchIndex is the hit's place among those, from one.
  // "w1" matches rows 2 and 3, so from row 0 the answer is index 2, match 1 of 2. The start row
  // itself can match, a start outside the log is moved to its nearest end (-5 to 0, 1000 to 4),
  // and a search does not wrap: case-sensitive "w1" from row 3 reports atEnd although row 2
  // matches.
  const std::vector<Case> cases = {
      {R"({"text": "w1", "fields": ["call"], "direction": "next", "startRow": 0})",
       R"({"found": true, "index": 2, "totalMatches": 2, "matchIndex": 1})"},
      {R"({"text": "w1", "fields": ["call"], "direction": "next", "startRow": 3, "caseSensitive": true})",
       R"({"found": false, "index": 0, "atEnd": true, "totalMatches": 1})"},
      {R"({"text": "cw", "fields": ["mode"], "direction": "next", "matchWhole": true})",
       R"({"found": true, "index": 2, "totalMatches": 3, "matchIndex": 1})"},
      {R"({"text": "0", "fields": ["dxcc"], "direction": "next"})",
       R"({"found": true, "index": 1, "totalMatches": 3, "matchIndex": 1})"},
      {R"({"text": "JÜR", "fields": ["name"], "direction": "next"})",
       R"({"found": true, "index": 1, "totalMatches": 1, "matchIndex": 1})"},
      {R"({"text": "abc", "fields": ["nosuch", "call"], "direction": "previous", "startRow": 1000})",
       R"({"found": true, "index": 4, "totalMatches": 2, "matchIndex": 2})"},
      {R"({"text": "abc", "fields": ["call"], "direction": "previous", "startRow": -5})",
       R"({"found": true, "index": 0, "totalMatches": 2, "matchIndex": 1})"},
      {R"({"text": "abc", "fields": ["call"], "direction": "next", "startRow": 1000})",
       R"({"found": true, "index": 4, "totalMatches": 2, "matchIndex": 2})"},
      {R"({"text": "zzz", "fields": ["call"], "direction": "previous", "startRow": 4})",
       R"({"found": false, "index": 0, "atBeginning": true, "totalMatches": 0})"},
      {R"({"text": "k1", "fields": [], "direction": "next"})",
       R"({"found": false, "index": 0, "atEnd": true, "totalMatches": 0})"},
      {R"({"text": "", "fields": ["name", "call"], "direction": "next", "startRow": 1})",
       R"({"found": true, "index": 1, "totalMatches": 5, "matchIndex": 2})"},
      {R"({"text": "", "fields": ["call"], "direction": "next", "matchWhole": true})",
       R"({"found": false, "index": 0, "atEnd": true, "totalMatches": 0})"},
      {R"({"text": " w1", "fields": ["call"], "direction": "next"})",
       R"({"found": false, "index": 0, "atEnd": true, "totalMatches": 0})"},
      {R"({"text": "w1", "fields": ["call"], "direction": "next", "sprintOnly": true})",
       R"({"found": true, "index": 2, "totalMatches": 2, "matchIndex": 1})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    // Whole objects are compared, so an extra key such as a stray atEnd fails too.
    EXPECT_EQ(Search(c.body), json::parse(c.want));
  }
  SetLog({});
  // With no rows the reply carries neither atBeginning nor atEnd.
  EXPECT_EQ(Search(R"({"text": "w1", "fields": ["call"], "direction": "previous"})"),
            json::parse(R"({"found": false, "index": 0, "totalMatches": 0})"));
}

}  // namespace
}  // namespace velt::app
