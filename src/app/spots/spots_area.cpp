// How the composition root installs this area: its component, its log-change
// subscriptions, its tasks and its route rows.
#include "app/areas.h"

#include "app/app.h"
#include "app/routes.h"

namespace velt::app {

void InstallSpots(App& app) {
  app.spots = std::make_unique<NullSpotService>();
}

void WireSpotsLogChanges(App&) {}

void StartSpotsTasks(App&, OneShot&, bool) {}

void AddSpotsRoutes(Router&, App&, OneShot&, const RouteLimits&) {}

}  // namespace velt::app
