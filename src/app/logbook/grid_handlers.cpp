/*
 * Answers a bearing request with the distance and bearing from the configured home locator to the
 * query's "to", loading the settings anew for each request.
 */
#include "app/logbook/grid_handlers.h"

#include "app/web/request_io.h"
#include "grid/locator.h"

namespace velt::app {

ordered_json GridBearingReply(const std::string& myGrid, const std::string& distanceUnits, const std::string& to) {
  std::string home = grid::NormalizeGrid(myGrid);
  // Anything but exactly "km", an empty setting included, means miles.
  std::string units = distanceUnits == "km" ? "km" : "mi";
  std::string target = grid::NormalizeGrid(to);
  ordered_json j;
  if (home.empty() || target.empty()) {
    j["valid"] = false;
    j["bearing"] = 0;
    j["distance"] = 0;
  } else if (home == target) {
    j["valid"] = true;
    j["bearing"] = 0;
    j["distance"] = 0;
  } else {
    auto db = grid::DistanceAndBearing(home, target);
    j["valid"] = true;
    j["bearing"] = db.bearing;
    // The distance comes in kilometres: 100 km goes out as about 62 in miles.
    j["distance"] = units == "mi" ? db.distance * grid::kKmToMiles : db.distance;
  }
  j["units"] = units;
  j["homeGrid"] = home;
  // Two empty locators are equal too, but must not count as the same grid.
  if (!home.empty() && home == target) j["sameGrid"] = true;
  return j;
}

Handler handleGetGridBearing(Settings& settings) {
  // Settings are held by reference and must outlive the handler; without a config the home is
  // empty, so the reply has valid false.
  return [&settings](Response& w, Request& r) {
    auto cfg = settings.LoadConfig();
    std::string myGrid = cfg ? cfg->myGridsquare : std::string{};
    std::string units = cfg ? cfg->skimmerConfig.distanceUnits : std::string{};
    jsonResponse(w, GridBearingReply(myGrid, units, QueryValue(r, "to")));
  };
}

}  // namespace velt::app
