// The route rows of team operation under /api/teams/.
#pragma once

namespace velt::app {

class App;
class Router;
class TeamControl;

void AddTeamRouteRows(Router& r, App& app, TeamControl& teams);

}  // namespace velt::app
