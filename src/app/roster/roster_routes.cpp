#include "app/routes.h"

#include "app/areas.h"
#include "app/roster/member_handlers.h"
#include "app/roster/membership_handlers.h"

namespace velt::app {

namespace {

constexpr std::string_view kArea = "Roster";

std::function<void()> PokeStats(const RouteContext& c) {
  return [&app = c.app] { app.stats.statsPoke.Offer(); };
}

Handler AddVELTNumbers(const RouteContext& c) { return handleAddVELTNumbers(*c.app.memberAids); }

Handler RosterStatus(const RouteContext& c) { return handleGetRosterStatus(*c.app.awardRosters); }

Handler RefreshRosters(const RouteContext& c) { return handleRefreshRosters(*c.app.awardRosters, PokeStats(c)); }

constexpr RouteRow kRows[] = {
  {"GET", "/api/membership/status", kArea, OnPart<&App::roster, handleMembershipStatus>},
  {"POST", "/api/membership/load", kArea, OnPart<&App::roster, handleMembershipLoad>},
  {"GET", "/api/membership/file-status", kArea, OnPart<&App::roster, handleMembershipFileStatus>},
  {"POST", "/api/membership/download", kArea, OnPart<&App::roster, handleMembershipDownload>},
  {"GET", "/api/membership/search", kArea, OnPart<&App::roster, handleMembershipSearch>},
  {"GET", "/api/membership/lookup/call/{call}", kArea, OnPart<&App::roster, handleMembershipLookupCall>},
  {"GET", "/api/membership/lookup/velt/{velt}", kArea, OnPart<&App::roster, handleMembershipLookupVELT>},
  {"POST", "/api/tools/add-velt-numbers", kArea, AddVELTNumbers},
  {"GET", "/api/roster/status", kArea, RosterStatus},
  {"POST", "/api/roster/refresh", kArea, RefreshRosters},
};

}  // namespace

std::span<const RouteRow> RosterRouteRows() { return kRows; }

}  // namespace velt::app
