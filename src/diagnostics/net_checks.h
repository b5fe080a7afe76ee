// The report's network and radio checks: can the club server be reached, which IPv4 networks is
// this computer on, can the stored radio's address be reached from them, and, when the radio is
// not connected, does its network or serial port open. They only read and probe; they never
// connect the radio.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "config/config.h"
#include "diagnostics/report.h"
#include "radio/errors.h"
#include "radio/manager.h"
#include "radio/serial.h"

namespace velt::diagnostics {

// An IPv4 network: address and mask in host byte order.
struct IPv4Net {
  std::uint32_t addr = 0;
  std::uint32_t mask = 0;
  bool Contains(std::uint32_t ip) const { return (ip & mask) == (addr & mask); }
  // "192.168.1.23/24"; a mask that is not ones-then-zeros is written in hex.
  std::string String() const;
  bool operator==(const IPv4Net&) const = default;
};
// "10.1.2.7/32" -> the network; none when the text is not of that form.
std::optional<IPv4Net> ParseIPv4Net(std::string_view cidr);

struct LocalIPNet {
  std::string iface;
  IPv4Net net;
};
using NetsResult = std::expected<std::vector<LocalIPNet>, std::string>;
// Every IPv4 network of the interfaces that are up and not loopback, in the system's order.
NetsResult localIPv4Nets();

// A tunnel's single-host (or odd) mask widened: inside 100.64.0.0/10 the whole range, else the
// /24 around the address; a proper shorter mask is kept.
IPv4Net tunnelReach(IPv4Net net);

bool hostIsLoopback(std::string_view host);
// True only for an IPv4 literal (mapped IPv6 counts), not loopback, outside every local network
// (widened by tunnelReach) while at least one is known. A host name is never judged.
bool hostOffLocalNetworks(std::string_view host, const std::function<NetsResult()>& nets);

std::string radioTransportLabel(std::string_view transport);
// The configuration whose id is active; else the only one; else none.
std::optional<config::RadioConfig> diagActiveRadio(const std::vector<config::RadioConfig>& configs,
                                                   std::string_view activeId);
// The hint for a failed probe dial.
std::string classifyDialError(const radio::Error& err);
// "14.060000 MHz"; "(not read yet)" at 0 or below.
std::string formatFreqMHz(std::int64_t hz);
// " (20m)" or nothing.
std::string bandSuffix(std::string_view band);

struct NetEnv {
  std::function<NetsResult()> nets;  // default: localIPv4Nets
  // Opens and closes a TCP connection; default: the radio package's dialer.
  std::function<std::expected<void, radio::Error>(const std::string& host, int port, std::chrono::milliseconds)> dial;
  std::function<radio::ProbeOutcome(const std::string& port)> serialProbe;  // default: ProbeSerialPort
  std::chrono::milliseconds probeLimit{4000};
};

DiagCheck diagInternetReachability(const std::string& host, int port, const NetEnv& env = {});
DiagCheck diagNetworkInterfaces(const NetEnv& env = {});
DiagCheck diagRadioConfig(const std::optional<config::RadioConfig>& radio, const NetEnv& env = {});
DiagCheck diagRadioConnection(const std::optional<config::RadioConfig>& radio, const radio::RadioStatus& status,
                              const NetEnv& env = {});

}  // namespace velt::diagnostics
