// HTTP handlers of the member search and look-ups, the member-number tool and the award
// rosters. The previous-QSO panel is served by the log book's route (MemberAids computes it).
#pragma once

#include "app/app.h"
#include "app/web/http.h"

namespace velt::app {

Handler handleMembershipSearch(App& app);
Handler handleMembershipLookupCall(App& app);
Handler handleMembershipLookupVELT(App& app);
Handler handleAddVELTNumbers(App& app);
Handler handleGetRosterStatus(App& app);
Handler handleRefreshRosters(App& app);

}  // namespace velt::app
