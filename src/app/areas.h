// The subsystem areas the composition root installs. Each area defines its
// four steps in its own folder (<area>/<area>_area.cpp): Install puts its
// component in place (NewApp), Wire subscribes it to log changes
// (WireLogChanges), Start starts its tasks (StartTasks; e2e leaves out those
// that reach outside) and Add registers its route rows (setupAPIRoutes).
#pragma once

namespace velt::app {

class App;
class OneShot;
class Router;
struct RouteLimits;

#define VELT_APP_AREA(Area)                           \
  void Install##Area(App& app);                       \
  void Wire##Area##LogChanges(App& app);              \
  void Start##Area##Tasks(App& app, OneShot& shutdown, bool e2e); \
  void Add##Area##Routes(Router& r, App& app, OneShot& shutdown, const RouteLimits& limits);

VELT_APP_AREA(Sprints)
VELT_APP_AREA(Awards)
VELT_APP_AREA(Spots)
VELT_APP_AREA(Teams)
VELT_APP_AREA(Radio)
VELT_APP_AREA(Roster)

#undef VELT_APP_AREA

}  // namespace velt::app
