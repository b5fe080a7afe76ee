// What the log book, the settings, the desktop and the windows ask of spotting: the skimmer
// refresh after a log change, the spot processor, the sked poller, the RBN connection and the
// special-event live slots. The spotting area's SpotsComponent answers it.
#pragma once

#include <expected>
#include <string>

namespace velt::app {

struct WSClient;

class SpotService {
 public:
  virtual ~SpotService() = default;
  // Recomputes the award needs from the log and rebuilds the spot processor
  // (the "skimmer-refresh" task's work, coalesced by App).
  virtual void refreshSkimmerFromMemory() = 0;
  virtual void rebuildSpotProcessor() = 0;
  virtual void onOperatorCallsignChanged() = 0;
  virtual std::expected<void, std::string> refreshNearbySpotters() = 0;
  virtual void StartSkedPoller() = 0;
  virtual void StopSkedPoller() = 0;
  // The sked settings changed: a poller that a feed window keeps is restarted with them.
  virtual void RestartSkedPollerForSettings() = 0;
  virtual void WarmSkedCache() = 0;
  virtual bool IsRBNConnected() const = 0;
  virtual void ClearJUMLiveSlots() = 0;
  // The hub's greeting of a window that registered with that type (the
  // skimmer window's feed status, nearby skimmers, cached sked entries and
  // sprint seed; the jum window's live feed).
  virtual void OnWindowRegistered(WSClient&, const std::string& /*windowType*/) {}
  // The child-window launcher saw the browser of a window of that type exit.
  virtual void onConsumerProcessExit(const std::string& /*windowType*/) {}
  // A window of that type left the hub: the sked poller stops unless a feed window still
  // wants it.
  virtual void onConsumerWindowGone(const std::string& /*windowType*/) {}
  // While a jum window is open in a special-event season: connects the RBN feed and starts
  // the sked poller for it (on its registration and at a season edge).
  virtual void ensureJUMLiveFeed() {}
};

}  // namespace velt::app
