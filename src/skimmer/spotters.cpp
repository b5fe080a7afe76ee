/*
 * Measures each listed skimmer from the operator's locator and keeps the results in a map guarded
 * by mu_. DiscoverSpotters fetches the list and feeds AddSpotter, and GetNearbySpotters and All
 * hand out copies, so callers hold no reference into the map.
 */
#include "skimmer/spotters.h"

#include <algorithm>
#include <mutex>

#include "grid/locator.h"
#include "util/quote.h"

namespace velt::skimmer {

std::expected<void, std::string> SpotterManager::AddSpotter(const std::string& call,
                                                            const std::string& myGrid,
                                                            const std::string& grid) {
  auto d = grid::DistanceMilesAndBearing(myGrid, grid);
  if (!d.ok) return std::unexpected("invalid grid pair: " + util::Quote(myGrid) + ", " + util::Quote(grid));
  std::unique_lock lock(mu_);
  // The casts drop any fraction, so a skimmer slightly beyond a whole-mile radius still counts as
  // inside it.
  spotters_[call] = Spotter{static_cast<int>(d.miles), static_cast<int>(d.degrees)};
  return {};
}

std::vector<SpotterDistance> SpotterManager::GetNearbySpotters(int radiusMiles) const {
  std::vector<SpotterDistance> out;
  {
    std::shared_lock lock(mu_);
    for (const auto& [call, s] : spotters_)
      if (s.Miles <= radiusMiles) out.push_back({call, s.Miles, s.Bearing});
  }
  // Sorts the copy after the lock is released. Skimmers at equal distance keep the map's order,
  // which is unspecified.
  std::stable_sort(out.begin(), out.end(), [](const auto& a, const auto& b) { return a.Miles < b.Miles; });
  return out;
}

std::unordered_map<std::string, Spotter> SpotterManager::All() const {
  std::shared_lock lock(mu_);
  return spotters_;
}

std::expected<void, std::string> SpotterManager::DiscoverSpotters(const std::string& myGrid,
                                                                  const rbn::SpotterListSource& source) {
  // Measuring the locator against itself tests it alone, before a request is spent.
  if (!grid::DistanceMilesAndBearing(myGrid, myGrid).ok)
    return std::unexpected("invalid operator grid: " + util::Quote(myGrid));
  auto client = rbn::SpotterListClient(source);
  auto list = rbn::fetchSpotterListFrom(rbn::SpotterListURL(source), client, source.stop);
  if (!list) return std::unexpected(list.error().message);
  // The result is dropped on purpose: a bad locator skips that one skimmer. Entries from earlier
  // runs stay unless replaced.
  for (const auto& s : list->Spotters) (void)AddSpotter(s.Callsign, myGrid, s.Grid);
  return {};
}

std::expected<DiscoveredSpotters, std::string> ExportedDiscoverSpottersDetailed(
    const std::string& myGrid, int radiusMiles, const rbn::SpotterListSource& source) {
  SpotterManager m;
  if (auto ok = m.DiscoverSpotters(myGrid, source); !ok) return std::unexpected(ok.error());
  DiscoveredSpotters out;
  for (const auto& [call, s] : m.All()) {
    out.miles[call] = s.Miles;
    out.bearing[call] = s.Bearing;
  }
  // Counts distinct calls, since a repeated call overwrites its earlier entry.
  out.total = static_cast<int>(out.miles.size());
  out.nearby = m.GetNearbySpotters(radiusMiles);
  return out;
}

}  // namespace velt::skimmer
