#include "app/routes.h"

#include "app/lookup/call_lookups.h"
#include "app/lookup/lookup_handlers.h"
#include "app/roster/member_handlers.h"
#include "app/roster/membership_handlers.h"

namespace velt::app {

void AddRosterRoutes(Router& r, App& app, OneShot& /*shutdown*/, const RouteLimits& /*limits*/) {
  r.Handle("GET", "/api/membership/status", handleMembershipStatus(app));
  r.Handle("POST", "/api/membership/load", handleMembershipLoad(app));
  r.Handle("GET", "/api/membership/file-status", handleMembershipFileStatus(app));
  r.Handle("POST", "/api/membership/download", handleMembershipDownload(app));
  r.Handle("GET", "/api/membership/search", handleMembershipSearch(app));
  r.Handle("GET", "/api/membership/lookup/call/{call}", handleMembershipLookupCall(app));
  r.Handle("GET", "/api/membership/lookup/velt/{velt}", handleMembershipLookupVELT(app));
  r.Handle("POST", "/api/tools/add-velt-numbers", handleAddVELTNumbers(app));
  r.Handle("GET", "/api/roster/status", handleGetRosterStatus(app));
  r.Handle("POST", "/api/roster/refresh", handleRefreshRosters(app));

  auto* lookups = dynamic_cast<CallLookups*>(app.lookups.get());
  if (!lookups) return;  // not installed: the look-up routes answer 501
  r.Handle("GET", "/api/qrz/lookup/{call}", handleQRZLookup(app, *lookups));
  r.Handle("GET", "/api/qrz/status", handleQRZStatus(*lookups));
  r.Handle("POST", "/api/qrz/authenticate", handleQRZAuthenticate(*lookups));
  r.Handle("POST", "/api/qrz/test", handleQRZTestCredentials(*lookups));
  r.Handle("GET", "/api/grid/{call}", handleResolveGrid(*lookups));
  r.Handle("POST", "/api/qrz/fill-grids/start", handleQRZFillStart(*lookups));
  r.Handle("POST", "/api/qrz/fill-grids/cancel", handleQRZFillCancel(*lookups));
  r.Handle("GET", "/api/qrz/fill-grids/status", handleQRZFillStatus(*lookups));
}

}  // namespace velt::app
