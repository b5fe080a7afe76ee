// The team operation handlers under /api/teams/; their rows are in teams_routes.cpp.
#pragma once

#include "app/web/http.h"

namespace velt::app {

class TeamControl;

Handler handleTeamsState(TeamControl& t);
Handler handleTeamsCreate(TeamControl& t);
Handler handleTeamsJoin(TeamControl& t);
Handler handleTeamsDisconnect(TeamControl& t);
Handler handleTeamsLeaveTeam(TeamControl& t);
Handler handleTeamsJoinEvent(TeamControl& t);
Handler handleTeamsJoinVaunt(TeamControl& t);
Handler handleTeamsLeaveEvent(TeamControl& t);
Handler handleTeamsResume(TeamControl& t);
Handler handleTeamsChat(TeamControl& t);
Handler handleTeamsDM(TeamControl& t);
Handler handleTeamsOpMode(TeamControl& t);
Handler handleTeamsChime(TeamControl& t);
Handler handleTeamsEvict(TeamControl& t);
Handler handleTeamsScoreboard(TeamControl& t);
// Creates the Teams folder when missing (private) and opens it with the desktop.
Handler handleOpenTeamsFolder(TeamControl& t);

}  // namespace velt::app
