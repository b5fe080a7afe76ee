/*
 * Pairs each statistics endpoint's method and path with its handler in one constant table and
 * hands that out as a view.
 */
#include "app/routes.h"

#include "app/stats/stats_component.h"
#include "app/stats/stats_handlers.h"

namespace velt::app {

namespace {

constexpr std::string_view kStatsArea = "Statistics";

// The span returned below points into this array, whose static storage keeps it valid.
constexpr RouteRow kStatsRows[] = {
  {"GET", "/api/stats", kStatsArea, OnPart<&RouteContext::stats, handleGetStats>},
  {"GET", "/api/stats/spcs", kStatsArea, OnPart<&RouteContext::stats, handleGetSPCList>},
  {"GET", "/api/stats/qso", kStatsArea, OnPart<&RouteContext::stats, handleGetQSOStats>},
  {"GET", "/api/diagnostic/counts", kStatsArea, OnPart<&RouteContext::stats, handleWriteCountsDiagnostic>},
};

}  // namespace

std::span<const RouteRow> StatsRouteRows() { return kStatsRows; }

}  // namespace velt::app
