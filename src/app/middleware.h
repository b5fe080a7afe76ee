// What stands in front of the routes: request logger, recovery from a crashing
// handler, and the /api group guard (no-store, loopback host, same origin,
// body limit).
#pragma once

#include <cstdint>
#include <functional>
#include <string_view>

#include "app/http.h"

namespace velt::app {

bool isLoopbackHost(std::string_view host);
bool originMatchesHost(std::string_view origin, std::string_view host);

Middleware noStoreMiddleware();
Middleware hostOriginCheck();
Middleware maxBytesFuncMiddleware(std::function<std::uint64_t()> limit);

// Catches an exception escaping a handler: 500 with an empty body (nothing for
// an upgrade request), the failure written to standard error.
Middleware recoveryMiddleware();

// One line per request on standard output; "/api/ws" is left out.
Middleware requestLogger();

// The root handler: "/api" and below go to the API router, the rest to the
// frontend; recovery and (when on) the request logger wrap both.
Handler BuildRootHandler(Handler api, Handler frontend, bool withRequestLogger);

}  // namespace velt::app
