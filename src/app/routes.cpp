#include "app/routes.h"

#include "app/areas.h"
#include "app/log.h"
#include "app/web/middleware.h"
#include "app/route_list.h"
#include "webui/assets.h"

namespace velt::app {

namespace {

// Body limits: a JSON request of a few fields by default, more for the lists
// some routes take, and the settings' upload limit only where a whole file
// comes in.
constexpr std::uint64_t kJSONBodyLimit = 64 * 1024;
constexpr std::uint64_t kListBodyLimit = 1024 * 1024;

}  // namespace

void setupAPIRoutes(Router& r, App& app, OneShot& shutdown, const AccessToken& token) {
  r.Use(noStoreMiddleware());
  r.Use(hostOriginCheck());
  r.Use(tokenCheck(token));
  r.SetDefaultBodyLimit(FixedBodyLimit(kJSONBodyLimit));
  const BodyLimit fileLimit = [&app] {
    return static_cast<std::uint64_t>(app.LoadConfig()->maxUploadMb) * 1048576ULL;
  };
  const BodyLimit listLimit = FixedBodyLimit(kListBodyLimit);

  const RouteLimits limits{fileLimit, listLimit};
  // Each area's rows live in its folder (<area>/<area>_routes.cpp).
  AddLogBookRoutes(r, app, shutdown, limits);
  AddStatsRoutes(r, app, shutdown, limits);
  AddSettingsRoutes(r, app, shutdown, limits);
  AddLogFileRoutes(r, app, shutdown, limits);
  AddWebRoutes(r, app, shutdown, limits);
  AddJournalRoutes(r, app, shutdown, limits);
  AddRosterRoutes(r, app, shutdown, limits);
  AddClockRoutes(r, app, shutdown, limits);
  AddDesktopRoutes(r, app, shutdown, limits);
  AddSprintsRoutes(r, app, shutdown, limits);
  AddAwardsRoutes(r, app, shutdown, limits);
  AddSpotsRoutes(r, app, shutdown, limits);
  AddTeamsRoutes(r, app, shutdown, limits);
  AddRadioRoutes(r, app, shutdown, limits);

  // Listed routes whose subsystem is not built yet answer 501.
  registerNotImplementedRoutes(r);
}

Handler frontendHandler() {
  return [](Response& w, Request& r) {
    w.Set("Cache-Control", "no-cache, no-store, must-revalidate");
    w.Set("Pragma", "no-cache");
    w.Set("Expires", "0");
    if (r.method != "GET" && r.method != "HEAD") {
      httpError(w, "405 method not allowed", 405);
      return;
    }
    auto path = PathUnescape(r.path);
    std::string p = path ? *path : r.path;
    auto asset = webui::Find(p);
    if (!asset && (p.empty() || p.back() == '/')) asset = webui::Find(p + "index.html");
    if (!asset) {
      httpError(w, "404 page not found", 404);
      return;
    }
    w.Set("Content-Type", std::string(asset->mime));
    if (!asset->etag.empty()) {
      w.Set("ETag", std::string(asset->etag));
      if (r.Header("If-None-Match") == asset->etag) {
        w.WriteHeader(304);
        return;
      }
    }
    w.body.assign(reinterpret_cast<const char*>(asset->data.data()), asset->data.size());
  };
}

RootRoutes BuildRouter(App& app, OneShot& shutdown, const AccessToken& token) {
  Router api;
  setupAPIRoutes(api, app, shutdown, token);
  BodyLimitFn apiLimits = api.BuildBodyLimits();
  RootRoutes out;
  out.handler = BuildRootHandler(api.Build(), tokenCookie(token)(frontendHandler()), LogEnabled());
  // The pages read no body, and a request without the run's token none either:
  // it is refused before anything is read.
  out.bodyLimit = [apiLimits, &token](const Request& r) -> std::uint64_t {
    return IsAPIPath(r.path) && token.Allows(r) ? apiLimits(r) : 0;
  };
  return out;
}

}  // namespace velt::app
