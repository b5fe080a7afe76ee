/*
 * Maps the HTTP methods and paths of the QRZ and grid look-ups to factories that build their
 * handlers from the RouteContext, in one constant table whose span LookupRouteRows hands out.
 */
#include "app/routes.h"

#include "app/lookup/call_lookups.h"
#include "app/lookup/lookup_handlers.h"
#include "app/roster/roster.h"

namespace velt::app {

namespace {

constexpr std::string_view kLookupArea = "Call look-ups";

// The look-up routes need the installed look-ups; under the null one they answer 501.
template <Handler (*Make)(CallLookups&)>
constexpr HandlerFactory OnLookups = OnComponent<&RouteContext::lookups, Make>;

// Written out by hand because this handler needs the roster as well as the look-ups, and OnLookups
// passes on the look-ups alone. The roster is dereferenced unchecked, so it must be set whenever
// look-ups are.
Handler handleQRZLookupRoute(const RouteContext& c) {
  auto* lookups = c.lookups;
  return lookups ? handleQRZLookup(*c.roster, *lookups) : Handler{};
}

constexpr RouteRow kLookupRows[] = {
  {"GET", "/api/qrz/lookup/{call}", kLookupArea, handleQRZLookupRoute},
  {"GET", "/api/qrz/status", kLookupArea, OnLookups<handleQRZStatus>},
  {"POST", "/api/qrz/authenticate", kLookupArea, OnLookups<handleQRZAuthenticate>},
  {"POST", "/api/qrz/test", kLookupArea, OnLookups<handleQRZTestCredentials>},
  {"GET", "/api/grid/{call}", kLookupArea, OnLookups<handleResolveGrid>},
  {"POST", "/api/qrz/fill-grids/start", kLookupArea, OnLookups<handleQRZFillStart>},
  {"POST", "/api/qrz/fill-grids/cancel", kLookupArea, OnLookups<handleQRZFillCancel>},
  {"GET", "/api/qrz/fill-grids/status", kLookupArea, OnLookups<handleQRZFillStatus>},
};

}  // namespace

std::span<const RouteRow> LookupRouteRows() { return kLookupRows; }

}  // namespace velt::app
