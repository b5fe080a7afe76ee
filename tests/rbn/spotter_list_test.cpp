/*
 * Checks how the spotter list is fetched over HTTPS, decoded and reduced to a set of callsigns. A
 * local HTTPS stub serves one document after another to a client that trusts the stub's test
 * certificate, and the results or error texts are compared. Failures of transport, status and
 * content all come back as errors from the fetch, while DiscoverAllSpotters turns a failure into
 * an empty set. The last test calls the parser directly, without a server.
 */
#include "rbn/spotter_list.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "stubs/https_stub.h"

namespace velt::rbn {
namespace {

using namespace std::chrono_literals;
using velt::testing::HttpsStub;

// Adds the test authority that the stub's certificate needs. A client built from default options
// rejects the stub, which TransportFailures relies on.
httpclient::Options Trusting(std::chrono::milliseconds timeout = 10s) {
  httpclient::Options o;
  o.caFile = velt::testing::TestCAFile();
  o.timeout = timeout;
  return o;
}

TEST(SpotterList, Documents) {
  HttpsStub stub;
  ASSERT_GT(stub.Port(), 0);
  httpclient::Client client(Trusting());
  // Unknown keys and a null grid are accepted, and an empty array is a valid list, but a missing
  // or null "spotters" is an error. The 500 case has a valid body, so it is the status alone that
  // rejects it.
  struct Case {
    int status;
    std::string body;
    std::string error;  // empty: a list of `count` entries
    size_t count;
  } cases[] = {
      {200, R"({"ts": 1736700000, "other": 1, "spotters": [{"c": "W3LPL", "g": "FM19"}, {"c": "DK9IP", "g": null, "x": 2}]})", "", 2},
      {200, R"({"spotters": []})", "", 0},
      {200, R"({"ts": 1})", "rbn: spotter API unavailable: missing 'spotters' field", 0},
      {200, R"({"spotters": null})", "rbn: spotter API unavailable: missing 'spotters' field", 0},
      {200, R"({"spotters": [{"c": 5}]})", "rbn: spotter API unavailable: decode: ", 0},
      {200, R"({"spotters": [)", "rbn: spotter API unavailable: decode: ", 0},
      {200, "", "rbn: spotter API unavailable: decode: ", 0},
      {500, R"({"spotters": []})", "rbn: spotter API unavailable: HTTP 500", 0},
  };
  for (auto& c : cases) {
    stub.Route("/api/spotters.php", c.status, c.body);
    auto r = fetchSpotterListFrom(stub.Url("/api/spotters.php"), client);
    if (c.error.empty()) {
      ASSERT_TRUE(r) << r.error().message;
      EXPECT_EQ(r->Spotters.size(), c.count) << c.body;
    } else {
      ASSERT_FALSE(r) << c.body;
      // Compared as a prefix, because the decoder's own wording follows "decode: ".
      EXPECT_TRUE(r.error().message.starts_with(c.error)) << r.error().message;
    }
  }
  stub.Route("/api/spotters.php", 200, R"({"ts": 1736700000, "spotters": [{"c": "W3LPL", "g": "FM19"}, {"c": "DK9IP"}]})");
  auto r = fetchSpotterListFrom(stub.Url("/api/spotters.php"), client);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->TS, 1736700000);
  EXPECT_EQ(r->Spotters[0].Callsign, "W3LPL");
  EXPECT_EQ(r->Spotters[0].Grid, "FM19");
  EXPECT_EQ(r->Spotters[1].Grid, "");

  // The list as DiscoverAllSpotters sees it, through the same source a discovery uses.
  SpotterListSource source{stub.Url("/api/spotters.php"), Trusting()};
  // Comparing sets drops order and grids; only the callsigns count here.
  EXPECT_EQ(DiscoverAllSpotters(source), (std::unordered_set<std::string>{"W3LPL", "DK9IP"}));
  stub.Route("/api/spotters.php", 503, "busy");
  // A caller of DiscoverAllSpotters cannot tell a failed fetch from an empty list.
  EXPECT_TRUE(DiscoverAllSpotters(source).empty());
}

TEST(SpotterList, TransportFailures) {
  HttpsStub stub;
  stub.Route("/api/spotters.php", 200, R"({"spotters": []})");

  // A server whose certificate no trusted authority signed.
  httpclient::Client system{httpclient::Options{}};
  auto untrusted = fetchSpotterListFrom(stub.Url("/api/spotters.php"), system);
  ASSERT_FALSE(untrusted);
  EXPECT_TRUE(untrusted.error().message.starts_with("rbn: spotter API unavailable: httpclient: "));

  // Valid JSON padded with spaces: the wrapping text puts it 16 bytes over the limit, so only its
  // size can make it fail.
  std::string big = R"({"spotters": [)" + std::string(kSpotterListMaxBytes, ' ') + "]}";
  stub.Route("/big", 200, big);
  httpclient::Client client(Trusting());
  auto tooBig = fetchSpotterListFrom(stub.Url("/big"), client);
  ASSERT_FALSE(tooBig);
  EXPECT_NE(tooBig.error().message.find("body larger than"), std::string::npos) << tooBig.error().message;

  stub.Stall("/api/spotters.php", 5);
  // The 500 ms limit runs out while the stub is still holding back its answer.
  httpclient::Client quick(Trusting(500ms));
  auto stalled = fetchSpotterListFrom(stub.Url("/api/spotters.php"), quick);
  ASSERT_FALSE(stalled);
  EXPECT_NE(stalled.error().message.find("timed out"), std::string::npos) << stalled.error().message;
}

TEST(SpotterList, LargeList) {
  std::string doc = R"({"ts": 1, "spotters": [)";
  // The modulus gives 100000 entries but only 90000 different callsigns: entry 90000 is "S0"
  // again. Doubled braces are fmt's escape for literal ones.
  for (int i = 0; i < 100000; ++i) doc += (i ? "," : "") + fmt::format(R"({{"c": "S{}", "g": "FN31"}})", i % 90000);
  doc += "]}";
  auto r = parseSpotterList(doc);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->Spotters.size(), 100000u);
  EXPECT_EQ(r->Spotters[90000].Callsign, "S0");  // duplicates are kept in order here
}

}  // namespace
}  // namespace velt::rbn
