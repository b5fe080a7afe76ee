// The sked poller: one "sked-poller" task while a feed window needs the sked pane, a warm-up
// before the skimmer window opens, a forced refresh on request, and the last result cached for
// the windows that register later. The monitor it polls comes from the spot-processor set-up.
//
// Lock order: skedRefreshMu_ -> skedMu_. skedRefreshMu_ is held across one whole refresh (the
// set-up's lock and the sked page's request run under it); skedMu_, skedWarmMu_ and skedReqMu_
// are leaves, and nothing is sent under skedMu_.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "skimmer/sked_monitor.h"
#include "util/thread_annotations.h"

namespace velt::app {

class Clock;
class JUMLiveSlots;
class CallLookups;
class OneShot;
class Roster;
class Settings;
class SpotProcessorSetup;
class TaskGroup;
class WSHub;
struct WSClient;

class SkedPoller {
 public:
  struct Deps {
    Settings& settings;
    Roster& roster;  // the entries' member numbers
    Clock& clock;
    WSHub& hub;
    TaskGroup& tasks;
    SpotProcessorSetup& setup;  // the sked monitor and its page
    JUMLiveSlots& jumSlots;     // the logins seen
    std::function<CallLookups*()> lookups;  // the entries' grids; null: none
  };
  explicit SkedPoller(Deps deps) : deps_(std::move(deps)) {}
  SkedPoller(const SkedPoller&) = delete;
  SkedPoller& operator=(const SkedPoller&) = delete;

  void StartSkedPoller();
  void StopSkedPoller();
  bool SkedPollerRunning() const;
  // Fills the cache once, without a poller, before the skimmer window opens.
  void WarmSkedCache();
  // The sked settings changed: a poller a feed window keeps is restarted with them.
  void RestartForNewSettings();
  // A feed window went: the poller stops unless another feed window still wants it.
  void StopWhenUnwanted();
  // Asks the running poller for a forced refresh.
  void RequestRefresh();
  // Ends for good: no restart, the poller stopped.
  void Close();

  void refreshSkedEntries(bool force, const std::function<bool()>& abort);
  std::chrono::seconds effectiveSkedPollInterval() const;
  // The cached entries to a skimmer window that just registered.
  void GreetWindow(WSClient& c);

  // The route helpers.
  nlohmann::ordered_json SkedRefreshRoute();
  nlohmann::ordered_json SkedWarmRoute();

 private:
  struct SkedSnapshot;
  std::expected<std::optional<SkedSnapshot>, std::string> GetSkedLogins();
  bool skedEnabled() const;
  void startSkedPollerLocked() REQUIRES(skedMu_);
  void runSkedPoller(std::stop_token stop);
  // Fills the grid cache from one sked poll's logins.
  void primeGridsFromSked(const std::vector<skimmer::SkedLogin>& logins);
  // The grid known now for a call (possibly empty); a later find comes as "spot-grid-resolved".
  std::string gridOf(const std::string& call);

  const Deps deps_;
  std::atomic<bool> closing_{false};

  mutable util::Mutex skedMu_;
  std::optional<std::stop_source> skedStop_ GUARDED_BY(skedMu_);  // the running poller's
  std::shared_ptr<OneShot> skedDone_ GUARDED_BY(skedMu_);
  bool skedRestartPending_ GUARDED_BY(skedMu_) = false;
  std::optional<std::string> skedCacheEntries_ GUARDED_BY(skedMu_);  // JSON text
  std::optional<std::string> skedCacheMyStatus_ GUARDED_BY(skedMu_);
  int skedCacheLogins_ GUARDED_BY(skedMu_) = 0;
  util::Mutex skedRefreshMu_ ACQUIRED_BEFORE(skedMu_);  // one refresh at a time
  util::Mutex skedWarmMu_;
  bool skedWarming_ GUARDED_BY(skedWarmMu_) = false;
  util::Mutex skedReqMu_;
  bool skedRefreshRequested_ GUARDED_BY(skedReqMu_) = false;  // the one-slot request channel
  std::condition_variable_any skedReqCv_;
};

}  // namespace velt::app
