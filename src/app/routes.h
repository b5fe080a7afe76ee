// The /api route table and the built-in frontend handler.
#pragma once

#include "app/access_token.h"
#include "app/app.h"
#include "app/router.h"

namespace velt::app {

// Registers the group middleware and every route on the /api router. The
// token outlives the router.
void setupAPIRoutes(Router& r, App& app, OneShot& shutdown, const AccessToken& token);

// Serves the built-in pages with no-cache headers.
Handler frontendHandler();

// The whole router: /api with its guard, the frontend (which hands a window
// the token cookie), recovery and (when logging is on) the request logger.
Handler BuildRouter(App& app, OneShot& shutdown, const AccessToken& token);

}  // namespace velt::app
