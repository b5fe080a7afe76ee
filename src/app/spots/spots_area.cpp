// The spotting area's tasks: the feed's batching of spot counts and raw lines. The composition
// root builds the component and starts these.
#include "app/spots/spots_component.h"

namespace velt::app {

void StartSpotsTasks(SpotService& service, OneShot& shutdown, bool e2e) {
  auto* spots = dynamic_cast<SpotsComponent*>(&service);
  if (!spots) return;
  spots->feed().StartTasks(shutdown, e2e);
}

}  // namespace velt::app
