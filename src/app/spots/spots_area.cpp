// The spotting area's tasks: the feed's batching of spot counts and raw lines. The composition
// root builds the component and starts these.
#include <cstdlib>

#include "app/app.h"  // OneShot
#include "app/log.h"
#include "app/spots/spots_component.h"
#include "app/tasks/task_group.h"

namespace velt::app {

void StartSpotsTasks(SpotService& service, OneShot& shutdown, bool e2e) {
  auto* spots = dynamic_cast<SpotsComponent*>(&service);
  if (!spots) return;
  spots->StartTasks(shutdown, e2e);
}

void SpotsComponent::StartTasks(OneShot& shutdown, bool e2e) {
  if (const char* limits = std::getenv("VELTLOGGER_E2E_RBN_LIMITS"); e2e && limits && *limits) {
    if (auto r = OverrideLimits(limits); !r) Logf("Warning: {}", r.error());
  }
  deps_.tasks.Go("rbn-tick-coalescer", [this](std::stop_token st) { RunRBNTickCoalescer(st); }, shutdown.StopToken());
  deps_.tasks.Go("rbn-raw-coalescer", [this](std::stop_token st) { RunRBNRawCoalescer(st); }, shutdown.StopToken());
}

}  // namespace velt::app
