// The feed state of the spotting area, guarded by its feed lock.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "app/spots/spots_component.h"

namespace velt::app {

struct SpotsComponent::FeedState {
  std::shared_ptr<rbn::Connection> conn;     // "connected" while present
  std::shared_ptr<rbn::Connection> pending;  // dialling or logging in
  bool connecting = false;
  std::uint64_t gen = 0;  // moved on by every connect and disconnect
  std::chrono::system_clock::time_point connectStart{};

  skimmer::ExportedSpotProcessor sp;
  skimmer::ExportedSkedMonitor skedMon;
  std::shared_ptr<const awardengine::Members> members;
  std::shared_ptr<const awardengine::Rosters> rosters;
  SkimmerAwardState award;

  std::unordered_set<std::string> nearby;
  bool acceptAllSpotters = false;
  std::vector<skimmer::SpotterDistance> nearbyDetails;
  int totalRBNSpotters = 0;
  std::unordered_map<std::string, int> spotterMiles, spotterBearing;

  std::string rosterNotice;

  void clearNearby() {
    nearby.clear();
    acceptAllSpotters = false;
    nearbyDetails.clear();
    totalRBNSpotters = 0;
    spotterMiles.clear();
    spotterBearing.clear();
  }
};

}  // namespace velt::app
