// The spotting area of the running program: the one RBN feed with its
// generation, the spot processor built from the log's award state, the nearby
// skimmers, the sked poller and the special-event live slots. Its state and
// locks live here; the rest of the program reaches it through SpotService.
//
// Lock order: skedRefreshMu_ -> skedMu_; feedMu_ and rawMu_ are leaves (no
// send, callback or network I/O under them, except a commit's guard);
// jumLiveMu_ is never held while a message is queued or another lock taken.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <tuple>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/spots/award_log_view.h"
#include "app/spots/spot_service.h"
#include "awardengine/awards.h"
#include "awardengine/progress.h"
#include "httpclient/http_client.h"
#include "rbn/connection.h"
#include "rbn/spotter_list.h"
#include "skimmer/config.h"
#include "skimmer/sked_monitor.h"
#include "skimmer/spot_processor.h"
#include "skimmer/spotters.h"
#include "util/thread_annotations.h"

namespace velt::membership {
class MemberDB;
}

namespace velt::app {

class AwardRosterService;
class Clock;
class LogBook;
class LogFiles;
class LookupService;
class OneShot;
class Roster;
class Settings;
class SprintService;
class TaskGroup;
class WSHub;
struct WSClient;

// ConnectRBN's error while another connect is under way; its callers let it pass.
inline constexpr std::string_view kRBNAlreadyConnecting = "RBN connection already in progress";

// What the spotting area needs of the rest of the program; the composition root wires it.
struct SpotsDeps {
  Settings& settings;
  LogBook& logBook;
  LogFiles& logFiles;  // the award log beside the open log
  Roster& roster;
  Clock& clock;
  WSHub& hub;
  TaskGroup& tasks;  // the program's tasks, joined at shutdown
  // The services of the areas built elsewhere, as installed at the moment of use.
  std::function<SprintService&()> sprints;
  std::function<LookupService*()> lookups;            // null: no callsign look-ups
  std::function<AwardRosterService*()> awardRosters;  // null: no award rosters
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

// The award state the processor is built from.
struct SkimmerAwardState {
  std::shared_ptr<const awardengine::AwardResults> awards;          // null: operator not a member
  std::shared_ptr<const awardengine::QSODatesByMember> qsosByMember;
  std::shared_ptr<const awardengine::AwardProcessor> engine;
  awardengine::Date myCDate, myTDate, mySDate;
  std::string myDXCode;
};

// One spot-processor set-up, published as a whole.
struct SpotSetup {
  skimmer::ExportedSpotProcessor sp;
  skimmer::ExportedSkedMonitor skedMon;
  std::shared_ptr<const awardengine::Members> members;
  std::shared_ptr<const awardengine::Rosters> rosters;
  SkimmerAwardState award;
  std::unordered_set<std::string> spotters;
  bool acceptAllSpotters = false;
  std::vector<skimmer::SpotterDistance> nearbyDetails;
  int totalRBNSpotters = 0;
  std::unordered_map<std::string, int> spotterMiles, spotterBearing;
};

class SpotsComponent final : public SpotService {
 public:
  explicit SpotsComponent(SpotsDeps deps, SpotsOptions options = {});
  ~SpotsComponent() override;
  SpotsComponent(const SpotsComponent&) = delete;
  SpotsComponent& operator=(const SpotsComponent&) = delete;

  // ---- SpotService ----
  void refreshSkimmerFromMemory() override;
  void rebuildSpotProcessor() override;
  void onOperatorCallsignChanged() override;
  std::expected<void, std::string> refreshNearbySpotters() override;
  void StartSkedPoller() override;
  void StopSkedPoller() override;
  void WarmSkedCache() override;
  bool IsRBNConnected() const override;
  void ClearJUMLiveSlots() override;
  bool jumSeasonActive(Instant t) const override;
  void OnWindowRegistered(WSClient& c, const std::string& windowType) override;
  void onConsumerProcessExit(const std::string& windowType) override;
  void ensureJUMLiveFeed() override;

  // ---- the feed ----
  // A stop request ends a login in progress, as a disconnect does.
  std::expected<void, std::string> ConnectRBN(std::stop_token stop = {});
  void DisconnectRBN();
  void handleRBNLine(const std::string& line);
  bool rbnGenCurrent(std::uint64_t gen) const;
  std::uint64_t FeedGeneration() const;
  bool HasSpotProcessor() const;
  // Starts the feed's batching tasks in the program's task group; they end when shutdown
  // closes or the group stops. e2e takes shorter feed limits from VELTLOGGER_E2E_RBN_LIMITS.
  void StartTasks(OneShot& shutdown, bool e2e);
  // Bodies of the start-up tasks; end when stop is requested.
  void RunRBNTickCoalescer(std::stop_token stop);
  void RunRBNRawCoalescer(std::stop_token stop);
  // The route helpers.
  nlohmann::ordered_json ConnectRoute();
  nlohmann::ordered_json DisconnectRoute(const std::string& reason);
  nlohmann::ordered_json LookupRoute(const std::string& query) const;
  nlohmann::ordered_json RefreshSpottersRoute();
  nlohmann::ordered_json SkedRefreshRoute();
  nlohmann::ordered_json SkedWarmRoute();

  // Shorter waits for an end-to-end run, before the feed is first used: "redial=MS,idle=MS,
  // login=MS,backstop=MS" (any of them, in milliseconds).
  std::expected<void, std::string> OverrideLimits(std::string_view spec);

  // ---- set-up ----
  std::string operatorCallsign() const;
  skimmer::Config buildSkimmerCfg(const std::string& call, const std::string& grid) const;
  struct BuildOutcome {
    SpotSetup setup;
    bool discoveryFailed = false;
  };
  std::expected<BuildOutcome, std::string> buildSpotProcessorResult(const std::string& call, std::uint64_t gen);
  nlohmann::ordered_json nearbySpottersPayload() const;
  std::string RosterNotice() const;
  // The award state of the chosen log for the call; the error of the award engine otherwise.
  std::expected<SkimmerAwardState, std::string> computeAwardState(const std::string& call,
                                                                  const std::shared_ptr<const awardengine::Members>& members,
                                                                  const skimmer::Config& cfg,
                                                                  const std::function<bool()>& shouldSendSprint,
                                                                  int* convertedOut, int* processedOut);

  // ---- sked ----
  void refreshSkedEntries(bool force, const std::function<bool()>& abort);
  bool SkedPollerRunning() const;
  std::chrono::seconds effectiveSkedPollInterval() const;

  // ---- special-event live slots ----
  void noteJUMSpot(const skimmer::Spot& spot);
  void noteJUMSkedActivity(const std::vector<skimmer::SkedLogin>& logins);

  // ---- grids ----
  // Fills the grid cache from one sked poll's logins.
  void primeGridsFromSked(const std::vector<skimmer::SkedLogin>& logins);
  // The grid known now for a call (possibly empty); a later find comes as "spot-grid-resolved".
  std::string gridOf(const std::string& call);
  std::optional<nlohmann::ordered_json> jumLiveSnapshot();

 private:
  struct FeedState;
  bool commitNearbySpotters(const skimmer::DiscoveredSpotters& d, const std::function<bool()>& guardLocked);
  void retryNearbySpotterDiscovery(std::uint64_t gen, std::stop_token st);
  std::optional<skimmer::ExportedSpotProcessor> publishLocked(SpotSetup s) REQUIRES(feedMu_);
  skimmer::ExportedSpotProcessor makeProcessor(const skimmer::Config& cfg, const SpotSetup& s);
  skimmer::ExportedSkedMonitor makeSkedMonitor(const skimmer::Config& cfg, skimmer::ExportedSpotProcessor sp);
  void onFlush(const skimmer::SpotResult& r);
  void setSkimmerRosterNotice(const std::string& call, const std::optional<std::string>& error);
  // The additions, from the log copied for this computation.
  void addSprintContextToAwards(awardengine::AwardResults& awards, const std::function<bool()>& shouldSend,
                                const std::optional<SprintParticipation>& joined, const AwardLogQuery& query,
                                const std::vector<SprintLogRow>& rows);
  void addJUMToAwards(awardengine::AwardResults& awards, const AwardLogQuery& query,
                      const std::vector<EventLogRow>& rows);
  void broadcastSprintWorkedSPCs(const awardengine::SprintContext* ctx);
  void sendSkimmerAndJum(const std::string& type, const nlohmann::ordered_json& data);
  bool feedWanted() const;
  bool skedEnabled() const;
  void startSkedPollerLocked() REQUIRES(skedMu_);
  void runSkedPoller(std::stop_token stop);
  struct SkedSnapshot;
  std::expected<std::optional<SkedSnapshot>, std::string> GetSkedLogins();
  void updateJUMLiveSlot(const std::string& event, const std::string& area, const std::string& band,
                         const std::string& call, bool realCall, const std::string& source, double kHz);
  Instant now() const;
  // The addresses of this moment: the settings' when set, else the options'.
  std::expected<rbn::Options, std::string> rbnOptions() const;
  rbn::SpotterListSource spotterSource() const;
  skimmer::SkedSite skedSite() const;

  const SpotsDeps deps_;
  SpotsOptions opt_;  // changed only by OverrideLimits, before the feed is used
  std::shared_ptr<httpclient::Client> skedClient_;
  // The engine's members map of the roster in use, built once per roster.
  std::shared_ptr<const awardengine::Members> membersFor(const std::shared_ptr<const membership::MemberDB>& db);
  util::Mutex membersMu_;
  std::shared_ptr<const membership::MemberDB> membersOf_ GUARDED_BY(membersMu_);
  std::shared_ptr<const awardengine::Members> members_ GUARDED_BY(membersMu_);

  std::unique_ptr<FeedState> feed_ GUARDED_BY(feedMu_);
  mutable util::Mutex feedMu_;

  util::Mutex rawMu_;
  std::deque<std::string> raw_ GUARDED_BY(rawMu_);
  std::atomic<std::uint64_t> tick_{0};
  std::atomic<bool> nearbyCommitted_{false};
  std::atomic<bool> spottersRefreshing_{false};  // a refresh the windows asked for is running
  std::atomic<std::uint64_t> refreshGen_{0};

  // Sked poller.
  mutable util::Mutex skedMu_;
  std::optional<std::stop_source> skedStop_ GUARDED_BY(skedMu_);  // the running poller's
  std::shared_ptr<OneShot> skedDone_ GUARDED_BY(skedMu_);
  bool skedRestartPending_ GUARDED_BY(skedMu_) = false;
  std::optional<std::string> skedCacheEntries_ GUARDED_BY(skedMu_);  // JSON text
  std::optional<std::string> skedCacheMyStatus_ GUARDED_BY(skedMu_);
  int skedCacheLogins_ GUARDED_BY(skedMu_) = 0;
  util::Mutex skedRefreshMu_;
  util::Mutex skedWarmMu_;
  bool skedWarming_ GUARDED_BY(skedWarmMu_) = false;
  util::Mutex skedReqMu_;
  bool skedRefreshRequested_ GUARDED_BY(skedReqMu_) = false;  // the one-slot request channel
  std::condition_variable_any skedReqCv_;

  // Special-event live slots.
  struct JumSlot {
    std::string call;
    bool realCall = false;
    std::string source;
    double freqKHz = 0;
    Instant lastSeen{}, lastSent{};
  };
  struct JumClaim {
    std::string call;
    Instant lastSeen{};
  };
  util::Mutex jumLiveMu_;
  std::map<std::tuple<std::string, std::string, std::string>, JumSlot> jumLiveSlots_ GUARDED_BY(jumLiveMu_);
  std::map<std::string, JumClaim> jumLiveClaims_ GUARDED_BY(jumLiveMu_);

  std::atomic<bool> closing_{false};
};

// StartTasks of the spots component installed; nothing for another implementation.
void StartSpotsTasks(SpotService& spots, OneShot& shutdown, bool e2e);

// The "rbn-spot" payload of a result; spotter distances from the maps.
nlohmann::ordered_json skimmerSpotFromResult(const skimmer::SpotResult& r,
                                             const std::unordered_map<std::string, int>& miles,
                                             const std::unordered_map<std::string, int>& bearing,
                                             std::int64_t nowMillis);

}  // namespace velt::app
