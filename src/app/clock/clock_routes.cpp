#include "app/routes.h"

#include "app/clock/clock.h"
#include "app/clock/clock_handlers.h"

namespace velt::app {

namespace {

constexpr std::string_view kArea = "Clock";

constexpr RouteRow kRows[] = {
  {"GET", "/api/dev/time-anchor", kArea, OnPart<&RouteContext::clock, handleDevTimeAnchorGet>},
  {"POST", "/api/dev/time-anchor", kArea, OnPart<&RouteContext::clock, handleDevTimeAnchor>},
};

}  // namespace

std::span<const RouteRow> ClockRouteRows() { return kRows; }

}  // namespace velt::app
