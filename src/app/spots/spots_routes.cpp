/*
 * Lists the HTTP routes for skimmer settings, the RBN feed, the sked poller and JUM progress, and
 * hands them out as one table. A row pairs a method and path with a factory, which takes the
 * RouteContext once and returns a handler bound to the parts it needs. Requests then run against
 * those bound parts without consulting the context again. The bindings are references and
 * pointers, so the settings, hub and spots component have to outlive the handlers.
 */
#include "app/routes.h"

#include "app/areas.h"
#include "app/clock/clock.h"
#include "app/logbook/log_book.h"
#include "app/logfiles/log_files_component.h"
#include "app/settings/settings_component.h"
#include "app/spots/jum_progress.h"
#include "app/spots/skimmer_cfg_handlers.h"
#include "app/spots/spot_handlers.h"
#include "app/spots/spots_component.h"
#include "app/web/request_io.h"
#include "app/web/web_frontier.h"

namespace velt::app {

namespace {

constexpr std::string_view kSpotsArea = "Spots";

Handler handleDetectSkimmerCfgRoute(Settings& settings) {
  return [&settings](Response& w, Request&) { jsonResponse(w, handleDetectSkimmerCfg(settings)); };
}

// The import reads the settings and the offered paths and tells the hub; its settings reach
// the spotting component.
Handler handleImportSkimmerCfgRoute(const RouteContext& c) {
  SpotsComponent* spots = c.spots;
  // The callback brings running parts in line with the imported settings. The processor is rebuilt
  // only while RBN is connected, and the sked poller is restarted only when skedChanged is true.
  SkimmerCfgImport parts{*c.settings, c.web->offeredPaths, c.web->wsHub, [spots](bool skedChanged) {
                           if (spots->IsRBNConnected()) spots->rebuildSpotProcessor();
                           if (skedChanged) spots->RestartSkedPollerForSettings();
                         }};
  return [parts = std::move(parts)](Response& w, Request& q) { handleImportSkimmerCfg(parts, w, q); };
}

Handler handleGetJUMProgress(const RouteContext& c) {
  auto* spots = c.spots;
  if (!spots) return {};
  return [&logBook = *c.logBook, &logFiles = *c.logFiles, &clock = *c.clock, &slots = spots->jumSlots(),
          &feed = spots->feed()](Response& w, Request& q) {
    jsonResponse(w, JUMProgressRoute(logBook, logFiles, clock, slots, feed, QueryValue(q, "q7xYear"),
                                     QueryValue(q, "cjumYear")));
  };
}

// The spotting routes need the spots component, and each serves one of its parts; under
// another component they answer 501.
template <auto Part, auto Make>
Handler OnSpotsPart(const RouteContext& c) {
  auto* spots = c.spots;
  // The accessor runs when the handler is made, not per request: OnFeed<handleRBNStatus> ends up
  // as handleRBNStatus(spots->feed()). Without a spots component the result is an empty Handler.
  return spots ? Make((spots->*Part)()) : Handler{};
}
// The maker's parameter type is fixed per alias, so pairing a handler with the wrong part does not
// compile.
template <Handler (*Make)(RBNFeed&)>
constexpr HandlerFactory OnFeed = OnSpotsPart<&SpotsComponent::feed, Make>;
template <Handler (*Make)(SpotProcessorSetup&)>
constexpr HandlerFactory OnSetup = OnSpotsPart<&SpotsComponent::setup, Make>;
template <Handler (*Make)(SkedPoller&)>
constexpr HandlerFactory OnSked = OnSpotsPart<&SpotsComponent::sked, Make>;

constexpr RouteRow kSpotsRows[] = {
  {"GET", "/api/skimmer/detect-cfg", kSpotsArea, OnPart<&RouteContext::settings, handleDetectSkimmerCfgRoute>},
  // An upload carries the whole file in the body.
  {"POST", "/api/skimmer/import-cfg", kSpotsArea, handleImportSkimmerCfgRoute, kFileBody},
  {"POST", "/api/rbn/connect", kSpotsArea, OnFeed<handleRBNConnect>},
  {"POST", "/api/rbn/disconnect", kSpotsArea, OnFeed<handleRBNDisconnect>},
  {"GET", "/api/rbn/status", kSpotsArea, OnFeed<handleRBNStatus>},
  {"GET", "/api/rbn/nearby-spotters", kSpotsArea, OnSetup<handleRBNNearbySpotters>},
  {"POST", "/api/rbn/refresh-spotters", kSpotsArea, OnSetup<handleRBNRefreshSpotters>},
  {"GET", "/api/skimmer/lookup", kSpotsArea, OnSetup<handleSkimmerLookup>},
  {"POST", "/api/sked/refresh", kSpotsArea, OnSked<handleSkedRefresh>},
  {"POST", "/api/sked/warm", kSpotsArea, OnSked<handleSkedWarm>},
  {"GET", "/api/jum/progress", kSpotsArea, handleGetJUMProgress},
};

}  // namespace

// The span views a constant array with static storage, so callers may keep it.
std::span<const RouteRow> SpotsRouteRows() { return kSpotsRows; }

}  // namespace velt::app
