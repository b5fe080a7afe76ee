/*
 * Checks the steps that lead from a configured relay address to a connection. An override is first
 * normalised to a WebSocket URL, from which the health URL is derived; joining adds the team code
 * to the query; parsing then yields the host, port and target to connect to. Parsing and adding a
 * code must refuse the same broken or unencrypted URLs, so both run over one list.
 */
#include "teams/relay_url.h"

#include <gtest/gtest.h>

namespace velt::teams {
namespace {

TEST(RelayURL, JoinSetsTheCodeAndSortsTheQuery) {
  struct Case {
    const char* url;
    const char* code;
    const char* want;
  };
  // In the second row both old codes give way to the new one, the keys are sorted as a, code, z,
  // and "%20" comes back as "+". Repeated keys such as k keep their order, and the fragment stays
  // at the end.
  const Case cases[] = {
      {"ws://127.0.0.1:8787/v1/ws", "K7QX2M", "ws://127.0.0.1:8787/v1/ws?code=K7QX2M"},
      {"wss://relay.example/v1/ws?z=1&a=b%20c&code=OLD&code=OLDER", "K7QX2M",
       "wss://relay.example/v1/ws?a=b+c&code=K7QX2M&z=1"},
      {"wss://relay.example/v1/ws?k=x&k=y#frag", "AB CD", "wss://relay.example/v1/ws?code=AB+CD&k=x&k=y#frag"},
      // A create connects to the URL as it is.
      {"wss://relay.example/v1/ws?z=1&a=2", "", "wss://relay.example/v1/ws?z=1&a=2"},
  };
  for (const auto& c : cases) {
    auto got = RelayWSURL(c.url, c.code);
    ASSERT_TRUE(got) << c.url << ": " << got.error();
    EXPECT_EQ(*got, c.want) << c.url;
  }
}

TEST(RelayURL, ParsesWhatAConnectionNeeds) {
  auto ep = ParseRelayURL("wss://relay.example/v1/ws?code=K7QX2M#x");
  ASSERT_TRUE(ep);
  EXPECT_TRUE(ep->Secure);
  EXPECT_EQ(ep->Host, "relay.example");
  EXPECT_EQ(ep->Port, 443);
  // The fragment is cut off, as it is never sent to a server. The port above comes from the
  // scheme, since the URL names none.
  EXPECT_EQ(ep->Target, "/v1/ws?code=K7QX2M");
  // The brackets belong to the URL's syntax and are not part of the host. A missing path becomes
  // "/".
  ep = ParseRelayURL("ws://[::1]:8787");
  ASSERT_TRUE(ep);
  EXPECT_EQ(ep->Host, "::1");
  EXPECT_EQ(ep->Port, 8787);
  EXPECT_EQ(ep->Target, "/");
  // Scheme and host are compared without regard to case, and plain ws reaches all of 127.x.x.x,
  // not just 127.0.0.1. With wss a private address is fine too.
  for (const char* ok : {"ws://localhost:1/v1/ws", "WS://LocalHost/v1/ws", "ws://127.8.9.10/x", "wss://10.0.0.1/v1/ws"})
    EXPECT_TRUE(ParseRelayURL(ok)) << ok;
  EXPECT_TRUE(ParseRelayURL(ProductionRelayURL()));
  EXPECT_TRUE(ParseRelayURL(ProductionRelayURL())->Secure);
}

// Plain ws:// only on this computer; every other relay is reached with TLS.
TEST(RelayURL, RefusesUnsafeAndBrokenURLs) {
  const char* bad[] = {
      "ws://relay.example/v1/ws", "ws://10.0.0.1:8787/v1/ws", "ws://[2001:db8::1]/v1/ws", "ws://localhost.evil.example/",
      "http://127.0.0.1/v1/ws",   "relay.example/v1/ws",      "ws://",                    "wss://:443/",
      "wss://host:0/",            "wss://host:99999/",        "wss://host:abc/",          "wss://host:/",
      "wss://ho st/",             "wss://host/%zz",           "wss://[::1/",              "",
  };
  for (const char* url : bad) {
    auto ep = ParseRelayURL(url);
    EXPECT_FALSE(ep) << url;
    // The empty URL is left out because an empty text is found at position 0 of any message, so
    // the check could not pass.
    if (!ep && *url) {
      EXPECT_EQ(ep.error().find(url), std::string::npos) << "the URL is not repeated";
    }
    EXPECT_FALSE(RelayWSURL(url, "K7QX2M")) << url;
  }
  EXPECT_NE(ParseRelayURL("ws://relay.example/v1/ws").error().find("wss://"), std::string::npos);
}

TEST(RelayURL, OverrideAndHealthURLs) {
  struct Case {
    const char* in;
    const char* relay;
    const char* health;
  };
  // Spaces and a closing slash are trimmed, http turns into ws and https into wss, and a bare host
  // gets /v1/ws. For the health URL a final /ws is replaced by /health, while another path such as
  // /custom gets it appended.
  const Case cases[] = {
      {"https://relay.example/", "wss://relay.example/v1/ws", "https://relay.example/v1/health"},
      {"  http://127.0.0.1:8787 ", "ws://127.0.0.1:8787/v1/ws", "http://127.0.0.1:8787/v1/health"},
      {"wss://relay.example/v1/ws", "wss://relay.example/v1/ws", "https://relay.example/v1/health"},
      {"ws://127.0.0.1:9/custom", "ws://127.0.0.1:9/custom", "http://127.0.0.1:9/custom/health"},
  };
  for (const auto& c : cases) {
    std::string relay = normalizeRelayURL(c.in);
    EXPECT_EQ(relay, c.relay) << c.in;
    EXPECT_EQ(teamsHealthURL(relay), c.health) << c.in;
  }
}

}  // namespace
}  // namespace velt::teams
