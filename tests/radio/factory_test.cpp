/*
 * Checks how a ConnectConfig becomes a radio backend: which transport and protocol it selects,
 * which defaults fill the gaps, and which settings are refused with what message. The same config
 * then gives the target shown to the user and shapes the friendly form of a connection error. The
 * tests build backends and inspect them through casts but do not connect, so the hosts and serial
 * ports named need not exist.
 */
#include "radio/factory.h"

#include <climits>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "radio/icom.h"
#include "radio/kenwood.h"
#include "radio/serial_backend.h"
#include "radio/tcp_transport.h"

namespace velt::radio {
namespace {

// Sets only the name and transport and leaves the rest at its defaults, so each test shows just
// the fields it depends on. The name turns up again in the friendly errors.
ConnectConfig Cfg(std::string transport) {
  ConnectConfig c;
  c.name = "Shack";
  c.transportType = std::move(transport);
  return c;
}

TEST(FactoryTest, BuildsEachTransportWithItsDefaults) {
  struct Case {
    ConnectConfig cfg;
    std::string name;
    std::string target;
    int pollMs;
  };
  // No host is given here, so localhost and port 4532 must come from the defaults.
  auto rig = Cfg("rigctld");
  auto flrig = Cfg("flrig");
  flrig.tcpHost = "10.0.0.5";
  flrig.pollMs = 250;
  auto k4 = Cfg("k4tcp");
  k4.tcpHost = "192.168.1.9";
  // An empty transport type means serial. The model is written in lower case on purpose: the
  // lookup must still find it and report the name as Elecraft KX3.
  auto serial = Cfg("");
  serial.model = "elecraft kx3";
  serial.port = "/dev/ttyUSB0";
  Case cases[] = {
      {rig, "rigctld (localhost:4532)", "localhost:4532", 500},
      {flrig, "flrig (10.0.0.5:12345)", "10.0.0.5:12345", 250},
      {k4, "Elecraft K4", "192.168.1.9:9200", 500},
      {serial, "Elecraft KX3", "/dev/ttyUSB0", 500},
  };
  for (const auto& c : cases) {
    auto built = buildBackend(c.cfg);
    // The text after the macro is evaluated only when the check fails, so error() is not called on
    // a success.
    ASSERT_TRUE(built) << built.error().message;
    EXPECT_EQ(built->backend->Name(), c.name);
    EXPECT_EQ(built->pollMs, c.pollMs);
    EXPECT_EQ(connectTarget(c.cfg), c.target);
  }
  // A K4 on the network is a SerialBackend too, with a TCP transport in place of the serial one
  // and a Kenwood protocol of 11 digits. The raw pointers below stay valid because k4b keeps the
  // backend alive.
  auto k4b = std::dynamic_pointer_cast<SerialBackend>(buildBackend(k4)->backend);
  auto* tcp = dynamic_cast<TCPTransport*>(k4b->transport().get());
  ASSERT_TRUE(tcp);
  EXPECT_EQ(tcp->port(), 9200);
  EXPECT_EQ(dynamic_cast<KenwoodProtocol*>(k4b->protocol().get())->Digits(), 11);
}

TEST(FactoryTest, RefusesBeforeOpeningAnything) {
  // Given no host: unlike rigctld and flrig, a K4 has no localhost default and is refused.
  auto k4 = Cfg("k4tcp");
  auto unknown = Cfg("serial");
  unknown.model = "Collins KWM-2";
  // Starts from a config with a usable host and model, so the one field that set changes is the
  // only cause for a refusal.
  auto with = [](std::string transport, auto set) {
    ConnectConfig c = Cfg(std::move(transport));
    c.tcpHost = "192.168.1.9";
    c.model = "elecraft kx3";
    set(c);
    return c;
  };
  // Zero means the default for each of the three numbers, so negative values are refused and not
  // read as unset. The extremes INT_MAX and INT_MIN must come back in the message unchanged.
  struct Case {
    ConnectConfig cfg;
    std::string error;
  } cases[] = {
      {k4, "K4 IP address is required"},
      {unknown, "unknown radio model: Collins KWM-2"},
      {Cfg("bluetooth"), "unsupported transport type: bluetooth"},
      {with("rigctld", [](auto& c) { c.tcpPort = 65536; }),
       "tcpPort 65536 is out of range: 1 to 65535, or 0 for the default port"},
      {with("k4tcp", [](auto& c) { c.tcpPort = INT_MAX; }),
       "tcpPort 2147483647 is out of range: 1 to 65535, or 0 for the default port"},
      {with("flrig", [](auto& c) { c.tcpPort = -1; }), "tcpPort -1 is out of range: 1 to 65535, or 0 for the default port"},
      {with("serial", [](auto& c) { c.baud = -1; }),
       "baud -1 is not a serial speed: use one of the model's rates, or 0 for its default"},
      {with("", [](auto& c) { c.baud = 12345; }),
       "baud 12345 is not a serial speed: use one of the model's rates, or 0 for its default"},
      {with("flex", [](auto& c) { c.pollMs = INT_MIN; }),
       "pollMs -2147483648 is out of range: 10 to 60000, or 0 for the default 500"},
      {with("rigctld", [](auto& c) { c.pollMs = 60001; }),
       "pollMs 60001 is out of range: 10 to 60000, or 0 for the default 500"},
  };
  for (const auto& c : cases) {
    auto b = buildBackend(c.cfg);
    ASSERT_FALSE(b) << c.error;
    EXPECT_EQ(b.error().message, c.error);
  }
  // The edges of each range, and numbers a transport does not read, are accepted.
  for (const auto& cfg : {with("rigctld", [](auto& c) { c.tcpPort = 65535; c.pollMs = 10; c.baud = -1; }),
                          with("serial", [](auto& c) { c.baud = 1000000; c.pollMs = 60000; c.tcpPort = -1; })}) {
    // The numbers not read are a baud of -1 for rigctld and a tcpPort of -1 for serial; both are
    // refused above where the transport does use them.
    auto b = buildBackend(cfg);
    EXPECT_TRUE(b) << b.error().message;
  }
}

// The override is bare hex that must fit one byte: "98" gives 0x98 and "a4" gives 0xA4. "1FF" is
// 511 and too large, "zz" is not hex and "0x98" has a prefix, so these three fall back to the
// model's 0x94 without an error.
TEST(FactoryTest, CIVAddressOverrideIsHexForIcomModelsOnly) {
  struct Case {
    std::string model, civ;
    int want;
  } cases[] = {
      {"Icom IC-7300", "", 0x94},     {"Icom IC-7300", "98", 0x98}, {"Icom (other CI-V radio)", "a4", 0xA4},
      {"Icom IC-7300", "1FF", 0x94},  {"Icom IC-7300", "zz", 0x94}, {"Icom IC-7300", "0x98", 0x94},
  };
  for (const auto& c : cases) {
    auto cfg = Cfg("serial");
    cfg.model = c.model;
    cfg.civAddr = c.civ;
    auto b = std::dynamic_pointer_cast<SerialBackend>(buildBackend(cfg)->backend);
    auto* icom = dynamic_cast<IcomProtocol*>(b->protocol().get());
    ASSERT_TRUE(icom);
    EXPECT_EQ(icom->CIVAddr(), c.want) << c.civ;
  }
  // A CI-V address on a model that is not an Icom is ignored, and the Kenwood protocol is still
  // chosen.
  auto kx3 = Cfg("serial");
  kx3.model = "Elecraft KX3";
  kx3.civAddr = "94";
  auto b = std::dynamic_pointer_cast<SerialBackend>(buildBackend(kx3)->backend);
  EXPECT_TRUE(dynamic_cast<KenwoodProtocol*>(b->protocol().get()));
}

// The first rule that fits decides the text, and the transport counts as well as the words. "No
// such file or directory" means a missing port only on serial; from rigctld it gets the general
// message. The flex text contains "connection refused" and still passes unchanged. The general
// message names the model for the serial config and the config's name for rigctld.
TEST(FactoryTest, FriendlyErrorsByRuleOrder) {
  auto serial = Cfg("serial");
  serial.port = "/dev/ttyUSB3";
  serial.model = "Kenwood TS-590S";
  auto flrig = Cfg("flrig");
  auto rig = Cfg("rigctld");
  rig.tcpHost = "shack-pi";
  auto flex = Cfg("flex");
  auto unnamed = Cfg("rigctld");
  struct Case {
    const char* name;
    ConnectConfig cfg;
    std::string err;
    std::string want;
  } cases[] = {
      {"missing port", serial, "failed to open transport: open serial /dev/ttyUSB3: no such file or directory",
       "Serial port /dev/ttyUSB3 not found — check cable and port setting"},
      {"permission", serial, "failed to open transport: open serial /dev/ttyUSB3: permission denied",
       "Permission denied on /dev/ttyUSB3 — check port permissions"},
      {"busy", serial, "failed to open transport: open serial /dev/ttyUSB3: serial port already in use",
       "Serial port /dev/ttyUSB3 is in use by another program"},
      {"flrig refused", flrig,
       "flrig connect: flrig request failed: httpclient: Failed to connect to localhost port 12345 after 0 ms: "
       "Couldn't connect to server (connection refused)",
       "Connection refused at localhost:12345 — is the service running?"},
      {"no route", rig, "rigctld connect: dial tcp shack-pi:4532: no route to host",
       "Cannot reach shack-pi — check network and host address"},
      {"same words over TCP", rig, "rigctld probe failed: rigctld error: no such file or directory",
       "Could not connect to Shack: rigctld probe failed: rigctld error: no such file or directory"},
      {"timed out", serial, "open serial /dev/ttyUSB3: timed out after 5s (port may not exist)",
       "open serial /dev/ttyUSB3: timed out after 5s (port may not exist) — check cable, network, and radio power"},
      {"unknown model", Cfg("serial"), "unknown radio model: X", "unknown radio model: X"},
      {"flex unchanged", flex, "connection refused at 1.2.3.4:4992 — make sure SmartSDR is running on the radio",
       "connection refused at 1.2.3.4:4992 — make sure SmartSDR is running on the radio"},
      {"other", serial, "response too short: 0 bytes", "Could not connect to Kenwood TS-590S: response too short: 0 bytes"},
  };
  // The error is built from its text, with no kind given, so the wording and the config have to be
  // enough to pick the rule.
  for (const auto& c : cases) EXPECT_EQ(friendlyRadioError(MakeError(c.err), c.cfg), c.want) << c.name;
}

// Discovery takes precedence over the host, which stays set throughout; the last known address is
// only added in brackets.
TEST(FactoryTest, FlexTargetsAndSubnetHint) {
  auto flex = Cfg("flex");
  flex.tcpHost = "192.168.1.50";
  EXPECT_EQ(connectTarget(flex), "192.168.1.50:4992");
  flex.flexDiscover = true;
  EXPECT_EQ(connectTarget(flex), "flex discovery");
  flex.flexLastIP = "192.168.1.51";
  EXPECT_EQ(connectTarget(flex), "flex discovery (last known 192.168.1.51)");
  auto prefix = localSubnetPrefix();
  // The prefix depends on the machine running the test and may be empty, so only its form is
  // checked: three octets with a closing dot, such as 192.168.1.
  if (!prefix.empty()) {
    EXPECT_THAT(prefix, ::testing::MatchesRegex(R"((10|172|192)\.[0-9]+\.[0-9]+\.)"));
  }
}

}  // namespace
}  // namespace velt::radio
