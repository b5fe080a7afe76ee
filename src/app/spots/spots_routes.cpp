#include "app/routes.h"

#include "app/areas.h"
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
// the spotting component installed when it runs.
Handler handleImportSkimmerCfgRoute(const RouteContext& c) {
  App& app = c.app;
  SkimmerCfgImport parts{app.settings, app.desktop.offeredPaths, app.web.wsHub, [&app](bool skedChanged) {
                           if (app.spots->IsRBNConnected()) app.spots->rebuildSpotProcessor();
                           if (skedChanged) app.spots->RestartSkedPollerForSettings();
                         }};
  return [parts = std::move(parts)](Response& w, Request& q) { handleImportSkimmerCfg(parts, w, q); };
}

Handler handleRBNConnect(RBNFeed& feed) {
  return [&feed](Response& w, Request&) { jsonResponse(w, feed.ConnectRoute()); };
}

Handler handleRBNDisconnect(RBNFeed& feed) {
  return [&feed](Response& w, Request& q) { jsonResponse(w, feed.DisconnectRoute(QueryValue(q, "reason"))); };
}

Handler handleRBNStatus(RBNFeed& feed) {
  return [&feed](Response& w, Request&) {
    jsonResponse(w, nlohmann::ordered_json{{"connected", feed.IsRBNConnected()}});
  };
}

Handler handleRBNNearbySpotters(SpotProcessorSetup& setup) {
  return [&setup](Response& w, Request&) { jsonResponse(w, setup.nearbySpottersPayload()); };
}

Handler handleRBNRefreshSpotters(SpotProcessorSetup& setup) {
  return [&setup](Response& w, Request&) { jsonResponse(w, setup.RefreshSpottersRoute()); };
}

Handler handleSkimmerLookup(SpotProcessorSetup& setup) {
  return [&setup](Response& w, Request& q) { jsonResponse(w, setup.LookupRoute(QueryValue(q, "q"))); };
}

Handler handleSkedRefresh(SkedPoller& sked) {
  return [&sked](Response& w, Request&) { jsonResponse(w, sked.SkedRefreshRoute()); };
}

Handler handleSkedWarm(SkedPoller& sked) {
  return [&sked](Response& w, Request&) { jsonResponse(w, sked.SkedWarmRoute()); };
}

Handler handleGetJUMProgress(const RouteContext& c) {
  auto* spots = Installed<SpotsComponent, &App::spots>(c);
  if (!spots) return {};
  return [&logBook = c.app.logBook, &logFiles = c.app.logFiles, &clock = c.app.clock, &slots = spots->jumSlots(),
          &feed = spots->feed()](Response& w, Request& q) {
    jsonResponse(w, JUMProgressRoute(logBook, logFiles, clock, slots, feed, QueryValue(q, "q7xYear"),
                                     QueryValue(q, "cjumYear")));
  };
}

// The spotting routes need the spots component, and each serves one of its parts; under
// another component they answer 501.
template <auto Part, auto Make>
Handler OnSpotsPart(const RouteContext& c) {
  auto* spots = Installed<SpotsComponent, &App::spots>(c);
  return spots ? Make((spots->*Part)()) : Handler{};
}
template <Handler (*Make)(RBNFeed&)>
constexpr HandlerFactory OnFeed = OnSpotsPart<&SpotsComponent::feed, Make>;
template <Handler (*Make)(SpotProcessorSetup&)>
constexpr HandlerFactory OnSetup = OnSpotsPart<&SpotsComponent::setup, Make>;
template <Handler (*Make)(SkedPoller&)>
constexpr HandlerFactory OnSked = OnSpotsPart<&SpotsComponent::sked, Make>;

constexpr RouteRow kRows[] = {
  {"GET", "/api/skimmer/detect-cfg", kArea, OnPart<&App::settings, handleDetectSkimmerCfgRoute>},
  // An upload carries the whole file in the body.
  {"POST", "/api/skimmer/import-cfg", kArea, handleImportSkimmerCfgRoute, kFileBody},
  {"POST", "/api/rbn/connect", kArea, OnFeed<handleRBNConnect>},
  {"POST", "/api/rbn/disconnect", kArea, OnFeed<handleRBNDisconnect>},
  {"GET", "/api/rbn/status", kArea, OnFeed<handleRBNStatus>},
  {"GET", "/api/rbn/nearby-spotters", kArea, OnSetup<handleRBNNearbySpotters>},
  {"POST", "/api/rbn/refresh-spotters", kArea, OnSetup<handleRBNRefreshSpotters>},
  {"GET", "/api/skimmer/lookup", kArea, OnSetup<handleSkimmerLookup>},
  {"POST", "/api/sked/refresh", kArea, OnSked<handleSkedRefresh>},
  {"POST", "/api/sked/warm", kArea, OnSked<handleSkedWarm>},
  {"GET", "/api/jum/progress", kArea, handleGetJUMProgress},
};

}  // namespace

std::span<const RouteRow> SpotsRouteRows() { return kRows; }

}  // namespace velt::app
