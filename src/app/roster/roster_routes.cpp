#include "app/routes.h"

#include "app/areas.h"
#include "app/roster/award_rosters.h"
#include "app/roster/member_aids.h"
#include "app/roster/member_handlers.h"
#include "app/roster/membership_handlers.h"
#include "app/roster/roster.h"
#include "app/stats/stats_component.h"

namespace velt::app {

namespace {

constexpr std::string_view kArea = "Roster";

std::function<void()> PokeStats(const RouteContext& c) {
  return [stats = c.stats] { stats->statsPoke.Offer(); };
}

Handler OperatorInfo(const RouteContext& c) { return handleGetOperatorInfo(*c.settings, *c.roster); }

Handler AddVELTNumbers(const RouteContext& c) { return handleAddVELTNumbers(*c.memberAids); }

Handler RosterStatus(const RouteContext& c) { return handleGetRosterStatus(*c.awardRosters); }

Handler RefreshRosters(const RouteContext& c) { return handleRefreshRosters(*c.awardRosters, PokeStats(c)); }

constexpr RouteRow kRows[] = {
  {"GET", "/api/membership/status", kArea, OnPart<&RouteContext::roster, handleMembershipStatus>},
  {"POST", "/api/membership/load", kArea, OnPart<&RouteContext::roster, handleMembershipLoad>},
  {"GET", "/api/membership/file-status", kArea, OnPart<&RouteContext::roster, handleMembershipFileStatus>},
  {"POST", "/api/membership/download", kArea, OnPart<&RouteContext::roster, handleMembershipDownload>},
  {"GET", "/api/membership/search", kArea, OnPart<&RouteContext::roster, handleMembershipSearch>},
  {"GET", "/api/membership/lookup/call/{call}", kArea, OnPart<&RouteContext::roster, handleMembershipLookupCall>},
  {"GET", "/api/membership/lookup/velt/{velt}", kArea, OnPart<&RouteContext::roster, handleMembershipLookupVELT>},
  {"GET", "/api/operator", kArea, OperatorInfo},
  {"GET", "/api/qsos/previous/{call}", kArea, OnPart<&RouteContext::memberAids, handlePreviousQSOs>},
  {"POST", "/api/tools/add-velt-numbers", kArea, AddVELTNumbers},
  {"GET", "/api/roster/status", kArea, RosterStatus},
  {"POST", "/api/roster/refresh", kArea, RefreshRosters},
};

}  // namespace

std::span<const RouteRow> RosterRouteRows() { return kRows; }

}  // namespace velt::app
