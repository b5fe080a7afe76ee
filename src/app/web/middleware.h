// What stands in front of the routes: request logger, recovery from a crashing
// handler, and the /api group guard (no-store, loopback host, same origin,
// the run's token, the run a window belongs to). Body limits belong to the
// routes (Router::Handle).
#pragma once

#include <cstdint>
#include <functional>
#include <string>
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

// A window names the run of the program it was loaded from (the boot id the
// program writes into every page it serves) in the X-Velt-Run header, or, for
// a beacon, which cannot set headers, in the query key "run". A window left
// open from an earlier run holds the cookie of the run that replaced it on the
// same address, and the rows it shows are not this run's: a POST, PUT, PATCH
// or DELETE that names another run is refused with 409 and kRestartedMessage,
// the reply naming this run in X-Velt-Run. So is one that names no run and
// carries the token only in the cookie (a page of an older build); a tool
// that sends the token header needs no run, since the token is this run's.
Middleware runCheck(std::string bootID, const AccessToken& token);
inline constexpr std::string_view kRunHeader = "X-Velt-Run";
inline constexpr std::string_view kRunQueryKey = "run";
inline constexpr std::string_view kRestartedMessage =
    "VeltLogger was restarted: this window belongs to an earlier run";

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
