// The parts of the roster area the composition root builds: the roster's Env, the award
// rosters, the member aids and the rosters' refresh task, each from the parts it reads.
#pragma once

#include <functional>
#include <memory>

#include "app/roster/award_rosters.h"
#include "app/roster/member_aids.h"
#include "app/roster/roster.h"

namespace velt::app {

class LogBook;
class Settings;
class SprintPort;
class Stats;
class TaskGroup;
class WSHub;

// The roster's cache paths, address and last download from the settings; its news to every window.
Roster::Env RosterEnv(Settings& settings, WSHub& hub);

// The award rosters kept in the data folder; "roster-loaded" to every window and a poke of the
// statistics when a set arrives.
std::unique_ptr<AwardRosters> NewAwardRosters(AwardRosters::Endpoint endpoint, Settings& settings, WSHub& hub,
                                              Stats& stats);

// The member aids over the open log; the running sprint from the sprints.
std::unique_ptr<MemberAids> NewMemberAids(const Roster& roster, LogBook& logBook,
                                          std::function<SprintPort&()> sprints);

// The "roster-refresh" task, left out of an end-to-end run (it reaches the club's server).
void StartRosterTasks(AwardRosters& awardRosters, TaskGroup& tasks, bool e2e);

}  // namespace velt::app
