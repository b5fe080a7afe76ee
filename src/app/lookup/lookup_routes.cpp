#include "app/routes.h"

#include "app/lookup/call_lookups.h"
#include "app/lookup/lookup_handlers.h"
#include "app/roster/roster.h"

namespace velt::app {

namespace {

constexpr std::string_view kArea = "Call look-ups";

// The look-up routes need the installed look-ups; under the null one they answer 501.
template <Handler (*Make)(CallLookups&)>
constexpr HandlerFactory OnLookups = OnComponent<&RouteContext::lookups, Make>;

Handler handleQRZLookupRoute(const RouteContext& c) {
  auto* lookups = c.lookups;
  return lookups ? handleQRZLookup(*c.roster, *lookups) : Handler{};
}

constexpr RouteRow kRows[] = {
  {"GET", "/api/qrz/lookup/{call}", kArea, handleQRZLookupRoute},
  {"GET", "/api/qrz/status", kArea, OnLookups<handleQRZStatus>},
  {"POST", "/api/qrz/authenticate", kArea, OnLookups<handleQRZAuthenticate>},
  {"POST", "/api/qrz/test", kArea, OnLookups<handleQRZTestCredentials>},
  {"GET", "/api/grid/{call}", kArea, OnLookups<handleResolveGrid>},
  {"POST", "/api/qrz/fill-grids/start", kArea, OnLookups<handleQRZFillStart>},
  {"POST", "/api/qrz/fill-grids/cancel", kArea, OnLookups<handleQRZFillCancel>},
  {"GET", "/api/qrz/fill-grids/status", kArea, OnLookups<handleQRZFillStatus>},
};

}  // namespace

std::span<const RouteRow> LookupRouteRows() { return kRows; }

}  // namespace velt::app
