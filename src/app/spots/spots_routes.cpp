#include "app/routes.h"

#include "app/areas.h"
#include "app/spots/jum_progress.h"
#include "app/spots/skimmer_cfg_routes.h"
#include "app/spots/spots_component.h"
#include "app/web/request_io.h"

namespace velt::app {

namespace {

constexpr std::string_view kArea = "Spots";

Handler handleDetectSkimmerCfgRoute(App& app) {
  return [&app](Response& w, Request&) { jsonResponse(w, handleDetectSkimmerCfg(app)); };
}

Handler handleImportSkimmerCfgRoute(App& app) {
  return [&app](Response& w, Request& q) { handleImportSkimmerCfg(app, w, q); };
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
  return [&app = c.app, spots](Response& w, Request& q) {
    jsonResponse(w, JUMProgressRoute(app, *spots, QueryValue(q, "q7xYear"), QueryValue(q, "cjumYear")));
  };
}

// The spotting routes need the spots component; under another one they answer 501.
template <Handler (*Make)(SpotsComponent&)>
constexpr HandlerFactory OnSpots = OnComponent<SpotsComponent, &App::spots, Make>;

constexpr RouteRow kRows[] = {
  {"GET", "/api/skimmer/detect-cfg", kArea, OnApp<handleDetectSkimmerCfgRoute>},
  // An upload carries the whole file in the body.
  {"POST", "/api/skimmer/import-cfg", kArea, OnApp<handleImportSkimmerCfgRoute>, kFileBody},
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
