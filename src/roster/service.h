// The award rosters of the running program: one cached set, loaded from "award-rosters.json"
// on first use, refreshed from the club's server (periodically and on request), saved after
// every refresh that yields rosters, and reported as a status. The program owns one Service;
// the cache file's path, the club's address and the announcement of new rosters come in
// through Env, read at the moment of use.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "roster/download.h"
#include "roster/rosters.h"
#include "util/thread_annotations.h"

namespace velt::roster {

// A set older than this is stale.
inline constexpr std::chrono::hours kStaleAfter{168};

// The answer to a refresh asked for while another one runs.
inline constexpr std::string_view kRefreshBusy = "busy: a roster refresh is already running";

struct RosterRefreshResult {
  bool Success = false;
  std::string Message;
  int AwardCount = 0;
  std::vector<std::string> Errors;  // "DXQ: HTTP 404"
  int TotalMembers = 0;
};
nlohmann::ordered_json ToJSON(const RosterRefreshResult& r);

struct RosterStatusResult {
  bool Success = true;
  bool Loaded = false;
  std::string UpdatedAt;  // RFC 3339, whole seconds; empty without a set
  bool Stale = true;
  int Awards = 0;
};
nlohmann::ordered_json ToJSON(const RosterStatusResult& r);

// The texts of the failed pages.
std::vector<std::string> errorStrings(const std::vector<DownloadError>& errors);

class Service {
 public:
  struct Env {
    // The data directory joined with "award-rosters.json".
    std::function<std::filesystem::path()> cachePath;
    // The club's address and the request limits, from the settings of the moment.
    std::function<Source()> source;
    // "roster-loaded" {updatedAt, changed} to every window.
    std::function<void(const nlohmann::ordered_json& data)> broadcast;
    // A non-blocking poke of the statistics round.
    std::function<void()> pokeStats;
    // The system clock (staleness is measured on it, not on the application clock).
    std::function<TimePoint()> now;
  };

  explicit Service(Env env);

  // The cached set, loaded from the file on first use; null when there is none (a failed load
  // is not remembered: the next call reads the file again).
  std::shared_ptr<const AllRosters> getRosters();
  // Downloads every page unconditionally; while another refresh runs, answers kRefreshBusy at
  // once instead of waiting for it (it may wait minutes on a stalled server).
  RosterRefreshResult refreshRosters();
  // Downloads what changed; announces new rosters and pokes the statistics.
  RosterRefreshResult refreshRostersIfNewer();
  RosterStatusResult getRosterStatus();

 private:
  RosterRefreshResult finalizeRosterRefresh(const DownloadResult& download, const std::string& message);
  TimePoint Now() const { return env_.now ? env_.now() : std::chrono::system_clock::now(); }

  Env env_;
  util::Mutex rosterCacheMu_;
  std::shared_ptr<const AllRosters> rosterCache_ GUARDED_BY(rosterCacheMu_);
  // One refresh at a time, so two never write the cache file together.
  std::mutex refreshMu_;
};

}  // namespace velt::roster
