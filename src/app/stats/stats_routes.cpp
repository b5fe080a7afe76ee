#include "app/routes.h"

#include "app/stats/stats_handlers.h"

namespace velt::app {

namespace {

constexpr std::string_view kArea = "Statistics";

constexpr RouteRow kRows[] = {
  {"GET", "/api/stats", kArea, OnPart<&App::stats, handleGetStats>},
  {"GET", "/api/stats/progress", kArea, OnPart<&App::awards, handleGetAwardProgress>},
  {"GET", "/api/stats/spcs", kArea, OnPart<&App::stats, handleGetSPCList>},
  {"GET", "/api/stats/qso", kArea, OnPart<&App::stats, handleGetQSOStats>},
  {"GET", "/api/diagnostic/counts", kArea, OnPart<&App::stats, handleWriteCountsDiagnostic>},
};

}  // namespace

std::span<const RouteRow> StatsRouteRows() { return kRows; }

}  // namespace velt::app
