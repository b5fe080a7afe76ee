// How the composition root installs this area: its component, its log-change
// subscriptions, its tasks and its route rows.
#include "app/areas.h"

#include "app/app.h"
#include "app/routes.h"

namespace velt::app {

void InstallTeams(App& app) {
  app.teams = std::make_unique<NullTeamService>();
}

void WireTeamsLogChanges(App&) {}

void StartTeamsTasks(App&, OneShot&, bool) {}

void AddTeamsRoutes(Router&, App&, OneShot&, const RouteLimits&) {}

}  // namespace velt::app
