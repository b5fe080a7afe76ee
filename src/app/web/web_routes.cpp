#include "app/routes.h"

#include "app/web/ws_handler.h"

namespace velt::app {

void AddWebRoutes(Router& r, App& app, OneShot& /*shutdown*/, const RouteLimits& /*limits*/) {
  r.Handle("GET", "/api/ws", handleWebSocket(app));
}

}  // namespace velt::app
