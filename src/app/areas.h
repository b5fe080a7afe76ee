// The subsystem areas the composition root installs in three steps (areas.cpp):
// Install puts the area's component in place (NewApp), Wire subscribes it to
// log changes (WireLogChanges), Start starts its tasks (StartTasks; e2e leaves
// out those that reach outside). Each area's route rows
// (<area>/<area>_routes.cpp) join the route table (routes.cpp).
#pragma once

#include <span>

namespace velt::app {

class App;
class OneShot;
struct RouteRow;

#define VELT_APP_AREA(Area)                           \
  void Install##Area(App& app);                       \
  void Wire##Area##LogChanges(App& app);              \
  void Start##Area##Tasks(App& app, OneShot& shutdown, bool e2e); \
  std::span<const RouteRow> Area##RouteRows();

VELT_APP_AREA(Sprints)
VELT_APP_AREA(Awards)
VELT_APP_AREA(Teams)

#undef VELT_APP_AREA

// The spotting and roster areas are built, wired and started by the root itself from the
// parts they use (app.cpp); their route rows are in their folders.
std::span<const RouteRow> SpotsRouteRows();
std::span<const RouteRow> RosterRouteRows();

}  // namespace velt::app
