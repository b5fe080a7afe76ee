// The award rosters in the running program: one cached set for the awards and the spot
// processor, refreshed from the club's server every two hours and on request.
#pragma once

#include <functional>
#include <string>

#include <nlohmann/json.hpp>

#include <memory>
#include <stop_token>

#include "roster/rosters.h"
#include "roster/service.h"

namespace velt::app {

// The club's award roster pages; VELTLOGGER_AWARD_ROSTER_URL overrides it and
// VELTLOGGER_CA_FILE names the only authorities to trust (tests).
inline constexpr const char* kDefaultAwardRosterURL = "https://www.veltclub.org/";

class AwardRosters {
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

  // The cached set, loaded from "award-rosters.json" on first use; null when there is none.
  std::shared_ptr<const roster::AllRosters> getRosters() { return svc_.getRosters(); }
  roster::RosterStatusResult getRosterStatus() { return svc_.getRosterStatus(); }
  // Downloads every page (the refresh the windows ask for).
  // A stop (the exit) ends the downloads, as the refresh task's stop does.
  roster::RosterRefreshResult refreshRosters(std::stop_token stop = {}) {
    std::stop_callback onStop(stop, [this] { shutdown_.request_stop(); });
    return svc_.refreshRosters();
  }
  // The body of the "roster-refresh" task: a conditional refresh at once, then every two hours.
  void RunRosterRefresh(std::stop_token stop);

 private:
  roster::Source source() const;

  const Endpoint endpoint_;
  const Env env_;
  roster::Service svc_;
  std::stop_source shutdown_;  // requested when the refresh task stops, so shutdown ends its downloads
};

}  // namespace velt::app
