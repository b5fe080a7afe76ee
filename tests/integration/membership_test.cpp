// The member roster in the running program, against a stand-in roster server on 127.0.0.1:
// download, validation, the cache file, "membership-updated", refusals that keep the roster in
// use, the start-up load and the scheduled refresh.
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>

#include "httpclient/stub_server.h"
#include "integration/server_fixture.h"
#include "wait.h"
#include "membership/roster_fixture.h"

namespace velt::testing {
namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;
using namespace std::chrono_literals;

constexpr const char* kCacheName = "membership.vmc";
constexpr const char* kLastModified = "Mon, 01 Jan 2024 12:00:00 GMT";

std::string ReadAll(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

void WriteSettings(const std::string& dataDir, const std::string& rosterURL) {
  std::ofstream(fs::path(dataDir) / "veltlogger-settings.json")
      << json{{"membershipURL", rosterURL}, {"checkForUpdates", false}}.dump();
}

// The roster server: HEAD and GET of one roster text, with a replaceable reply for faults.
struct RosterServer {
  explicit RosterServer(std::string text) : body(std::move(text)) {}

  StubReply Reply(const StubRequest& req) {
    std::function<StubReply(const StubRequest&)> f;
    {
      std::lock_guard l(mu);
      f = fault;
    }
    if (f) return f(req);
    StubReply r;
    r.headers = {{"Last-Modified", kLastModified}};
    r.body = body;
    return r;
  }
  void SetFault(std::function<StubReply(const StubRequest&)> f) {
    std::lock_guard l(mu);
    fault = std::move(f);
  }

  std::mutex mu;
  std::string body;
  std::function<StubReply(const StubRequest&)> fault;
  StubServer server{[this](const StubRequest& r) { return Reply(r); }};
};

json Get(const ServerProcess& srv, const std::string& path) {
  auto r = srv.Http("GET", path);
  EXPECT_EQ(r.status, 200) << path << ": " << r.body;
  return json::parse(r.body, nullptr, false);
}

TEST(MembershipApp, DownloadValidatesCachesAnnouncesAndRefusalsKeepTheRoster) {
  RosterServer roster(GenerateRoster(1200));
  ServerProcess srv;
  ASSERT_TRUE(srv.Start({}, [&](const std::string& dir) { WriteSettings(dir, roster.server.Url("/roster.txt")); }))
      << srv.Stderr();
  const fs::path cache = fs::path(srv.DataDir()) / kCacheName;

  auto status = Get(srv, "/api/membership/status");
  EXPECT_EQ(status, (json{{"loaded", false}, {"memberCount", 0}}));
  auto noFile = Get(srv, "/api/membership/file-status");
  EXPECT_EQ(noFile, (json{{"success", true}, {"filePath", cache.string()}, {"exists", false}, {"ageDays", -1},
                          {"isStale", true}, {"memberCount", 0}}));

  WsTestClient ws(srv.Port());
  ASSERT_TRUE(ws.Connected());
  ws.Send(json{{"type", "register"}, {"data", {{"windowType", "main"}}}});
  ASSERT_TRUE(ws.ReceiveType("time-anchor"));

  auto r = srv.Http("POST", "/api/membership/download");
  ASSERT_EQ(r.status, 200);
  // Keys in the order the windows read them.
  EXPECT_EQ(r.body, nlohmann::ordered_json({{"success", true},
                                  {"message", "Downloaded and loaded 1,200 members"},
                                  {"filePath", cache.string()},
                                  {"memberCount", 1200},
                                  {"newMembers", 0},
                                  {"changedMembers", 0},
                                  {"hadPriorData", false}})
                        .dump() + "\n");
  auto updated = ws.ReceiveType("membership-updated");
  ASSERT_TRUE(updated);
  EXPECT_EQ((*updated)["data"], (json{{"memberCount", 1200}, {"newMembers", 0}, {"changedMembers", 0},
                                      {"hadPriorData", false}}));
  EXPECT_EQ(roster.server.Count("GET"), 1u);
  // The one version of the build, as /api/version reports it.
  const std::string agent = "VeltLogger/" + Get(srv, "/api/version")["version"].get<std::string>();
  for (const auto& req : roster.server.Requests()) EXPECT_EQ(req.headers.at("user-agent"), agent);

  ASSERT_TRUE(fs::exists(cache));
  const std::string cached = ReadAll(cache);
  status = Get(srv, "/api/membership/status");
  EXPECT_TRUE(status["loaded"]);
  EXPECT_EQ(status["memberCount"], 1200);
  EXPECT_FALSE(status.value("lastDownloaded", "").empty()) << status;
  auto file = Get(srv, "/api/membership/file-status");
  EXPECT_TRUE(file["exists"]);
  EXPECT_EQ(file["filePath"], cache.string());
  EXPECT_EQ(file["memberCount"], 1200);

  const std::string html = "<!DOCTYPE html><html><body>" + std::string(200000, 'x') + "</body></html>";
  struct Refusal {
    const char* name;
    StubReply reply;
    const char* reason;  // part of the message
  };
  auto reply = [](std::string body, int status = 200, long long sendBytes = -1) {
    StubReply r;
    r.status = status;
    r.reason = status == 200 ? "OK" : "Not Found";
    r.body = std::move(body);
    r.sendBytes = sendBytes;
    return r;
  };
  std::vector<Refusal> refusals = {
      {"HTML page", reply(html), ""},
      {"too few members", reply(GenerateRoster(40)), "too small"},
      {"smaller than the roster in use", reply(GenerateRoster(1199)), "prior DB had 1200"},
      {"numbers with a wide gap", reply(GenerateRoster(1200, 10, 200)), "sequential integrity"},
      {"404", reply("gone", 404), "404"},
      {"truncated body", reply(roster.body, 200, 5000), "truncated"},
  };
  for (auto& c : refusals) {
    roster.SetFault([&](const StubRequest&) { return c.reply; });
    auto res = json::parse(srv.Http("POST", "/api/membership/download").body, nullptr, false);
    EXPECT_FALSE(res.value("success", true)) << c.name << ": " << res;
    std::string msg = res.value("message", "");
    EXPECT_TRUE(msg.starts_with("Download failed: ")) << c.name << ": " << msg;
    EXPECT_NE(msg.find(c.reason), std::string::npos) << c.name << ": " << msg;
    EXPECT_EQ(Get(srv, "/api/membership/status")["memberCount"], 1200) << c.name;
    EXPECT_EQ(ReadAll(cache), cached) << c.name;
  }
  EXPECT_EQ(srv.StopWith(SIGTERM), 0) << srv.Stderr();

  // A restart loads the cache before any window connects.
  ServerProcess again;
  ASSERT_TRUE(again.Start({"--verbose"}, [&](const std::string& dir) {
    WriteSettings(dir, roster.server.Url("/roster.txt"));
    fs::copy_file(cache, fs::path(dir) / kCacheName);
  })) << again.Stderr();
  status = Get(again, "/api/membership/status");
  EXPECT_TRUE(status["loaded"]);
  EXPECT_EQ(status["memberCount"], 1200);
  EXPECT_NE(again.Stderr().find("Loaded cached membership: 1200 members"), std::string::npos) << again.Stderr();
  EXPECT_EQ(again.StopWith(SIGTERM), 0) << again.Stderr();
}

TEST(MembershipApp, LoadRouteReadsATextRosterByHand) {
  TempDir files;
  const fs::path text = fs::path(files.path()) / "roster.txt";
  std::ofstream(text) << GenerateRoster(30);
  ServerProcess srv;
  ASSERT_TRUE(srv.Start({}, [&](const std::string& dir) { WriteSettings(dir, "http://127.0.0.1:1/none"); }))
      << srv.Stderr();

  auto empty = srv.Http("POST", "/api/membership/load", R"({"path":""})");
  EXPECT_EQ(empty.status, 400);
  EXPECT_EQ(empty.body, "Path is required\n");
  EXPECT_EQ(srv.Http("POST", "/api/membership/load", "{").status, 400);

  auto missing = json::parse(srv.Http("POST", "/api/membership/load", R"({"path":"/nonexistent/r.txt"})").body);
  EXPECT_FALSE(missing["success"]);
  EXPECT_TRUE(missing["message"].get<std::string>().starts_with("Failed to open file: ")) << missing;

  auto ok = srv.Http("POST", "/api/membership/load", json{{"path", text.string()}}.dump());
  EXPECT_EQ(ok.body,
            R"({"success":true,"message":"Membership database loaded successfully","memberCount":30})"
            "\n");
  // A roster picked by hand is not validated, and it sets the download time only once.
  auto status = Get(srv, "/api/membership/status");
  EXPECT_EQ(status["memberCount"], 30);
  const std::string first = status.value("lastDownloaded", "");
  EXPECT_FALSE(first.empty()) << status;
  fs::last_write_time(text, fs::file_time_type::clock::now() - 72h);
  srv.Http("POST", "/api/membership/load", json{{"path", text.string()}}.dump());
  EXPECT_EQ(Get(srv, "/api/membership/status").value("lastDownloaded", ""), first);
  EXPECT_EQ(srv.StopWith(SIGTERM), 0) << srv.Stderr();
}

// A roster the member loaded by hand, the club's roster text or the cache file of another
// copy of the program, is there at the next start with the club's server out of reach, whether
// the program was ended in order (Ctrl+Q) or killed right after the load's reply. It is kept
// scrambled like a downloaded one, and a newer roster on the club's server still replaces it.
TEST(MembershipApp, RosterLoadedByHandIsThereAtTheNextStartOffline) {
  TempDir files;
  const fs::path text = fs::path(files.path()) / "roster.txt";
  std::ofstream(text) << GenerateRoster(30);
  // Older than the club's copy (Last-Modified 1 Jan 2024).
  fs::last_write_time(text, fs::file_time_type::clock::from_sys(std::chrono::sys_seconds{std::chrono::sys_days{std::chrono::June / 1 / 2023}}));
  // Another copy of the program's cache file, as its download wrote it.
  const fs::path otherCache = fs::path(files.path()) / "other" / kCacheName;
  {
    RosterServer club(GenerateRoster(1050));
    ServerProcess other;
    ASSERT_TRUE(other.Start({}, [&](const std::string& dir) { WriteSettings(dir, club.server.Url("/roster.txt")); }))
        << other.Stderr();
    ASSERT_EQ(json::parse(other.Http("POST", "/api/membership/download").body)["memberCount"], 1050);
    fs::create_directories(otherCache.parent_path());
    fs::copy_file(fs::path(other.DataDir()) / kCacheName, otherCache);
  }
  const std::string offline = "http://127.0.0.1:" + std::to_string(FreePort()) + "/roster.txt";
  auto run = [](ServerProcess& srv, const std::string& data) {
    return srv.StartWith(StartOptions{.e2e = false, .dataDir = data});
  };
  auto lookUp = [](const ServerProcess& srv, const std::string& call) {
    return json::parse(srv.Http("GET", "/api/membership/lookup/call/" + call).body, nullptr, false);
  };

  struct Case {
    const char* name;
    fs::path file;
    int members;
    bool kill;
  } cases[] = {
      {"roster text, Ctrl+Q", text, 30, false},
      {"roster text, kill -9", text, 30, true},
      {"another program's cache file, Ctrl+Q", otherCache, 1050, false},
      {"another program's cache file, kill -9", otherCache, 1050, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir data;
    WriteSettings(data.path(), offline);
    const fs::path cache = fs::path(data.path()) / kCacheName;
    {
      ServerProcess first;
      ASSERT_TRUE(run(first, data.path())) << first.Stderr();
      EXPECT_EQ(lookUp(first, GeneratedCall(7))["message"], "Membership database not loaded");
      auto loaded = json::parse(first.Http("POST", "/api/membership/load", json{{"path", c.file.string()}}.dump()).body);
      EXPECT_EQ(loaded, (json{{"success", true}, {"message", "Membership database loaded successfully"},
                              {"memberCount", c.members}}));
      if (c.kill) {
        EXPECT_EQ(first.StopWith(SIGKILL), 128 + SIGKILL);
      } else {
        EXPECT_EQ(first.Http("POST", "/api/exit").status, 200);
        EXPECT_EQ(first.WaitExit(20s), 0) << first.Stderr();
      }
    }
    ASSERT_TRUE(fs::exists(cache));
    EXPECT_EQ(fs::status(cache).permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read | fs::perms::others_read);
    const std::string bytes = ReadAll(cache);
    EXPECT_EQ(bytes.find(GeneratedCall(7)), std::string::npos) << "the cache file holds the roster in the clear";

    ServerProcess next;
    ASSERT_TRUE(run(next, data.path())) << next.Stderr();
    EXPECT_NE(next.Stderr().find("Loaded cached membership: " + std::to_string(c.members) + " members"),
              std::string::npos)
        << next.Stderr();
    // The scheduled refresh has failed against the closed port and left the roster in use.
    ASSERT_TRUE(WaitUntil([&] {
      return Get(next, "/api/membership/file-status").contains("refreshError");
    })) << next.Stderr();
    auto found = lookUp(next, GeneratedCall(7));
    EXPECT_EQ(found["message"], "Member found") << found;
    EXPECT_EQ(found["member"]["veltNr"], "7") << found;
    EXPECT_EQ(next.StopWith(SIGTERM), 0) << next.Stderr();
  }

  // Online again, the club's roster is newer than the text loaded by hand: the refresh replaces it.
  RosterServer club(GenerateRoster(1100));
  TempDir data;
  WriteSettings(data.path(), offline);
  {
    ServerProcess first;
    ASSERT_TRUE(run(first, data.path())) << first.Stderr();
    ASSERT_TRUE(json::parse(first.Http("POST", "/api/membership/load", json{{"path", text.string()}}.dump()).body)["success"]);
    EXPECT_EQ(first.StopWith(SIGTERM), 0) << first.Stderr();
  }
  WriteSettings(data.path(), club.server.Url("/roster.txt"));
  ServerProcess online;
  ASSERT_TRUE(run(online, data.path())) << online.Stderr();
  EXPECT_TRUE(WaitUntil([&] { return Get(online, "/api/membership/status")["memberCount"] == 1100; }))
      << online.Stderr();
  EXPECT_EQ(club.server.Count("GET"), 1u);
  EXPECT_EQ(online.StopWith(SIGTERM), 0) << online.Stderr();
}

// The program without the end-to-end flag, so that its background tasks run, on a data folder
// that outlives the run.
class ScheduledProcess {
 public:
  explicit ScheduledProcess(std::string dataDir) : dataDir_(std::move(dataDir)) {}
  bool Start() { return srv_.StartWith(StartOptions{.e2e = false, .dataDir = dataDir_}); }
  int Stop() { return srv_.StopWith(SIGTERM); }
  int Port() const { return srv_.Port(); }
  std::string Output() const { return srv_.Stdout() + srv_.Stderr(); }

 private:
  std::string dataDir_;
  ServerProcess srv_;
};

TEST(MembershipApp, ScheduledRefreshDownloadsOnceAndThenReusesTheCache) {
  RosterServer roster(GenerateRoster(1100));
  // The first HEAD waits until a window listens, so that the announcement reaches it.
  std::atomic<bool> windowReady{false};
  roster.SetFault([&](const StubRequest& req) {
    if (req.method == "HEAD")
      for (int i = 0; i < 1000 && !windowReady; ++i) std::this_thread::sleep_for(10ms);
    StubReply r;
    r.headers = {{"Last-Modified", kLastModified}};
    r.body = roster.body;
    return r;
  });
  TempDir data;
  WriteSettings(data.path(), roster.server.Url("/roster.txt"));

  {
    ScheduledProcess app(data.path());
    ASSERT_TRUE(app.Start()) << app.Output();
    WsTestClient ws(app.Port());
    ws.Send(json{{"type", "register"}, {"data", {{"windowType", "main"}}}});
    ASSERT_TRUE(ws.ReceiveType("time-anchor"));
    windowReady = true;
    auto updated = ws.ReceiveType("membership-updated", 15s);
    ASSERT_TRUE(updated) << app.Output();
    EXPECT_EQ((*updated)["data"]["memberCount"], 1100);
    EXPECT_EQ((*updated)["data"]["hadPriorData"], false);
    EXPECT_TRUE(fs::exists(fs::path(data.path()) / kCacheName));
    EXPECT_EQ(roster.server.Count("GET"), 1u);
    EXPECT_EQ(app.Stop(), 0) << app.Output();
  }

  // The server copy is older than the cache: the next run asks, reads the cache and downloads nothing.
  {
    ScheduledProcess app(data.path());
    ASSERT_TRUE(app.Start()) << app.Output();
    auto status = json::parse(HttpRequest(app.Port(), "GET", "/api/membership/file-status", "", {}).body);
    EXPECT_EQ(status["memberCount"], 1100);
    for (auto end = std::chrono::steady_clock::now() + 10s;
         roster.server.Count("HEAD") < 2 && std::chrono::steady_clock::now() < end;)
      std::this_thread::sleep_for(20ms);
    EXPECT_EQ(roster.server.Count("HEAD"), 2u);
    status = json::parse(HttpRequest(app.Port(), "GET", "/api/membership/file-status", "", {}).body);
    EXPECT_FALSE(status.contains("refreshError")) << status;
    // The stop joins the refresh: whatever it fetched after the HEAD has been asked for by then.
    // (That an up-to-date cache is never fetched again is the member service's own test.)
    EXPECT_EQ(app.Stop(), 0) << app.Output();
    EXPECT_EQ(roster.server.Count("GET"), 1u);
  }
}

}  // namespace
}  // namespace velt::testing
