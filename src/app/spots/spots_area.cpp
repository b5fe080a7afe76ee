// How the composition root installs this area: its component, its log-change
// subscriptions, its tasks and its route rows.
#include "app/areas.h"

#include <cstdlib>

#include "app/app.h"
#include "app/log.h"
#include "app/spots/spots_component.h"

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

}  // namespace velt::app
