#include "app/routes.h"

#include "app/roster/membership_handlers.h"

namespace velt::app {

void AddRosterRoutes(Router& r, App& app, OneShot& /*shutdown*/, const RouteLimits& /*limits*/) {
  r.Handle("GET", "/api/membership/status", handleMembershipStatus(app));
  r.Handle("POST", "/api/membership/load", handleMembershipLoad(app));
  r.Handle("GET", "/api/membership/file-status", handleMembershipFileStatus(app));
  r.Handle("POST", "/api/membership/download", handleMembershipDownload(app));
}

}  // namespace velt::app
