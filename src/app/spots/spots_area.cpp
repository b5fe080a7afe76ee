// The spotting area's ties to the rest of the program: the feed's batching tasks, the windows'
// greeting and the reactions to a settings change. The composition root builds the component
// and installs these.
#include "app/spots/spots_component.h"

#include <nlohmann/json.hpp>

#include "app/tasks/task_group.h"
#include "app/web/ws_hub.h"

namespace velt::app {

using ojson = nlohmann::ordered_json;

void StartSpotsTasks(SpotsComponent& spots, OneShot& shutdown, bool e2e) { spots.feed().StartTasks(shutdown, e2e); }

WSMessages::Greeting spotsGreeting(WSHub& hub, std::function<SpotsComponent&()> spots) {
  return [&hub, spots = std::move(spots)](WSClient& c, const std::string& type) {
    if (type == "skimmer") {
      spots().StartSkedPoller();
      if (spots().IsRBNConnected()) {
        hub.SendToClient(c, "rbn-status", ojson{{"connected", true}, {"message", "Connected to RBN"}});
      }
    }
    // The spotting area's greeting: nearby skimmers, cached sked entries, the
    // sprint seed; the jum window's live feed.
    if (type == "skimmer" || type == "jum") spots().OnWindowRegistered(c, type);
  };
}

void applySkimmerSettingDelta(SpotsComponent& spots, TaskGroup& tasks, WSHub& hub, const SettingsReactions& re) {
  if (re.radiusOrGridChanged) {
    // On the program's task group, joined before the spotting component and the hub go.
    tasks.Go("rbn-nearby-spotters-refresh", [&spots, &hub](std::stop_token) {
      if (auto r = spots.refreshNearbySpotters(); !r) {
        spots.rebuildSpotProcessor();
        hub.SendToWindow("skimmer", "rbn-nearby-spotters-error", ojson{{"message", r.error()}});
      }
    });
  } else if (re.skimmerSettingsChanged) {
    spots.rebuildSpotProcessor();
  }
  if (re.skedSettingsChanged) spots.RestartSkedPollerForSettings();
}

}  // namespace velt::app
