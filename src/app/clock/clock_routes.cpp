/*
 * Binds GET and POST on one path to the two clock handlers, each given the route context's clock,
 * and hands the table out as a span.
 */
#include "app/routes.h"

#include "app/clock/clock.h"
#include "app/clock/clock_handlers.h"

namespace velt::app {

namespace {

constexpr std::string_view kClockArea = "Clock";

constexpr RouteRow kClockRows[] = {
  {"GET", "/api/dev/time-anchor", kClockArea, OnPart<&RouteContext::clock, handleDevTimeAnchorGet>},
  {"POST", "/api/dev/time-anchor", kClockArea, OnPart<&RouteContext::clock, handleDevTimeAnchor>},
};

}  // namespace

std::span<const RouteRow> ClockRouteRows() { return kClockRows; }

}  // namespace velt::app
