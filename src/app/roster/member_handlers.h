// HTTP handlers of the member search and look-ups, the previous-QSO panel, the member-number
// tool and the award rosters.
#pragma once

#include <functional>

#include "app/roster/award_rosters.h"
#include "app/roster/member_aids.h"
#include "app/roster/roster.h"
#include "app/settings/settings_component.h"
#include "app/web/http.h"

namespace velt::app {

Handler handleMembershipSearch(Roster& roster);
Handler handleMembershipLookupCall(Roster& roster);
Handler handleMembershipLookupVELT(Roster& roster);
// The operator's identity (settings completed from the roster).
Handler handleGetOperatorInfo(const Settings& settings, const Roster& roster);
Handler handlePreviousQSOs(MemberAids& aids);
Handler handleAddVELTNumbers(MemberAids& aids);
Handler handleGetRosterStatus(AwardRosters& rosters);
// pokeStats: a non-blocking poke of the statistics round, after the rosters changed.
Handler handleRefreshRosters(AwardRosters& rosters, std::function<void()> pokeStats);

}  // namespace velt::app
