// The /api route table and the built-in frontend handler.
#pragma once

#include "app/web/access_token.h"
#include "app/app.h"
#include "app/web/router.h"

namespace velt::app {

// Registers the group middleware and every route on the /api router. The
// token outlives the router.
void setupAPIRoutes(Router& r, App& app, OneShot& shutdown, const AccessToken& token);

// Serves the built-in pages with no-cache headers.
Handler frontendHandler();

struct RootRoutes {
  Handler handler;        // every request
  BodyLimitFn bodyLimit;  // the body limit of the route a request goes to
};

// The whole router: /api with its guard, the frontend (which hands a window
// the token cookie), recovery and (when logging is on) the request logger.
RootRoutes BuildRouter(App& app, OneShot& shutdown, const AccessToken& token);

}  // namespace velt::app
