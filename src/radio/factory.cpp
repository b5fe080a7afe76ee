/*
 * Turns radio settings into a backend, and failures into text for the user.
 * ConnectConfigFromSettings copies the stored settings, and buildBackend checks their numbers,
 * then picks the backend, transport and protocol by transport type and model. effectiveTCPAddr
 * fills in default hosts and ports for both the building and the messages, so the address shown is
 * the one used. localSubnetPrefix stands apart and reads the machine's own network interfaces.
 */
#include "radio/factory.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <netinet/in.h>

#include <cstring>

#include <fmt/format.h>

#include "config/config.h"
#include "model/text.h"
#include "radio/binary_protocols.h"
#include "radio/flex.h"
#include "radio/flrig.h"
#include "radio/icom.h"
#include "radio/kenwood.h"
#include "radio/models.h"
#include "radio/rigctld.h"
#include "radio/serial_backend.h"
#include "radio/tcp_transport.h"

namespace velt::radio {

// A plain copy with no checks or defaults; zeros and empty texts keep their meaning of "use the
// default" until the backend is built.
ConnectConfig ConnectConfigFromSettings(const config::RadioConfig& rc) {
  ConnectConfig c;
  c.id = rc.id;
  c.name = rc.name;
  c.transportType = rc.transportType;
  c.model = rc.model;
  c.port = rc.port;
  c.baud = rc.baud;
  c.civAddr = rc.civAddr;
  c.dtr = rc.dtr;
  c.rts = rc.rts;
  c.parity = rc.parity;
  c.stopBits = rc.stopBits;
  c.tcpHost = rc.tcpHost;
  c.tcpPort = rc.tcpPort;
  c.vfo = rc.vfo;
  c.flexDiscover = rc.flexDiscover;
  c.flexSlice = rc.flexSlice;
  c.flexLastIP = rc.flexLastIP;
  c.pollMs = rc.pollMs;
  return c;
}

namespace {

// An unsigned hexadecimal number of at most 8 bits ("94", "a4"); none otherwise.
std::optional<std::uint8_t> ParseCIVAddr(std::string_view s) {
  unsigned v = 0;
  if (s.empty()) return std::nullopt;
  for (char c : s) {
    int d = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1;
    if (d < 0) return std::nullopt;
    v = v * 16 + static_cast<unsigned>(d);
    // Testing after each digit keeps v from overflowing on long input: "94" gives 9 * 16 + 4 =
    // 148, while "1FF" reaches 511 and is refused. Leading zeros do no harm.
    if (v > 0xFF) return std::nullopt;
  }
  return static_cast<std::uint8_t>(v);
}

// Null when the model names a protocol not listed here, which buildBackend reports as an error.
// The CI-V address matters only to the Icom protocol, and the VFO only to Kenwood.
std::shared_ptr<Protocol> ProtocolFor(const RadioModel& m, const ConnectConfig& cfg, std::uint8_t civAddr) {
  if (m.Protocol == "kenwood") return std::make_shared<KenwoodProtocol>(m.FreqDigits, cfg.vfo);
  if (m.Protocol == "icom_civ") return std::make_shared<IcomProtocol>(civAddr, m.FreqBytes);
  if (m.Protocol == "yaesu_mp1") return std::make_shared<YaesuMP1Protocol>();
  if (m.Protocol == "yaesu_legacy") return std::make_shared<YaesuLegacyProtocol>();
  if (m.Protocol == "tentec_eagle") return std::make_shared<TentecEagleProtocol>();
  if (m.Protocol == "tentec_pegasus") return std::make_shared<TentecPegasusProtocol>();
  return nullptr;
}

// The comparison is exact, so the needle must be lower case as well.
bool Contains(std::string_view haystackLower, std::string_view needle) {
  return haystackLower.find(needle) != std::string_view::npos;
}

}  // namespace

// Decides which settings get a port check, a host:port target and the network hints; a new TCP
// transport must be added here as well as in buildBackend.
bool isTCPTransport(std::string_view t) { return t == "flrig" || t == "k4tcp" || t == "rigctld"; }

// Gives the text of the first bad number, or nothing when all pass. Port and baud are checked only
// for transports that use them, so a stale value left from another transport does not block a
// connection.
std::optional<std::string> checkConfigNumbers(const ConnectConfig& cfg) {
  // Faster than a CAT exchange can be answered, or so slow that the radio is not followed.
  if (cfg.pollMs != 0 && (cfg.pollMs < 10 || cfg.pollMs > 60000))
    return fmt::format("pollMs {} is out of range: 10 to 60000, or 0 for the default 500", cfg.pollMs);
  if (isTCPTransport(cfg.transportType) && (cfg.tcpPort < 0 || cfg.tcpPort > 65535))
    return fmt::format("tcpPort {} is out of range: 1 to 65535, or 0 for the default port", cfg.tcpPort);
  // An empty transport type means serial, here as in buildBackend.
  const bool serial = cfg.transportType.empty() || cfg.transportType == "serial";
  if (serial && cfg.baud != 0 && !IsSerialSpeed(cfg.baud))
    return fmt::format("baud {} is not a serial speed: use one of the model's rates, or 0 for its default", cfg.baud);
  return std::nullopt;
}

std::optional<std::string> checkTransportType(std::string_view t) {
  if (t.empty() || t == "serial" || t == "flex" || isTCPTransport(t)) return std::nullopt;
  return fmt::format("unsupported transport type: {:?}: use serial, flex, flrig, k4tcp or rigctld", t);
}

// A port below 1 selects the transport's default. The k4tcp transport has no default host, so an
// empty one stays empty and buildBackend has to refuse it.
std::pair<std::string, int> effectiveTCPAddr(const ConnectConfig& cfg) {
  std::string host = cfg.tcpHost;
  int port = cfg.tcpPort;
  if (cfg.transportType == "flrig") {
    if (host.empty()) host = "localhost";
    if (port < 1) port = 12345;
  } else if (cfg.transportType == "rigctld") {
    if (host.empty()) host = "localhost";
    if (port < 1) port = 4532;
  } else if (cfg.transportType == "k4tcp") {
    if (port < 1) port = 9200;
  }
  return {host, port};
}

Result<BuiltBackend> buildBackend(const ConnectConfig& cfg, const FactoryEnv& env) {
  if (auto bad = checkConfigNumbers(cfg)) return Fail(*bad);
  BuiltBackend out;
  // Negative values were refused above, so only 0 turns into 500 here.
  out.pollMs = cfg.pollMs < 1 ? 500 : cfg.pollMs;
  const std::string& t = cfg.transportType;
  if (t == "flex") {
    FlexBackend::Options o;
    o.discoveryPort = env.flexDiscoveryPort;
    o.apiPort = env.flexAPIPort;
    o.logLine = env.logLine;
    // An empty slice setting selects slice "0"; the text "tx" is passed on and also sets the flag
    // after it.
    std::string slice = cfg.flexSlice.empty() ? "0" : cfg.flexSlice;
    out.backend = std::make_shared<FlexBackend>(cfg.tcpHost, cfg.flexDiscover, slice, slice == "tx", cfg.flexLastIP,
                                                env.onFlexDiscoveredIP, o);
    return out;
  }
  if (t == "flrig") {
    auto [host, port] = effectiveTCPAddr(cfg);
    out.backend = std::make_shared<FlrigBackend>(host, port);
    return out;
  }
  if (t == "rigctld") {
    auto [host, port] = effectiveTCPAddr(cfg);
    out.backend = std::make_shared<RigctldBackend>(host, port);
    return out;
  }
  if (t == "k4tcp") {
    // Checked on the raw setting, since no default would fill it in later.
    if (cfg.tcpHost.empty()) return Fail("K4 IP address is required");
    // The model is fixed for this transport, so cfg.model is ignored; the K4 runs the Kenwood
    // protocol over a TCP transport inside the serial backend.
    auto model = FindModel("Elecraft K4");
    if (!model) return Fail("elecraft K4 model not found");
    auto [host, port] = effectiveTCPAddr(cfg);
    out.backend = std::make_shared<SerialBackend>(*model, std::make_shared<TCPTransport>(host, port),
                                                  std::make_shared<KenwoodProtocol>(model->FreqDigits, cfg.vfo));
    return out;
  }
  if (t == "serial" || t.empty()) {
    auto model = FindModel(cfg.model);
    if (!model) return Fail("unknown radio model: " + cfg.model);
    // The model's own address stands unless an Icom CI-V radio has a setting that parses; text
    // that is not a hexadecimal byte leaves it unchanged.
    std::uint8_t civ = model->CIVAddr;
    if (!cfg.civAddr.empty() && model->Protocol == "icom_civ") {
      if (auto a = ParseCIVAddr(cfg.civAddr)) civ = *a;
    }
    auto protocol = ProtocolFor(*model, cfg, civ);
    if (!protocol) return Fail("unsupported protocol: " + model->Protocol);
    auto transport = std::make_shared<SerialTransport>(cfg.port, *model, cfg.baud, cfg.parity, cfg.stopBits, cfg.dtr,
                                                       cfg.rts, env.serial);
    out.backend = std::make_shared<SerialBackend>(*model, std::move(transport), std::move(protocol));
    return out;
  }
  // Reached only by types that checkTransportType would refuse as well.
  return Fail("unsupported transport type: " + t);
}

// The text that names where a connection goes: host and port with defaults filled in, the Flex
// address or discovery, or else the serial port.
std::string connectTarget(const ConnectConfig& cfg) {
  if (isTCPTransport(cfg.transportType)) {
    auto [host, port] = effectiveTCPAddr(cfg);
    return fmt::format("{}:{}", host, port);
  }
  if (cfg.transportType == "flex") {
    if (!cfg.flexDiscover) return cfg.tcpHost + ":4992";
    if (cfg.flexLastIP.empty()) return "flex discovery";
    return "flex discovery (last known " + cfg.flexLastIP + ")";
  }
  return cfg.port;
}

std::string friendlyRadioError(const Error& err, const ConnectConfig& cfg) {
  const std::string& text = err.message;
  // Matching runs on a lower-case copy, while the original text is what gets shown. The hints hang
  // on the wording of the errors, so changing a message elsewhere can lose its hint.
  const std::string lower = model::AsciiLower(text);
  const bool tcp = isTCPTransport(cfg.transportType);
  // Flex errors pass through unchanged, before any of the serial or network hints can apply.
  if (cfg.transportType == "flex") return text;
  if (!tcp && Contains(lower, "no such file or directory"))
    return fmt::format("Serial port {} not found — check cable and port setting", cfg.port);
  if (!tcp && Contains(lower, "permission denied"))
    return fmt::format("Permission denied on {} — check port permissions", cfg.port);
  if (!tcp && (Contains(lower, "already in use") || Contains(lower, "device or resource busy")))
    return fmt::format("Serial port {} is in use by another program", cfg.port);
  if (tcp && Contains(lower, "connection refused")) {
    auto [host, port] = effectiveTCPAddr(cfg);
    return fmt::format("Connection refused at {}:{} — is the service running?", host, port);
  }
  if (tcp && (Contains(lower, "no route to host") || Contains(lower, "network is unreachable")))
    return fmt::format("Cannot reach {} — check network and host address", effectiveTCPAddr(cfg).first);
  // Applies to serial and TCP alike, so it comes after the more specific cases.
  if (Contains(lower, "timed out")) return text + " — check cable, network, and radio power";
  if (Contains(lower, "unknown radio model")) return text;
  // The fallback names the model, or the radio's own name when no model is set.
  return fmt::format("Could not connect to {}: {}", cfg.model.empty() ? cfg.name : cfg.model, text);
}

// The first three octets, with a final dot, of the first private IPv4 address found; empty when
// there is none or the interfaces cannot be read. The order is that of getifaddrs, so with several
// networks the first one listed wins.
std::string localSubnetPrefix() {
  ifaddrs* list = nullptr;
  if (::getifaddrs(&list) != 0) return {};
  std::string out;
  // A found prefix ends the loop through its condition, not a return, so the list is still freed.
  for (ifaddrs* ifa = list; ifa && out.empty(); ifa = ifa->ifa_next) {
    // getifaddrs may list an interface without an address.
    if (!ifa->ifa_addr) continue;
    std::uint8_t o[4];
    if (ifa->ifa_addr->sa_family == AF_INET) {
      std::memcpy(o, &reinterpret_cast<sockaddr_in*>(ifa->ifa_addr)->sin_addr, 4);
    } else if (ifa->ifa_addr->sa_family == AF_INET6) {
      auto* a6 = &reinterpret_cast<sockaddr_in6*>(ifa->ifa_addr)->sin6_addr;
      if (!IN6_IS_ADDR_V4MAPPED(a6)) continue;
      // An IPv4-mapped IPv6 address holds the IPv4 octets in its last 4 of 16 bytes.
      std::memcpy(o, a6->s6_addr + 12, 4);
    } else {
      continue;
    }
    if (o[0] == 127) continue;
    // The mask accepts second octets 16 to 31: 20 & 0xF0 is 16 and passes, 32 & 0xF0 is 32 and
    // does not.
    bool priv = o[0] == 10 || (o[0] == 172 && (o[1] & 0xF0) == 16) || (o[0] == 192 && o[1] == 168);
    if (priv) out = fmt::format("{}.{}.{}.", o[0], o[1], o[2]);
  }
  ::freeifaddrs(list);
  return out;
}

}  // namespace velt::radio
