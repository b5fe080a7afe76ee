#include "app/routes.h"

#include "app/stats/stats_component.h"
#include "app/stats/stats_handlers.h"

namespace velt::app {

namespace {

constexpr std::string_view kArea = "Statistics";

constexpr RouteRow kRows[] = {
  {"GET", "/api/stats", kArea, OnPart<&RouteContext::stats, handleGetStats>},
  {"GET", "/api/stats/spcs", kArea, OnPart<&RouteContext::stats, handleGetSPCList>},
  {"GET", "/api/stats/qso", kArea, OnPart<&RouteContext::stats, handleGetQSOStats>},
  {"GET", "/api/diagnostic/counts", kArea, OnPart<&RouteContext::stats, handleWriteCountsDiagnostic>},
};

}  // namespace

std::span<const RouteRow> StatsRouteRows() { return kRows; }

}  // namespace velt::app
