/*
 * Checks the network and radio diagnostics, from address arithmetic up to the status, detail and
 * hint shown to the user. Most tests pass a NetEnv whose functions return made-up interfaces, dial
 * errors or serial results, so the outcome does not depend on the machine. One test probes real
 * peers instead, rigctld and a socat pseudo-terminal, and must stop them at set points to see a
 * refused connection.
 */
#include "diagnostics/net_checks.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "radio/net.h"
#include "radio/process.h"
#include "radio/servers.h"
#include "radio/sim.h"

// The cases name only the fields they set; g++ 12 warns about the others even in designated
// initializers.
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

namespace velt::diagnostics {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Each address keeps its host part beside the mask, and the order of the list is kept. The parse
// result is dereferenced unchecked, so the table entries must be valid.
NetsResult Nets(std::vector<std::pair<std::string, std::string>> list) {
  std::vector<LocalIPNet> out;
  for (auto& [iface, cidr] : list) out.push_back({iface, *ParseIPv4Net(cidr)});
  return out;
}

// An empty host and port 0 stand for settings not filled in; the tests below expect defaults in
// their place, such as localhost:4532 for rigctld and port 4992 for flex. Every radio gets the id
// r1, so lists of several must change it.
config::RadioConfig Radio(std::string transport, std::string host = "", int port = 0) {
  config::RadioConfig r;
  r.id = "r1";
  r.name = "Shack";
  r.transportType = std::move(transport);
  r.tcpHost = std::move(host);
  r.tcpPort = port;
  return r;
}

TEST(NetChecks, TunnelReach) {
  struct Case {
    const char* net;
    const char* want;
  } cases[] = {
      {"192.168.1.23/24", "192.168.1.23/24"},   // a proper mask stays
      {"10.1.2.7/32", "10.1.2.0/24"},           // a tunnel's host mask: its /24
      {"100.101.102.103/32", "100.64.0.0/10"},  // inside the shared range: all of it
      {"0.0.0.0/0", "0.0.0.0/0"},
  };
  for (const auto& c : cases) EXPECT_EQ(tunnelReach(*ParseIPv4Net(c.net)).String(), c.want) << c.net;
  // 0x0A010207 is 10.1.2.7. The mask ff00ff00 has ones after zeros and so no prefix length: the
  // reach falls back to the /24, and String prints the mask in hex.
  EXPECT_EQ(tunnelReach({0x0A010207, 0xFF00FF00}).String(), "10.1.2.0/24");  // not ones-then-zeros
  EXPECT_EQ((IPv4Net{0x0A010207, 0xFF00FF00}).String(), "10.1.2.7/ff00ff00");
}

TEST(NetChecks, OffLocalNetworks) {
  auto lan = [] { return Nets({{"eth0", "192.168.1.23/24"}}); };
  auto tun = [] { return Nets({{"eth0", "192.168.1.23/24"}, {"tun0", "10.1.2.7/32"}}); };
  auto cgnat = [] { return Nets({{"tailscale0", "100.101.102.103/32"}}); };
  auto none = [] { return Nets({}); };
  auto broken = []() -> NetsResult { return std::unexpected("getifaddrs: no"); };
  struct Case {
    const char* host;
    std::function<NetsResult()> nets;
    bool off;
  } cases[] = {
      {"10.1.2.3", lan, true},          {" 192.168.1.77 ", lan, false}, {"10.1.2.200", tun, false},
      {"10.1.3.5", tun, true},          {"100.70.1.1", cgnat, false}, {"100.127.255.1", cgnat, false},
      {"100.128.0.1", cgnat, true},     {"flex.local", lan, false},     {"::ffff:10.9.9.9", lan, true},
      {"fe80::1", lan, false},          {"127.0.0.5", lan, false},      {"10.1.2.3", none, false},
      {"10.1.2.3", broken, false},
  };
  for (const auto& c : cases) EXPECT_EQ(hostOffLocalNetworks(c.host, c.nets), c.off) << c.host;
  for (const char* h : {"localhost", " LocalHost ", "127.0.0.1", "127.1.2.3", "::1", "::ffff:127.0.0.1"})
    EXPECT_TRUE(hostIsLoopback(h)) << h;
  for (const char* h : {"192.168.1.2", "my-rig", "::2", ""}) EXPECT_FALSE(hostIsLoopback(h)) << h;
}

TEST(NetChecks, RadioConfiguration) {
  NetEnv lanOnly{.nets = [] { return Nets({{"eth0", "192.168.1.23/24"}}); }, .dial = {}, .serialProbe = {}};
  NetEnv withTunnel{.nets = [] { return Nets({{"eth0", "192.168.1.23/24"}, {"tun0", "10.1.2.7/32"}}); },
                    .dial = {}, .serialProbe = {}};

  // With neither host nor port set the radio dials localhost:4532, so the loopback warning applies
  // although the user never typed localhost.
  auto rig = diagRadioConfig(Radio("rigctld"), lanOnly);
  EXPECT_EQ(rig.detail, "Name: Shack\nConnection type: rigctld (network)\nModel: (not set)\nDials: localhost:4532");
  EXPECT_EQ(rig.status, DiagStatus::Warn);
  EXPECT_TRUE(rig.hint.starts_with("This network radio is set to connect to this same computer (localhost).")) << rig.hint;

  auto k4 = diagRadioConfig(Radio("k4tcp", "10.1.2.3", 9200), lanOnly);
  EXPECT_EQ(k4.status, DiagStatus::Warn);
  EXPECT_TRUE(k4.hint.starts_with("The address 10.1.2.3 is not on any network this computer is connected to."));
  EXPECT_EQ(diagRadioConfig(Radio("k4tcp", "10.1.2.200", 9200), withTunnel).status, DiagStatus::Pass);
  EXPECT_EQ(diagRadioConfig(Radio("k4tcp", "10.1.3.5", 9200), withTunnel).status, DiagStatus::Warn);
  EXPECT_EQ(diagRadioConfig(Radio("k4tcp", " ", 9200), lanOnly).hint,
            "This network radio has no IP address set. Enter the radio's IP address in Radio Setup.");

  auto flex = Radio("flex", "flex-6600.example");
  // The pinned slice is a zero-based index shown as a letter: 0 is A, 1 is B, so 2 becomes C.
  flex.flexSlice = "2";
  auto f = diagRadioConfig(flex, lanOnly);
  EXPECT_EQ(f.status, DiagStatus::Pass);  // a name is never judged off-network
  EXPECT_EQ(f.detail, "Name: Shack\nConnection type: FlexRadio (network)\nModel: (not set)\n"
                      "Dials: flex-6600.example:4992\nSlice: C (pinned)");
  flex.flexDiscover = true;
  flex.flexSlice = "tx";
  EXPECT_NE(diagRadioConfig(flex, lanOnly).detail.find("Slice: follow transmit slice"), std::string::npos);

  auto serial = Radio("serial");
  serial.port = "/dev/ttyUSB0";
  EXPECT_EQ(diagRadioConfig(serial, lanOnly).status, DiagStatus::Pass);
  auto none = diagRadioConfig(std::nullopt, lanOnly);
  EXPECT_EQ(none.detail, "No radio is configured.");

  // An id that matches no radio gives nothing when there are two to choose from, but a sole radio
  // is taken whatever the id says.
  std::vector<config::RadioConfig> list = {Radio("serial"), Radio("rigctld")};
  list[1].id = "r2";
  EXPECT_EQ(diagActiveRadio(list, "r2")->transportType, "rigctld");
  EXPECT_FALSE(diagActiveRadio(list, "r9"));
  EXPECT_EQ(diagActiveRadio({list[0]}, "r9")->transportType, "serial");
}

// eth0 comes twice with wg0 between: its addresses are joined on one line, at the place where it
// was first seen. The tunnel's /32 is printed as it is, not widened.
TEST(NetChecks, NetworkInterfaces) {
  NetEnv two{.nets = [] { return Nets({{"eth0", "192.168.1.23/24"}, {"wg0", "10.8.0.2/32"}, {"eth0", "10.0.0.5/8"}}); },
             .dial = {}, .serialProbe = {}};
  auto c = diagNetworkInterfaces(two);
  EXPECT_EQ(c.status, DiagStatus::Pass);
  EXPECT_EQ(c.detail, "This computer's network addresses:\neth0: 192.168.1.23/24, 10.0.0.5/8\nwg0: 10.8.0.2/32");
  NetEnv empty{.nets = [] { return Nets({}); }, .dial = {}, .serialProbe = {}};
  EXPECT_EQ(diagNetworkInterfaces(empty).status, DiagStatus::Warn);
  NetEnv broken{.nets = []() -> NetsResult { return std::unexpected("getifaddrs: denied"); }, .dial = {}, .serialProbe = {}};
  EXPECT_EQ(diagNetworkInterfaces(broken).detail, "Could not list network interfaces: getifaddrs: denied");
  // Asks the real machine, so only the success of the call is checked; the list itself may be
  // empty.
  EXPECT_TRUE(localIPv4Nets().has_value());
}

TEST(NetChecks, ConnectedRadio) {
  radio::RadioStatus st{.Connected = true, .Model = "Kenwood TS-590", .FreqHz = 14060000, .Band = "20m",
                        .VFOLabel = "", .LastError = ""};
  auto c = diagRadioConnection(Radio("serial"), st);
  EXPECT_EQ(c.status, DiagStatus::Pass);
  EXPECT_EQ(c.detail, "Status: connected\nProfile: Shack\nRadio: Kenwood TS-590\nVFO: VFO A\nFrequency: 14.060000 MHz (20m)");
  // A frequency of 0 means none was read: even a connected radio then gets a warning, not a pass.
  // Before this, 14060000 Hz was shown as 14.060000 MHz, and the empty VFO label as VFO A.
  st.FreqHz = 0;
  st.Band = "";
  auto unread = diagRadioConnection(Radio("serial"), st);
  EXPECT_EQ(unread.status, DiagStatus::Warn);
  EXPECT_NE(unread.detail.find("Frequency: (not read yet)"), std::string::npos);
}

// Real peers: rigctld on a free port (reachable), the same port once it is gone (refused), a
// socat pseudo-terminal (a serial port that opens) and a port that does not exist.
TEST(NetChecks, ProbesOfRadioNotConnected) {
  radio::RadioStatus off{.Connected = false, .Model = "", .FreqHz = 0, .Band = "", .VFOLabel = "",
                         .LastError = "rigctld connect: refused"};
  auto rigctldPath = radio::testing::FindProgram("rigctld");
  if (rigctldPath.empty()) GTEST_SKIP() << "rigctld (libhamlib-utils) is not installed";
  int port = radio::testing::FreePort();
  radio::testing::Process rigctld({rigctldPath, "-m", "1", "-T", "127.0.0.1", "-t", std::to_string(port)});
  // rigctld needs a moment before it listens. The wait uses the reachability check itself, so it
  // also proves that check's passing case.
  ASSERT_TRUE(radio::testing::WaitUntil([&] { return diagInternetReachability("127.0.0.1", port).status == DiagStatus::Pass; }));

  auto reach = diagRadioConnection(Radio("rigctld", "127.0.0.1", port), off);
  EXPECT_EQ(reach.status, DiagStatus::Warn);  // reachable, but the app is not connected: never pass
  EXPECT_EQ(reach.detail, "Status: not connected\nLast error: rigctld connect: refused\nReached the radio at 127.0.0.1:" +
                              std::to_string(port) + ", but the app is not connected to it.");
  // The server must be gone before the next probes: the same port now refuses, which turns the
  // warning into a failure with its own hint.
  rigctld.Stop();

  auto refused = diagRadioConnection(Radio("rigctld", "127.0.0.1", port), off);
  EXPECT_EQ(refused.status, DiagStatus::Fail);
  EXPECT_NE(refused.detail.find("Could not reach the radio at 127.0.0.1:" + std::to_string(port) + ": "), std::string::npos);
  EXPECT_TRUE(refused.hint.starts_with("The radio refused the connection.")) << refused.hint;
  auto internet = diagInternetReachability("127.0.0.1", port);
  EXPECT_EQ(internet.status, DiagStatus::Fail);
  EXPECT_TRUE(internet.detail.starts_with("Could not reach the VELT server at 127.0.0.1:" + std::to_string(port) + ": "));

  auto socat = radio::testing::FindProgram("socat");
  if (socat.empty()) GTEST_SKIP() << "socat is not installed";
  auto dir = fs::temp_directory_path() / ("velt-diag-pty-" + std::to_string(::getpid()));
  fs::create_directories(dir);
  auto a = (dir / "A").string(), b = (dir / "B").string();
  // socat joins two pseudo-terminals and links them as A and B. The links appear only after it has
  // started, hence the wait before B is opened as a serial port.
  radio::testing::Process pair({socat, "pty,raw,echo=0,link=" + a, "pty,raw,echo=0,link=" + b});
  ASSERT_TRUE(radio::testing::WaitUntil([&] { return fs::exists(a) && fs::exists(b); }));
  auto serial = Radio("serial");
  serial.port = b;
  auto opened = diagRadioConnection(serial, {});
  // As with the network probe, a port that opens is still only a warning, because the radio is not
  // connected.
  EXPECT_EQ(opened.status, DiagStatus::Warn);
  EXPECT_NE(opened.detail.find("The serial port " + b + " opened successfully"), std::string::npos) << opened.detail;
  serial.port = (dir / "ttyNONE").string();
  auto missing = diagRadioConnection(serial, {});
  EXPECT_EQ(missing.status, DiagStatus::Fail);
  EXPECT_NE(missing.detail.find("does not exist."), std::string::npos);
  EXPECT_TRUE(missing.hint.starts_with("Check the radio is powered on"));
  // socat is stopped before the folder that holds its links is removed.
  pair.Stop();
  fs::remove_all(dir);
}

TEST(NetChecks, ProbeHintsAndOtherTransports) {
  // Builds an environment whose dial always fails with the given errno and kind. The inner lambda
  // copies both, since it is called after dialErr has returned.
  auto dialErr = [](int err, radio::ErrorKind kind) {
    return NetEnv{.nets = {},
                  .dial = [=](const std::string&, int, std::chrono::milliseconds) -> std::expected<void, radio::Error> {
                    return std::unexpected(radio::Error{kind, err, "dial tcp 10.0.0.9:4532: failed"});
                  },
                  .serialProbe = {}};
  };
  // The two unreachable errnos pick their hint although the kind is Other. With errno 0 the kind
  // decides: a timeout has its own hint, the rest get the general one.
  struct Case {
    NetEnv env;
    const char* hintStart;
  } cases[] = {
      {dialErr(EHOSTUNREACH, radio::ErrorKind::Other), "The radio's address could not be reached."},
      {dialErr(ENETUNREACH, radio::ErrorKind::Other), "The radio's address could not be reached."},
      {dialErr(0, radio::ErrorKind::Timeout), "The connection timed out."},
      {dialErr(0, radio::ErrorKind::Other), "The connection could not be opened."},
  };
  for (const auto& c : cases) {
    auto got = diagRadioConnection(Radio("k4tcp", "10.0.0.9", 4532), {}, c.env);
    EXPECT_EQ(got.status, DiagStatus::Fail);
    EXPECT_TRUE(got.hint.starts_with(c.hintStart)) << got.hint;
  }
  std::string probed;
  // dial succeeds and records its target in probed, so probed must outlive this environment. The
  // serial outcome is fixed; the check on /dev/ttyS9 below expects it to read as permission
  // denied.
  NetEnv record{.nets = {},
                .dial = [&](const std::string& h, int p, std::chrono::milliseconds) -> std::expected<void, radio::Error> {
                  probed = radio::net::JoinHostPort(h, p);
                  return {};
                },
                .serialProbe = [](const std::string&) { return radio::ProbeOutcome{1, std::nullopt}; }};
  // The host is trimmed, the missing port becomes 4992, and the IPv6 address is put in brackets so
  // that its colons cannot be confused with the one before the port.
  diagRadioConnection(Radio("flex", " fe80::1 "), {}, record);
  EXPECT_EQ(probed, "[fe80::1]:4992");

  // A filled-in port does not make this a serial radio: with an empty transport nothing is probed,
  // and the result is a warning.
  auto empty = Radio("");
  empty.port = "/dev/ttyUSB0";
  auto notSet = diagRadioConnection(empty, {}, record);
  EXPECT_EQ(notSet.detail, "Status: not connected\nThis radio uses a (not set) connection, which has no network address to test.");
  EXPECT_EQ(notSet.status, DiagStatus::Warn);

  auto serial = Radio("serial");
  serial.port = "/dev/ttyS9";
  auto denied = diagRadioConnection(serial, {}, record);
  EXPECT_EQ(denied.detail, "Status: not connected\nPermission denied opening /dev/ttyS9.");
  serial.port = " ";
  EXPECT_EQ(diagRadioConnection(serial, {}, record).hint, "Choose your radio's port in Radio Setup.");
  // A Flex radio set to discovery needs no address, so a missing host brings no hint, unlike the
  // k4tcp radio that follows.
  auto discover = Radio("flex");
  discover.flexDiscover = true;
  EXPECT_TRUE(diagRadioConnection(discover, {}, record).hint.empty());
  EXPECT_EQ(diagRadioConnection(Radio("k4tcp"), {}, record).hint,
            "Enter the radio's IP address in Radio Setup, then try connecting again.");
}

}  // namespace
}  // namespace velt::diagnostics
