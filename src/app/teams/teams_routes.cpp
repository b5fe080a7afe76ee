// The team operation routes under /api/teams/.
#include "app/routes.h"

#include "app/areas.h"
#include "app/teams/team_control.h"
#include "app/teams/team_handlers.h"

namespace velt::app {

namespace {

constexpr std::string_view kArea = "Teams";

template <Handler (*Make)(TeamControl&)>
constexpr HandlerFactory OnTeams = OnComponent<&RouteContext::teams, Make>;

constexpr RouteRow kRows[] = {
  {"GET", "/api/teams/state", kArea, OnTeams<handleTeamsState>},
  {"POST", "/api/teams/create", kArea, OnTeams<handleTeamsCreate>},
  {"POST", "/api/teams/join", kArea, OnTeams<handleTeamsJoin>},
  {"POST", "/api/teams/disconnect", kArea, OnTeams<handleTeamsDisconnect>},
  {"POST", "/api/teams/leave-team", kArea, OnTeams<handleTeamsLeaveTeam>},
  {"POST", "/api/teams/event/join", kArea, OnTeams<handleTeamsJoinEvent>},
  {"POST", "/api/teams/event/join-vaunt", kArea, OnTeams<handleTeamsJoinVaunt>},
  {"POST", "/api/teams/event/leave", kArea, OnTeams<handleTeamsLeaveEvent>},
  {"POST", "/api/teams/resume", kArea, OnTeams<handleTeamsResume>},
  {"POST", "/api/teams/chat", kArea, OnTeams<handleTeamsChat>},
  {"POST", "/api/teams/dm", kArea, OnTeams<handleTeamsDM>},
  {"POST", "/api/teams/opmode", kArea, OnTeams<handleTeamsOpMode>},
  {"POST", "/api/teams/chime", kArea, OnTeams<handleTeamsChime>},
  {"POST", "/api/teams/evict", kArea, OnTeams<handleTeamsEvict>},
  {"GET", "/api/teams/scoreboard", kArea, OnTeams<handleTeamsScoreboard>},
  {"POST", "/api/teams/folder/open", kArea, OnTeams<handleOpenTeamsFolder>},
};

}  // namespace

std::span<const RouteRow> TeamsRouteRows() { return kRows; }

}  // namespace velt::app
