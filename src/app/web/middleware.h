// What stands in front of the routes: request logger, recovery from a crashing
// handler, and the /api group guard (no-store, loopback host, same origin,
// the run's token). Body limits belong to the routes (Router::Handle).
#pragma once

#include <cstdint>
#include <functional>
#include <string_view>

#include "app/web/access_token.h"
#include "app/web/http.h"

namespace velt::app {

bool isLoopbackHost(std::string_view host);
bool originMatchesHost(std::string_view origin, std::string_view host);

Middleware noStoreMiddleware();
Middleware hostOriginCheck();
// Refuses a request that carries the run's token neither in the X-Velt-Token
// header nor in the token cookie: 401 "unauthorized", before anything is read
// or done. The token outlives the router.
Middleware tokenCheck(const AccessToken& token);
// On the pages: a GET whose query holds the right "token" gets the token
// cookie, so that the window's later /api requests and websocket carry it.
Middleware tokenCookie(const AccessToken& token);

// Catches an exception escaping a handler: 500 with an empty body (nothing for
// an upgrade request), the failure written to standard error.
Middleware recoveryMiddleware();

// One line per request on standard output; "/api/ws" is left out.
Middleware requestLogger();

// "/api" and the paths below it.
bool IsAPIPath(std::string_view path);

// The root handler: "/api" and below go to the API router, the rest to the
// frontend; recovery and (when on) the request logger wrap both.
Handler BuildRootHandler(Handler api, Handler frontend, bool withRequestLogger);

}  // namespace velt::app
