/*
 * Holds the roster in use and keeps it current: loads it from a file, downloads a newer one, and
 * answers which member number a QSO counts for. Readers take a shared pointer to an immutable
 * roster, and every load or download replaces that pointer through SetMemberDB. A download takes
 * downloadMu_ for its whole run and cacheMu_ only while it writes the file and installs the
 * result; memberMu_ is taken innermost, just for the swap. The refresh loop checks for an update,
 * downloads if needed and records the outcome for the status replies.
 */
#include "membership/member_service.h"

#include <sys/stat.h>

#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <ctime>
#include <fstream>

#include <fmt/format.h>

#include "membership/roster_download.h"
#include "model/member_numbers.h"
#include "model/text.h"
#include "util/files.h"
#include "util/sleep.h"

namespace velt::membership {
namespace {

// Writes UTC in whole seconds, which is what makes the literal Z correct. gmtime_r fills a local
// struct, so threads calling this at once do not share a buffer.
std::string RFC3339(std::chrono::system_clock::time_point t) {
  std::time_t secs = std::chrono::system_clock::to_time_t(t);
  std::tm tm{};
  gmtime_r(&secs, &tm);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%SZ", &tm);
  return buf;
}

}  // namespace

void to_json(nlohmann::json& j, const LoadMemberDBResult& r) {
  j = nlohmann::json{{"success", r.Success}, {"message", r.Message}, {"memberCount", r.MemberCount}};
}

void to_json(nlohmann::ordered_json& j, const DownloadMembershipResult& r) {
  j = nlohmann::ordered_json{{"success", r.Success}, {"message", r.Message}};
  // An empty path and a zero count are left out, while the change counts are written even when 0.
  if (!r.FilePath.empty()) j["filePath"] = r.FilePath;
  if (r.MemberCount != 0) j["memberCount"] = r.MemberCount;
  j["newMembers"] = r.NewMembers;
  j["changedMembers"] = r.ChangedMembers;
  j["hadPriorData"] = r.HadPriorData;
}

void to_json(nlohmann::ordered_json& j, const MemberDBStatusResult& r) {
  j = nlohmann::ordered_json{{"loaded", r.Loaded}, {"memberCount", r.MemberCount}};
  if (!r.LastDownloaded.empty()) j["lastDownloaded"] = r.LastDownloaded;
}

void to_json(nlohmann::ordered_json& j, const MembershipFileStatusResult& r) {
  j = nlohmann::ordered_json{{"success", r.Success}};
  if (!r.Message.empty()) j["message"] = r.Message;
  j["filePath"] = r.Status.FilePath;
  j["exists"] = r.Status.Exists;
  j["ageDays"] = r.Status.AgeDays;
  j["isStale"] = r.Status.IsStale;
  if (!r.Status.ModTime.empty()) j["modTime"] = r.Status.ModTime;
  if (r.Status.Size != 0) j["size"] = r.Status.Size;
  j["memberCount"] = r.MemberCount;
  if (!r.LastDownloaded.empty()) j["lastDownloaded"] = r.LastDownloaded;
  if (!r.RefreshError.empty()) j["refreshError"] = r.RefreshError;
}

// A number in the log comes first and the call is used only when none was logged. "1234Tx8" is
// reduced to "1234" and then has to belong to the call; if it does not, the QSO counts for nobody.
std::string VELTFromQSO(const MemberDB* db, const model::QSO& q) {
  const std::string_view logged = model::TrimView(q.VELT);
  if (!logged.empty()) {
    std::string nr = model::ParseVELTNumber(logged);
    // Logged text that holds no number ends the matter: the roster is not asked to supply one from
    // the call.
    if (nr.empty()) return "";
    // With no roster or no call there is nothing to check against, so the logged number stands as
    // it is. This has to come before VELTForCallSegment, which answers a null roster with "".
    if (!db || model::TrimView(q.Call).empty()) return nr;
    return VELTForCallSegment(db, q.Call, nr);
  }
  if (!db || model::TrimView(q.Call).empty()) return "";
  if (const Member* m = db->LookupCallUnique(q.Call)) return m->VELTNr;
  // Without this test, a call that the roster finds ambiguous could still be credited to a past
  // holder.
  if (!db->IsAmbiguous(model::Normalize(q.Call)))
    if (const Member* m = db->LookupCallPast(q.Call)) return m->VELTNr;
  return "";
}

// Confirms that the number belongs to a present or past holder of the call and hands the same text
// back, or "" if not. The past holder's number is compared as text, so the caller must pass it
// bare, without a level letter.
std::string VELTForCallSegment(const MemberDB* db, std::string_view call, std::string_view number) {
  if (!db) return "";
  if (db->LookupCallWithVELT(call, number)) return std::string(number);
  if (const Member* m = db->LookupCallPast(call); m && m->VELTNr == number) return std::string(number);
  return "";
}

// Members are matched by number, not by position, so a reordered roster is no change in itself.
// From old {1, 2} to fresh {1 with a new name, 3} the result is one new and one changed; member 2,
// now gone, is not counted.
RosterChanges CompareRosters(const MemberDB& fresh, const MemberDB& old) {
  RosterChanges c;
  for (const auto& [nr, pos] : fresh.ByVELT) {
    auto it = old.ByVELT.find(nr);
    if (it == old.ByVELT.end()) {
      ++c.NewMembers;
    } else if (!(fresh.Members[static_cast<size_t>(pos)] == old.Members[static_cast<size_t>(it->second)])) {
      ++c.ChangedMembers;
    }
  }
  return c;
}

MemberService::MemberService(Env env, httpclient::Client& client) : env_(std::move(env)), client_(client) {
  // The clock always gets a default, so nowRFC3339 calls it untested. The other hooks may stay
  // empty and are tested where they are used.
  if (!env_.now) env_.now = [] { return std::chrono::system_clock::now(); };
}

void MemberService::log(const std::string& line) const {
  if (env_.log) env_.log(line);
}

std::string MemberService::nowRFC3339() const { return RFC3339(env_.now()); }

// The returned pointer keeps its roster alive after a later swap, so a caller can go on reading
// without a lock. Two calls may return different rosters; work that must be consistent should hold
// on to one.
std::shared_ptr<const MemberDB> MemberService::GetMemberDB() const {
  std::shared_lock lock(memberMu_);
  return memberDB_;
}

void MemberService::SetMemberDB(std::shared_ptr<const MemberDB> db) {
  bool first = false;
  {
    std::unique_lock lock(memberMu_);
    first = !memberDB_ && db;
    // After the swap, db holds the former roster, so if this was its last owner it is freed after
    // memberMu_ is released and readers do not wait for that.
    memberDB_.swap(db);
  }
  // Readiness is announced after the roster is in place, so a woken waiter finds it through
  // GetMemberDB. Only the change from none to some does this; later replacements wake nobody.
  if (first) {
    std::lock_guard lock(readyMu_);
    ready_ = true;
    readyCv_.notify_all();
  }
}

bool MemberService::WaitReady(std::chrono::milliseconds limit) const {
  std::unique_lock lock(readyMu_);
  // The predicate covers both a roster installed before the wait began and a spurious wake-up.
  // False means the limit passed with no roster.
  return readyCv_.wait_for(lock, limit, [this] { return ready_; });
}

std::filesystem::path MemberService::cachePath() const {
  // Without the hook, the bare file name is relative to the working directory.
  return env_.cachePath ? env_.cachePath() : std::filesystem::path(kCacheFileName);
}

std::expected<MemberDB, std::string> MemberService::readRosterFile(const std::filesystem::path& path) const {
  // The extension alone decides the format: the cache extension goes to the cache reader, anything
  // else is read as roster text up to the size limit.
  if (path.string().ends_with(kCacheExtension)) {
    auto db = LoadMemberCache(path);
    if (!db) return std::unexpected("Failed to load membership data: " + db.error());
    return db;
  }
  auto text = util::ReadRegularFile(path.string(), util::kMaxDataFileBytes);
  if (!text) return std::unexpected("Failed to open file: " + text.error().message);
  auto db = ParseRoster(*text);
  if (!db) return std::unexpected("Failed to parse membership data: " + db.error());
  return db;
}

void MemberService::noteLoadedFile(const std::filesystem::path& path) {
  // Fills the date in only when none is recorded, so loading a file never overwrites the date of a
  // real download.
  if (!env_.setLastDownloaded || !env_.lastDownloaded || !env_.lastDownloaded().empty()) return;
  // The file's modification time stands in for the download date; the present time is used if stat
  // fails.
  struct stat sb {};
  auto when = ::stat(path.c_str(), &sb) == 0 ? std::chrono::system_clock::from_time_t(sb.st_mtim.tv_sec)
                                             : std::chrono::system_clock::now();
  env_.setLastDownloaded(RFC3339(when), true);
}

LoadMemberDBResult MemberService::LoadMemberDBFromFile(const std::filesystem::path& path) {
  int count = 0;
  {
    // Held across both reading and installing. Otherwise a download could finish in between, and
    // the older roster just read would replace the newer one. A file that cannot be read leaves
    // the present roster in use.
    std::lock_guard lock(cacheMu_);
    auto db = readRosterFile(path);
    if (!db) return {false, db.error(), 0};
    // Counted before the roster is moved from.
    count = db->Count();
    SetMemberDB(std::make_shared<const MemberDB>(std::move(*db)));
  }
  noteLoadedFile(path);
  return {true, "Membership database loaded successfully", count};
}

LoadMemberDBResult MemberService::LoadMemberDBFromFileAndKeep(const std::filesystem::path& path) {
  const std::filesystem::path cache = cachePath();
  int count = 0;
  std::string notKept;
  bool written = false;
  {
    std::lock_guard lock(cacheMu_);
    auto db = readRosterFile(path);
    if (!db) return {false, db.error(), 0};
    count = db->Count();
    auto installed = std::make_shared<const MemberDB>(std::move(*db));
    // Installed before it is saved, so a full disk or an unwritable folder costs only the copy for
    // the next start; the reply is still a success, with the reason added to its message.
    SetMemberDB(installed);
    std::error_code ec;
    // Loading the cache file itself must not rewrite it. If the comparison fails, for instance
    // because no cache exists yet, equivalent returns false and the copy is written.
    if (!std::filesystem::equivalent(path, cache, ec)) {
      if (auto saved = SaveMemberCache(*installed, cache); !saved) {
        notKept = saved.error();
      } else {
        written = true;
        // The roster is as old as the file it came from: a newer copy on the club's server is
        // still downloaded over it.
        if (auto t = std::filesystem::last_write_time(path, ec); !ec) std::filesystem::last_write_time(cache, t, ec);
      }
    }
  }
  noteLoadedFile(path);
  if (!notKept.empty()) {
    log(fmt::format("Membership roster from {} not kept for the next start: {}", path.string(), notKept));
    return {true, "Membership database loaded successfully, but it could not be kept for the next start: " + notKept,
            count};
  }
  if (written) log(fmt::format("Membership roster from {} kept in {}", path.string(), cache.string()));
  return {true, "Membership database loaded successfully", count};
}

LoadMemberDBResult MemberService::LoadCachedAtStartup(const std::filesystem::path& path) {
  auto r = LoadMemberDBFromFile(path);
  if (r.Success) log(fmt::format("Loaded cached membership: {} members", r.MemberCount));
  else log(r.Message);
  return r;
}

// Prefers the roster in memory and falls back to the cache file. An unreadable cache counts as
// having no earlier roster, not as an error.
std::shared_ptr<const MemberDB> MemberService::oldDBForComparison(const std::filesystem::path& path) const {
  if (auto cur = GetMemberDB()) return cur;
  auto cached = LoadMemberCache(path);
  if (cached) return std::make_shared<const MemberDB>(std::move(*cached));
  return nullptr;
}

std::expected<MemberService::Installed, std::string> MemberService::downloadAndInstall(
    const std::filesystem::path& path, std::stop_token stop) {
  // One download at a time: a second caller waits here, then does its own. The earlier roster is
  // fetched under this lock, before the file is overwritten, because the comparison needs it.
  std::lock_guard serial(downloadMu_);
  auto old = oldDBForComparison(path);
  RosterSource src;
  src.client = &client_;
  src.url = env_.endpoint ? env_.endpoint() : std::string();
  src.log = env_.log;
  src.pauses = env_.retryPauses;
  src.stop = stop;
  auto db = DownloadMemberDB(src, path, old ? old->Count() : 0);
  if (!db) return std::unexpected("Download failed: " + db.error());
  Installed out;
  out.count = db->Count();
  out.hadPrior = old != nullptr;
  // With no earlier roster, both change counts stay untouched instead of reporting the whole
  // roster as new; hadPrior lets the receiver tell this from an update without changes.
  if (old) {
    auto c = CompareRosters(*db, *old);
    out.newMembers = c.NewMembers;
    out.changedMembers = c.ChangedMembers;
  }
  {
    // Taken only now, so loading a file is not held up by the network transfer. If the save fails,
    // the function returns before the install and the roster in memory stays.
    std::lock_guard lock(cacheMu_);
    if (auto saved = SaveDownloadedMemberDB(*db, path); !saved) return std::unexpected("Download failed: " + saved.error());
    SetMemberDB(std::make_shared<const MemberDB>(std::move(*db)));
  }
  if (env_.setLastDownloaded) env_.setLastDownloaded(nowRFC3339(), false);
  // Sent after the install and outside cacheMu_, so a receiver that asks for the roster at once
  // gets the new one.
  if (env_.broadcast)
    env_.broadcast("membership-updated", nlohmann::json{{"memberCount", out.count},
                                                        {"newMembers", out.newMembers},
                                                        {"changedMembers", out.changedMembers},
                                                        {"hadPriorData", out.hadPrior}});
  return out;
}

DownloadMembershipUpdateResult MemberService::DownloadMembershipIfNewer(std::stop_token stop) {
  const std::filesystem::path path = cachePath();
  DownloadMembershipUpdateResult r;
  r.FilePath = path.string();

  RosterSource src;
  src.client = &client_;
  src.url = env_.endpoint ? env_.endpoint() : std::string();
  src.stop = stop;
  auto check = CheckForUpdate(src, path);
  // Two kinds of failure are told apart: the check itself returning an error, and a check that
  // completed but carries an error text. Both end here without a download.
  if (!check) {
    r.Message = "Update check failed: " + check.error();
    return r;
  }
  if (!check->Error.empty()) {
    r.Message = "Update check failed: " + check->Error;
    return r;
  }
  if (!check->UpdateAvailable) {
    // Even when nothing newer exists, the local file is loaded again, which also puts a roster in
    // memory on the first run. If it does not load, control falls through to a full download.
    auto loaded = LoadMemberDBFromFile(path);
    if (loaded.Success) {
      r.Success = true;
      r.Message = "Membership data is already up to date";
      r.MemberCount = loaded.MemberCount;
      r.WasUpToDate = true;
      return r;
    }
    log(fmt::format("Local membership file exists but failed to load: {} - downloading fresh copy", loaded.Message));
  }
  auto inst = downloadAndInstall(path, stop);
  if (!inst) {
    r.Message = inst.error();
    return r;
  }
  r.Success = true;
  r.Message = fmt::format("Downloaded and loaded {} members", model::FormatWithCommas(inst->count));
  r.Downloaded = true;
  r.MemberCount = inst->count;
  r.NewMembers = inst->newMembers;
  r.ChangedMembers = inst->changedMembers;
  r.HadPriorData = inst->hadPrior;
  return r;
}

void MemberService::RecordMembershipRefresh(const DownloadMembershipUpdateResult& r) {
  if (r.Success) {
    // Forgetting the error makes the next failure count as a first one again.
    std::lock_guard lock(errMu_);
    refreshErr_.reset();
    return;
  }
  log(fmt::format("membership refresh failed: {}", r.Message));
  std::optional<std::string> previous;
  {
    std::lock_guard lock(errMu_);
    // Stores the new message and fetches the former one in a single step under the lock, so of two
    // failures at once only one sees itself as the first.
    previous = std::exchange(refreshErr_, r.Message);
  }
  // The windows are told only at the first failure since a success, and only if there is no roster
  // to work with. Three failures in a row without a roster give three log lines but one message.
  if (!previous && !GetMemberDB() && env_.broadcast)
    env_.broadcast("membership-download-failed", nlohmann::json{{"message", r.Message}});
}

DownloadMembershipUpdateResult MemberService::RefreshMembership(std::stop_token stop) {
  auto r = DownloadMembershipIfNewer(stop);
  RecordMembershipRefresh(r);
  return r;
}

void MemberService::RunRefreshLoop(std::stop_token stop, std::chrono::milliseconds interval) {
  // The first refresh runs at once, and the interval counts from the end of one refresh to the
  // start of the next. The stop token is handed to both steps, and a failed round does not end the
  // loop.
  while (!stop.stop_requested()) {
    RefreshMembership(stop);
    util::SleepFor(stop, interval);
  }
}

// Downloads without asking whether the server has anything newer. It does not go through
// RecordMembershipRefresh, so the stored refresh error stays as it was.
DownloadMembershipResult MemberService::DownloadMembershipDB(std::stop_token stop) {
  const std::filesystem::path path = cachePath();
  DownloadMembershipResult r;
  auto inst = downloadAndInstall(path, stop);
  if (!inst) {
    r.Message = inst.error();
    return r;
  }
  r.Success = true;
  r.Message = fmt::format("Downloaded and loaded {} members", model::FormatWithCommas(inst->count));
  r.FilePath = path.string();
  r.MemberCount = inst->count;
  r.NewMembers = inst->newMembers;
  r.ChangedMembers = inst->changedMembers;
  r.HadPriorData = inst->hadPrior;
  return r;
}

MemberDBStatusResult MemberService::GetMemberDBStatus() const {
  auto db = GetMemberDB();
  // Without a roster the default result is returned, and the recorded download date is left out of
  // it.
  if (!db) return {};
  return {true, db->Count(), env_.lastDownloaded ? env_.lastDownloaded() : std::string()};
}

MembershipFileStatusResult MemberService::GetMembershipFileStatus(const std::filesystem::path& pathForLoad) const {
  MembershipFileStatusResult r;
  auto st = GetFileStatus(pathForLoad, 1);
  // On failure the path is still reported, with age and staleness reset, but the roster count,
  // download date and refresh error are not filled in.
  if (!st) {
    r.Message = st.error();
    r.Status.FilePath = pathForLoad.string();
    r.Status.AgeDays = 0;
    r.Status.IsStale = false;
    return r;
  }
  r.Success = true;
  r.Status = *st;
  if (auto db = GetMemberDB()) r.MemberCount = db->Count();
  r.LastDownloaded = env_.lastDownloaded ? env_.lastDownloaded() : std::string();
  r.RefreshError = RefreshError().value_or("");
  return r;
}

std::optional<std::string> MemberService::RefreshError() const {
  std::lock_guard lock(errMu_);
  return refreshErr_;
}

std::string MemberService::GetVELTFromQSO(const model::QSO& q) const {
  // The local pointer keeps the roster alive while the raw pointer is in use.
  auto db = GetMemberDB();
  return VELTFromQSO(db.get(), q);
}

std::string MemberService::GetVELTForCallSegment(std::string_view call, std::string_view number) const {
  auto db = GetMemberDB();
  return VELTForCallSegment(db.get(), call, number);
}

std::vector<std::string> MemberService::CreditVELT(model::QSORange qsos) const {
  // One roster serves the whole list, so a refresh in the middle cannot mix two rosters in one
  // result. Entry i belongs to QSO i, with "" where no member is credited.
  auto db = GetMemberDB();
  std::vector<std::string> out;
  out.reserve(qsos.size());
  for (const auto& q : qsos) out.push_back(VELTFromQSO(db.get(), q));
  return out;
}

}  // namespace velt::membership
