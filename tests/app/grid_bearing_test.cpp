/*
 * Checks the JSON reply that gives the distance between two grid locators: its units, the
 * same-grid case and unusable input.
 */
#include <gtest/gtest.h>

#include "app/logbook/grid_handlers.h"

namespace velt::app {
namespace {

TEST(GridBearingReply, UnitsSameGridAndMissingLocators) {
  // An empty unit means miles; the squares are one degree of latitude apart, so 69.09 mi matches
  // 111.19 km below.
  auto mi = GridBearingReply("FN31", "", "FN32");
  EXPECT_TRUE(mi["valid"]);
  EXPECT_EQ(mi["units"], "mi");
  EXPECT_NEAR(mi["distance"].get<double>(), 69.09, 0.01);
  auto km = GridBearingReply("FN31", "km", " fn32 ");
  EXPECT_NEAR(km["distance"].get<double>(), 111.19, 0.01);
  EXPECT_FALSE(km.contains("sameGrid"));

  auto same = GridBearingReply("FN31", "km", "fn31");
  EXPECT_TRUE(same["valid"]);
  EXPECT_TRUE(same["sameGrid"]);
  EXPECT_EQ(same["distance"], 0);
  // Textual equality: a square and a subsquare inside it are different grids.
  EXPECT_FALSE(GridBearingReply("FN31", "km", "FN31PR").contains("sameGrid"));

  // XX99 is no locator, since field letters end at R; an invalid reply still carries units and
  // home grid.
  for (auto [home, to] : {std::pair{"", "FN31"}, {"FN31", ""}, {"FN31", "XX99"}}) {
    auto r = GridBearingReply(home, "km", to);
    EXPECT_FALSE(r["valid"]) << home << " " << to;
    EXPECT_EQ(r["units"], "km");
    EXPECT_EQ(r["homeGrid"], std::string(home).empty() ? "" : "FN31");
  }
}

}  // namespace
}  // namespace velt::app
