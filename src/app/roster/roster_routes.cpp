#include "app/routes.h"

#include "app/areas.h"
#include "app/roster/member_handlers.h"
#include "app/roster/membership_handlers.h"

namespace velt::app {

namespace {

constexpr std::string_view kArea = "Roster";

constexpr RouteRow kRows[] = {
  {"GET", "/api/membership/status", kArea, OnApp<handleMembershipStatus>},
  {"POST", "/api/membership/load", kArea, OnApp<handleMembershipLoad>},
  {"GET", "/api/membership/file-status", kArea, OnApp<handleMembershipFileStatus>},
  {"POST", "/api/membership/download", kArea, OnApp<handleMembershipDownload>},
  {"GET", "/api/membership/search", kArea, OnApp<handleMembershipSearch>},
  {"GET", "/api/membership/lookup/call/{call}", kArea, OnApp<handleMembershipLookupCall>},
  {"GET", "/api/membership/lookup/velt/{velt}", kArea, OnApp<handleMembershipLookupVELT>},
  {"POST", "/api/tools/add-velt-numbers", kArea, OnApp<handleAddVELTNumbers>},
  {"GET", "/api/roster/status", kArea, OnApp<handleGetRosterStatus>},
  {"POST", "/api/roster/refresh", kArea, OnApp<handleRefreshRosters>},
};

}  // namespace

std::span<const RouteRow> RosterRouteRows() { return kRows; }

}  // namespace velt::app
