// How the composition root installs this area: its component, its log-change
// subscriptions, its tasks and its route rows.
#include "app/areas.h"

#include "app/app.h"
#include "app/radio/radio_component.h"
#include "app/radio/radio_handlers.h"
#include "app/routes.h"

namespace velt::app {

void InstallRadio(App& app) { app.radio = std::make_unique<RadioComponent>(app); }

void WireRadioLogChanges(App&) {}

// The start-up auto-connect runs at the end of the start-up (StartAutoConnect).
void StartRadioTasks(App&, OneShot&, bool) {}

void AddRadioRoutes(Router& r, App& app, OneShot&, const RouteLimits&) {
  auto* radio = dynamic_cast<RadioComponent*>(app.radio.get());
  if (!radio) return;  // no radio control: the routes answer 501
  RadioComponent& c = *radio;
  r.Handle("GET", "/api/radio/models", handleGetRadioModels());
  r.Handle("GET", "/api/radio/ports", handleGetRadioPorts());
  r.Handle("GET", "/api/radio/subnet", handleGetLocalSubnet());
  r.Handle("GET", "/api/radio/status", handleGetRadioStatus(c));
  r.Handle("POST", "/api/radio/connect", handleRadioConnect(app, c));
  r.Handle("POST", "/api/radio/disconnect", handleRadioDisconnect(app, c));
  r.Handle("POST", "/api/radio/frequency", handleRadioSetFreq(c));
  r.Handle("GET", "/api/radio/log", handleGetRadioLog(c));
  r.Handle("POST", "/api/radio/log/clear", handleClearRadioLog(c));
  r.Handle("GET", "/api/radio/configs", handleGetRadioConfigs(app));
  r.Handle("POST", "/api/radio/configs", handleCreateRadioConfig(app));
  r.Handle("PUT", "/api/radio/configs/reorder", handleReorderRadioConfigs(app));
  r.Handle("PUT", "/api/radio/configs/active", handleSetActiveRadioConfig(app));
  r.Handle("PUT", "/api/radio/configs/{id}", handleUpdateRadioConfig(app));
  r.Handle("DELETE", "/api/radio/configs/{id}", handleDeleteRadioConfig(app));
}

}  // namespace velt::app
