// The grid squares worked in the open log, with distance and bearing of each
// from the home locator.
#include <map>

#include "app/app.h"
#include "grid/locator.h"

namespace velt::app {

using ojson = nlohmann::ordered_json;

ojson App::GetGridSquares(bool sprintOnly) const {
  // No sprint participation can be active until the sprint scheduler lands,
  // so a sprint-only summary counts the whole log and has no scope.
  (void)sprintOnly;
  std::string home;
  std::map<std::string, int> counts;  // byte order
  {
    std::shared_lock lk(logMu);
    auto cfg = settings.LoadConfig();
    home = cfg ? grid::NormalizeGrid(cfg->myGridsquare) : std::string{};
    for (const auto& q : logFile.QSOs) {
      std::string g = grid::NormalizeGrid(q.Grid);
      if (!g.empty()) ++counts[g];
    }
  }
  ojson grids = ojson::array();
  for (const auto& [g, n] : counts) {
    ojson e{{"grid", g}, {"count", n}};
    if (!home.empty()) {
      auto db = grid::DistanceAndBearing(home, g);
      e["distance"] = db.distance;
      e["bearing"] = db.bearing;
    }
    grids.push_back(std::move(e));
  }
  ojson j;
  j["success"] = true;
  j["homeGrid"] = home;
  j["totalGrids"] = grids.size();
  j["grids"] = std::move(grids);
  return j;
}

}  // namespace velt::app
