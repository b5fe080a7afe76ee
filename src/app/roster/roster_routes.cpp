/*
 * Supplies the roster area's rows for the API route table. Each row pairs a method and pattern
 * with a factory, which registration calls with the RouteContext to get the handler. OnPart covers
 * handlers that take one component; a function of its own is needed where a handler takes two
 * arguments.
 */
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

constexpr std::string_view kRosterArea = "Roster";

// Captures the Stats pointer and not c, because setupAPIRoutes registers from a local context that
// is gone by the time a request runs this.
std::function<void()> PokeStats(const RouteContext& c) {
  return [stats = c.stats] { stats->statsPoke.Offer(); };
}

Handler OperatorInfo(const RouteContext& c) { return handleGetOperatorInfo(*c.settings, *c.roster); }

Handler AddVELTNumbers(const RouteContext& c) { return handleAddVELTNumbers(*c.memberAids); }

Handler RosterStatus(const RouteContext& c) { return handleGetRosterStatus(*c.awardRosters); }

Handler RefreshRosters(const RouteContext& c) { return handleRefreshRosters(*c.awardRosters, PokeStats(c)); }

// No row names a body, so the router's default limit applies, also to the POST routes. A new row
// needs no special position, as the router itself ranks fixed segments before parameters.
constexpr RouteRow kRosterRows[] = {
  {"GET", "/api/membership/status", kRosterArea, OnPart<&RouteContext::roster, handleMembershipStatus>},
  {"POST", "/api/membership/load", kRosterArea, OnPart<&RouteContext::roster, handleMembershipLoad>},
  {"GET", "/api/membership/file-status", kRosterArea, OnPart<&RouteContext::roster, handleMembershipFileStatus>},
  {"POST", "/api/membership/download", kRosterArea, OnPart<&RouteContext::roster, handleMembershipDownload>},
  {"GET", "/api/membership/search", kRosterArea, OnPart<&RouteContext::roster, handleMembershipSearch>},
  {"GET", "/api/membership/lookup/call/{call}", kRosterArea, OnPart<&RouteContext::roster, handleMembershipLookupCall>},
  {"GET", "/api/membership/lookup/velt/{velt}", kRosterArea, OnPart<&RouteContext::roster, handleMembershipLookupVELT>},
  {"GET", "/api/operator", kRosterArea, OperatorInfo},
  {"GET", "/api/qsos/previous/{call}", kRosterArea, OnPart<&RouteContext::memberAids, handlePreviousQSOs>},
  {"POST", "/api/tools/add-velt-numbers", kRosterArea, AddVELTNumbers},
  {"GET", "/api/roster/status", kRosterArea, RosterStatus},
  {"POST", "/api/roster/refresh", kRosterArea, RefreshRosters},
};

}  // namespace

// The array has static storage, so the span stays valid for the whole run.
std::span<const RouteRow> RosterRouteRows() { return kRosterRows; }

}  // namespace velt::app
