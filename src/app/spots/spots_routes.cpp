#include "app/routes.h"

#include "app/areas.h"
#include "app/settings/settings_hooks.h"
#include "app/spots/jum_progress.h"
#include "app/spots/skimmer_cfg_routes.h"
#include "app/spots/spots_component.h"
#include "app/web/request_io.h"

namespace velt::app {

namespace {

constexpr std::string_view kArea = "Spots";

Handler handleDetectSkimmerCfgRoute(Settings& settings) {
  return [&settings](Response& w, Request&) { jsonResponse(w, handleDetectSkimmerCfg(settings)); };
}

// The import reads the settings and the offered paths and tells the hub; its settings reach
// whichever spot service is installed when it runs.
Handler handleImportSkimmerCfgRoute(const RouteContext& c) {
  App& app = c.app;
  SkimmerCfgImport parts{app.settings, app.desktop.offeredPaths, app.web.wsHub, [&app](bool skedChanged) {
                           if (app.spots->IsRBNConnected()) app.spots->rebuildSpotProcessor();
                           if (skedChanged) RestartSkedPollerForConfig(app.web.wsHub, *app.spots, app.clock);
                         }};
  return [parts = std::move(parts)](Response& w, Request& q) { handleImportSkimmerCfg(parts, w, q); };
}

Handler handleRBNConnect(SpotsComponent& spots) {
  return [&spots](Response& w, Request&) { jsonResponse(w, spots.ConnectRoute()); };
}

Handler handleRBNDisconnect(SpotsComponent& spots) {
  return [&spots](Response& w, Request& q) { jsonResponse(w, spots.DisconnectRoute(QueryValue(q, "reason"))); };
}

Handler handleRBNStatus(SpotsComponent& spots) {
  return [&spots](Response& w, Request&) {
    jsonResponse(w, nlohmann::ordered_json{{"connected", spots.IsRBNConnected()}});
  };
}

Handler handleRBNNearbySpotters(SpotsComponent& spots) {
  return [&spots](Response& w, Request&) { jsonResponse(w, spots.nearbySpottersPayload()); };
}

Handler handleRBNRefreshSpotters(SpotsComponent& spots) {
  return [&spots](Response& w, Request&) { jsonResponse(w, spots.RefreshSpottersRoute()); };
}

Handler handleSkimmerLookup(SpotsComponent& spots) {
  return [&spots](Response& w, Request& q) { jsonResponse(w, spots.LookupRoute(QueryValue(q, "q"))); };
}

Handler handleSkedRefresh(SpotsComponent& spots) {
  return [&spots](Response& w, Request&) { jsonResponse(w, spots.SkedRefreshRoute()); };
}

Handler handleSkedWarm(SpotsComponent& spots) {
  return [&spots](Response& w, Request&) { jsonResponse(w, spots.SkedWarmRoute()); };
}

Handler handleGetJUMProgress(const RouteContext& c) {
  auto* spots = Installed<SpotsComponent, &App::spots>(c);
  if (!spots) return {};
  return [&logBook = c.app.logBook, &logFiles = c.app.logFiles, &clock = c.app.clock, spots](Response& w, Request& q) {
    jsonResponse(w, JUMProgressRoute(logBook, logFiles, clock, *spots, QueryValue(q, "q7xYear"),
                                     QueryValue(q, "cjumYear")));
  };
}

// The spotting routes need the spots component; under another one they answer 501.
template <Handler (*Make)(SpotsComponent&)>
constexpr HandlerFactory OnSpots = OnComponent<SpotsComponent, &App::spots, Make>;

constexpr RouteRow kRows[] = {
  {"GET", "/api/skimmer/detect-cfg", kArea, OnPart<&App::settings, handleDetectSkimmerCfgRoute>},
  // An upload carries the whole file in the body.
  {"POST", "/api/skimmer/import-cfg", kArea, handleImportSkimmerCfgRoute, kFileBody},
  {"POST", "/api/rbn/connect", kArea, OnSpots<handleRBNConnect>},
  {"POST", "/api/rbn/disconnect", kArea, OnSpots<handleRBNDisconnect>},
  {"GET", "/api/rbn/status", kArea, OnSpots<handleRBNStatus>},
  {"GET", "/api/rbn/nearby-spotters", kArea, OnSpots<handleRBNNearbySpotters>},
  {"POST", "/api/rbn/refresh-spotters", kArea, OnSpots<handleRBNRefreshSpotters>},
  {"GET", "/api/skimmer/lookup", kArea, OnSpots<handleSkimmerLookup>},
  {"POST", "/api/sked/refresh", kArea, OnSpots<handleSkedRefresh>},
  {"POST", "/api/sked/warm", kArea, OnSpots<handleSkedWarm>},
  {"GET", "/api/jum/progress", kArea, handleGetJUMProgress},
};

}  // namespace

std::span<const RouteRow> SpotsRouteRows() { return kRows; }

}  // namespace velt::app
