// The one route table: every row is registered once and nothing else is, a row
// whose area has only its null stand-in answers 501, the table is the API the
// binary's routes test walks, every change a window of another run asks for is
// refused, and every relayed window message reaches the windows its row names
// and no other. The pages carry the run that served them.
#include <cctype>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "app/app.h"
#include "app/areas.h"
#include "app/routes.h"
#include "app/logbook/team_port.h"
#include "app/web/middleware.h"
#include "app/web/ws_handler.h"
#include "qso_fixture.h"
#include "webui/assets.h"
#include "ws_drain.h"

namespace velt::app {
namespace {

// method, path pattern: the whole API as the binary's routes test knows it.
#include "integration/routes_expected.inc"

using RouteTableTest = QSOAppTest;

std::set<std::pair<std::string, std::string>> Keys(const std::vector<RouteRow>& rows) {
  std::set<std::pair<std::string, std::string>> out;
  for (const auto& row : rows) out.emplace(row.method, row.pattern);
  return out;
}

Response Call(const Handler& h, const std::string& method, const std::string& path) {
  Request r;
  r.method = method;
  r.target = r.path = path;
  r.bodyReader = [](std::optional<std::uint64_t>) -> std::expected<std::string, std::string> { return "{}"; };
  Response w;
  h(w, r);
  return w;
}

TEST_F(RouteTableTest, EveryRowIsServedOnceAndTheRowsAreTheAPI) {
  const auto& table = RouteTable();
  const auto keys = Keys(table);
  EXPECT_EQ(keys.size(), table.size()) << "a method and pattern in two rows";
  for (const auto& row : table) {
    std::string where = std::string(row.method) + " " + std::string(row.pattern);
    EXPECT_TRUE(row.pattern.starts_with("/api/")) << where;
    EXPECT_FALSE(row.area.empty()) << where;
    for (char ch : row.area) EXPECT_FALSE(std::isdigit(static_cast<unsigned char>(ch))) << where << ": " << row.area;
  }

  // The listed API plus the end-to-end tests' crash hook, which answers 404 unless turned on.
  std::set<std::pair<std::string, std::string>> api;
  for (const auto& [method, pattern] : kExpected) api.emplace(method, pattern);
  api.emplace("POST", "/api/dev/crash");
  EXPECT_EQ(keys, api);

  Router r;
  OneShot shutdown;
  AccessToken token(std::string(64, 'a'));
  setupAPIRoutes(r, RouteContextOf(*app, shutdown), token);
  EXPECT_TRUE(MissingRoutes(r).empty());
  EXPECT_EQ(r.RouteCount(), table.size());
  // With every area installed, no row is left to the 501 stand-in.
  Router bare;
  EXPECT_TRUE(AddRouteRows(bare, RouteContextOf(*app, shutdown), table).empty());
}

TEST_F(RouteTableTest, RowsOfAnAreaWithoutItsComponentAnswer501) {
  app->teams.reset();
  app->radio.reset();
  OneShot shutdown;
  Router r;
  auto left = AddRouteRows(r, RouteContextOf(*app, shutdown), RouteTable());
  std::vector<RouteRow> expected;
  for (const auto& row : RouteTable())
    if (row.area == "Teams" || row.area == "Radio") expected.push_back(row);
  EXPECT_EQ(Keys(left), Keys(expected));
  EXPECT_EQ(Keys(MissingRoutes(r)), Keys(expected));

  registerNotImplementedRoutes(r, left);
  EXPECT_TRUE(MissingRoutes(r).empty());
  Handler h = r.Build();
  for (auto [method, path] : {std::pair{"GET", "/api/teams/state"}, {"PUT", "/api/radio/configs/x1"}}) {
    auto w = Call(h, method, path);
    EXPECT_EQ(w.status, 501) << method << " " << path;
    EXPECT_EQ(w.body, "not implemented\n") << method << " " << path;
  }
  EXPECT_EQ(Call(h, "GET", "/api/version").status, 200);
}

// A window of an earlier run, left open in a browser that now holds this run's cookie, changes
// nothing here: whichever way it names its run (a request's header, a beacon's query), and a page
// that names none, is refused before the handler reads anything.
TEST_F(RouteTableTest, EveryChangeNamingAnotherRunIsRefusedBeforeItsHandler) {
  Router r;
  OneShot shutdown;
  AccessToken token(std::string(64, 'a'));
  token.SetPort(8080);
  setupAPIRoutes(r, RouteContextOf(*app, shutdown), token);
  Handler h = r.Build();
  const std::string boot = app->web.wsHub.BootID();
  const std::string cookie = "velt_token_8080=" + token.Hex();
  ASSERT_TRUE(app->logBook.AddQSO(Input("QX3AAA")).success);

  struct Way {
    std::string what;
    Headers headers;
    std::string query;
  };
  const std::vector<Way> ways = {
      {"a request of another run", {{"Cookie", cookie}, {"X-Velt-Run", "an-earlier-run"}}, ""},
      {"a beacon of another run", {{"Cookie", cookie}}, "?reason=window-close&run=an-earlier-run"},
      {"a window naming no run", {{"Cookie", cookie}}, ""},
      {"a tool naming another run", {{"X-Velt-Token", token.Hex()}, {"X-Velt-Run", "an-earlier-run"}}, ""},
  };
  int changes = 0;
  for (const auto& row : RouteTable()) {
    if (row.method == "GET") continue;
    ++changes;
    std::string path(row.pattern);
    for (auto open = path.find('{'); open != std::string::npos; open = path.find('{'))
      path.replace(open, path.find('}', open) - open + 1, "0");
    for (const auto& way : ways) {
      const std::string where = std::string(row.method) + " " + path + ": " + way.what;
      Request req;
      req.method = std::string(row.method);
      req.path = path;
      req.target = path + way.query;
      if (!way.query.empty()) req.rawQuery = way.query.substr(1);
      req.headers = way.headers;
      req.headers.emplace("Host", "127.0.0.1:8080");
      req.headers.emplace("Origin", "http://127.0.0.1:8080");
      req.bodyReader = [](std::optional<std::uint64_t>) -> std::expected<std::string, std::string> { return "{}"; };
      Response w;
      h(w, req);
      EXPECT_EQ(w.status, 409) << where;
      EXPECT_EQ(w.body, std::string(kRestartedMessage) + "\n") << where;
      EXPECT_EQ(w.Get("X-Velt-Run"), boot) << where;
      EXPECT_FALSE(req.BodyWasRead()) << where;
    }
  }
  EXPECT_GT(changes, 100);
  EXPECT_EQ(app->logBook.currentQSOCount(), 1);
  EXPECT_FALSE(shutdown.Closed());

  // Named with this run, the same change reaches its handler.
  Request del;
  del.method = "DELETE";
  del.target = del.path = "/api/qsos/0";
  del.headers = {{"Host", "127.0.0.1:8080"}, {"Cookie", cookie}, {"X-Velt-Run", boot}};
  Response w;
  h(w, del);
  EXPECT_EQ(w.status, 200) << w.body;
  EXPECT_EQ(app->logBook.currentQSOCount(), 0);
}

// Every page names the run that served it (its requests name it back), and a page of another run
// is never told it is still current.
TEST(FrontendHandler, EveryPageCarriesTheRunThatServedIt) {
  const Handler first = frontendHandler("run-one"), second = frontendHandler("run-two");
  auto get = [](const Handler& h, std::string_view path, std::string ifNoneMatch = "") {
    Request r;
    r.method = "GET";
    r.target = r.path = std::string(path);
    if (!ifNoneMatch.empty()) r.headers.emplace("If-None-Match", ifNoneMatch);
    Response w;
    h(w, r);
    return w;
  };
  int pages = 0;
  for (const auto& e : webui::All()) {
    std::string_view built(reinterpret_cast<const char*>(e.data), e.size);
    const Response w = get(first, e.path);
    if (!std::string_view(e.mime).starts_with("text/html")) {
      EXPECT_EQ(w.body, built) << e.path;
      EXPECT_EQ(w.Get("ETag"), e.etag) << e.path;
      continue;
    }
    ++pages;
    const std::string tag = R"(<meta name="velt-run" content="run-one">)";
    const auto at = w.body.find(tag);
    ASSERT_NE(at, std::string::npos) << e.path;
    EXPECT_EQ(w.body.substr(at - 6, 6), "<head>") << e.path;
    EXPECT_EQ(std::string(w.body).erase(at, tag.size()), built) << e.path;
    EXPECT_NE(w.Get("ETag"), e.etag) << e.path;
    EXPECT_EQ(get(first, e.path, w.Get("ETag")).status, 304) << e.path;
    const Response next = get(second, e.path, w.Get("ETag"));
    EXPECT_EQ(next.status, 200) << e.path;
    EXPECT_NE(next.body.find(R"(<meta name="velt-run" content="run-two">)"), std::string::npos) << e.path;
    EXPECT_EQ(get(second, e.path, e.etag).status, 200) << e.path;
  }
  EXPECT_GT(pages, 20);
}

std::shared_ptr<WSClient> RegisterWindow(WSHub& hub, const std::string& type) {
  auto c = std::make_shared<WSClient>();
  c->id = type;
  hub.Register(c);
  EXPECT_TRUE(hub.SetWindowTypeIfUnique(*c, type));
  return c;
}

TEST_F(RouteTableTest, EachRelayReachesTheWindowsOfItsRowOnly) {
  std::set<std::string> windowTypes = {"sender", "bystander"};
  std::set<std::string_view> relayTypes;
  for (const auto& relay : WSRelays()) {
    EXPECT_TRUE(relayTypes.insert(relay.type).second) << "two rows for " << relay.type;
    for (auto w : relay.windows)
      if (!w.empty()) windowTypes.emplace(w);
  }
  std::map<std::string, std::shared_ptr<WSClient>> windows;
  for (const auto& t : windowTypes) windows[t] = RegisterWindow(app->web.wsHub, t);

  const nlohmann::json payload = {{"windowId", "x"}, {"n", 1}};
  for (const auto& relay : WSRelays()) {
    for (auto& [t, c] : windows) Drain(*c);
    app->web.wsMessages.Handle(*windows["sender"], std::string(relay.type), payload);
    const std::string full = nlohmann::ordered_json{{"type", relay.type}, {"data", payload}}.dump();
    const std::string bare = nlohmann::ordered_json{{"type", relay.type}}.dump();
    for (auto& [t, c] : windows) {
      bool named = false;
      for (auto w : relay.windows) named = named || w == t;
      bool everyOther = relay.windows[0].empty() && t != "sender";
      std::vector<std::string> want;
      if (named || everyOther) want.push_back(relay.payload ? full : bare);
      EXPECT_EQ(Drain(*c), want) << relay.type << " at " << t;
    }
  }
  for (auto& [t, c] : windows) app->web.wsHub.Unregister(c);
}

}  // namespace
}  // namespace velt::app
