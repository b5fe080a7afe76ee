/*
 * Pins down with fixed tables how grid locators are cleaned up, turned into centre coordinates and
 * compared by distance and bearing. NormalizeGrid reports a refusal as an empty string, while the
 * other functions return a struct whose ok flag has to be read before its numbers. The tests share
 * no state.
 */
#include "grid/locator.h"

#include <cmath>

#include <gtest/gtest.h>

namespace velt::grid {
namespace {

// Input is trimmed, upper-cased and cut to six or four characters: FN31P loses its unpaired
// letter, and FN31ZZ loses a subsquare past X. If the first four are bad the result is empty, as
// with SA00, since field letters end at R.
TEST(NormalizeGrid, Cases) {
  struct Case {
    const char* in;
    const char* want;
  } cases[] = {
      {"  fn31pr ", "FN31PR"}, {"FN31PR12", "FN31PR"}, {"FN31P", "FN31"}, {"FN31ZZ", "FN31"},
      {"FN3", ""},             {"SA00", ""},           {"", ""},          {"RR99XX", "RR99XX"},
      {"FNA1", ""},
  };
  for (auto& c : cases) EXPECT_EQ(NormalizeGrid(c.in), c.want) << c.in;
}

TEST(GridToLatLon, CentresAndRefusals) {
  auto a = GridToLatLon("FN31");
  ASSERT_TRUE(a.ok);
  EXPECT_DOUBLE_EQ(a.lat, 41.5);
  // F gives 5 * 20 - 180 = -80 and the digit 3 adds 6, so the square starts at -74; half its
  // 2-degree width makes -73.
  EXPECT_DOUBLE_EQ(a.lon, -73);
  auto b = GridToLatLon("fn31pr");
  ASSERT_TRUE(b.ok);
  EXPECT_NEAR(b.lat, 41.729167, 1e-6);
  EXPECT_NEAR(b.lon, -72.708333, 1e-6);
  auto c = GridToLatLon("AA00");
  EXPECT_DOUBLE_EQ(c.lat, -89.5);
  EXPECT_DOUBLE_EQ(c.lon, -179);
  EXPECT_FALSE(GridToLatLon("FN31PR12").ok);  // NormalizeGrid accepts it, this does not
  EXPECT_FALSE(GridToLatLon("FN31ZZ").ok);
  EXPECT_FALSE(GridToLatLon("SA00").ok);
}

TEST(DistanceMilesAndBearing, KnownPairs) {
  struct Case {
    const char* from;
    const char* to;
    long miles, deg;
  } cases[] = {
      {"FN31", "FN32", 69, 0},   {"FN31", "FM31", 691, 180}, {"FN31", "EN31", 1033, 277},
      {"FN31", "JO01", 3432, 52}, {"FN31", "FN31", 0, 0},
  };
  for (auto& c : cases) {
    auto r = DistanceMilesAndBearing(c.from, c.to);
    EXPECT_TRUE(r.ok) << c.to;
    EXPECT_EQ(r.miles, c.miles) << c.to;
    EXPECT_EQ(r.degrees, c.deg) << c.to;
  }
  auto bad = DistanceMilesAndBearing("FN31", "XX99");
  EXPECT_FALSE(bad.ok);
  // Zero is also the answer for FN31 to itself, so only ok tells the two apart.
  EXPECT_EQ(bad.miles, 0);
}

TEST(DistanceAndBearing, InvalidAndAntipodal) {
  auto bad = DistanceAndBearing("nope", "FN31");
  EXPECT_FALSE(bad.ok);
  EXPECT_EQ(bad.distance, -1);
  EXPECT_EQ(bad.bearing, -1);
  // Centres of JJ00 (0.5N, 1E) and AI09 (0.5S, 179W) are exactly antipodal.
  auto r = DistanceAndBearing("JJ00", "AI09");
  ASSERT_TRUE(r.ok);
  EXPECT_TRUE(std::isfinite(r.distance));
  EXPECT_NEAR(r.distance, 3.141592653589793 * kEarthRadiusKm, 1.0);
  // A bearing just below 360 rounds to 0 rather than 360.
  EXPECT_GE(Bearing(0, 0, 1, -1e-9), 359.9);
  EXPECT_EQ(DistanceMilesAndBearing("FN31", "FN32").degrees, 0);
}

}  // namespace
}  // namespace velt::grid
