// How the composition root installs this area: its component, its log-change
// subscriptions, its tasks and its route rows.
#include "app/areas.h"

#include "app/app.h"
#include "app/routes.h"

namespace velt::app {

void InstallSprints(App& app) {
  app.sprints = std::make_unique<NullSprintService>();
}

void WireSprintsLogChanges(App&) {}

void StartSprintsTasks(App&, OneShot&, bool) {}

void AddSprintsRoutes(Router&, App&, OneShot&, const RouteLimits&) {}

}  // namespace velt::app
