// The relay's address: the connection URL of a session, the development override and the
// health check. A relay is reached over wss:// with certificate and host-name checks; plain
// ws:// is accepted only for a relay on this computer.
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

namespace velt::teams {

// The built-in production relay (a build option).
std::string ProductionRelayURL();

// The parts of a ws:// or wss:// URL that a connection needs.
struct RelayEndpoint {
  bool Secure = false;    // wss://
  std::string Host;       // without brackets for IPv6
  std::uint16_t Port = 0;  // 80 or 443 when the URL names none
  std::string Target;     // path and query, "/" when the path is empty
};

// Parses a relay URL. Refused: a scheme other than ws or wss, a missing host, a bad port,
// control characters, and ws:// to a host that is not a loopback address or "localhost".
// Error texts never repeat the URL (it may hold a team code).
std::expected<RelayEndpoint, std::string> ParseRelayURL(std::string_view url);

// True for "localhost", 127.0.0.0/8 and ::1.
bool IsLoopbackHost(std::string_view host);

// The URL of one connection: with a code, the query key "code" is set to it and the query is
// re-encoded with its keys in sorted order; without one the URL is returned unchanged.
std::expected<std::string, std::string> RelayWSURL(std::string_view relayURL, std::string_view code);

// The --relay override: an http:// or https:// base URL becomes the ws:// or wss:// URL of
// its /v1/ws endpoint; anything else is kept as a full websocket URL.
std::string normalizeRelayURL(std::string_view text);

// The relay's health URL: "/ws" dropped, "/health" appended, ws(s):// as http(s)://.
std::string teamsHealthURL(std::string_view relayURL);

}  // namespace velt::teams
