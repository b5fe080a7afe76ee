// The special-event live slots of the jum window: per event, area and band, the station last
// heard there (from RBN spots and sked logins), sent as "jum-live" when it changes and at
// most every 15 s otherwise, and forgotten after 15 minutes. A Q7X area claimed by a sked
// login shows the claiming call.
//
// jumLiveMu_ is a leaf: no message is queued while it is held.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/clock/clock.h"
#include "skimmer/sked_monitor.h"
#include "skimmer/spot.h"
#include "util/thread_annotations.h"

namespace velt::app {

class Roster;
class WSHub;

class JUMLiveSlots {
 public:
  struct Deps {
    Roster& roster;  // the members' areas and sections
    Clock& clock;
    WSHub& hub;  // the jum window
  };
  explicit JUMLiveSlots(Deps deps) : deps_(deps) {}
  JUMLiveSlots(const JUMLiveSlots&) = delete;
  JUMLiveSlots& operator=(const JUMLiveSlots&) = delete;

  // An RBN spot of a station the operator's processor finds relevant.
  void noteJUMSpot(const skimmer::Spot& spot);
  // One sked poll's logins.
  void noteJUMSkedActivity(const std::vector<skimmer::SkedLogin>& logins);
  // Drops every slot (the claims stay) and tells the jum window.
  void ClearJUMLiveSlots();
  // The live part of the progress reply during a season; nothing outside one.
  std::optional<nlohmann::ordered_json> jumLiveSnapshot(bool feedConnected);

 private:
  void updateJUMLiveSlot(const std::string& event, const std::string& area, const std::string& band,
                         const std::string& call, bool realCall, const std::string& source, double kHz);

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

  const Deps deps_;
  util::Mutex jumLiveMu_;
  std::map<std::tuple<std::string, std::string, std::string>, JumSlot> jumLiveSlots_ GUARDED_BY(jumLiveMu_);
  std::map<std::string, JumClaim> jumLiveClaims_ GUARDED_BY(jumLiveMu_);
};

}  // namespace velt::app
