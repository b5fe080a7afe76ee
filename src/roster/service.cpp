/*
 * Keeps the program's current roster set and runs its refreshes. A refresh takes refreshMu_, gets
 * the previous set through getRosters, downloads, and leaves saving and installing to
 * finalizeRosterRefresh. rosterCacheMu_ is held only to read or swap the pointer, so readers do
 * not wait for a download or for the file. Where both mutexes are needed, refreshMu_ is taken
 * first.
 */
#include "roster/service.h"

#include <fmt/format.h>

#include "logger/logger.h"
#include "roster/cache_file.h"

namespace velt::roster {

nlohmann::ordered_json ToJSON(const RosterRefreshResult& r) {
  nlohmann::ordered_json j;
  j["success"] = r.Success;
  j["message"] = r.Message;
  j["awardCount"] = r.AwardCount;
  // The key is left out when there are no errors, so readers must not count on it.
  if (!r.Errors.empty()) j["errors"] = r.Errors;
  j["totalMembers"] = r.TotalMembers;
  return j;
}

nlohmann::ordered_json ToJSON(const RosterStatusResult& r) {
  nlohmann::ordered_json j;
  j["success"] = r.Success;
  j["loaded"] = r.Loaded;
  if (!r.UpdatedAt.empty()) j["updatedAt"] = r.UpdatedAt;
  j["stale"] = r.Stale;
  j["awards"] = r.Awards;
  return j;
}

std::vector<std::string> errorStrings(const std::vector<DownloadError>& errors) {
  std::vector<std::string> out;
  out.reserve(errors.size());
  for (const auto& e : errors) out.push_back(e.Text());
  return out;
}

Service::Service(Env env) : env_(std::move(env)) {}

std::shared_ptr<const AllRosters> Service::getRosters() {
  {
    util::MutexLock lock(rosterCacheMu_);
    if (rosterCache_) return rosterCache_;
  }
  if (!env_.cachePath) return nullptr;
  // The file is read without the lock. Two first callers may both load it, but only one result is
  // installed and both return that one.
  auto loaded = LoadCache(env_.cachePath());
  if (!loaded) return nullptr;
  auto set = std::make_shared<const AllRosters>(std::move(*loaded));
  util::MutexLock lock(rosterCacheMu_);
  // Another caller may have installed a set meanwhile; that one stays.
  if (!rosterCache_) rosterCache_ = std::move(set);
  return rosterCache_;
}

RosterRefreshResult Service::finalizeRosterRefresh(const DownloadResult& download, const std::string& message) {
  const auto& set = download.set;
  RosterRefreshResult r;
  r.Errors = errorStrings(download.errors);
  // Errors are filled in before this test, so a refresh that ends without rosters still tells
  // which pages failed.
  if (!set || set->Rosters.empty()) {
    r.Success = false;
    r.Message = "Failed to download any rosters";
    return r;
  }
  r.AwardCount = static_cast<int>(set->Rosters.size());
  r.TotalMembers = set->TotalMembers();
  // This returns before saving and installing, so the file and the cached set stay as they were.
  // The counts already filled in describe the rosters still held.
  if (download.succeeded == 0) {
    // Every page failed: the cached rosters are all there is, and none of them is new.
    r.Success = false;
    r.Message = fmt::format("No roster was updated: all {} downloads failed", download.errors.size());
    return r;
  }
  std::string cacheFailed;
  if (env_.cachePath) {
    // A failed save does not stop the refresh: the set is still installed, Success is true and the
    // failure is added to the message.
    if (auto saved = SaveCache(*set, env_.cachePath()); !saved) {
      cacheFailed = fmt::format("roster: cache write failed: {}", saved.error());
      logger::Printf("{}", cacheFailed);
    }
  }
  {
    util::MutexLock lock(rosterCacheMu_);
    rosterCache_ = set;
  }
  r.Success = true;
  r.Message = download.errors.empty()
                  ? message
                  : fmt::format("Rosters updated; {} of {} downloads failed", download.errors.size(), kRosterDefs.size());
  // In use until the program ends, but the next start will not find them.
  if (!cacheFailed.empty()) r.Message += ", but not kept: " + cacheFailed;
  return r;
}

RosterRefreshResult Service::refreshRosters() {
  // The lock is only tried here, so a second request gets its answer at once;
  // refreshRostersIfNewer waits for its turn instead.
  std::unique_lock one(refreshMu_, std::try_to_lock);
  if (!one.owns_lock()) {
    RosterRefreshResult busy;
    busy.Message = kRefreshBusy;
    return busy;
  }
  auto previous = getRosters();
  auto download = DownloadAll(env_.source ? env_.source() : Source{}, previous);
  return finalizeRosterRefresh(download, "Rosters updated successfully");
}

RosterRefreshResult Service::refreshRostersIfNewer() {
  std::lock_guard one(refreshMu_);
  auto previous = getRosters();
  auto download = DownloadIfNewer(env_.source ? env_.source() : Source{}, previous);
  auto result =
      finalizeRosterRefresh(download, download.changed.empty() ? "Rosters are up to date" : "Rosters updated successfully");
  // Pages that answered 304 count as succeeded but not as changed, so a refresh that only confirms
  // rosters saves the new time without an announcement.
  if (result.Success && !download.changed.empty()) {
    if (env_.broadcast)
      env_.broadcast({{"updatedAt", FormatRFC3339(download.set->UpdatedAt)}, {"changed", download.changed}});
    if (env_.pokeStats) env_.pokeStats();
  }
  return result;
}

RosterStatusResult Service::getRosterStatus() {
  RosterStatusResult r;
  auto set = getRosters();
  // The defaults already describe a missing set: successful, not loaded, stale, no awards.
  if (!set) return r;
  r.Loaded = true;
  r.UpdatedAt = FormatRFC3339(set->UpdatedAt);
  // The comparison is strict: a set exactly 168 hours old is not yet stale.
  r.Stale = Now() - set->UpdatedAt > kStaleAfter;
  r.Awards = static_cast<int>(set->Rosters.size());
  return r;
}

}  // namespace velt::roster
