// How the composition root installs this area: its component, its log-change
// subscriptions, its tasks and its route rows.
#include "app/areas.h"

#include <cstdlib>

#include "app/app.h"
#include "app/log.h"
#include "app/routes.h"
#include "app/spots/skimmer_cfg_routes.h"
#include "app/spots/jum_progress.h"
#include "app/spots/spots_component.h"
#include "app/web/request_io.h"

namespace velt::app {

SpotsComponent& InstallSpotsComponent(App& app, SpotsOptions options) {
  auto c = std::make_unique<SpotsComponent>(app, std::move(options));
  SpotsComponent& ref = *c;
  app.spots = std::move(c);
  return ref;
}

void InstallSpots(App& app) { InstallSpotsComponent(app, {}); }

// Log changes reach the spots through the "skimmer-refresh" coalescer of App.
void WireSpotsLogChanges(App&) {}

void StartSpotsTasks(App& app, OneShot& shutdown, bool e2e) {
  auto* spots = dynamic_cast<SpotsComponent*>(app.spots.get());
  if (!spots) return;
  if (const char* limits = std::getenv("VELTLOGGER_E2E_RBN_LIMITS"); e2e && limits && *limits) {
    if (auto r = spots->OverrideLimits(limits); !r) Logf("Warning: {}", r.error());
  }
  app.tasks.Go("rbn-tick-coalescer", [spots, &shutdown](std::stop_token st) {
    auto stop = std::make_shared<OneShot>();
    std::stop_callback a(st, [stop] { stop->Close(); });
    shutdown.OnClose([stop] { stop->Close(); });
    spots->RunRBNTickCoalescer(*stop);
  });
  app.tasks.Go("rbn-raw-coalescer", [spots, &shutdown](std::stop_token st) {
    auto stop = std::make_shared<OneShot>();
    std::stop_callback a(st, [stop] { stop->Close(); });
    shutdown.OnClose([stop] { stop->Close(); });
    spots->RunRBNRawCoalescer(*stop);
  });
}

void AddSpotsRoutes(Router& r, App& app, OneShot&, const RouteLimits& limits) {
  AddSkimmerCfgRoutes(r, app, limits);
  auto* spots = dynamic_cast<SpotsComponent*>(app.spots.get());
  if (!spots) return;
  r.Handle("POST", "/api/rbn/connect", [spots](Response& w, Request&) { jsonResponse(w, spots->ConnectRoute()); });
  r.Handle("POST", "/api/rbn/disconnect", [spots](Response& w, Request& q) {
    jsonResponse(w, spots->DisconnectRoute(QueryValue(q, "reason")));
  });
  r.Handle("GET", "/api/rbn/status", [spots](Response& w, Request&) {
    jsonResponse(w, nlohmann::ordered_json{{"connected", spots->IsRBNConnected()}});
  });
  r.Handle("GET", "/api/rbn/nearby-spotters",
           [spots](Response& w, Request&) { jsonResponse(w, spots->nearbySpottersPayload()); });
  r.Handle("POST", "/api/rbn/refresh-spotters",
           [spots](Response& w, Request&) { jsonResponse(w, spots->RefreshSpottersRoute()); });
  r.Handle("GET", "/api/skimmer/lookup",
           [spots](Response& w, Request& q) { jsonResponse(w, spots->LookupRoute(QueryValue(q, "q"))); });
  r.Handle("POST", "/api/sked/refresh", [spots](Response& w, Request&) { jsonResponse(w, spots->SkedRefreshRoute()); });
  r.Handle("POST", "/api/sked/warm", [spots](Response& w, Request&) { jsonResponse(w, spots->SkedWarmRoute()); });
  r.Handle("GET", "/api/jum/progress", [&app, spots](Response& w, Request& q) {
    jsonResponse(w, JUMProgressRoute(app, *spots, QueryValue(q, "q7xYear"), QueryValue(q, "cjumYear")));
  });
}

}  // namespace velt::app
