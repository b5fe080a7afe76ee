#include "app/routes.h"

#include "app/web/web_frontier.h"
#include "app/web/ws_handler.h"

namespace velt::app {

namespace {

// The windows' websocket: the hub of the web frontier, each message answered by its table.
Handler handleWebSocketRoute(const RouteContext& c) {
  return handleWebSocket(c.web->wsHub, [&messages = c.web->wsMessages](
                                              WSClient& client, const std::string& type, const nlohmann::json& payload) {
    messages.Handle(client, type, payload);
  });
}

constexpr RouteRow kRows[] = {
  {"GET", "/api/ws", "Web", handleWebSocketRoute},
};

}  // namespace

std::span<const RouteRow> WebRouteRows() { return kRows; }

}  // namespace velt::app
