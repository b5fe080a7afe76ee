#include "app/routes.h"

#include "app/clock/clock_handlers.h"

namespace velt::app {

void AddClockRoutes(Router& r, App& app, OneShot& /*shutdown*/, const RouteLimits& /*limits*/) {
  r.Handle("GET", "/api/dev/time-anchor", handleDevTimeAnchorGet(app));
  r.Handle("POST", "/api/dev/time-anchor", handleDevTimeAnchor(app));
}

}  // namespace velt::app
