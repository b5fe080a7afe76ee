/*
 * Checks the network and the radio for the diagnostics report, giving each result a status, a
 * detail text and, where useful, a hint. diagRadioConfig judges the settings without dialling;
 * diagRadioConnection reports the live state and, when there is no connection, probes the TCP or
 * serial target if there is one. NetEnv can replace the interface list, the dial and the serial
 * probe, and an unset function falls back to the real one. IPv4 addresses and masks are 32-bit
 * numbers in host byte order, so the first octet is the top byte.
 */
#include "diagnostics/net_checks.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>

#include <bit>
#include <cctype>
#include <cerrno>
#include <cstring>

#include <fmt/format.h>

#include "model/text.h"
#include "radio/factory.h"
#include "radio/net.h"

namespace velt::diagnostics {

namespace {

// The line feed goes in front of a line only when text is already there, so the detail neither
// starts nor ends with an empty line.
void AddLine(std::string& detail, const std::string& line) {
  if (!detail.empty()) detail += '\n';
  detail += line;
}

bool Canonical(std::uint32_t mask) { return mask == 0 || std::countl_one(mask) + std::countr_zero(mask) == 32; }

std::string IPText(std::uint32_t ip) {
  return fmt::format("{}.{}.{}.{}", ip >> 24, (ip >> 16) & 255, (ip >> 8) & 255, ip & 255);
}

// An IPv4 literal or an IPv4-mapped IPv6 literal.
std::optional<std::uint32_t> IPv4Of(const std::string& host) {
  // inet_pton reads literals only, so a host name ends as nullopt and no name lookup takes place.
  in_addr a4{};
  if (::inet_pton(AF_INET, host.c_str(), &a4) == 1) return ntohl(a4.s_addr);
  in6_addr a6{};
  if (::inet_pton(AF_INET6, host.c_str(), &a6) == 1 && IN6_IS_ADDR_V4MAPPED(&a6)) {
    std::uint32_t v;
    std::memcpy(&v, &a6.s6_addr[12], 4);
    return ntohl(v);
  }
  return std::nullopt;
}

NetsResult Nets(const NetEnv& env) { return env.nets ? env.nets() : localIPv4Nets(); }

std::expected<void, radio::Error> Dial(const NetEnv& env, const std::string& host, int port) {
  if (env.dial) return env.dial(host, port, env.probeLimit);
  // Only the opening counts, so the connection is closed at once and the result of closing it is
  // ignored.
  auto conn = radio::net::Dial(host, port, env.probeLimit);
  if (!conn) return std::unexpected(conn.error());
  (void)(*conn)->Close();
  return {};
}

constexpr std::uint32_t kSharedRange = 0x64400000;  // 100.64.0.0
constexpr std::uint32_t kSharedMask = 0xFFC00000;   // /10

}  // namespace

std::string IPv4Net::String() const {
  if (Canonical(mask)) return IPText(addr) + "/" + std::to_string(std::countl_one(mask));
  return IPText(addr) + "/" + fmt::format("{:08x}", mask);
}

std::optional<IPv4Net> ParseIPv4Net(std::string_view cidr) {
  auto slash = cidr.find('/');
  if (slash == std::string_view::npos) return std::nullopt;
  in_addr a{};
  if (::inet_pton(AF_INET, std::string(cidr.substr(0, slash)).c_str(), &a) != 1) return std::nullopt;
  int bits = 0;
  auto rest = cidr.substr(slash + 1);
  // Two digits are enough for 32, and the limit keeps the sum below from overflowing.
  if (rest.empty() || rest.size() > 2) return std::nullopt;
  for (char c : rest) {
    if (!std::isdigit(static_cast<unsigned char>(c))) return std::nullopt;
    bits = bits * 10 + (c - '0');
  }
  if (bits > 32) return std::nullopt;
  // Zero needs its own case, because shifting a 32-bit value by 32 is undefined. For /24 the shift
  // is 8, giving 0xFFFFFF00.
  return IPv4Net{ntohl(a.s_addr), bits == 0 ? 0u : ~0u << (32 - bits)};
}

NetsResult localIPv4Nets() {
  ifaddrs* list = nullptr;
  if (::getifaddrs(&list) != 0) return std::unexpected(std::string("getifaddrs: ") + std::strerror(errno));
  std::vector<LocalIPNet> out;
  for (ifaddrs* i = list; i; i = i->ifa_next) {
    // getifaddrs may list an interface without an address, so the pointers are tested before use.
    // Loopback is left out, so a machine with nothing else gives an empty list, not an error.
    if (!i->ifa_addr || !i->ifa_netmask || !(i->ifa_flags & IFF_UP) || (i->ifa_flags & IFF_LOOPBACK)) continue;
    if (i->ifa_addr->sa_family == AF_INET) {
      auto* a = reinterpret_cast<sockaddr_in*>(i->ifa_addr);
      auto* m = reinterpret_cast<sockaddr_in*>(i->ifa_netmask);
      out.push_back({i->ifa_name, {ntohl(a->sin_addr.s_addr), ntohl(m->sin_addr.s_addr)}});
    } else if (i->ifa_addr->sa_family == AF_INET6) {
      auto* a = reinterpret_cast<sockaddr_in6*>(i->ifa_addr);
      auto* m = reinterpret_cast<sockaddr_in6*>(i->ifa_netmask);
      // Plain IPv6 addresses are skipped, since the result holds IPv4 networks only.
      if (!IN6_IS_ADDR_V4MAPPED(&a->sin6_addr)) continue;
      std::uint32_t ip, mask;
      std::memcpy(&ip, &a->sin6_addr.s6_addr[12], 4);
      // The mask is taken from the same last four bytes as the address, so the pair matches.
      std::memcpy(&mask, &m->sin6_addr.s6_addr[12], 4);
      out.push_back({i->ifa_name, {ntohl(ip), ntohl(mask)}});
    }
  }
  ::freeifaddrs(list);
  return out;
}

// A tunnel interface often has a /32 mask, which covers only this computer's own address although
// others can be reached through it. Such a network is widened before hosts are compared with it,
// and so is one whose mask has gaps. Other networks come back unchanged.
IPv4Net tunnelReach(IPv4Net net) {
  if (Canonical(net.mask) && net.mask != 0xFFFFFFFF) return net;
  if ((net.addr & kSharedMask) == kSharedRange) return {kSharedRange, kSharedMask};
  return {net.addr & 0xFFFFFF00, 0xFFFFFF00};
}

bool hostIsLoopback(std::string_view hostText) {
  std::string host = model::AsciiLower(model::AsciiTrim(hostText));
  if (host == "localhost") return true;
  if (auto v4 = IPv4Of(host)) return (*v4 >> 24) == 127;
  in6_addr a6{};
  return ::inet_pton(AF_INET6, host.c_str(), &a6) == 1 && IN6_IS_ADDR_LOOPBACK(&a6);
}

// Answers true only when it can be shown: the host must be an address literal and the interface
// list must be readable and not empty. Host names, loopback addresses and a failed listing give
// false, so the caller does not warn on a guess.
bool hostOffLocalNetworks(std::string_view hostText, const std::function<NetsResult()>& nets) {
  std::string host = model::AsciiTrim(hostText);
  auto ip = IPv4Of(host);
  if (!ip || (*ip >> 24) == 127) return false;
  auto list = nets ? nets() : localIPv4Nets();
  if (!list || list->empty()) return false;
  for (const auto& n : *list) {
    // One network that holds the address settles it; true needs the whole list to miss.
    if (tunnelReach(n.net).Contains(*ip)) return false;
  }
  return true;
}

std::string radioTransportLabel(std::string_view t) {
  if (t == "flex") return "FlexRadio (network)";
  if (t == "flrig") return "FLRig (network)";
  if (t == "k4tcp") return "Elecraft K4 (network)";
  if (t == "serial") return "Serial / USB";
  if (t == "rigctld") return "rigctld (network)";
  // An unknown type is shown as it is, so a strange setting stays visible in the report.
  return model::AsciiTrim(t).empty() ? "(not set)" : std::string(t);
}

std::optional<config::RadioConfig> diagActiveRadio(const std::vector<config::RadioConfig>& configs,
                                                   std::string_view activeId) {
  for (const auto& c : configs) {
    if (c.id == activeId) return c;
  }
  // A single radio stands in when the active id matches nothing. With several radios no choice is
  // made and the result is empty.
  if (configs.size() == 1) return configs[0];
  return std::nullopt;
}

// Turns a failed dial into advice. The error number is looked at before the kind, so a refusal or
// an unreachable address keeps its own text. A timeout is recognised by either one, as it may come
// from the dial's own limit or from the system.
std::string classifyDialError(const radio::Error& err) {
  if (err.sysErrno == ECONNREFUSED)
    return "The radio refused the connection. Check that the radio's network or CAT server is switched on and "
           "listening on this port.";
  if (err.sysErrno == EHOSTUNREACH || err.sysErrno == ENETUNREACH)
    return "The radio's address could not be reached. On a Mac this is often Local Network privacy blocking "
           "VeltLogger (check System Settings, Privacy and Security, Local Network), or the app not being properly "
           "signed; on any system, confirm the radio's IP address and that this computer is on the same network.";
  if (err.kind == radio::ErrorKind::Timeout || err.sysErrno == ETIMEDOUT)
    return "The connection timed out. The radio may be powered off, on a different network, or a firewall may be "
           "blocking the port.";
  return "The connection could not be opened. Check the radio's IP address, port, and network connection.";
}

std::string formatFreqMHz(std::int64_t hz) {
  if (hz <= 0) return "(not read yet)";
  // The six-digit padding keeps the zeros after the point: 14074000 Hz splits into 14 and 74000
  // and prints as "14.074000 MHz", not "14.74000 MHz".
  return fmt::format("{}.{:06} MHz", hz / 1'000'000, hz % 1'000'000);
}

// Brings its own leading space, so the caller can append it directly and a blank band leaves no
// trace.
std::string bandSuffix(std::string_view band) { return model::AsciiTrim(band).empty() ? "" : " (" + std::string(band) + ")"; }

DiagCheck diagInternetReachability(const std::string& host, int port, const NetEnv& env) {
  // Used for the texts only; the dial takes host and port separately.
  std::string target = radio::net::JoinHostPort(host, port);
  auto r = Dial(env, host, port);
  if (r) return {"Internet connectivity", DiagStatus::Pass, "Reached the VELT server at " + target + ".", {}};
  return {"Internet connectivity", DiagStatus::Fail,
          "Could not reach the VELT server at " + target + ": " + r.error().message,
          "VeltLogger could not reach the VELT server. If a web browser on this computer can reach the internet but "
          "VeltLogger cannot, the app itself is being blocked from the network, which on a Mac points to an "
          "app-signing or permissions problem. If a browser also cannot reach " + host +
              ", the VELT server may be temporarily unavailable rather than a problem on your end."};
}

DiagCheck diagNetworkInterfaces(const NetEnv& env) {
  DiagCheck c{"Network interfaces", DiagStatus::Pass, {}, {}};
  auto nets = Nets(env);
  if (!nets) {
    c.status = DiagStatus::Warn;
    c.detail = "Could not list network interfaces: " + nets.error();
    return c;
  }
  std::vector<std::pair<std::string, std::string>> lines;
  for (const auto& n : *nets) {
    auto it = std::find_if(lines.begin(), lines.end(), [&](const auto& l) { return l.first == n.iface; });
    if (it == lines.end()) {
      lines.emplace_back(n.iface, n.iface + ": " + n.net.String());
    } else {
      it->second += ", " + n.net.String();
    }
  }
  if (lines.empty()) {
    c.status = DiagStatus::Warn;
    c.detail = "No active network interface with an IPv4 address was found.";
    c.hint = "This computer does not appear to be on a network, so it cannot reach a networked radio.";
    return c;
  }
  c.detail = "This computer's network addresses:";
  for (const auto& l : lines) AddLine(c.detail, l.second);
  return c;
}

namespace {

// Pinned slices 0 to 7 are shown as letters: "2" becomes 'A' + 2, so "C (pinned)". An empty value
// counts as "0" and gives "A (pinned)"; other text is kept.
std::string SliceText(const std::string& slice) {
  if (slice == "tx") return "follow transmit slice";
  std::string s = slice.empty() ? "0" : slice;
  if (s.size() == 1 && s[0] >= '0' && s[0] <= '7') s = std::string(1, static_cast<char>('A' + (s[0] - '0')));
  return s + " (pinned)";
}

}  // namespace

DiagCheck diagRadioConfig(const std::optional<config::RadioConfig>& radio, const NetEnv& env) {
  DiagCheck c{"Radio configuration", DiagStatus::Pass, {}, {}};
  if (!radio) {
    c.status = DiagStatus::Warn;
    c.detail = "No radio is configured.";
    c.hint = "Set up your radio in Radio Setup if you want VeltLogger to read the VFO.";
    return c;
  }
  const auto& rc = *radio;
  // The "Dials" line and the TCP host judged below both come from cc, so the report warns about
  // the same target that it shows.
  auto cc = radio::ConnectConfigFromSettings(rc);
  c.detail = "Name: " + valueOrNotSet(rc.name);
  AddLine(c.detail, "Connection type: " + radioTransportLabel(rc.transportType));
  AddLine(c.detail, "Model: " + valueOrNotSet(rc.model));
  AddLine(c.detail, "Dials: " + radio::connectTarget(cc));
  if (rc.transportType == "flex") AddLine(c.detail, "Slice: " + SliceText(rc.flexSlice));
  // Stays unset where there is no host to judge, as with serial or Flex discovery. That differs
  // from a host that is set but blank, which gets a warning.
  std::optional<std::string> host;
  if (radio::isTCPTransport(rc.transportType)) {
    host = radio::effectiveTCPAddr(cc).first;
  } else if (rc.transportType == "flex" && !rc.flexDiscover) {
    host = rc.tcpHost;
  }
  if (!host) return c;
  // The tests run from the plainest problem to the least certain, and the first that applies
  // supplies the hint.
  if (model::AsciiTrim(*host).empty()) {
    c.status = DiagStatus::Warn;
    c.hint = "This network radio has no IP address set. Enter the radio's IP address in Radio Setup.";
  } else if (hostIsLoopback(*host)) {
    c.status = DiagStatus::Warn;
    c.hint = "This network radio is set to connect to this same computer (localhost). If your radio, or its "
             "FLrig/rigctld server, runs on another computer, set the host to that computer's IP address in Radio "
             "Setup.";
  } else if (hostOffLocalNetworks(*host, [&] { return Nets(env); })) {
    // Only a warning, since a router may still lead to an address outside the local networks.
    c.status = DiagStatus::Warn;
    c.hint = "The address " + model::AsciiTrim(*host) +
             " is not on any network this computer is connected to. If the radio is on your local network, check the "
             "address in Radio Setup. If the radio is at another location and you reach it through remote-control "
             "software running on this computer, point VeltLogger at that software instead of at the radio: set the "
             "connection type to FLrig or rigctld with the host set to localhost.";
  }
  return c;
}

namespace {

void ProbeTCP(DiagCheck& c, const NetEnv& env, const std::string& host, int port) {
  std::string addr = radio::net::JoinHostPort(host, port);
  auto r = Dial(env, host, port);
  if (r) {
    AddLine(c.detail, "Reached the radio at " + addr + ", but the app is not connected to it.");
    // A probe runs only while the app is not connected, so even a successful one is a warning: the
    // path works, but the radio is still not in use.
    c.status = DiagStatus::Warn;
    c.hint = "The radio's network port is reachable. Connect in Radio Setup; if the VFO still will not read, the "
             "network path is fine and the problem is in the connection or polling.";
    return;
  }
  AddLine(c.detail, "Could not reach the radio at " + addr + ": " + r.error().message);
  c.status = DiagStatus::Fail;
  c.hint = classifyDialError(r.error());
}

void ProbeSerial(DiagCheck& c, const NetEnv& env, const std::string& port) {
  if (model::AsciiTrim(port).empty()) {
    AddLine(c.detail, "No serial port is selected.");
    c.status = DiagStatus::Warn;
    c.hint = "Choose your radio's port in Radio Setup.";
    return;
  }
  auto o = env.serialProbe ? env.serialProbe(port) : radio::ProbeSerialPort(port);
  // Failure is the starting point for the codes below; only code 0 lowers it to a warning.
  c.status = DiagStatus::Fail;
  switch (o.code) {
    case 0:
      AddLine(c.detail, "The serial port " + port + " opened successfully but the app is not connected to it.");
      c.status = DiagStatus::Warn;
      c.hint = "The port is reachable. Connect in Radio Setup; if the VFO still will not read, the serial path is "
               "fine and the problem is in the connection or polling.";
      break;
    case 1:
      AddLine(c.detail, "Permission denied opening " + port + ".");
      c.hint = "On Linux, add your user to the 'dialout' group: run 'sudo usermod -aG dialout $USER', then log out "
               "and back in (a new terminal is not enough) and restart VeltLogger.";
      break;
    case 2:
      AddLine(c.detail, "The serial port " + port + " is in use by another process.");
      c.hint = "Close any other program using the radio (for example WSJT-X or fldigi). On Linux, ModemManager can "
               "also hold the port; a udev ID_MM_DEVICE_IGNORE rule prevents that.";
      break;
    case 3:
      AddLine(c.detail, "The serial port " + port + " does not exist.");
      c.hint = "Check the radio is powered on and the USB cable is connected, then pick the correct port in Radio "
               "Setup (Refresh updates the list).";
      break;
    default:
      // Takes the codes without a case of their own and adds the probe's message when there is
      // one, because the general hint alone says little about the cause.
      AddLine(c.detail, "Could not open the serial port " + port + "." +
                            (o.error && !o.error->message.empty() ? " " + o.error->message : ""));
      c.hint = "Open Radio Setup and confirm the port, baud rate, and that the radio is powered on.";
      break;
  }
}

}  // namespace

// Reports a live connection from st alone and returns before any probe, so a port or radio in use
// is not opened a second time. Without a connection, the transport type decides what is probed,
// and the outcome is a warning or a failure, not a pass.
DiagCheck diagRadioConnection(const std::optional<config::RadioConfig>& radio, const radio::RadioStatus& st,
                              const NetEnv& env) {
  DiagCheck c{"Radio connection", DiagStatus::Pass, {}, {}};
  if (!radio) {
    c.status = DiagStatus::Warn;
    c.detail = "No radio is configured.";
    return c;
  }
  const auto& rc = *radio;
  if (st.Connected) {
    c.detail = "Status: connected";
    AddLine(c.detail, "Profile: " + valueOrNotSet(rc.name));
    AddLine(c.detail, "Radio: " + valueOrNotSet(st.Model));
    AddLine(c.detail, "VFO: " + (st.VFOLabel.empty() ? std::string("VFO A") : st.VFOLabel));
    AddLine(c.detail, "Frequency: " + formatFreqMHz(st.FreqHz) + bandSuffix(st.Band));
    if (!st.LastError.empty()) AddLine(c.detail, "Last error: " + st.LastError);
    // An open connection without a frequency is lowered to a warning, matching the "(not read
    // yet)" that formatFreqMHz prints for it.
    if (st.FreqHz <= 0) {
      c.status = DiagStatus::Warn;
      c.hint = "The app is connected to the radio but has not read a frequency yet. If the frequency stays blank, "
               "the connection opens but the VFO cannot be read.";
    }
    return c;
  }
  c.detail = "Status: not connected";
  if (!st.LastError.empty()) AddLine(c.detail, "Last error: " + st.LastError);
  const std::string& t = rc.transportType;
  // Must be tested before the plain "flex" branch, which would otherwise ask for an IP address
  // that discovery does not need.
  if (t == "flex" && rc.flexDiscover) {
    AddLine(c.detail,
            "FlexRadio uses network discovery, so a direct reachability test is not available here. The radio "
            "configuration above shows the target it would dial.");
    c.status = DiagStatus::Warn;
  } else if (t == "flex") {
    std::string host = model::AsciiTrim(rc.tcpHost);
    if (host.empty()) {
      AddLine(c.detail, "Auto-discover is off, but no IP address is set for this radio.");
      c.status = DiagStatus::Warn;
      c.hint = "Enter the radio's IP address in Radio Setup, or turn auto-discover back on, then try connecting "
               "again.";
    } else {
      // The port is fixed here; rc.tcpPort is not consulted for this transport.
      ProbeTCP(c, env, host, 4992);
    }
  } else if (t == "serial") {
    ProbeSerial(c, env, rc.port);
  } else if (radio::isTCPTransport(t)) {
    // Takes the address from the same function as diagRadioConfig, so both checks speak of one
    // target.
    auto [host, port] = radio::effectiveTCPAddr(radio::ConnectConfigFromSettings(rc));
    if (model::AsciiTrim(host).empty()) {
      AddLine(c.detail, "No IP address is set for this radio.");
      c.status = DiagStatus::Warn;
      c.hint = "Enter the radio's IP address in Radio Setup, then try connecting again.";
    } else {
      ProbeTCP(c, env, model::AsciiTrim(host), port);
    }
  } else {
    // Reached by types that none of the branches above knows. With nothing to dial, the check can
    // only name the type and warn.
    AddLine(c.detail, "This radio uses a " + radioTransportLabel(t) + " connection, which has no network address to test.");
    c.status = DiagStatus::Warn;
    c.hint = "Connect the radio in Radio Setup, then run diagnostics again to see the VFO.";
  }
  return c;
}

}  // namespace velt::diagnostics
