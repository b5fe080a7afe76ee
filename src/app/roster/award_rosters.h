// The award rosters in the running program: one cached set for the awards and the spot
// processor, refreshed from the club's server every two hours and on request.
#pragma once

#include <functional>
#include <string>

#include <nlohmann/json.hpp>

#include "app/roster/award_roster_service.h"
#include "roster/service.h"

namespace velt::app {

// The club's award roster pages; VELTLOGGER_AWARD_ROSTER_URL overrides it and
// VELTLOGGER_CA_FILE names the only authorities to trust (tests).
inline constexpr const char* kDefaultAwardRosterURL = "https://www.veltclub.org/";

class AwardRosters final : public AwardRosterService {
 public:
  struct Endpoint {
    std::string baseURL = kDefaultAwardRosterURL;
    std::string caFile;
    static Endpoint FromEnvironment();
  };

  // What the rosters need of the settings, the hub and the statistics.
  struct Env {
    std::function<std::string()> dataDirectory;                      // where "award-rosters.json" is kept
    std::function<void(const nlohmann::ordered_json& data)> broadcast;  // "roster-loaded" to every window
    std::function<void()> pokeStats;                                // a non-blocking poke of the statistics
  };

  AwardRosters(Endpoint endpoint, Env env);

  std::shared_ptr<const roster::AllRosters> getRosters() override { return svc_.getRosters(); }
  roster::RosterStatusResult getRosterStatus() override { return svc_.getRosterStatus(); }
  roster::RosterRefreshResult refreshRosters() override { return svc_.refreshRosters(); }
  void RunRosterRefresh(std::stop_token stop) override;

 private:
  roster::Source source() const;

  const Endpoint endpoint_;
  const Env env_;
  roster::Service svc_;
  std::stop_source shutdown_;  // requested when the refresh task stops, so shutdown ends its downloads
};

}  // namespace velt::app
