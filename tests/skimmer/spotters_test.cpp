/*
 * Runs spotter discovery against a local HTTPS stub that serves a fixed list, and checks which
 * spotters fall within a radius of the operator's grid. Each discovery call gets its source from
 * Source(), which points at the stub of that test, so the stub must still be alive when the call
 * is made. The failure test covers a bad operator grid, a reply without its list and a bad grid
 * pair.
 */
#include "skimmer/spotters.h"

#include <gtest/gtest.h>

#include "stubs/https_stub.h"

namespace velt::skimmer {
namespace {

using namespace std::chrono_literals;
using velt::testing::HttpsStub;

// From FN31: FN31 0 mi, FN32 69 mi (bearing 0), FM31 691 mi (180), EN31 1033 mi (277).
const char* kList = R"({"ts": 1, "spotters": [
  {"c": "HOME", "g": "FN31"}, {"c": "NORTH", "g": "FN32"}, {"c": "SOUTH", "g": "FM31"},
  {"c": "WEST", "g": "EN31"}, {"c": "NOGRID", "g": ""}, {"c": "BAD", "g": "ZZ99"},
  {"c": "WEST", "g": "EN31"}, {"c": "NULLGRID", "g": null}]})";

rbn::SpotterListSource Source(HttpsStub& stub) {
  rbn::SpotterListSource s;
  s.url = stub.Url("/api/spotters.php");
  s.client.caFile = velt::testing::TestCAFile();
  return s;
}

TEST(DiscoverSpotters, NearbyWithinTheRadius) {
  HttpsStub stub;
  ASSERT_GT(stub.Port(), 0);
  stub.Route("/api/spotters.php", 200, kList);

  auto r = ExportedDiscoverSpottersDetailed("FN31", 691, Source(stub));
  ASSERT_TRUE(r) << r.error();
  ASSERT_EQ(r->nearby.size(), 3u);
  EXPECT_EQ(r->nearby[0].Callsign, "HOME");
  EXPECT_EQ(r->nearby[1].Callsign, "NORTH");
  EXPECT_EQ(r->nearby[1].Miles, 69);
  EXPECT_EQ(r->nearby[2].Callsign, "SOUTH");  // exactly at the radius
  EXPECT_EQ(r->nearby[2].Bearing, 180);
  // Of eight entries, three have no usable grid and the second WEST is a duplicate, which leaves
  // four.
  EXPECT_EQ(r->total, 4);  // the spotters without a usable grid are not counted
  EXPECT_EQ(r->miles.size(), 4u);
  EXPECT_EQ(r->miles.at("WEST"), 1033);  // beyond the radius, yet measured
  EXPECT_EQ(r->bearing.at("WEST"), 277);
  EXPECT_FALSE(r->miles.contains("BAD"));

  // The operator grid may be lower case, and a radius of 0 still keeps a spotter in the same
  // square, at 0 miles.
  auto zero = ExportedDiscoverSpottersDetailed("fn31", 0, Source(stub));
  ASSERT_TRUE(zero);
  ASSERT_EQ(zero->nearby.size(), 1u);
  EXPECT_EQ(zero->nearby[0].Callsign, "HOME");
}

TEST(DiscoverSpotters, Failures) {
  HttpsStub stub;
  stub.Route("/api/spotters.php", 200, kList);
  for (const char* bad : {"", "FN3", "ZZ99"}) {
    auto r = ExportedDiscoverSpottersDetailed(bad, 100, Source(stub));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), std::string("invalid operator grid: \"") + bad + "\"");
  }
  EXPECT_TRUE(stub.Requests().empty());  // refused before any request

  // Valid JSON without the list is reported as an API failure, not as an empty list.
  stub.Route("/api/spotters.php", 200, R"({"ts": 1})");
  auto missing = ExportedDiscoverSpottersDetailed("FN31", 100, Source(stub));
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "rbn: spotter API unavailable: missing 'spotters' field");

  SpotterManager m;
  // The message quotes both grids, although only the second is bad.
  EXPECT_EQ(m.AddSpotter("X", "FN31", "nope").error(), "invalid grid pair: \"FN31\", \"nope\"");
}

}  // namespace
}  // namespace velt::skimmer
