#include <gtest/gtest.h>

#include "app/open_log_helpers.h"
#include "app/qso_fixture.h"
#include "app/sprints/sprint_component.h"

namespace velt::app {
namespace {

using GridSquares = QSOAppTest;

void Log(App& app, std::initializer_list<const char*> grids) {
  for (const char* g : grids) {
    model::QSO q;
    q.Call = "W1AW";
    q.Grid = g;
    AppendRow(app.logBook, q);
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

// In sprint view with a joined running sprint only that sprint's QSOs count, and the reply names it.
TEST_F(GridSquares, SprintScopeCountsOnlyTheJoinedSprintsQSOs) {
  auto put = [&](const char* grid, int hh, int mm, const char* tag) {
    model::QSO q;
    q.Call = "QX1AA";
    q.Grid = grid;
    q.Date = model::Date{2026, 3, 14};
    q.TimeOn = model::TimeOfDay{hh * 3600 + mm * 60};
    q.VeltEvent = tag;
    AppendRow(app->logBook, std::move(q));
  };
  put("FN31", 12, 10, "");          // in the window: tagged when the sprint is joined
  put("FN32", 12, 15, "VELT-ZAV");
  put("EN31", 11, 0, "");           // before the window opens
  put("FN42", 12, 20, "VELT-JOR");  // another event
  app->clock.SetTimeAnchor(*ParseRFC3339("2026-03-14T12:30:00Z"));

  auto before = app->logBook.GetGridSquares(true);  // not joined: the whole log
  EXPECT_EQ(before["totalGrids"], 4);
  EXPECT_FALSE(before.contains("sprintScope"));

  ASSERT_TRUE(static_cast<SprintComponent&>(*app->sprints).lifecycle().JoinSprint("zav"));
  auto r = app->logBook.GetGridSquares(true);
  EXPECT_EQ(r["sprintScope"], "VELT-ZAV");
  ASSERT_EQ(r["totalGrids"], 2) << r.dump();
  EXPECT_EQ(r["grids"][0]["grid"], "FN31");
  EXPECT_EQ(r["grids"][1]["grid"], "FN32");

  auto whole = app->logBook.GetGridSquares(false);  // the log view
  EXPECT_EQ(whole["totalGrids"], 4);
  EXPECT_FALSE(whole.contains("sprintScope"));
}

TEST_F(GridSquares, EmptyLogGivesAnEmptyList) {
  auto r = app->logBook.GetGridSquares(false);
  EXPECT_TRUE(r["grids"].is_array());
  EXPECT_EQ(r["totalGrids"], 0);
}

}  // namespace
}  // namespace velt::app
