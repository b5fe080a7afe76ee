// The exit while requests wait: on a service that never answers, on a file dialog nobody closes,
// on a desktop opener that never ends. Each such request is told to stop when the exit begins
// (the server never waits out its limit), the program ends with status 0, and no program it
// started outlives it. Beside them: opening things ties up no worker, and an exit request too
// large to read ends nothing.
#include <signal.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <sstream>

#include <gtest/gtest.h>

#include "integration/raw_socket.h"
#include "integration/server_fixture.h"
#include "stubs/black_hole.h"
#include "wait.h"

namespace velt::testing {
namespace {

using json = nlohmann::json;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

struct ExitEnv {
  ExitEnv(const char* name, const std::string& value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    ::setenv(name, value.c_str(), 1);
  }
  ~ExitEnv() {
    if (old_) {
      ::setenv(name_, old_->c_str(), 1);
    } else {
      ::unsetenv(name_);
    }
  }
  const char* name_;
  std::optional<std::string> old_;
};

// Stand-ins for the desktop's tools, first on PATH: each notes its process ids in a file and
// never ends. The dialog tools also start a helper of their own, as a real one may.
class HangingTools {
 public:
  HangingTools() : path_("PATH", dir_.path() + ":" + (std::getenv("PATH") ? std::getenv("PATH") : "")) {
    const std::string pids = dir_.path() + "/pids";
    std::ofstream(pids).close();
    const std::string dialog = "#!/bin/sh\nsleep 100000 &\necho $! >> '" + pids + "'\necho $$ >> '" + pids +
                               "'\nwait\n";
    for (const char* tool : {"zenity", "qarma", "kdialog"}) Write(tool, dialog);
    Write("xdg-open", "#!/bin/sh\necho $$ >> '" + pids + "'\nexec sleep 100000\n");
  }

  // The process ids noted so far.
  std::vector<int> Pids() const {
    std::ifstream in(dir_.path() + "/pids");
    std::vector<int> out;
    for (int pid; in >> pid;) out.push_back(pid);
    return out;
  }
  // Those of them still running (an ended one its new parent has not reaped yet is not).
  std::vector<int> Alive() const {
    std::vector<int> out;
    for (int pid : Pids()) {
      std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
      std::string line;
      if (!std::getline(stat, line)) continue;
      const auto close = line.rfind(')');
      if (close != std::string::npos && close + 2 < line.size() && line[close + 2] == 'Z') continue;
      out.push_back(pid);
    }
    return out;
  }

 private:
  void Write(const char* name, const std::string& script) {
    const std::string p = dir_.path() + "/" + name;
    std::ofstream(p) << script;
    ::chmod(p.c_str(), 0755);
  }

  TempDir dir_;
  ExitEnv path_;
};

std::string ExitLog(const ServerProcess& srv) {
  std::ifstream log(srv.DataDir() + "/logs/veltlogger.log");
  std::stringstream s;
  s << log.rdbuf();
  return s.str();
}

// One kind of request that waits.
struct WaitingKind {
  const char* name;
  const char* method;
  const char* target;
  const char* body;
  // Points the service at the black hole ("" for none): the environment variable and the path.
  const char* envVar;
  const char* envPath;
  // Settings written before the start, given the black hole's address.
  std::function<json(const std::string& hole)> settings;
  // How many programs of the stand-in tools the request starts (0: it waits on the black hole).
  size_t tools;
};

std::vector<WaitingKind> WaitingKinds() {
  auto none = [](const std::string&) { return json::object(); };
  return {
      {"callsign look-up", "GET", "/api/qrz/lookup/K1EXT", "", "VELTLOGGER_CALLOOK_URL", "", none, 0},
      {"grid look-up", "GET", "/api/grid/K1EXT?external=1", "", "VELTLOGGER_SKED_URL", "", none, 0},
      {"award roster refresh", "POST", "/api/roster/refresh", "", "VELTLOGGER_AWARD_ROSTER_URL", "/", none, 0},
      {"club roster download", "POST", "/api/membership/download", "", "", "",
       [](const std::string& hole) { return json{{"membershipURL", hole + "/roster.txt"}}; }, 0},
      {"update check", "POST", "/api/update/check", "", "VELTLOGGER_UPDATE_MANIFEST_URL", "/latest.json", none, 0},
      {"diagnostic check", "POST", "/api/debug/diagnostics", "", "", "",
       [](const std::string& hole) {
         return json{{"rbnSpotterListURL", hole + "/spotters.php"}, {"myGridsquare", "FN42"}};
       },
       0},
      {"save dialog", "POST", "/api/files/dialog", R"({"mode":"save","filter":"*.adi"})", "", "", none, 2},
      {"folder dialog", "POST", "/api/files/directory-dialog", R"({"title":"Data folder"})", "", "", none, 2},
      {"desktop opener", "POST", "/api/window/open-url", R"({"url":"https://example.org/","system":true})", "", "",
       none, 1},
  };
}

TEST(Exit, EveryWaitingRequestIsStoppedAtOnceAndNoProgramOutlivesTheRun) {
  for (const WaitingKind& kind : WaitingKinds()) {
    SCOPED_TRACE(kind.name);
    BlackHole hole;
    ASSERT_GT(hole.Port(), 0);
    HangingTools tools;
    std::optional<ExitEnv> env;
    if (*kind.envVar) env.emplace(kind.envVar, hole.Base() + kind.envPath);
    ServerProcess srv;
    ASSERT_TRUE(srv.Start({"--verbose"}, [&](const std::string& dataDir) {
      json s = kind.settings(hole.Base());
      if (!s.contains("membershipURL")) s["membershipURL"] = "http://127.0.0.1:9/roster";
      s["diagnosticLogging"] = true;
      std::ofstream(dataDir + "/veltlogger-settings.json") << s.dump();
    }));
    const std::string token = "X-Velt-Token: " + srv.Token() + "\r\n";
    RawConn waiting(srv.Port());
    ASSERT_TRUE(waiting.Send(RawRequest(kind.method, kind.target, kind.body, token)));
    if (kind.tools > 0) {
      ASSERT_TRUE(WaitUntil([&] { return tools.Pids().size() >= kind.tools; }, 60s)) << "the tool never started";
    } else {
      ASSERT_TRUE(hole.WaitAccepted(1, 60s)) << "the service was never asked";
    }
    EXPECT_TRUE(waiting.Untouched()) << "the request did not wait";

    auto exit = srv.Http("POST", "/api/exit");
    EXPECT_EQ(exit.status, 200) << exit.body;
    // The waiting request is answered, and the program ends in order.
    EXPECT_TRUE(waiting.ReadReply(60s)) << "the waiting request was never answered";
    EXPECT_EQ(srv.WaitExit(60s), 0) << srv.Stderr();
    const std::string log = ExitLog(srv);
    EXPECT_NE(log.find("Server stopped"), std::string::npos) << log;
    // Told to stop when the exit began, not once the server's limit had run out.
    EXPECT_EQ(log.find("Server shutdown error"), std::string::npos) << log;
    if (kind.tools > 0) {
      EXPECT_TRUE(WaitUntil([&] { return tools.Alive().empty(); }, 30s))
          << "programs the run started still run: " << ::testing::PrintToString(tools.Alive());
    } else {
      EXPECT_EQ(hole.GivenUp(), hole.Accepted()) << "an exchange with the service outlived the run";
    }
  }
}

// Forty clicks on a link while the desktop's opener never ends: more than the server has workers.
// The program waits for none of them, so the next request is answered before any of them (each is
// answered when its opener has had its few seconds).
TEST(Exit, OpenersThatNeverEndTieUpNoWorker) {
  HangingTools tools;
  ServerProcess srv;
  ASSERT_TRUE(srv.Start());
  const std::string token = "X-Velt-Token: " + srv.Token() + "\r\n";
  constexpr int kClicks = 40;
  std::vector<std::unique_ptr<RawConn>> clicks;
  for (int i = 0; i < kClicks; ++i) {
    clicks.push_back(std::make_unique<RawConn>(srv.Port()));
    const std::string body = json{{"url", "https://example.org/" + std::to_string(i)}, {"system", true}}.dump();
    ASSERT_TRUE(clicks.back()->Send(RawRequest("POST", "/api/window/open-url", body, token)));
  }
  ASSERT_TRUE(WaitUntil([&] { return tools.Pids().size() >= kClicks; }, 60s))
      << "only " << tools.Pids().size() << " openers were started";
  RawConn version(srv.Port());
  ASSERT_TRUE(version.Send(RawRequest("GET", "/api/version", "", token)));
  auto v = version.ReadReply(60s);
  ASSERT_TRUE(v);
  EXPECT_EQ(v->status, 200);
  int answered = 0;
  for (auto& c : clicks) answered += c->Untouched() ? 0 : 1;
  EXPECT_EQ(answered, 0) << "open requests held the workers";
  // Each is answered in the end: an opener still running has opened the page.
  for (auto& c : clicks) {
    auto r = c->ReadReply(60s);
    ASSERT_TRUE(r);
    EXPECT_EQ(json::parse(r->body, nullptr, false), (json{{"success", true}}));
  }
  EXPECT_EQ(srv.StopWith(SIGTERM), 0);
  EXPECT_TRUE(WaitUntil([&] { return tools.Alive().empty(); }, 30s)) << ::testing::PrintToString(tools.Alive());
}

// An exit request whose body is over the limit cannot be read, so it cannot show that it names this
// run: it is refused and the program serves on.
TEST(Exit, AnExitBodyTooLargeIsRefused) {
  ServerProcess srv;
  ASSERT_TRUE(srv.Start());
  const std::string big = json{{"bootID", "x"}, {"pad", std::string(80 * 1024, 'a')}}.dump();
  auto refused = srv.Http("POST", "/api/exit", big);
  EXPECT_EQ(refused.status, 413) << refused.body;
  EXPECT_EQ(srv.Http("GET", "/api/version").status, 200);
  EXPECT_EQ(srv.WaitExit(0s), -1) << "the program ended";
  EXPECT_EQ(srv.Http("POST", "/api/exit").status, 200);
  EXPECT_EQ(srv.WaitExit(60s), 0);
}

}  // namespace
}  // namespace velt::testing
