#include "app/routes.h"

#include "app/web/ws_handler.h"

namespace velt::app {

namespace {

constexpr RouteRow kRows[] = {
  {"GET", "/api/ws", "Web", OnApp<handleWebSocket>},
};

}  // namespace

std::span<const RouteRow> WebRouteRows() { return kRows; }

}  // namespace velt::app
