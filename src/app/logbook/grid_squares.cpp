// The grid squares worked in the open log, with distance and bearing of each
// from the home locator.
#include <map>

#include "app/logbook/log_book.h"
#include "app/logbook/sprint_port.h"
#include "grid/locator.h"

namespace velt::app {

using ojson = nlohmann::ordered_json;

ojson LogBook::GetGridSquares(bool sprintOnly) const {
  // Asked before the read lock is taken; without a joined running sprint the whole log counts.
  std::optional<SprintParticipation> sprint;
  if (sprintOnly) sprint = deps_.sprints().activeSprintInfo();
  std::string home;
  std::map<std::string, int> counts;  // byte order
  {
    util::ReaderLock lk(logMu_);
    auto cfg = LoadConfig();
    home = cfg ? grid::NormalizeGrid(cfg->myGridsquare) : std::string{};
    for (const auto& q : logFile_.QSOs) {
      if (sprint && !qsoInActiveSprint(q, sprint)) continue;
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
  if (sprint && !sprint->ContestID.empty()) j["sprintScope"] = sprint->ContestID;
  return j;
}

}  // namespace velt::app
