// The spot processor's set-up: the pipeline settings, the award state of the chosen log (with
// the application's VAUNT, sprint and special-event additions), the nearby skimmers, and the
// one published set-up the feed and the sked poller read (the processor and the sked monitor),
// with its rebuilds and the background refresh after log changes. The processor's results go
// to the skimmer window as "rbn-spot".
//
// Lock order: the feed's lock -> setupMu_ (a connect publishes, a disconnect clears);
// membersMu_ is a leaf. Nothing is sent and no network I/O runs under either.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/spots/award_log_view.h"
#include "awardengine/awards.h"
#include "awardengine/progress.h"
#include "httpclient/http_client.h"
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

class AwardRosters;
class Clock;
class FeedGeneration;
class LogBook;
class LogFiles;
class CallLookups;
class Roster;
class Settings;
class SprintPort;
class TaskGroup;
class WSHub;

// The award state the processor is built from.
struct SkimmerAwardState {
  std::shared_ptr<const awardengine::AwardResults> awards;  // null: operator not a member
  std::shared_ptr<const awardengine::QSODatesByMember> qsosByMember;
  std::shared_ptr<const awardengine::AwardProcessor> engine;
  awardengine::Date myCDate, myTDate, mySDate;
  std::string myDXCode;
};

// One spot-processor set-up, published as a whole.
struct SpotSetup {
  std::shared_ptr<skimmer::SpotProcessor> sp;
  std::shared_ptr<skimmer::SkedMonitor> skedMon;
  std::shared_ptr<const awardengine::Members> members;
  std::shared_ptr<const awardengine::Rosters> rosters;
  SkimmerAwardState award;
  std::unordered_set<std::string> spotters;
  bool acceptAllSpotters = false;
  std::vector<skimmer::SpotterDistance> nearbyDetails;
  int totalRBNSpotters = 0;
  std::unordered_map<std::string, int> spotterMiles, spotterBearing;
};

class SpotProcessorSetup {
 public:
  struct Options {
    rbn::SpotterListSource spotterList;  // spotter-list address and client options
    std::string skedURL;                 // empty: the built-in sked page
    std::string caFile;                  // private CA for the sked page (tests); empty: system store
    std::chrono::milliseconds discoveryRetryDelay{5000};
    std::chrono::milliseconds rosterWait{5000};
    // Called by an award-state computation once its copy of the log is taken and the log's
    // lock released (tests: a change made here must reach the next refresh run).
    std::function<void()> afterLogCopy;
  };
  struct Deps {
    Settings& settings;
    LogBook& logBook;
    LogFiles& logFiles;  // the award log beside the open log
    Roster& roster;
    Clock& clock;
    WSHub& hub;
    TaskGroup& tasks;
    const FeedGeneration& generation;  // work begun for an older feed is dropped
    std::function<SprintPort&()> sprints;
    std::function<CallLookups*()> lookups;            // null: no callsign look-ups
    std::function<AwardRosters*()> awardRosters;  // null: no award rosters
    std::function<void()> requestRefresh;               // the coalesced "skimmer-refresh" run
    std::function<void()> awardStateRefreshed;          // a refresh from the log took effect
  };
  SpotProcessorSetup(Deps deps, Options options);
  SpotProcessorSetup(const SpotProcessorSetup&) = delete;
  SpotProcessorSetup& operator=(const SpotProcessorSetup&) = delete;

  // The station callsign, else the applicant's.
  std::string operatorCallsign() const;
  skimmer::Config buildSkimmerCfg(const std::string& call, const std::string& grid) const;
  struct BuildOutcome {
    SpotSetup setup;
    bool discoveryFailed = false;
  };
  std::expected<BuildOutcome, std::string> buildSpotProcessorResult(const std::string& call, std::uint64_t gen);
  // The award state of the chosen log for the call; the error of the award engine otherwise.
  std::expected<SkimmerAwardState, std::string> computeAwardState(const std::string& call,
                                                                  const std::shared_ptr<const awardengine::Members>& members,
                                                                  const skimmer::Config& cfg,
                                                                  const std::function<bool()>& shouldSendSprint,
                                                                  int* convertedOut, int* processedOut);

  // ---- the published set-up ----
  // Publishes a whole set-up; the processor it replaced, for the caller to close. The feed
  // calls it holding its lock, with its generation current.
  std::optional<std::shared_ptr<skimmer::SpotProcessor>> Publish(SpotSetup s);
  // Drops the published set-up; its processor, for the caller to close.
  std::shared_ptr<skimmer::SpotProcessor> Clear();
  // The published processor; null when none.
  std::shared_ptr<skimmer::SpotProcessor> Processor() const;
  bool HasSpotProcessor() const;
  // The published sked monitor, else one built and published now for the current generation
  // (a sked poll needs no feed); null when a connect or disconnect overtook the build.
  std::expected<std::shared_ptr<skimmer::SkedMonitor>, std::string> SkedMonitor();
  // Ends the sked page's requests at once, for good (shutdown).
  void CancelSkedRequests();

  void rebuildSpotProcessor();
  // Recomputes the award needs from the log and rebuilds the processor.
  void refreshSkimmerFromMemory();
  // The recomputations begun so far.
  std::uint64_t refreshCount() const { return refreshGen_.load(); }
  void onOperatorCallsignChanged();
  std::string RosterNotice() const;

  // ---- nearby skimmers ----
  nlohmann::ordered_json nearbySpottersPayload() const;
  std::expected<void, std::string> refreshNearbySpotters();
  // A new connect: its discovery's retry may commit a list again.
  void ForgetNearbyCommit() { nearbyCommitted_.store(false); }
  // The discovery of the connect of that generation failed: tells the skimmer window and
  // tries once more after a while.
  void RetryDiscoveryLater(std::uint64_t gen);

  // The route helpers.
  nlohmann::ordered_json RefreshSpottersRoute();
  nlohmann::ordered_json LookupRoute(const std::string& query) const;

 private:
  bool commitNearbySpotters(const skimmer::DiscoveredSpotters& d, std::optional<std::uint64_t> gen);
  void retryNearbySpotterDiscovery(std::uint64_t gen, std::stop_token st);
  std::shared_ptr<skimmer::SpotProcessor> makeProcessor(const skimmer::Config& cfg, const SpotSetup& s);
  std::shared_ptr<skimmer::SkedMonitor> makeSkedMonitor(const skimmer::Config& cfg,
                                                        std::shared_ptr<skimmer::SpotProcessor> sp);
  void onFlush(const skimmer::SpotResult& r);
  void setSkimmerRosterNotice(const std::string& call, const std::optional<std::string>& error);
  // The additions, from the log copied for this computation.
  void addSprintContextToAwards(awardengine::AwardResults& awards, const std::function<bool()>& shouldSend,
                                const std::optional<SprintParticipation>& joined, const AwardLogQuery& query,
                                const std::vector<SprintLogRow>& rows);
  void addJUMToAwards(awardengine::AwardResults& awards, const AwardLogQuery& query,
                      const std::vector<EventLogRow>& rows);
  void broadcastSprintWorkedSPCs(const awardengine::SprintContext* ctx);
  void sendProgress(std::uint64_t gen, const std::string& message);
  // The addresses of this moment: the settings' when set, else the options'.
  rbn::SpotterListSource spotterSource() const;
  skimmer::SkedSite skedSite() const;
  // The engine's members map of the roster in use, built once per roster.
  std::shared_ptr<const awardengine::Members> membersFor(const std::shared_ptr<const membership::MemberDB>& db);

  const Deps deps_;
  const Options opt_;
  std::shared_ptr<httpclient::Client> skedClient_;  // the sked monitors' page

  util::Mutex membersMu_;
  std::shared_ptr<const membership::MemberDB> membersOf_ GUARDED_BY(membersMu_);
  std::shared_ptr<const awardengine::Members> members_ GUARDED_BY(membersMu_);

  mutable util::Mutex setupMu_;
  SpotSetup published_ GUARDED_BY(setupMu_);
  std::string rosterNotice_ GUARDED_BY(setupMu_);

  std::atomic<bool> nearbyCommitted_{false};
  std::atomic<bool> spottersRefreshing_{false};  // a refresh the windows asked for is running
  std::atomic<std::uint64_t> refreshGen_{0};
};

}  // namespace velt::app
