/*
 * Turns the relay's address text into what a connection needs and derives related addresses from
 * it. ParseRelayURL does the checking: it splits the text into scheme, host, port and target and
 * gives either an endpoint or the reason for refusing. RelayWSURL runs that check before it puts
 * the team code into the query, while normalizeRelayURL and teamsHealthURL only rewrite text and
 * refuse nothing. The functions share no state.
 */
#include "teams/relay_url.h"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <map>
#include <vector>

#include "model/text.h"

#ifndef VELT_TEAMS_RELAY_URL
#define VELT_TEAMS_RELAY_URL "wss://relay.veltlogger.example/v1/ws"
#endif

namespace velt::teams {

namespace {

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

bool ValidEscapes(std::string_view s) {
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] != '%') continue;
    // The length test comes first so that both digits exist: in "a%4" the percent sign is at 1,
    // and 1 + 2 >= 3 refuses it.
    if (i + 2 >= s.size() || HexValue(s[i + 1]) < 0 || HexValue(s[i + 2]) < 0) return false;
    i += 2;
  }
  return true;
}

// Query component decoding: "+" is a blank, %XX a byte.
bool QueryUnescape(std::string_view s, std::string& out) {
  out.clear();
  for (std::size_t i = 0; i < s.size(); ++i) {
    char c = s[i];
    if (c == '+') {
      out += ' ';
    } else if (c == '%') {
      if (i + 2 >= s.size() || HexValue(s[i + 1]) < 0 || HexValue(s[i + 2]) < 0) return false;
      // "%4B" gives 4 * 16 + 11 = 75, the letter K.
      out += static_cast<char>(HexValue(s[i + 1]) * 16 + HexValue(s[i + 2]));
      i += 2;
    } else {
      out += c;
    }
  }
  return true;
}

std::string QueryEscape(std::string_view s) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  // The bytes are taken as unsigned so that c >> 4 stays within 0 to 15 for bytes from 0x80 up; a
  // signed value would index before kHex.
  for (unsigned char c : s) {
    bool plain = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_' ||
                 c == '.' || c == '~';
    if (plain) {
      out += static_cast<char>(c);
    } else if (c == ' ') {
      out += '+';
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  return out;
}

bool HasPrefix(std::string_view s, std::string_view p) { return s.substr(0, p.size()) == p; }

}  // namespace

std::string ProductionRelayURL() { return VELT_TEAMS_RELAY_URL; }

bool IsLoopbackHost(std::string_view host) {
  if (model::AsciiEqualFold(host, "localhost")) return true;
  std::string h(host);
  in_addr v4{};
  // s_addr is in network byte order, so ntohl puts the first octet in the top eight bits, where
  // 127 marks the loopback block. A name other than "localhost" is not looked up; it fails both
  // address parses and counts as remote.
  if (::inet_pton(AF_INET, h.c_str(), &v4) == 1) return (ntohl(v4.s_addr) >> 24) == 127;
  in6_addr v6{};
  if (::inet_pton(AF_INET6, h.c_str(), &v6) == 1) return IN6_IS_ADDR_LOOPBACK(&v6);
  return false;
}

std::expected<RelayEndpoint, std::string> ParseRelayURL(std::string_view url) {
  auto fail = [](std::string why) { return std::unexpected("teams: relay URL " + why); };
  // Checked over the whole text first, so neither Host nor Target can carry a blank or line break
  // later.
  for (unsigned char c : url)
    if (c <= 0x20 || c == 0x7f) return fail("contains a blank or control character");
  auto sep = url.find("://");
  if (sep == std::string_view::npos) return fail("has no ws:// or wss:// scheme");
  std::string_view scheme = url.substr(0, sep);
  RelayEndpoint ep;
  if (model::AsciiEqualFold(scheme, "wss")) {
    ep.Secure = true;
  } else if (!model::AsciiEqualFold(scheme, "ws")) {
    return fail("must begin with ws:// or wss://");
  }
  std::string_view rest = url.substr(sep + 3);
  // The authority ends at the first of the three marks, so a query directly after the host does
  // not become part of the host name.
  auto authEnd = rest.find_first_of("/?#");
  std::string_view authority = rest.substr(0, authEnd);
  std::string_view tail = authEnd == std::string_view::npos ? std::string_view{} : rest.substr(authEnd);
  // User information is dropped. The last "@" counts, so the host tested below is the one that is
  // connected to.
  if (auto at = authority.rfind('@'); at != std::string_view::npos) authority = authority.substr(at + 1);

  std::string_view host, port;
  // An IPv6 address has colons of its own, so only the brackets tell it from the port:
  // "[::1]:8080" gives host "::1" and port "8080". Without brackets, "::1" is refused below as a
  // bad port.
  if (!authority.empty() && authority.front() == '[') {
    auto close = authority.find(']');
    if (close == std::string_view::npos) return fail("has an unclosed IPv6 address");
    host = authority.substr(1, close - 1);
    std::string_view after = authority.substr(close + 1);
    if (!after.empty()) {
      if (after.front() != ':') return fail("has a bad port");
      port = after.substr(1);
      if (port.empty()) return fail("has a bad port");
    }
  } else {
    auto colon = authority.find(':');
    host = authority.substr(0, colon);
    if (colon != std::string_view::npos) {
      port = authority.substr(colon + 1);
      if (port.empty() || port.find(':') != std::string_view::npos) return fail("has a bad port");
    }
  }
  if (host.empty()) return fail("has no host");
  if (!port.empty()) {
    unsigned long v = 0;
    for (char c : port) {
      // At most five digits keeps v at 99999 or less, so it cannot overflow before the range test.
      if (c < '0' || c > '9' || port.size() > 5) return fail("has a bad port");
      v = v * 10 + static_cast<unsigned long>(c - '0');
    }
    if (v == 0 || v > 65535) return fail("has a bad port");
    ep.Port = static_cast<std::uint16_t>(v);
  } else {
    ep.Port = ep.Secure ? 443 : 80;
  }
  ep.Host = std::string(host);
  // Needs the host without its brackets, since inet_pton does not accept them.
  if (!ep.Secure && !IsLoopbackHost(ep.Host))
    return fail("must use wss://; ws:// is accepted only for a relay on this computer");

  std::string_view pathQuery = tail.substr(0, tail.find('#'));
  if (!ValidEscapes(pathQuery)) return fail("has a bad %-escape");
  // A request target must begin with "/": an empty tail gives "/", and "?x=1" gives "/?x=1". A
  // lone "?" at the end is then removed.
  ep.Target = pathQuery.empty() || pathQuery.front() == '?' ? "/" + std::string(pathQuery) : std::string(pathQuery);
  if (!ep.Target.empty() && ep.Target.back() == '?') ep.Target.pop_back();
  return ep;
}

std::expected<std::string, std::string> RelayWSURL(std::string_view relayURL, std::string_view code) {
  // The endpoint serves only as a check. The result is cut from the original text, so the port and
  // path keep their spelling.
  if (auto ep = ParseRelayURL(relayURL); !ep) return std::unexpected(ep.error());
  if (code.empty()) return std::string(relayURL);
  auto hash = relayURL.find('#');
  std::string_view fragment = hash == std::string_view::npos ? std::string_view{} : relayURL.substr(hash);
  std::string_view beforeHash = relayURL.substr(0, hash);
  auto q = beforeHash.find('?');
  std::string_view base = beforeHash.substr(0, q);
  std::string_view query = q == std::string_view::npos ? std::string_view{} : beforeHash.substr(q + 1);

  std::map<std::string, std::vector<std::string>> values;
  while (!query.empty()) {
    auto amp = query.find('&');
    std::string_view pair = query.substr(0, amp);
    query = amp == std::string_view::npos ? std::string_view{} : query.substr(amp + 1);
    // Pairs that are empty, contain ";" or have a bad escape are left out of the rebuilt query
    // instead of failing the call.
    if (pair.empty() || pair.find(';') != std::string_view::npos) continue;
    auto eq = pair.find('=');
    std::string k, v;
    if (!QueryUnescape(pair.substr(0, eq), k)) continue;
    if (eq != std::string_view::npos && !QueryUnescape(pair.substr(eq + 1), v)) continue;
    values[k].push_back(std::move(v));
  }
  // Assigning replaces the whole list, so a code already in the URL does not survive beside the
  // new one.
  values["code"] = {std::string(code)};

  std::string out(base);
  char joiner = '?';
  // The map yields its keys in order: "b=2&a=1" with code K7QX2M becomes "?a=1&b=2&code=K7QX2M".
  // Repeated keys keep the order of their values, and a key without "=" comes out with one.
  for (const auto& [k, vs] : values) {
    for (const auto& v : vs) {
      out += joiner;
      out += QueryEscape(k) + "=" + QueryEscape(v);
      joiner = '&';
    }
  }
  out += fragment;
  return out;
}

std::string normalizeRelayURL(std::string_view text) {
  std::string_view s = model::AsciiTrimView(text);
  // One closing slash is removed so that appending "/v1/ws" does not double it.
  if (!s.empty() && s.back() == '/') s.remove_suffix(1);
  if (HasPrefix(s, "http://")) return "ws://" + std::string(s.substr(7)) + "/v1/ws";
  if (HasPrefix(s, "https://")) return "wss://" + std::string(s.substr(8)) + "/v1/ws";
  return std::string(s);
}

std::string teamsHealthURL(std::string_view relayURL) {
  std::string s(relayURL);
  // Only the last segment changes, so a path of "/v1/ws" becomes "/v1/health".
  if (s.size() >= 3 && s.compare(s.size() - 3, 3, "/ws") == 0) s.resize(s.size() - 3);
  s += "/health";
  if (HasPrefix(s, "ws://")) return "http://" + s.substr(5);
  if (HasPrefix(s, "wss://")) return "https://" + s.substr(6);
  return s;
}

}  // namespace velt::teams
