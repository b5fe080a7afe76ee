/*
 * Fronts the spotting area: builds its four parts, passes each the references it needs and
 * forwards outside calls to the part that owns the work. Set-up results reach the sked poller
 * through a callback, and the feed is given the set-up, the poller and the live slots. Little
 * state is kept here beyond the closing flag and the shared generation. Window events are the
 * exception to plain forwarding: a registration combines several parts into one greeting, and a
 * jum window can bring up the connection and the poller in a background task.
 */
#include "app/spots/spots_component.h"

#include <nlohmann/json.hpp>

#include "app/tasks/one_shot.h"
#include "app/log.h"
#include "app/logbook/sprint_port.h"
#include "app/spots/feed_windows.h"
#include "app/tasks/task_group.h"
#include "app/web/ws_hub.h"

namespace velt::app {

using ojson = nlohmann::ordered_json;

// The initialisers read deps_, not the moved-from parameter, so deps_ must stay declared before
// the parts. The awardStateRefreshed callback names sked_, which does not exist yet while setup_
// is being built, so it may run only after construction.
SpotsComponent::SpotsComponent(SpotsDeps deps, SpotsOptions options)
    : deps_(std::move(deps)),
      jumSlots_({.roster = deps_.roster, .clock = deps_.clock, .hub = deps_.hub}),
      setup_(
          {
              .settings = deps_.settings,
              .logBook = deps_.logBook,
              .logFiles = deps_.logFiles,
              .roster = deps_.roster,
              .clock = deps_.clock,
              .hub = deps_.hub,
              .tasks = deps_.tasks,
              .generation = generation_,
              .sprints = deps_.sprints,
              .lookups = deps_.lookups,
              .awardRosters = deps_.awardRosters,
              .requestRefresh = deps_.requestRefresh,
              // The sked list follows the needs the refresh changed.
              .awardStateRefreshed = [this] { sked_.RequestRefresh(); },
          },
          {
              .spotterList = options.spotterList,
              .skedURL = options.skedURL,
              .caFile = options.caFile,
              .discoveryRetryDelay = options.discoveryRetryDelay,
              .rosterWait = options.rosterWait,
              .afterLogCopy = options.afterLogCopy,
          }),
      sked_({
          .settings = deps_.settings,
          .roster = deps_.roster,
          .clock = deps_.clock,
          .hub = deps_.hub,
          .tasks = deps_.tasks,
          .setup = setup_,
          .jumSlots = jumSlots_,
          .lookups = deps_.lookups,
      }),
      feed_(
          {
              .settings = deps_.settings,
              .clock = deps_.clock,
              .hub = deps_.hub,
              .tasks = deps_.tasks,
              .generation = generation_,
              .setup = setup_,
              .sked = sked_,
              .jumSlots = jumSlots_,
          },
          {
              .rbn = options.rbn,
              .exitBackstopDelay = options.exitBackstopDelay,
              .rawFlushEvery = options.rawFlushEvery,
              .tickEvery = options.tickEvery,
          }) {}

// The flag goes up first so that ensureJUMLiveFeed queues no new task while the parts close. The
// members are then still alive for one another until this body ends.
SpotsComponent::~SpotsComponent() {
  closing_.store(true);
  sked_.Close();
  setup_.CancelSkedRequests();
  feed_.Close();
}

void SpotsComponent::refreshSkimmerFromMemory() { setup_.refreshSkimmerFromMemory(); }

void SpotsComponent::rebuildSpotProcessor() { setup_.rebuildSpotProcessor(); }

void SpotsComponent::onOperatorCallsignChanged() { setup_.onOperatorCallsignChanged(); }

std::expected<void, std::string> SpotsComponent::refreshNearbySpotters() { return setup_.refreshNearbySpotters(); }

void SpotsComponent::StartSkedPoller() { sked_.StartSkedPoller(); }

void SpotsComponent::StopSkedPoller() { sked_.StopSkedPoller(); }

void SpotsComponent::RestartSkedPollerForSettings() { sked_.RestartForNewSettings(); }

void SpotsComponent::WarmSkedCache() { sked_.WarmSkedCache(); }

bool SpotsComponent::IsRBNConnected() const { return feed_.IsRBNConnected(); }

void SpotsComponent::ClearJUMLiveSlots() { jumSlots_.ClearJUMLiveSlots(); }

void SpotsComponent::onConsumerProcessExit(const std::string& windowType) { feed_.onConsumerProcessExit(windowType); }

// Other window types are ignored. For a feed window the poller itself decides, since another
// window may still want it.
void SpotsComponent::onConsumerWindowGone(const std::string& windowType) {
  if (!IsFeedWindow(windowType)) return;
  sked_.StopWhenUnwanted();
}

void SpotsComponent::OnWindowRegistered(WSClient& c, const std::string& windowType) {
  if (windowType == "skimmer") {
    if (feed_.IsRBNConnected()) deps_.hub.SendToClient(c, "rbn-nearby-spotters", setup_.nearbySpottersPayload());
    sked_.GreetWindow(c);
    // The sprint seed: only the joined sprint's type.
    auto joined = deps_.sprints().activeSprintInfo();
    // With a joined sprint, spcs is null and sprintType is filled; without one, spcs is an empty
    // array and sprintType an empty string.
    ojson seed{{"active", joined.has_value()},
               {"spcs", joined ? ojson(nullptr) : ojson::array()},
               {"sprintType", joined ? joined->SprintType : std::string()},
               {"seed", true}};
    deps_.hub.SendToClient(c, "sprint-workedspcs-changed", seed);
  } else if (windowType == "jum") {
    ensureJUMLiveFeed();
  }
}

void SpotsComponent::ensureJUMLiveFeed() {
  if (closing_.load() || !WhoWantsFeed(deps_.hub, deps_.clock.now()).jumInSeason) return;
  // Connecting can wait on a login, so it runs as a task and the window's greeting returns at
  // once.
  deps_.tasks.Go("jum-live-feed", [this](std::stop_token st) {
    if (!feed_.IsRBNConnected()) {
      if (auto r = feed_.ConnectRBN(st); !r && r.error() != kRBNAlreadyConnecting) {
        Logf("JUM live: RBN auto-connect failed: {}", r.error());
      }
    }
    // The poller starts even when the connect failed, because sked entries do not depend on it;
    // only a stop request prevents it.
    if (!st.stop_requested()) sked_.StartSkedPoller();
  });
}

}  // namespace velt::app
