#include <gtest/gtest.h>

#include "app/qso_fixture.h"

namespace velt::app {
namespace {

using GridSquares = QSOAppTest;

void Log(App& app, std::initializer_list<const char*> grids) {
  util::WriterLock lk(app.logBook.logMu);
  for (const char* g : grids) {
    model::QSO q;
    q.Call = "W1AW";
    q.Grid = g;
    app.logBook.logFile.QSOs.push_back(q);
  }
}

TEST_F(GridSquares, CountsNormalisedLocatorsSortedWithDistanceFromHome) {
  Log(*app, {"FN31", "fn31", "FN31pr", "", "XX99", "EN31"});
  auto none = app->logBook.GetGridSquares(false);
  EXPECT_EQ(none["homeGrid"], "");
  ASSERT_EQ(none["totalGrids"], 3);
  EXPECT_FALSE(none["grids"][0].contains("distance"));

  Settings([](Config& c) { c.myGridsquare = " fn31 "; });
  auto r = app->logBook.GetGridSquares(true);  // no sprint running: the whole log, no scope
  EXPECT_TRUE(r["success"]);
  EXPECT_EQ(r["homeGrid"], "FN31");
  EXPECT_FALSE(r.contains("sprintScope"));
  ASSERT_EQ(r["grids"].size(), 3u);
  EXPECT_EQ(r["grids"][0]["grid"], "EN31");
  EXPECT_EQ(r["grids"][1]["grid"], "FN31");
  EXPECT_EQ(r["grids"][1]["count"], 2);
  EXPECT_EQ(r["grids"][1]["distance"], 0.0);
  EXPECT_EQ(r["grids"][2]["grid"], "FN31PR");
  EXPECT_EQ(r["grids"][2]["count"], 1);
  EXPECT_NEAR(r["grids"][0]["bearing"].get<double>(), 277, 1);
}

TEST_F(GridSquares, EmptyLogGivesAnEmptyList) {
  auto r = app->logBook.GetGridSquares(false);
  EXPECT_TRUE(r["grids"].is_array());
  EXPECT_EQ(r["totalGrids"], 0);
}

}  // namespace
}  // namespace velt::app
