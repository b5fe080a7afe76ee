// The windows are answered while an outside service hangs. For each kind of request that waits
// on a service, more such requests than the server has workers go to a service that accepts and
// never answers; the API and the websocket still answer while those requests are pending, and
// the requests over their kind's limit get their route's "busy" reply at once.
#include <cstdlib>
#include <fstream>
#include <functional>
#include <memory>

#include <gtest/gtest.h>

#include "integration/raw_socket.h"
#include "integration/server_fixture.h"
#include "stubs/black_hole.h"

namespace velt::testing {
namespace {

using json = nlohmann::json;
using namespace std::chrono_literals;

// More than the server's 32 workers.
constexpr int kStalled = 40;

struct StalledEnv {
  StalledEnv(const char* name, const std::string& value) : name_(name) { ::setenv(name, value.c_str(), 1); }
  ~StalledEnv() { ::unsetenv(name_); }
  const char* name_;
};

struct StalledKind {
  const char* name;
  const char* method;
  std::function<std::string(int i)> target;
  // The environment variable that points the service at the black hole (its address and the
  // path given here), or none.
  const char* envVar;
  const char* envPath;
  // Settings written before the start; given the black hole's address.
  std::function<json(const std::string& hole)> settings;
  // The route's busy reply.
  std::function<bool(const RawReply&)> busy;
};

json StalledBody(const RawReply& r) { return json::parse(r.body, nullptr, false); }

bool BusyMessage(const RawReply& r, const char* key) {
  json j = StalledBody(r);
  return r.status == 200 && j.is_object() && j.value(key, "").starts_with("busy: ");
}

std::vector<StalledKind> Kinds() {
  auto none = [](const std::string&) { return json::object(); };
  return {
      {"callsign look-up", "GET", [](int i) { return "/api/qrz/lookup/K" + std::to_string(i) + "AA"; },
       "VELTLOGGER_CALLOOK_URL", "", none, [](const RawReply& r) { return BusyMessage(r, "message"); }},
      {"grid look-up", "GET", [](int i) { return "/api/grid/K" + std::to_string(i) + "AA?external=1"; },
       "VELTLOGGER_SKED_URL", "", none,
       [](const RawReply& r) {
         // Nothing is known of these calls: the busy reply is the empty grid.
         return r.status == 200 && StalledBody(r) == json{{"grid", ""}, {"source", ""}, {"sourceLabel", ""}};
       }},
      {"award roster refresh", "POST", [](int) { return "/api/roster/refresh"; }, "VELTLOGGER_AWARD_ROSTER_URL", "/",
       none, [](const RawReply& r) { return BusyMessage(r, "message"); }},
      {"club roster download", "POST", [](int) { return "/api/membership/download"; }, nullptr, "",
       [](const std::string& hole) { return json{{"membershipURL", hole + "/roster.txt"}}; },
       [](const RawReply& r) { return BusyMessage(r, "message"); }},
      {"update check", "POST", [](int) { return "/api/update/check"; }, "VELTLOGGER_UPDATE_MANIFEST_URL",
       "/latest.json", none, [](const RawReply& r) { return BusyMessage(r, "error"); }},
      {"diagnostic check", "POST", [](int) { return "/api/debug/diagnostics"; }, nullptr, "",
       [](const std::string& hole) {
         return json{{"rbnSpotterListURL", hole + "/spotters.php"}, {"myGridsquare", "FN42"}};
       },
       [](const RawReply& r) { return r.status == 409 && r.body.starts_with("busy: "); }},
  };
}

TEST(StalledService, WindowsAreAnsweredWhileRequestsWaitOnAHungService) {
  for (const StalledKind& kind : Kinds()) {
    SCOPED_TRACE(kind.name);
    BlackHole hole;
    ASSERT_GT(hole.Port(), 0);
    std::optional<StalledEnv> env;
    if (kind.envVar) env.emplace(kind.envVar, hole.Base() + kind.envPath);
    ServerProcess srv;
    ASSERT_TRUE(srv.Start({}, [&](const std::string& dataDir) {
      json s = kind.settings(hole.Base());
      if (!s.contains("membershipURL")) s["membershipURL"] = "http://127.0.0.1:9/roster";
      std::ofstream(dataDir + "/veltlogger-settings.json") << s.dump();
    }));
    const std::string token = "X-Velt-Token: " + srv.Token() + "\r\n";

    std::vector<std::unique_ptr<RawConn>> stalled;
    for (int i = 0; i < kStalled; ++i) {
      stalled.push_back(std::make_unique<RawConn>(srv.Port()));
      ASSERT_TRUE(stalled.back()->Send(RawRequest(kind.method, kind.target(i), "", token)));
    }
    ASSERT_TRUE(hole.WaitAccepted(1, 60s));

    RawConn version(srv.Port());
    ASSERT_TRUE(version.Send(RawRequest("GET", "/api/version", "", token)));
    auto v = version.ReadReply(60s);
    ASSERT_TRUE(v) << "the API did not answer";
    EXPECT_EQ(v->status, 200);
    WsTestClient ws(srv.Port());
    ws.Send(json{{"type", "register"}, {"data", {{"windowType", "main"}}}});
    EXPECT_TRUE(ws.ReceiveType("server-boot", 60s)) << "the websocket did not answer";
    // Answered while the program still waits on the service: it has given up no exchange yet.
    EXPECT_EQ(hole.GivenUp(), 0u);

    // The service goes away; every request is answered, those over the limit with "busy".
    hole.Close();
    int busy = 0;
    for (int i = 0; i < kStalled; ++i) {
      auto r = stalled[i]->ReadReply(60s);
      ASSERT_TRUE(r) << "request " << i << " unanswered";
      busy += kind.busy(*r) ? 1 : 0;
    }
    EXPECT_GT(busy, 0);
  }
}

}  // namespace
}  // namespace velt::testing
