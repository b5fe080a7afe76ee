// Which RBN skimmers are near the station: the spotter list measured from the station's
// locator, the ones within a radius nearest first.
#pragma once

#include <expected>
#include <shared_mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "rbn/spotter_list.h"

namespace velt::skimmer {

struct Spotter {
  int Miles = 0;
  int Bearing = 0;  // degrees from the station
};

struct SpotterDistance {
  std::string Callsign;
  int Miles = 0;
  int Bearing = 0;
};

class SpotterManager {
 public:
  // Stores the skimmer's distance and bearing from the station (replacing an earlier entry);
  // "invalid grid pair: %q, %q" when either locator is not valid.
  std::expected<void, std::string> AddSpotter(const std::string& call, const std::string& myGrid,
                                              const std::string& grid);
  // Every stored skimmer at most radius miles away, nearest first.
  std::vector<SpotterDistance> GetNearbySpotters(int radiusMiles) const;
  // Fetches the list and adds every skimmer with a valid locator. "invalid operator grid: %q"
  // before any request when the station's locator is not valid; the list's own errors else.
  std::expected<void, std::string> DiscoverSpotters(const std::string& myGrid,
                                                    const rbn::SpotterListSource& source);
  std::unordered_map<std::string, Spotter> All() const;

 private:
  mutable std::shared_mutex mu_;
  std::unordered_map<std::string, Spotter> spotters_;
};

struct DiscoveredSpotters {
  std::vector<SpotterDistance> nearby;  // within the radius, nearest first
  int total = 0;                        // skimmers with a known distance
  std::unordered_map<std::string, int> miles;    // every such skimmer
  std::unordered_map<std::string, int> bearing;  // every such skimmer
};

// One discovery on a fresh manager.
std::expected<DiscoveredSpotters, std::string> ExportedDiscoverSpottersDetailed(
    const std::string& myGrid, int radiusMiles, const rbn::SpotterListSource& source);

}  // namespace velt::skimmer
