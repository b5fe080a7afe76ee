#include "app/routes.h"

#include "app/stats/stats_handlers.h"

namespace velt::app {

void AddStatsRoutes(Router& r, App& app, OneShot& /*shutdown*/, const RouteLimits& /*limits*/) {
  r.Handle("GET", "/api/stats", handleGetStats(app));
  r.Handle("GET", "/api/stats/progress", handleGetAwardProgress(app));
  r.Handle("GET", "/api/stats/spcs", handleGetSPCList(app));
  r.Handle("GET", "/api/stats/qso", handleGetQSOStats(app));
  r.Handle("GET", "/api/diagnostic/counts", handleWriteCountsDiagnostic(app));
}

}  // namespace velt::app
