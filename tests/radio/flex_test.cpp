/*
 * Checks the parsers on literal lines and packets, then runs the backend against an in-process
 * simulator over loopback, first with a fixed address and then through UDP discovery. The backend
 * takes in the simulator's status lines as they arrive, and ReadFrequency reports the latest
 * value, so a test that pushes a line has to poll with WaitUntil before it checks the result.
 * Slice state must be set before Connect, because the simulator reports it in answer to the
 * subscription. One test places the manager on top to cover polling and reconnecting.
 */
#include "radio/flex.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "radio/factory.h"
#include "radio/manager.h"
#include "flex_sim.h"
#include "sim.h"

namespace velt::radio {
namespace {

using namespace std::chrono_literals;
using testing::FlexSim;
using testing::WaitUntil;
using ::testing::ElementsAre;
using ::testing::StartsWith;

// The object is the text before the first key=value pair, so "slice 1" keeps its number and the
// three pairs land in values. A bare "removed" sets a flag instead. A line with no object, another
// leading letter or no bar yields nothing.
TEST(FlexParseTest, StatusLinesResponsesAndFrequencies) {
  auto s = flex::parseStatusLine("S4A7B2C1D|slice 1 in_use=1 RF_frequency=14.074000 tx=1");
  ASSERT_TRUE(s);
  EXPECT_EQ(s->object, "slice 1");
  EXPECT_EQ(s->values.at("RF_frequency"), "14.074000");
  EXPECT_EQ(s->values.size(), 3u);
  EXPECT_TRUE(flex::parseStatusLine("S1|slice 2 removed")->removed);
  EXPECT_FALSE(flex::parseStatusLine("S1|in_use=1"));
  EXPECT_FALSE(flex::parseStatusLine("R1|0|"));
  EXPECT_FALSE(flex::parseStatusLine("S1 slice 0"));

  auto r = flex::parseResponseLine("R12|50000015|Invalid frequency");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->first, 12u);
  // The code field is hexadecimal without a prefix, matching how the simulator formats it.
  EXPECT_EQ(r->second.code, 0x50000015u);
  EXPECT_EQ(r->second.message, "Invalid frequency");
  EXPECT_EQ(flex::parseResponseLine("R7|0|")->second.code, 0u);
  EXPECT_FALSE(flex::parseResponseLine("Rx|0|"));

  // Frequencies round to the nearest hertz: 7.0300004 MHz is 7030000.4 Hz and gives 7030000, while
  // 7.0300005 is 7030000.5 and gives 7030001. Malformed text gives nullopt, so it cannot be
  // mistaken for 0 Hz.
  struct Case {
    const char* text;
    std::optional<std::int64_t> hz;
  } cases[] = {{"14.0745", 14074500}, {"7.0300004", 7030000}, {"7.0300005", 7030001}, {"7", 7000000},
               {"14.074000", 14074000}, {"abc", std::nullopt}, {"", std::nullopt}, {"1.2.3", std::nullopt}};
  for (const auto& c : cases) EXPECT_EQ(flex::parseMHz(c.text), c.hz) << c.text;

  // The 50 characters of text are padded with two NULs to 52, making a packet of 7 + 13 = 20
  // words.
  auto kv = flex::parseDiscoveryPacket(testing::DiscoveryPacket("model=FLEX-6600 serial=1 ip=192.168.1.50 port=4992"));
  ASSERT_TRUE(kv);
  EXPECT_EQ(kv->at("ip"), "192.168.1.50");
  EXPECT_EQ(kv->at("model"), "FLEX-6600");
  auto notDiscovery = testing::DiscoveryPacket("ip=1.2.3.4");
  // Byte 15 is the low byte of the fourth big-endian word, 0x534CFFFF, so only the class changes,
  // to FF01, and the rest of the packet still matches.
  notDiscovery[15] = 0x01;  // another packet class
  EXPECT_FALSE(flex::parseDiscoveryPacket(notDiscovery));

  // Slice numbers count from zero, so 3 is the fourth letter. With no number the label is a dash.
  EXPECT_EQ(flexSliceLabel("3"), "Slice D");
  EXPECT_EQ(flexSliceLabel("7"), "Slice H");
  EXPECT_EQ(flexSliceLabel(""), "Slice -");
}

FlexBackend::Options Opts(const FlexSim& sim) {
  FlexBackend::Options o;
  o.apiPort = sim.port();
  o.firstFrequencyWait = 2s;
  return o;
}

// Slice 1 transmits but has no in_use key, and it is still followed: only an explicit in_use=0, as
// sent for slice 2 below, rules a slice out.
TEST(FlexTest, FollowsTheTransmitSliceInUse) {
  FlexSim sim;
  sim.slices = {{0, "in_use=1 RF_frequency=7.030000 tx=0"}, {1, "RF_frequency=14.0745 tx=1"}};
  std::vector<std::string> lines;
  auto o = Opts(sim);
  // The callback writes to lines, which is declared before the backend and so outlives it.
  o.logLine = [&](std::string_view l) { lines.emplace_back(l); };
  FlexBackend b("127.0.0.1", false, "tx", true, "", nullptr, o);
  EXPECT_EQ(b.Name(), "FlexRadio (127.0.0.1)");
  ASSERT_TRUE(b.Connect({}));
  auto r = b.ReadFrequency();
  EXPECT_FALSE(r.error);
  EXPECT_EQ(r.hz, 14074500);
  EXPECT_EQ(r.exchange, "slice 1 RF_frequency=14.074500");
  EXPECT_EQ(b.VFOLabel(), "Slice B");
  // The list ends with the subscription although a frequency has been read: ReadFrequency sends no
  // command.
  EXPECT_THAT(sim.Commands(), ElementsAre("C1|client program VeltLogger", "C2|sub slice all"));
  EXPECT_THAT(lines, ::testing::Contains("flex: now following transmit slice 1"));
  EXPECT_THAT(lines, ::testing::Contains(StartsWith("flex: TCP connected to 127.0.0.1:")));

  // A transmit slice that is not in use is not followed; a missing value is skipped.
  sim.Status("slice 2 tx=1 in_use=0 RF_frequency=21.0");
  sim.Status("slice 1 RF_frequency=notanumber");
  // This is 14030000.4 Hz and rounds down. Lines arrive in order, so once this value shows, the
  // two before it have been handled and the label check is meaningful.
  sim.Status("slice 1 RF_frequency=14.0300004");
  ASSERT_TRUE(WaitUntil([&] { return b.ReadFrequency().hz == 14030000; }));
  EXPECT_EQ(b.VFOLabel(), "Slice B");

  auto w = b.WriteFrequency(14060000);
  ASSERT_FALSE(w.error) << w.error->message;
  EXPECT_EQ(w.exchange, "slice t 1 14.060000");
  // The simulator answers a tune before it sends the slice's new status, so the value must be
  // visible as soon as WriteFrequency returns.
  EXPECT_EQ(b.ReadFrequency().hz, 14060000);
  sim.SetTuneError(0x50000015);
  auto refused = b.WriteFrequency(99000000000);
  ASSERT_TRUE(refused.error);
  EXPECT_EQ(refused.error->message, "FlexRadio tune error 0x50000015: Invalid frequency");
  ASSERT_TRUE(b.Close());
  ASSERT_TRUE(b.Close());
  EXPECT_EQ(b.WriteFrequency(1).error->message, "FlexRadio not connected");
}

// Slice 1 is in use and transmitting, yet the pinned number wins. Its update is sent before the
// one for slice 0, so seeing 7031000 proves that it was handled and ignored.
TEST(FlexTest, PinnedSliceIgnoresOthers) {
  FlexSim sim;
  sim.slices = {{0, "in_use=1 RF_frequency=7.030000 tx=0"}, {1, "in_use=1 RF_frequency=14.0745 tx=1"}};
  FlexBackend b("127.0.0.1", false, "0", false, "", nullptr, Opts(sim));
  ASSERT_TRUE(b.Connect({}));
  EXPECT_EQ(b.ReadFrequency().hz, 7030000);
  sim.Status("slice 1 RF_frequency=21.000000");
  sim.Status("slice 0 RF_frequency=7.031000");
  ASSERT_TRUE(WaitUntil([&] { return b.ReadFrequency().hz == 7031000; }));
  EXPECT_EQ(b.VFOLabel(), "Slice A");
}

TEST(FlexTest, FollowingWithoutATransmitSliceConnectsButCannotTune) {
  FlexSim sim;
  sim.slices = {{0, "in_use=1 RF_frequency=7.030000 tx=0"}};
  auto o = Opts(sim);
  // No slice qualifies here, so Connect waits out the whole period. Running out is not an error:
  // the connection stands with frequency 0, and only a tune fails.
  o.firstFrequencyWait = 200ms;
  FlexBackend b("127.0.0.1", false, "tx", true, "", nullptr, o);
  ASSERT_TRUE(b.Connect({}));
  EXPECT_EQ(b.ReadFrequency().hz, 0);
  EXPECT_EQ(b.ReadFrequency().exchange, "slice - RF_frequency=0.000000");
  EXPECT_EQ(b.VFOLabel(), "Slice -");
  EXPECT_EQ(b.WriteFrequency(7030000).error->message, "FlexRadio has not reported a transmit slice yet");
}

// The radio drops the connection: reads fail until the manager's reconnect brings it back.
TEST(FlexTest, ConnectionLossThenReconnectThroughTheManager) {
  FlexSim sim;
  sim.slices = {{0, "in_use=1 RF_frequency=7.030000 tx=1"}};
  Manager::Options mo;
  mo.pollInterval = 10ms;
  Manager m(mo, nullptr, nullptr);
  auto backend = std::make_shared<FlexBackend>("127.0.0.1", false, "tx", true, "", nullptr, Opts(sim));
  ASSERT_TRUE(m.Connect(backend, 0));
  ASSERT_TRUE(WaitUntil([&] { return m.Status().FreqHz == 7030000; }));
  EXPECT_EQ(m.Status().VFOLabel, "Slice A");
  sim.Drop();
  // This asks the backend directly, since the manager's reconnect will clear the error.
  ASSERT_TRUE(WaitUntil([&] { return backend->ReadFrequency().error.has_value(); }));
  EXPECT_EQ(backend->ReadFrequency().error->message, "FlexRadio connection lost");
  ASSERT_TRUE(WaitUntil([&] {
    auto log = m.Log();
    // The log is searched because it keeps the event after the status has moved on.
    return std::any_of(log.begin(), log.end(), [](auto& e) { return e.Decoded == "Reconnected to FlexRadio (127.0.0.1)"; });
  }));
  // One accept is the first connection and the other the reconnect.
  EXPECT_EQ(sim.connections(), 2);
  ASSERT_TRUE(WaitUntil([&] { return !backend->ReadFrequency().error; }));
  ASSERT_TRUE(m.Disconnect());
}

// Gives each test a simulator and a UDP port number. The port is already closed again when the
// number is returned, so the test or the backend can bind it.
class DiscoveryTest : public ::testing::Test {
 protected:
  // Within the fixture's tests this hides the free Opts, so the argument is a UDP port and not a
  // simulator.
  FlexBackend::Options Opts(int discoveryPort) {
    FlexBackend::Options o;
    o.discoveryPort = discoveryPort;
    o.apiPort = sim.port();
    o.discoveryLimit = 3s;
    o.firstFrequencyWait = 2s;
    return o;
  }
  FlexSim sim;
  int port = testing::FreeUdpPort();
};

TEST_F(DiscoveryTest, FindsTheRadioByItsBroadcast) {
  sim.slices = {{0, "in_use=1 RF_frequency=10.1 tx=1"}};
  // The packet is repeated every 20 ms because a datagram sent before the backend listens is lost.
  std::jthread broadcaster([&](std::stop_token st) {
    auto packet = testing::DiscoveryPacket(fmt::format("model=FLEX-6400 ip=127.0.0.1 port={}", sim.port()));
    while (!st.stop_requested()) {
      testing::SendDatagram(port, packet);
      std::this_thread::sleep_for(20ms);
    }
  });
  std::string found;
  ConnectConfig cfg;
  cfg.transportType = "flex";
  cfg.flexDiscover = true;
  cfg.flexSlice = "tx";
  FactoryEnv env;
  env.flexDiscoveryPort = port;
  env.flexAPIPort = sim.port();
  // The check on found does not wait, so this must have run by the time Connect returns.
  env.onFlexDiscoveredIP = [&](const std::string& ip) { found = ip; };
  auto built = buildBackend(cfg, env);
  ASSERT_TRUE(built);
  EXPECT_EQ(built->backend->Name(), "FlexRadio (discovery)");
  ASSERT_TRUE(built->backend->Connect({}));
  EXPECT_EQ(found, "127.0.0.1");
  EXPECT_EQ(built->backend->ReadFrequency().hz, 10100000);
  ASSERT_TRUE(built->backend->Close());
}

TEST_F(DiscoveryTest, PortHeldByAnotherProgram) {
  int holder = ::socket(AF_INET, SOCK_DGRAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  // Bound to all addresses and without a reuse option, this socket makes a later bind of the same
  // port fail.
  a.sin_addr.s_addr = htonl(INADDR_ANY);
  a.sin_port = htons(static_cast<std::uint16_t>(port));
  ASSERT_EQ(::bind(holder, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);

  auto o = Opts(port);
  o.apiPort = 4992;
  // A remembered address turns the held port into a fallback: the result is that address with
  // apiPort. With none remembered, as in noLast, the same condition is an error.
  FlexBackend withLastDefault("", true, "tx", true, "192.168.1.50", nullptr, o);
  auto dest = withLastDefault.resolveDestination({});
  ASSERT_TRUE(dest) << dest.error().message;
  EXPECT_EQ(*dest, "192.168.1.50:4992");

  FlexBackend noLast("", true, "tx", true, "", nullptr, Opts(port));
  auto r = noLast.resolveDestination({});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message,
            fmt::format("another program is using UDP port {} for FlexRadio discovery. Close the other program (e.g. "
                        "AetherSDR) and try again, or use a direct IP connection instead of network discovery",
                        port));
  ::close(holder);
}

TEST_F(DiscoveryTest, NoRadioEndsWithinItsBoundAndStopsOnRequest) {
  auto o = Opts(port);
  o.discoveryLimit = 300ms;
  FlexBackend b("", true, "tx", true, "", nullptr, o);
  auto start = std::chrono::steady_clock::now();
  auto r = b.Connect({});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message,
            "no FlexRadio found on the network — make sure SmartSDR is running on the radio and that this computer "
            "is on the same subnet");
  EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);

  // With a 60-second limit, only the stop request after 50 ms can end this wait early, and the
  // error kind tells it from a search that found nothing.
  o.discoveryLimit = 60s;
  FlexBackend waiting("", true, "tx", true, "", nullptr, o);
  std::stop_source stop;
  std::jthread canceller([&] {
    std::this_thread::sleep_for(50ms);
    stop.request_stop();
  });
  auto cancelled = waiting.Connect(stop.get_token());
  ASSERT_FALSE(cancelled);
  EXPECT_EQ(cancelled.error().kind, ErrorKind::Cancelled);

  FlexBackend noHost("", false, "0", false, "", nullptr, o);
  EXPECT_EQ(noHost.Connect({}).error().message, "FlexRadio host IP is required when auto-discover is disabled");
  // The expected refusal depends on nothing listening on this port.
  o.apiPort = testing::FreePort();
  FlexBackend refused("127.0.0.1", false, "0", false, "", nullptr, o);
  EXPECT_EQ(refused.Connect({}).error().message,
            fmt::format("connection refused at 127.0.0.1:{} — make sure SmartSDR is running on the radio", o.apiPort));
}

}  // namespace
}  // namespace velt::radio
