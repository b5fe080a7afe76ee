// The spotting area of the running program. It builds and wires four parts, each with its own
// state and locks: the RBN feed (rbn_feed.h), the spot-processor set-up with the award state and
// the nearby skimmers (spot_processor_setup.h), the sked poller (sked_poller.h) and the special-event live slots
// (jum_live_slots.h). Whether a window wants the feed is asked of feed_windows.h.
//
// Lock order across the parts: the sked poller's refresh lock -> the set-up's lock; the feed's
// lock -> the set-up's lock. The live slots' lock is a leaf.
#pragma once

#include <atomic>
#include <chrono>
#include <expected>
#include <functional>
#include <string>

#include "app/spots/feed_generation.h"
#include "app/spots/jum_live_slots.h"
#include "app/spots/rbn_feed.h"
#include "app/spots/sked_poller.h"
#include "app/spots/spot_processor_setup.h"
#include "app/settings/settings_hooks.h"
#include "app/web/ws_handler.h"
#include "rbn/connection.h"
#include "rbn/spotter_list.h"

namespace velt::app {

class AwardRosters;
class Clock;
class LogBook;
class LogFiles;
class CallLookups;
class OneShot;
class Roster;
class Settings;
class SprintPort;
class TaskGroup;
class WSHub;
struct WSClient;

// What the spotting area needs of the rest of the program; the composition root wires it.
struct SpotsDeps {
  Settings& settings;
  LogBook& logBook;
  LogFiles& logFiles;  // the award log beside the open log
  Roster& roster;
  Clock& clock;
  WSHub& hub;
  TaskGroup& tasks;  // the program's tasks, joined at shutdown
  // The components of the areas built elsewhere, as installed at the moment of use.
  std::function<SprintPort&()> sprints;
  std::function<CallLookups*()> lookups;            // null: no callsign look-ups
  std::function<AwardRosters*()> awardRosters;  // null: no award rosters
  // Asks for the coalesced "skimmer-refresh" run.
  std::function<void()> requestRefresh;
};

// Where the outside services are and the limits of the feed; tests point the
// addresses at stand-ins on 127.0.0.1 and shorten the waits.
struct SpotsOptions {
  rbn::Options rbn;                     // telnet host, port and limits
  rbn::SpotterListSource spotterList;   // spotter-list address and client options
  std::string skedURL;                  // empty: the built-in sked page
  std::string caFile;                   // private CA for the sked page (tests); empty: system store
  std::chrono::milliseconds discoveryRetryDelay{5000};
  std::chrono::milliseconds exitBackstopDelay{3000};
  std::chrono::milliseconds rosterWait{5000};
  std::chrono::milliseconds rawFlushEvery{100};
  std::chrono::milliseconds tickEvery{250};
  // Called by an award-state computation once its copy of the log is taken and the log's
  // lock released (tests: a change made here must reach the next refresh run).
  std::function<void()> afterLogCopy;
};

class SpotsComponent {
 public:
  explicit SpotsComponent(SpotsDeps deps, SpotsOptions options = {});
  ~SpotsComponent();
  SpotsComponent(const SpotsComponent&) = delete;
  SpotsComponent& operator=(const SpotsComponent&) = delete;

  // Recomputes the award needs from the log and rebuilds the spot processor
  // (the "skimmer-refresh" task's work, coalesced by App).
  void refreshSkimmerFromMemory();
  void rebuildSpotProcessor();
  void onOperatorCallsignChanged();
  std::expected<void, std::string> refreshNearbySpotters();
  void StartSkedPoller();
  void StopSkedPoller();
  // The sked settings changed: a poller that a feed window keeps is restarted with them.
  void RestartSkedPollerForSettings();
  void WarmSkedCache();
  bool IsRBNConnected() const;
  void ClearJUMLiveSlots();
  // The hub's greeting of a window that registered with that type (the skimmer window's feed
  // status, nearby skimmers, cached sked entries and sprint seed; the jum window's live feed).
  void OnWindowRegistered(WSClient& c, const std::string& windowType);
  // The child-window launcher saw the browser of a window of that type exit.
  void onConsumerProcessExit(const std::string& windowType);
  // A window of that type left the hub: the sked poller stops unless a feed window still
  // wants it.
  void onConsumerWindowGone(const std::string& windowType);
  // While a jum window is open in a special-event season: connects the RBN feed and starts
  // the sked poller for it (on its registration and at a season edge).
  void ensureJUMLiveFeed();

  // The parts, for the area's handlers and the tests.
  RBNFeed& feed() { return feed_; }
  SpotProcessorSetup& setup() { return setup_; }
  SkedPoller& sked() { return sked_; }
  JUMLiveSlots& jumSlots() { return jumSlots_; }
  const FeedGeneration& generation() const { return generation_; }

 private:
  const SpotsDeps deps_;
  std::atomic<bool> closing_{false};
  // In the order they are built: each part is given those before it.
  FeedGeneration generation_;
  JUMLiveSlots jumSlots_;
  SpotProcessorSetup setup_;
  SkedPoller sked_;
  RBNFeed feed_;
};

// Starts the feed's batching tasks.
void StartSpotsTasks(SpotsComponent& spots, OneShot& shutdown, bool e2e);

// The skimmer window starts the sked poller and learns an open RBN connection; the skimmer
// and jum windows get the spotting area's own greeting.
WSMessages::Greeting spotsGreeting(WSHub& hub, std::function<SpotsComponent&()> spots);

// The spotting reactions to a settings change: a nearby-spotter refresh (a task; its failure
// rebuilds the spot processor and tells the skimmer window) for a radius or grid change, else a
// spot-processor rebuild for changed skimmer settings; a sked poller restart for changed sked
// settings.
void applySkimmerSettingDelta(SpotsComponent& spots, TaskGroup& tasks, WSHub& hub, const SettingsReactions& re);

}  // namespace velt::app
