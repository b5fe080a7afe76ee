// How the composition root installs this area: its component, its log-change
// subscriptions, its tasks and its route rows.
#include "app/areas.h"

#include "app/app.h"
#include "app/routes.h"

namespace velt::app {

void InstallAwards(App& app) {
  app.awards = std::make_unique<NullAwardService>();
}

void WireAwardsLogChanges(App&) {}

void StartAwardsTasks(App&, OneShot&, bool) {}

void AddAwardsRoutes(Router&, App&, OneShot&, const RouteLimits&) {}

}  // namespace velt::app
