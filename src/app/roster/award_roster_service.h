// What the awards and the spot processor ask of the club's award rosters: the cached set and
// its status. NullAwardRosterService answers until the roster area is installed.
#pragma once

#include <memory>
#include <stop_token>

#include "roster/rosters.h"
#include "roster/service.h"

namespace velt::app {

class AwardRosterService {
 public:
  virtual ~AwardRosterService() = default;
  // The cached set, loaded from "award-rosters.json" on first use; null when there is none.
  virtual std::shared_ptr<const roster::AllRosters> getRosters() = 0;
  virtual roster::RosterStatusResult getRosterStatus() = 0;
  // Downloads every page (the refresh the windows ask for).
  virtual roster::RosterRefreshResult refreshRosters() = 0;
  // The body of the "roster-refresh" task: a conditional refresh at once, then every two hours.
  virtual void RunRosterRefresh(std::stop_token stop) = 0;
};

class NullAwardRosterService final : public AwardRosterService {
 public:
  std::shared_ptr<const roster::AllRosters> getRosters() override { return nullptr; }
  roster::RosterStatusResult getRosterStatus() override { return {}; }
  roster::RosterRefreshResult refreshRosters() override {
    return {false, "Failed to download any rosters", 0, {}, 0};
  }
  void RunRosterRefresh(std::stop_token) override {}
};

}  // namespace velt::app
