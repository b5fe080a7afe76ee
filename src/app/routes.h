// The /api route table and the built-in frontend handler.
#pragma once

#include "app/web/access_token.h"
#include "app/app.h"
#include "app/web/router.h"

namespace velt::app {

// Registers the group middleware and every route on the /api router. The
// token outlives the router.
void setupAPIRoutes(Router& r, App& app, OneShot& shutdown, const AccessToken& token);

// The body limits a route may take besides the 64 KiB default.
struct RouteLimits {
  BodyLimit file;  // a whole file: the settings' upload limit
  BodyLimit list;  // a list of items: 1 MiB
};

// The route rows of each area, registered by setupAPIRoutes; each is defined
// in its area's folder. A new area adds its function here and one call there.
void AddLogBookRoutes(Router& r, App& app, OneShot& shutdown, const RouteLimits& limits);
void AddStatsRoutes(Router& r, App& app, OneShot& shutdown, const RouteLimits& limits);
void AddSettingsRoutes(Router& r, App& app, OneShot& shutdown, const RouteLimits& limits);
void AddLogFileRoutes(Router& r, App& app, OneShot& shutdown, const RouteLimits& limits);
void AddWebRoutes(Router& r, App& app, OneShot& shutdown, const RouteLimits& limits);
void AddJournalRoutes(Router& r, App& app, OneShot& shutdown, const RouteLimits& limits);
void AddRosterRoutes(Router& r, App& app, OneShot& shutdown, const RouteLimits& limits);
void AddClockRoutes(Router& r, App& app, OneShot& shutdown, const RouteLimits& limits);
void AddDesktopRoutes(Router& r, App& app, OneShot& shutdown, const RouteLimits& limits);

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
