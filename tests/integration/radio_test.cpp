// Radio control through the real program: a stored configuration connected to Debian's
// rigctld and to an flrig stand-in, tuned, its status pushed to a window, and the last
// connected radio connected again at the next start.
#include <signal.h>

#include <filesystem>
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "integration/server_fixture.h"
#include "radio/flrig_standin.h"
#include "radio/process.h"
#include "radio/real_flrig.h"
#include "wait.h"

namespace velt::testing {
namespace {

using json = nlohmann::json;
using namespace std::chrono_literals;
using ::testing::HasSubstr;

using velt::testing::WaitUntil;

// rigctld answers "f" on the port: it is up (and it is rigctld, not another program).
bool RigctldAnswers(int port) {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(static_cast<std::uint16_t>(port));
  bool ok = false;
  if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 && radio::testing::SendAll(fd, "f\n")) {
    std::string buf, line;
    std::stop_source never;
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, 2000) > 0) ok = radio::testing::TCPServer::ReadLine(fd, buf, line, never.get_token()) &&
                                      line == "145000000";
  }
  ::close(fd);
  return ok;
}

// Debian's rigctld with the dummy rig on a free port; the test is skipped without it.
class Rigctld {
 public:
  Rigctld() {
    auto path = radio::testing::FindProgram("rigctld");
    if (path.empty()) return;
    for (int attempt = 0; attempt < 5 && !ready_; ++attempt) {
      port_ = radio::testing::FreePort();
      proc_ = radio::testing::Process({path, "-m", "1", "-T", "127.0.0.1", "-t", std::to_string(port_)});
      bool up = WaitUntil([&] { return proc_.Exited() || RigctldAnswers(port_); });
      ready_ = up && !proc_.Exited();
    }
  }
  bool ready() const { return ready_; }
  int port() const { return port_; }

 private:
  int port_ = 0;
  radio::testing::Process proc_;
  bool ready_ = false;
};

json Body(const HttpReply& r) { return json::parse(r.body); }

std::unique_ptr<WsTestClient> Window(const ServerProcess& srv) {
  auto ws = std::make_unique<WsTestClient>(srv.Port());
  EXPECT_TRUE(ws->Connected());
  ws->Send(json{{"type", "register"}, {"data", {{"windowType", "radio-setup"}}}});
  EXPECT_TRUE(ws->ReceiveType("time-anchor"));
  return ws;
}

// The next "radio_status" whose data satisfies pred.
std::optional<json> StatusWhere(WsTestClient& ws, const std::function<bool(const json&)>& pred) {
  auto end = std::chrono::steady_clock::now() + 10s;
  while (std::chrono::steady_clock::now() < end) {
    auto m = ws.ReceiveType("radio_status", 10s);
    if (!m) return std::nullopt;
    if (pred((*m)["data"])) return (*m)["data"];
  }
  return std::nullopt;
}

TEST(RadioIntegration, RigctldConnectTuneAndReconnectAtTheNextStart) {
  Rigctld rigctld;
  if (!rigctld.ready()) GTEST_SKIP() << "rigctld (libhamlib-utils) is not installed";
  TempDir data;
  StartOptions opts;
  opts.dataDir = data.path();
  std::string target = "localhost:" + std::to_string(rigctld.port());
  std::string id;
  {
    ServerProcess srv;
    ASSERT_TRUE(srv.StartWith(opts)) << srv.Stderr();
    auto ws = Window(srv);
    // A new user's configuration: the transport and the port, the host left to its default.
    auto created = srv.Http("POST", "/api/radio/configs",
                            json{{"name", "Dummy"}, {"transportType", "rigctld"}, {"model", "Hamlib Dummy"},
                                 {"tcpPort", rigctld.port()}}
                                .dump());
    ASSERT_EQ(created.status, 200) << created.body;
    id = Body(created)["id"];
    auto connect = srv.Http("POST", "/api/radio/connect", json{{"configId", id}}.dump());
    ASSERT_EQ(connect.status, 200) << connect.body;

    // The first status comes at the connect, the frequency with the first poll.
    auto up = StatusWhere(*ws, [](const json& s) { return s["connected"] == true && s["freqHz"] != 0; });
    ASSERT_TRUE(up);
    EXPECT_EQ((*up)["model"], "rigctld (" + target + ")");
    EXPECT_EQ((*up)["freqHz"], 145000000);
    EXPECT_EQ((*up)["band"], "2m");

    ASSERT_EQ(srv.Http("POST", "/api/radio/frequency", R"({"freqHz": 7030000})").status, 200);
    auto tuned = StatusWhere(*ws, [](const json& s) { return s["freqHz"] == 7030000; });
    ASSERT_TRUE(tuned);
    EXPECT_EQ((*tuned)["band"], "40m");
    EXPECT_EQ(Body(srv.Http("GET", "/api/radio/status"))["freqHz"], 7030000);
    auto log = Body(srv.Http("GET", "/api/radio/log"));
    EXPECT_THAT(log.dump(), HasSubstr("F 7030000"));
    auto settings = Body(srv.Http("GET", "/api/settings"));
    EXPECT_EQ(settings["lastConnectedConfigId"], id);
    EXPECT_EQ(settings["activeRadioConfig"], id);
    EXPECT_EQ(srv.StopWith(SIGTERM), 0) << srv.Stderr();
  }
  {
    // The next start (end-to-end mode: only the last connected radio counts) connects it again.
    ServerProcess srv;
    ASSERT_TRUE(srv.StartWith(opts)) << srv.Stderr();
    ASSERT_TRUE(WaitUntil([&] { return Body(srv.Http("GET", "/api/radio/status"))["connected"] == true; }))
        << srv.Stderr();
    // Disconnected by hand, it is not connected at the start after.
    ASSERT_EQ(srv.Http("POST", "/api/radio/disconnect").status, 200);
    EXPECT_EQ(Body(srv.Http("GET", "/api/radio/status"))["connected"], false);
    EXPECT_FALSE(Body(srv.Http("GET", "/api/settings")).contains("lastConnectedConfigId"));
    EXPECT_EQ(srv.StopWith(SIGTERM), 0) << srv.Stderr();
  }
}

TEST(RadioIntegration, FlrigConnectTuneAndRefusedSentence) {
  radio::testing::FlrigStandIn flrig;
  ServerProcess srv;
  ASSERT_TRUE(srv.Start()) << srv.Stderr();
  auto ws = Window(srv);
  auto created = srv.Http("POST", "/api/radio/configs",
                          json{{"name", "flrig"}, {"transportType", "flrig"}, {"tcpHost", "127.0.0.1"},
                               {"tcpPort", flrig.port()}}
                              .dump());
  ASSERT_EQ(created.status, 200);
  std::string id = Body(created)["id"];
  auto connect = srv.Http("POST", "/api/radio/connect", json{{"configId", id}}.dump());
  ASSERT_EQ(connect.status, 200) << connect.body;
  auto up = StatusWhere(*ws, [](const json& s) { return s["connected"] == true && s["freqHz"] != 0; });
  ASSERT_TRUE(up);
  EXPECT_EQ((*up)["freqHz"], 14070000);
  ASSERT_EQ(srv.Http("POST", "/api/radio/frequency", R"({"freqHz": 14074000})").status, 200);
  EXPECT_EQ(flrig.vfo.load(), 14074000);
  ASSERT_TRUE(StatusWhere(*ws, [](const json& s) { return s["freqHz"] == 14074000; }));

  // flrig gone: the reads fail and the error shows from the third failed poll.
  flrig.Stop();
  auto failing = StatusWhere(*ws, [](const json& s) { return s.contains("lastError"); });
  ASSERT_TRUE(failing);
  EXPECT_THAT((*failing)["lastError"].get<std::string>(), HasSubstr("flrig"));

  // Nothing listening where the configuration points: the sentence names host and port.
  int closed = radio::testing::FreePort();
  auto refused = srv.Http("POST", "/api/radio/configs",
                          json{{"name", "gone"}, {"transportType", "flrig"}, {"tcpHost", "127.0.0.1"},
                               {"tcpPort", closed}}
                              .dump());
  auto r = srv.Http("POST", "/api/radio/connect", json{{"configId", Body(refused)["id"]}}.dump());
  EXPECT_EQ(r.status, 500);
  EXPECT_EQ(r.body, "Connection refused at 127.0.0.1:" + std::to_string(closed) + " — is the service running?\n");
  EXPECT_EQ(Body(srv.Http("GET", "/api/radio/status"))["connected"], false);
  EXPECT_EQ(srv.StopWith(SIGTERM), 0) << srv.Stderr();
}

// Debian's flrig (test mode, virtual display) through the program: the status shows what flrig
// holds, a tune reaches flrig, and a frequency changed on flrig's side is read back by the polls.
TEST(RadioIntegration, RealFlrigConnectReadTuneReadBack) {
  radio::testing::RealFlrig flrig;
  if (!flrig.installed()) GTEST_SKIP() << "flrig or xvfb-run is not installed";
  ASSERT_TRUE(flrig.ready()) << "flrig did not answer on its XML-RPC port";
  ASSERT_TRUE(flrig.SetVfo(14074000));
  ServerProcess srv;
  ASSERT_TRUE(srv.Start()) << srv.Stderr();
  auto ws = Window(srv);
  auto created = srv.Http("POST", "/api/radio/configs",
                          json{{"name", "flrig"}, {"transportType", "flrig"}, {"tcpHost", "127.0.0.1"},
                               {"tcpPort", flrig.port()}}
                              .dump());
  ASSERT_EQ(created.status, 200) << created.body;
  auto connect = srv.Http("POST", "/api/radio/connect", json{{"configId", Body(created)["id"]}}.dump());
  ASSERT_EQ(connect.status, 200) << connect.body;
  auto up = StatusWhere(*ws, [](const json& s) { return s["connected"] == true && s["freqHz"] != 0; });
  ASSERT_TRUE(up);
  EXPECT_EQ((*up)["freqHz"], 14074000);
  EXPECT_EQ((*up)["band"], "20m");
  EXPECT_EQ((*up)["model"], "flrig (127.0.0.1:" + std::to_string(flrig.port()) + ")");

  ASSERT_EQ(srv.Http("POST", "/api/radio/frequency", R"({"freqHz": 7030000})").status, 200);
  EXPECT_EQ(flrig.Vfo(), 7030000);
  ASSERT_TRUE(StatusWhere(*ws, [](const json& s) { return s["freqHz"] == 7030000 && s["band"] == "40m"; }));

  ASSERT_TRUE(flrig.SetVfo(3573000));
  auto turned = StatusWhere(*ws, [](const json& s) { return s["freqHz"] == 3573000; });
  ASSERT_TRUE(turned);
  EXPECT_EQ((*turned)["band"], "80m");
  auto log = Body(srv.Http("GET", "/api/radio/log")).dump();
  EXPECT_THAT(log, HasSubstr("rig.set_vfo"));
  EXPECT_EQ(srv.StopWith(SIGTERM), 0) << srv.Stderr();
}

}  // namespace
}  // namespace velt::testing
