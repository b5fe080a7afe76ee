// The team operation routes under /api/teams/.
#include "app/routes.h"

#include "app/areas.h"
#include "app/teams/team_control.h"
#include "app/teams/team_handlers.h"

namespace velt::app {

namespace {

// The area name that each row of the table below carries.
constexpr std::string_view kTeamsArea = "Teams";

// Turns a maker that takes a TeamControl into the factory a row stores, reaching the component
// through the teams member of RouteContext. The maker is a template argument, so one with another
// signature does not compile.
template <Handler (*Make)(TeamControl&)>
constexpr HandlerFactory OnTeams = OnComponent<&RouteContext::teams, Make>;

// State and scoreboard are read with GET; the other rows ask for an action and use POST. A new
// route needs a row here to be part of what TeamsRouteRows returns.
constexpr RouteRow kTeamsRows[] = {
  {"GET", "/api/teams/state", kTeamsArea, OnTeams<handleTeamsState>},
  {"POST", "/api/teams/create", kTeamsArea, OnTeams<handleTeamsCreate>},
  {"POST", "/api/teams/join", kTeamsArea, OnTeams<handleTeamsJoin>},
  {"POST", "/api/teams/disconnect", kTeamsArea, OnTeams<handleTeamsDisconnect>},
  {"POST", "/api/teams/leave-team", kTeamsArea, OnTeams<handleTeamsLeaveTeam>},
  {"POST", "/api/teams/event/join", kTeamsArea, OnTeams<handleTeamsJoinEvent>},
  {"POST", "/api/teams/event/join-vaunt", kTeamsArea, OnTeams<handleTeamsJoinVaunt>},
  {"POST", "/api/teams/event/leave", kTeamsArea, OnTeams<handleTeamsLeaveEvent>},
  {"POST", "/api/teams/resume", kTeamsArea, OnTeams<handleTeamsResume>},
  {"POST", "/api/teams/chat", kTeamsArea, OnTeams<handleTeamsChat>},
  {"POST", "/api/teams/dm", kTeamsArea, OnTeams<handleTeamsDM>},
  {"POST", "/api/teams/opmode", kTeamsArea, OnTeams<handleTeamsOpMode>},
  {"POST", "/api/teams/chime", kTeamsArea, OnTeams<handleTeamsChime>},
  {"POST", "/api/teams/evict", kTeamsArea, OnTeams<handleTeamsEvict>},
  {"GET", "/api/teams/scoreboard", kTeamsArea, OnTeams<handleTeamsScoreboard>},
  {"POST", "/api/teams/folder/open", kTeamsArea, OnTeams<handleOpenTeamsFolder>},
};

}  // namespace

// The span points at an array with static storage, so it stays valid for the whole run.
std::span<const RouteRow> TeamsRouteRows() { return kTeamsRows; }

}  // namespace velt::app
