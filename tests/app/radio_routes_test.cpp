// The /api/radio routes against a real App: the configuration rules, the
// refusals, and the connect limits with a peer that never answers.
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "app/app.h"
#include "app/areas.h"
#include "app/radio/radio_component.h"
#include "app/routes.h"
#include "config/json.h"
#include "radio/servers.h"
#include "radio/sim.h"
#include "radio/flex_sim.h"
#include "radio/icom.h"
#include "wait.h"

namespace velt::app {
namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;
using namespace std::chrono_literals;
using ::testing::HasSubstr;
using ::testing::StartsWith;

using velt::testing::WaitUntil;

// What a route answered. JSON() throws on a body that does not parse, so refusals, which are plain
// text, are read through Text().
struct Reply {
  int status = 0;
  std::string body;
  json JSON() const { return json::parse(body); }
  // Takes off one trailing newline at most, so that expected texts can be written without it.
  std::string Text() const { return body.empty() || body.back() != '\n' ? body : body.substr(0, body.size() - 1); }
};

class RadioRoutesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id and the test name keep tests that run at the same time out of each other's
    // settings. Leftovers of an earlier run with the same id are removed before use.
    dir_ = fs::temp_directory_path() / ("velt-radio-" + std::to_string(::getpid()) + "-" +
                                        ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    ::setenv("VELTLOGGER_DATA_DIR", (dir_ / "data").c_str(), 1);
  }
  void TearDown() override {
    // The handler was built over the App, so it goes first. The directory is removed last, when
    // the App that works in it is gone.
    handler_ = nullptr;
    app_.reset();
    ::unsetenv("VELTLOGGER_DATA_DIR");
    fs::remove_all(dir_);
  }
  // The App with the radio routes; options replace the component's limits.
  void Start(std::optional<RadioComponent::Options> options = std::nullopt) {
    app_ = NewApp();
    // The replacement has to come before the routes are built, so that none of them can hold on to
    // the component destroyed here.
    if (options) app_->radio = std::make_unique<RadioComponent>(app_->settings, app_->web, *options);
    Router r;
    AddRouteRows(r, RouteContextOf(*app_, shutdown_), RadioRouteRows());
    handler_ = r.Build();
  }
  // Runs a request straight through the built handler, with no socket between. The body reader
  // ignores the size limit it is passed, so body limits cannot be tested this way.
  Reply Call(const std::string& method, const std::string& path, const std::string& body = "") {
    Request r;
    r.method = method;
    r.target = r.path = path;
    r.bodyReader = [body](std::optional<std::uint64_t>) -> std::expected<std::string, std::string> { return body; };
    Response w;
    handler_(w, r);
    return {w.status, w.body};
  }
  // Returns the id from the reply, since the route does not keep one sent by the caller. A refusal
  // is recorded as a failure and then throws, as its text is not JSON.
  std::string Create(const json& body) {
    auto r = Call("POST", "/api/radio/configs", body.dump());
    EXPECT_EQ(r.status, 200) << r.body;
    return r.JSON()["id"];
  }
  // A configuration stored as the settings file holds it, past the routes' checks.
  std::string StoreByHand(const json& body) {
    config::RadioConfig rc;
    EXPECT_TRUE(config::ReadJSON(body.dump(), rc));
    rc.id = config::NewID();
    EXPECT_TRUE(app_->settings.UpdateConfig([&](config::Config& c) -> std::expected<void, std::string> {
      // The list is absent until the first configuration is stored, so it has to be created before
      // anything is appended.
      if (!c.radioConfigs) c.radioConfigs.emplace();
      c.radioConfigs->push_back(rc);
      return {};
    }));
    return rc.id;
  }
  // Gives the ids in stored order, which is what the reorder checks rest on. A null list has
  // nothing to iterate over and yields an empty vector.
  std::vector<std::string> Ids() {
    std::vector<std::string> ids;
    json list = Call("GET", "/api/radio/configs").JSON()["configs"];
    for (auto& c : list) ids.push_back(c["id"]);
    return ids;
  }

  fs::path dir_;
  // Declared ahead of the App and the handler, so it is destroyed after both; the route context is
  // built with it.
  OneShot shutdown_;
  std::unique_ptr<App> app_;
  Handler handler_;
};

// One long sequence in which each step builds on the configurations left by the one before: a, b
// and c are created, a is replaced, the order changes, and c and b are deleted. The refusals at
// the end run against a alone.
TEST_F(RadioRoutesTest, ConfigurationRules) {
  Start();
  // With nothing stored the list is null, not an empty array.
  EXPECT_EQ(Call("GET", "/api/radio/configs").JSON(), json::parse(R"({"configs": null, "activeId": ""})"));

  // The first becomes active; a given id is replaced; defaults for name and transport.
  auto created = Call("POST", "/api/radio/configs", R"({"id": "mine", "model": "Icom IC-7300"})").JSON();
  std::string a = created["id"];
  EXPECT_NE(a, "mine");
  EXPECT_EQ(a.size(), 36u);
  EXPECT_EQ(created["name"], "New Config");
  EXPECT_EQ(created["transportType"], "serial");
  std::string b = Create({{"name", "B"}, {"transportType", "rigctld"}, {"autoConnect", true}});
  std::string c = Create({{"name", "C"}, {"autoConnect", true}});
  // a stays active although b and c came later and are marked to connect by themselves; being
  // active and being marked are separate things.
  EXPECT_EQ(Call("GET", "/api/radio/configs").JSON()["activeId"], a);
  // Creating leaves the other marks alone.
  auto list = Call("GET", "/api/radio/configs").JSON()["configs"];
  EXPECT_EQ(list[1]["autoConnect"], true);
  EXPECT_EQ(list[2]["autoConnect"], true);

  // Replacing stores the body whole (no transport here) and makes the mark exclusive.
  auto put = Call("PUT", "/api/radio/configs/" + a, R"({"id": "other", "name": "A2", "autoConnect": true})");
  ASSERT_EQ(put.status, 200) << put.body;
  // The id in the path wins over the "other" in the body, so a replacement cannot rename a
  // configuration and break what refers to it.
  EXPECT_EQ(put.JSON()["id"], a);
  list = Call("GET", "/api/radio/configs").JSON()["configs"];
  EXPECT_EQ(list[0]["name"], "A2");
  EXPECT_EQ(list[0]["transportType"], "");
  EXPECT_EQ(list[0]["model"], "");
  EXPECT_EQ(list[1]["autoConnect"], false);
  EXPECT_EQ(list[2]["autoConnect"], false);

  // Reorder: named first (unknown skipped, repeats once), the rest after in order.
  ASSERT_EQ(Call("PUT", "/api/radio/configs/reorder", json{{"ids", {b, "x", a, b}}}.dump()).status, 200);
  EXPECT_EQ(Ids(), (std::vector<std::string>{b, a, c}));

  // Set active is unchecked; deleting another leaves it, deleting it empties it.
  ASSERT_EQ(Call("PUT", "/api/radio/configs/active", json{{"id", b}}.dump()).status, 200);
  ASSERT_EQ(Call("DELETE", "/api/radio/configs/" + c).status, 200);
  EXPECT_EQ(Call("GET", "/api/radio/configs").JSON()["activeId"], b);
  ASSERT_EQ(Call("DELETE", "/api/radio/configs/" + b).status, 200);
  EXPECT_EQ(Call("GET", "/api/radio/configs").JSON()["activeId"], "");
  EXPECT_EQ(Ids(), (std::vector<std::string>{a}));

  // The text is matched as a prefix, so a case may stop where the message goes on with details,
  // such as those of the JSON parser.
  struct Case {
    std::string method, path, body;
    int status;
    std::string text;
  };
  // Some cases carry two mistakes to fix the order of the checks: "icom" with a baud of -1 is
  // refused for its transport, so the transport is looked at before the speed.
  for (const auto& k : std::vector<Case>{
           {"PUT", "/api/radio/configs/nope", "{}", 404, "radio config not found"},
           {"DELETE", "/api/radio/configs/nope", "", 404, "radio config not found"},
           {"POST", "/api/radio/connect", R"({"configId": "nope"})", 404, "radio config not found"},
           {"POST", "/api/radio/configs", "{\"name\": ", 400, "Invalid request: "},
           {"POST", "/api/radio/configs", R"({"baud": "fast"})", 400, "Invalid request: "},
           {"PUT", "/api/radio/configs/reorder", R"({"ids": []} [])", 400,
            "Invalid request: trailing data after JSON value"},
           {"POST", "/api/radio/frequency", R"({"freqHz": 0})", 400, "freqHz must be positive"},
           {"POST", "/api/radio/frequency", R"({"freqHz": 14074000})", 500, "not connected"},
           // Numbers out of range are refused before anything is stored.
           {"POST", "/api/radio/configs", R"({"transportType": "rigctld", "tcpPort": 65536})", 400,
            "tcpPort 65536 is out of range: 1 to 65535, or 0 for the default port"},
           {"PUT", "/api/radio/configs/" + a, R"({"transportType": "flrig", "tcpPort": 2147483647})", 400,
            "tcpPort 2147483647 is out of range"},
           {"POST", "/api/radio/configs", R"({"pollMs": -2147483648})", 400,
            "pollMs -2147483648 is out of range: 10 to 60000, or 0 for the default 500"},
           {"PUT", "/api/radio/configs/" + a, R"({"model": "Icom IC-7300", "baud": -1})", 400,
            "baud -1 is not a serial speed"},
           // A transport the program cannot connect through is refused, named with its escapes.
           {"POST", "/api/radio/configs", R"({"transportType": "nonsense"})", 400,
            R"(unsupported transport type: "nonsense": use serial, flex, flrig, k4tcp or rigctld)"},
           {"POST", "/api/radio/configs", R"({"transportType": "icom", "baud": -1})", 400,
            R"(unsupported transport type: "icom")"},
           {"POST", "/api/radio/configs", R"({"transportType": "serial\n", "baud": -1})", 400,
            R"(unsupported transport type: "serial\n")"},
           {"POST", "/api/radio/configs", R"({"transportType": "Serial"})", 400, "unsupported transport type: "},
           {"PUT", "/api/radio/configs/" + a, R"({"transportType": " rigctld"})", 400,
            R"(unsupported transport type: " rigctld")"},
       }) {
    auto r = Call(k.method, k.path, k.body);
    EXPECT_EQ(r.status, k.status) << k.method << " " << k.path << " " << k.body;
    EXPECT_THAT(r.Text(), StartsWith(k.text)) << k.method << " " << k.path << " " << k.body;
  }
  // Neither a refused POST nor a refused PUT left a trace: the list still holds a alone, under the
  // name it was given above.
  EXPECT_EQ(Ids(), (std::vector<std::string>{a}));
  EXPECT_EQ(Call("GET", "/api/radio/configs").JSON()["configs"][0]["name"], "A2");
}

TEST_F(RadioRoutesTest, FailedLoadSettingsRefuseEveryChange) {
  fs::create_directories(dir_ / "data");
  // Written before Start, so that the App finds the broken file when it comes up. The directory is
  // the one SetUp put into the environment.
  std::ofstream(dir_ / "data" / "veltlogger-settings.json") << "{ not json";
  Start();
  // The id x exists nowhere, yet the answer is 500 and not 404: the state of the settings file
  // counts before the lookup. Each prefix also tells which save was tried.
  for (auto [method, path, body, prefix] : std::vector<std::tuple<std::string, std::string, std::string, std::string>>{
           {"POST", "/api/radio/configs", "{}", "failed to save radio config: settings file is in a failed-load state"},
           {"PUT", "/api/radio/configs/x", "{}", "failed to save radio config: settings file is in a failed-load state"},
           {"DELETE", "/api/radio/configs/x", "", "failed to save radio config: "},
           {"PUT", "/api/radio/configs/active", R"({"id": "x"})", "failed to save radio config: "},
           {"POST", "/api/radio/connect", R"({"configId": "x"})", "failed to save active radio: "},
       }) {
    auto r = Call(method, path, body);
    EXPECT_EQ(r.status, 500) << method << " " << path;
    EXPECT_THAT(r.Text(), StartsWith(prefix)) << method << " " << path;
  }
  EXPECT_EQ(Call("GET", "/api/radio/configs").JSON()["configs"], nullptr);
}

// Connect failures reach the user as sentences, before anything is opened where the
// configuration itself is wrong.
TEST_F(RadioRoutesTest, FailedConnectsAnswerSentences) {
  Start();
  // A port on 127.0.0.1 that refuses.
  int closedPort = radio::testing::FreePort();
  // The text is compared whole here, since these sentences are shown to the user as they stand.
  struct Case {
    json config;
    std::string text;
  };
  // The Acme 1 case names a serial port too, but the answer is about the model, so the model is
  // settled before the port is tried. The last case fails only at the network, where the message
  // names host and port.
  for (const auto& k : std::vector<Case>{
           {{{"name", "Shack"}, {"model", "Icom IC-7300"}, {"port", "/dev/velt-no-such-port"}},
            "Serial port /dev/velt-no-such-port not found — check cable and port setting"},
           {{{"name", "Shack"}, {"model", "Acme 1"}, {"port", "/dev/ttyUSB0"}}, "unknown radio model: Acme 1"},
           {{{"name", "K4"}, {"transportType", "k4tcp"}}, "Could not connect to K4: K4 IP address is required"},
           {{{"name", "X"}, {"transportType", "carrier-pigeon"}},
            "Could not connect to X: unsupported transport type: carrier-pigeon"},
           {{{"name", "R"}, {"transportType", "rigctld"}, {"tcpHost", "127.0.0.1"}, {"tcpPort", closedPort}},
            "Connection refused at 127.0.0.1:" + std::to_string(closedPort) + " — is the service running?"},
       }) {
    // The routes refuse an unknown transport; a settings file written by hand may still hold one.
    std::string id = k.config.value("transportType", "") == "carrier-pigeon" ? StoreByHand(k.config) : Create(k.config);
    auto r = Call("POST", "/api/radio/connect", json{{"configId", id}}.dump());
    EXPECT_EQ(r.status, 500) << k.config;
    EXPECT_EQ(r.Text(), k.text) << k.config;
    // The connect made it active, and no last connected id is stored.
    EXPECT_EQ(app_->settings.LoadConfig()->activeRadioConfig, id);
    // An id stored here would let the next start choose a radio that has never answered.
    EXPECT_EQ(app_->settings.LoadConfig()->lastConnectedConfigId, "");
  }
  EXPECT_FALSE(Call("GET", "/api/radio/status").JSON()["connected"]);
}

// A peer that takes the connection and never answers: the route gives up at its limit, the
// attempt is ended, and its late result changes nothing.
TEST_F(RadioRoutesTest, ConnectPastItsLimitAnswers504AndTheLateResultIsDropped) {
  // Set on the server's thread and read by the test, hence atomic. It is declared before the
  // server so that it outlives the handler that writes it.
  std::atomic<bool> peerClosed{false};
  radio::testing::TCPServer silent([&](int fd, std::stop_token st) {
    std::string buf, line;
    // Reads and drops whatever arrives without ever answering, which keeps the connect waiting.
    // The loop ends when no further line can be read, and that is how the test learns that the
    // connection was given up.
    while (radio::testing::TCPServer::ReadLine(fd, buf, line, st)) {
    }
    peerClosed = true;
  });
  RadioComponent::Options o;
  // Short, so that the test does not sit through the normal limit; the wait for the peer further
  // down is far longer, to allow for a slow machine.
  o.connectLimit = 300ms;
  Start(o);
  std::string id = Create({{"name", "Quiet"}, {"transportType", "rigctld"}, {"tcpHost", "127.0.0.1"},
                           {"tcpPort", silent.port()}});
  auto r = Call("POST", "/api/radio/connect", json{{"configId", id}}.dump());
  EXPECT_EQ(r.status, 504);
  EXPECT_EQ(r.Text(), "connection timed out — check port and radio power");
  // The abandoned attempt lets go of the peer; the manager stays idle after it.
  ASSERT_TRUE(WaitUntil([&] { return peerClosed.load(); }, 10s));
  // The status is read only after the peer was let go. Read straight after the 504, it could not
  // show whether the late result changes anything.
  auto status = Call("GET", "/api/radio/status").JSON();
  EXPECT_FALSE(status["connected"]);
  EXPECT_EQ(status["model"], "");
  EXPECT_EQ(app_->settings.LoadConfig()->lastConnectedConfigId, "");
}

// Goes through the order of choice: the active configuration if it has a model, then the first
// marked one, then the last connected one if it has a model. In e2e mode only the last connected
// one is considered.
TEST(RadioAutoConnect, StartUpChoice) {
  auto rc = [](std::string id, std::string model, bool autoConnect) {
    config::RadioConfig c;
    c.id = std::move(id);
    c.model = std::move(model);
    c.autoConnect = autoConnect;
    return c;
  };
  struct Case {
    const char* what;
    std::vector<config::RadioConfig> list;
    std::string active, last;
    bool e2e;
    std::string want;  // empty: none
  };
  for (const auto& k : std::vector<Case>{
           {"active with a model beats the marked one", {rc("a", "IC-7300", false), rc("b", "TS-590", true)}, "a", "", false, "a"},
           {"active without a model: first marked", {rc("a", "", false), rc("b", "TS-590", true), rc("c", "K3", true)}, "a", "", false, "b"},
           {"no marks: last connected", {rc("a", "IC-7300", false), rc("b", "TS-590", false)}, "a", "b", false, "b"},
           {"last connected without a model", {rc("a", "", false)}, "", "a", false, ""},
           {"e2e ignores the marks", {rc("a", "IC-7300", false), rc("b", "TS-590", true)}, "a", "", true, ""},
           {"e2e keeps the last connected", {rc("a", "IC-7300", true), rc("b", "TS-590", false)}, "a", "b", true, "b"},
       }) {
    config::Config cfg;
    cfg.radioConfigs = k.list;
    cfg.activeRadioConfig = k.active;
    cfg.lastConnectedConfigId = k.last;
    auto got = ChooseAutoConnectConfig(cfg, k.e2e);
    // No choice is compared as an empty text, which none of the cases uses as an id.
    EXPECT_EQ(got ? got->id : "", k.want) << k.what;
  }
}

// An IC-7300 on a pseudo-terminal: answers frequency reads from 0x94 and takes sets, with the
// bus echo of every command.
struct IC7300 {
  // Handle runs for the simulated port while the test reads and turns the frequency, so both sides
  // take this lock.
  std::mutex mu;
  std::int64_t freq = 14074000;
  std::vector<radio::Bytes> commands;

  // Works through every complete frame, each ending in 0xFD, and removes it from the input. A
  // frame cut off in the middle stays there for the next call, since a serial read may stop at any
  // byte.
  radio::Bytes Handle(radio::Bytes& in) {
    std::lock_guard lk(mu);
    radio::Bytes out;
    while (true) {
      auto end = std::find(in.begin(), in.end(), 0xFD);
      if (end == in.end()) break;
      radio::Bytes cmd(in.begin(), end + 1);
      in.erase(in.begin(), end + 1);
      commands.push_back(cmd);
      // The echo comes ahead of any answer and also for frames not meant for this radio, as on a
      // real one-wire bus. The program has to tell its own commands from replies.
      out.insert(out.end(), cmd.begin(), cmd.end());
      // Six bytes is the shortest frame with a command: two of 0xFE, the two addresses, the
      // command and 0xFD. Byte 2 is the address it is sent to and byte 4 the command.
      if (cmd.size() < 6 || cmd[2] != 0x94) continue;
      radio::Bytes body;
      if (cmd[4] == 0x03) {
        body = {0x03};
        // Two digits go into each byte, lowest pair first: 14074000 is 0014074000 in ten digits
        // and is sent as 00 40 07 14 00.
        auto bcd = radio::encodeCIVFrequency(freq, 5);
        body.insert(body.end(), bcd.begin(), bcd.end());
      } else {
        // In a set command the five frequency bytes follow the command byte, at positions 5 to 9.
        // Commands other than a read are all acknowledged with 0xFB, including those that change
        // nothing here.
        if (cmd[4] == 0x05) freq = radio::decodeCIVFrequency(std::span(cmd).subspan(5, 5));
        body = {0xFB};
      }
      // The addresses are swapped against the command: to the controller at 0xE0, from the radio
      // at 0x94.
      radio::Bytes f{0xFE, 0xFE, 0xE0, 0x94};
      f.insert(f.end(), body.begin(), body.end());
      f.push_back(0xFD);
      out.insert(out.end(), f.begin(), f.end());
    }
    return out;
  }
};

TEST_F(RadioRoutesTest, IcomIC7300ThroughTheAPI) {
  IC7300 rig;
  // Declared after the rig, so the port is gone before the rig its callback refers to.
  radio::testing::PtySim pty([&](radio::testing::PtySim& sim, radio::Bytes& in) { sim.Send(rig.Handle(in)); });
  Start();
  // Polling every 50 ms lets the change at the knob show up soon in the status.
  std::string id = Create({{"name", "Shack"}, {"model", "Icom IC-7300"}, {"port", pty.slavePath()}, {"baud", 19200},
                           {"pollMs", 50}});
  auto r = Call("POST", "/api/radio/connect", json{{"configId", id}}.dump());
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(r.JSON(), json::parse(R"({"ok": true})"));
  EXPECT_EQ(app_->settings.LoadConfig()->lastConnectedConfigId, id);

  auto log = Call("GET", "/api/radio/log").JSON();
  ASSERT_GE(log.size(), 3u) << log;
  // The order matters: transmitting is switched off before anything else is sent, and the
  // frequency read that proves the radio is there comes after that.
  EXPECT_EQ(log[0]["decoded"], "PTT Off (safety)");
  EXPECT_EQ(log[0]["direction"], "tx");
  EXPECT_EQ(log[1]["decoded"], "Scope data OFF");
  EXPECT_EQ(log[2]["decoded"], "Probe OK: VFO A 14.074000 MHz");
  auto status = Call("GET", "/api/radio/status").JSON();
  EXPECT_EQ(status, json::parse(R"({"connected": true, "model": "Icom IC-7300", "freqHz": 14074000, "band": "20m"})"));

  // A tune the protocol can express reaches the radio; five BCD bytes cannot hold 10 GHz.
  ASSERT_EQ(Call("POST", "/api/radio/frequency", R"({"freqHz": 7030000})").status, 200);
  {
    // The block gives the lock back before the wait below. Held any longer, it would stop the
    // simulated radio from answering the polls that the wait depends on.
    std::lock_guard lk(rig.mu);
    EXPECT_EQ(rig.freq, 7030000);
    rig.freq = 7031500;  // the operator turns the knob
  }
  auto high = Call("POST", "/api/radio/frequency", R"({"freqHz": 10000000000})");
  EXPECT_EQ(high.status, 400);
  // Ten digits end at 9999999999, and 10000000000 needs eleven. The refusal names the limit, so
  // the user sees what would be accepted.
  EXPECT_THAT(high.Text(), HasSubstr("9999999999"));
  // No request carries 7031500; it can only come from polling the radio, and the band follows it
  // from 20m to 40m.
  ASSERT_TRUE(WaitUntil([&] { return Call("GET", "/api/radio/status").JSON()["freqHz"] == 7031500; }, 10s));
  EXPECT_EQ(Call("GET", "/api/radio/status").JSON()["band"], "40m");

  // The log survives the disconnect; clearing empties it.
  ASSERT_EQ(Call("POST", "/api/radio/disconnect").status, 200);
  EXPECT_FALSE(Call("GET", "/api/radio/status").JSON()["connected"]);
  // A disconnect asked for by the user also forgets the last connected id, so the next start does
  // not pick this radio for that reason.
  EXPECT_EQ(app_->settings.LoadConfig()->lastConnectedConfigId, "");
  EXPECT_FALSE(Call("GET", "/api/radio/log").JSON().empty());
  EXPECT_EQ(Call("POST", "/api/radio/log/clear").JSON(), json::parse(R"({"ok": true})"));
  EXPECT_EQ(Call("GET", "/api/radio/log").JSON(), json::array());
}

// A FlexRadio found by discovery: the address it answered from becomes the configuration's
// last known address, and the slice frequency shows in the status.
TEST_F(RadioRoutesTest, FlexRadioDiscoveryStoresTheAddress) {
  radio::testing::FlexSim sim;
  // The frequency is given in MHz, so 10.1 has to appear as 10100000 Hz in the status. The tx=1
  // makes this the slice that the "tx" setting below selects.
  sim.slices = {{0, "in_use=1 RF_frequency=10.1 tx=1"}};
  int discovery = radio::testing::FreeUdpPort();
  // Sends the packet again every 20 ms because a datagram that arrives before anyone listens is
  // lost. The jthread is stopped and joined at the end of the test, before the simulator it refers
  // to goes away.
  std::jthread broadcaster([&](std::stop_token st) {
    auto packet = radio::testing::DiscoveryPacket(fmt::format("model=FLEX-6400 ip=127.0.0.1 port={}", sim.port()));
    while (!st.stop_requested()) {
      radio::testing::SendDatagram(discovery, packet);
      std::this_thread::sleep_for(20ms);
    }
  });
  RadioComponent::Options o;
  // Both ports are moved to free local ones, so a real radio on the network cannot answer in place
  // of the simulator.
  o.factory.flexDiscoveryPort = discovery;
  o.factory.flexAPIPort = sim.port();
  Start(o);
  std::string id = Create({{"name", "Flex"}, {"transportType", "flex"}, {"flexDiscover", true}, {"flexSlice", "tx"}});
  auto r = Call("POST", "/api/radio/connect", json{{"configId", id}}.dump());
  ASSERT_EQ(r.status, 200) << r.body;
  // The configuration was created without an address, so this one can only come from the
  // discovery.
  EXPECT_EQ(app_->settings.LoadConfig()->FindRadioConfig(id)->flexLastIP, "127.0.0.1");
  // The slice report may arrive after the connect has answered, so the frequency is waited for
  // instead of being read once.
  ASSERT_TRUE(WaitUntil([&] { return Call("GET", "/api/radio/status").JSON()["freqHz"] == 10100000; }, 10s));
  EXPECT_EQ(Call("GET", "/api/radio/status").JSON()["band"], "30m");
  ASSERT_EQ(Call("POST", "/api/radio/disconnect").status, 200);
}

}  // namespace
}  // namespace velt::app
