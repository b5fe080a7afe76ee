// How the composition root installs this area: its component, its log-change
// subscriptions, its tasks and its route rows.
#include "app/areas.h"

#include "app/app.h"
#include "app/radio/radio_component.h"

namespace velt::app {

void InstallRadio(App& app) { app.radio = std::make_unique<RadioComponent>(app); }

void WireRadioLogChanges(App&) {}

// The start-up auto-connect runs at the end of the start-up (StartAutoConnect).
void StartRadioTasks(App&, OneShot&, bool) {}

}  // namespace velt::app
