// What the log book, the settings and the windows ask of spotting: the
// skimmer refresh after a log change, the spot processor, the sked poller,
// the RBN connection and the special-event live slots. NullSpotService
// answers until the spotting area is built; that area replaces it in the
// composition root.
#pragma once

#include <chrono>
#include <expected>
#include <string>

namespace velt::app {

struct WSClient;

class SpotService {
 public:
  using Instant = std::chrono::time_point<std::chrono::system_clock, std::chrono::nanoseconds>;
  virtual ~SpotService() = default;
  // Recomputes the award needs from the log and rebuilds the spot processor
  // (the "skimmer-refresh" task's work, coalesced by App).
  virtual void refreshSkimmerFromMemory() = 0;
  virtual void rebuildSpotProcessor() = 0;
  virtual void onOperatorCallsignChanged() = 0;
  virtual std::expected<void, std::string> refreshNearbySpotters() = 0;
  virtual void StartSkedPoller() = 0;
  virtual void StopSkedPoller() = 0;
  virtual void WarmSkedCache() = 0;
  virtual bool IsRBNConnected() const = 0;
  virtual void ClearJUMLiveSlots() = 0;
  virtual bool jumSeasonActive(Instant t) const = 0;
  // The hub's greeting of a window that registered with that type (the
  // skimmer window's feed status, nearby skimmers, cached sked entries and
  // sprint seed; the jum window's live feed).
  virtual void OnWindowRegistered(WSClient&, const std::string& /*windowType*/) {}
  // The child-window launcher saw the browser of a window of that type exit.
  virtual void onConsumerProcessExit(const std::string& /*windowType*/) {}
  // During a special-event season: connects the RBN feed and starts the sked
  // poller for the jum window (on its registration and at a season edge).
  virtual void ensureJUMLiveFeed() {}
};

// No spot pipeline: nothing to refresh, no RBN connection, no sked poller.
class NullSpotService final : public SpotService {
 public:
  void refreshSkimmerFromMemory() override {}
  void rebuildSpotProcessor() override {}
  void onOperatorCallsignChanged() override {}
  std::expected<void, std::string> refreshNearbySpotters() override { return {}; }
  void StartSkedPoller() override {}
  void StopSkedPoller() override {}
  void WarmSkedCache() override {}
  bool IsRBNConnected() const override { return false; }
  void ClearJUMLiveSlots() override {}
  bool jumSeasonActive(Instant) const override { return false; }
};

}  // namespace velt::app
