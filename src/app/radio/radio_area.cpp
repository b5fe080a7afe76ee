// How the composition root installs this area: its component, its log-change
// subscriptions, its tasks and its route rows.
#include "app/areas.h"

#include "app/app.h"
#include "app/routes.h"

namespace velt::app {

void InstallRadio(App& app) {
  (void)app;  // the radio manager is a member of App
}

void WireRadioLogChanges(App&) {}

void StartRadioTasks(App&, OneShot&, bool) {}

void AddRadioRoutes(Router&, App&, OneShot&, const RouteLimits&) {}

}  // namespace velt::app
