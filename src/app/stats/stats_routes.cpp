#include "app/routes.h"

#include "app/stats/stats_handlers.h"

namespace velt::app {

namespace {

constexpr std::string_view kArea = "Statistics";

constexpr RouteRow kRows[] = {
  {"GET", "/api/stats", kArea, OnApp<handleGetStats>},
  {"GET", "/api/stats/progress", kArea, OnApp<handleGetAwardProgress>},
  {"GET", "/api/stats/spcs", kArea, OnApp<handleGetSPCList>},
  {"GET", "/api/stats/qso", kArea, OnApp<handleGetQSOStats>},
  {"GET", "/api/diagnostic/counts", kArea, OnApp<handleWriteCountsDiagnostic>},
};

}  // namespace

std::span<const RouteRow> StatsRouteRows() { return kRows; }

}  // namespace velt::app
