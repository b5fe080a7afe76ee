// From a stored radio configuration to a backend for the manager, and the texts the radio API
// shows around a connect: where it goes, and a sentence for the user when it fails.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "radio/interfaces.h"
#include "radio/serial.h"

namespace velt::config {
struct RadioConfig;
}

namespace velt::radio {

// The fields of a stored radio configuration that a connect reads (names as in the settings).
struct ConnectConfig {
  std::string id;
  std::string name;
  std::string transportType;  // "serial" (or empty), "flex", "flrig", "k4tcp", "rigctld"
  std::string model;
  std::string port;
  int baud = 0;
  std::string civAddr;  // hexadecimal; overrides the model's CI-V address
  bool dtr = false;
  bool rts = false;
  std::string parity;
  std::string stopBits;
  std::string tcpHost;
  int tcpPort = 0;
  std::string vfo;
  bool flexDiscover = false;
  std::string flexSlice;
  std::string flexLastIP;
  int pollMs = 0;
};

// The connect fields of a radio configuration from the settings: the one conversion, used by
// the connects and the diagnostics' probes alike.
ConnectConfig ConnectConfigFromSettings(const config::RadioConfig& rc);

struct FactoryEnv {
  // FlexRadio discovery found the radio at this address (the application stores it).
  std::function<void(const std::string& ip)> onFlexDiscoveredIP;
  // One line of the program log (the FlexRadio backend reports its steps).
  std::function<void(std::string_view)> logLine;
  // Serial opener and time limits; real ones when empty.
  SerialTransport::Options serial;
  int flexDiscoveryPort = 4992;
  int flexAPIPort = 4992;
};

struct BuiltBackend {
  std::shared_ptr<Backend> backend;
  int pollMs = 500;
};

// The numbers a configuration's transport reads, checked: the poll interval (0 for 500 ms,
// else 10 to 60000 ms), a network transport's port (0 for its default, else 1 to 65535) and the
// serial speed (0 for the model's default, else a speed a serial port can be set to). The first
// one out of range as a sentence naming it; none when all fit.
std::optional<std::string> checkConfigNumbers(const ConnectConfig& cfg);

// A transport this program connects through ("serial", "flex", "flrig", "k4tcp", "rigctld", or
// empty for serial); any other as a sentence naming it and the known ones.
std::optional<std::string> checkTransportType(std::string_view transport);

// The backend for a configuration, not yet connected, and its poll interval (PollMs, or 500
// when 0). Errors: the sentence of checkConfigNumbers, "unknown radio model: %s", "unsupported
// protocol: %s", "K4 IP address is required", "elecraft K4 model not found", "unsupported
// transport type: %s".
Result<BuiltBackend> buildBackend(const ConnectConfig& cfg, const FactoryEnv& env = {});

// "flrig", "k4tcp" and "rigctld".
bool isTCPTransport(std::string_view transport);
// Host and port of a TCP transport after defaults (flrig localhost:12345, rigctld
// localhost:4532, k4tcp port 9200).
std::pair<std::string, int> effectiveTCPAddr(const ConnectConfig& cfg);
// Where the configuration connects to: "localhost:4532", "192.168.1.9:4992", "flex discovery
// (last known 192.168.1.50)", or the serial port.
std::string connectTarget(const ConnectConfig& cfg);
// The sentence shown for a failed connect.
std::string friendlyRadioError(const Error& err, const ConnectConfig& cfg);
// The first three octets of the host's first private, non-loopback IPv4 address ("192.168.1."),
// or empty.
std::string localSubnetPrefix();

}  // namespace velt::radio
