// The holder of the process's current roster: installs rosters whole, loads the cache file,
// refreshes from the club's server, reports status and credits member numbers to QSOs.
// The application object owns one and supplies its settings, hub and log through Env.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <span>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "httpclient/http_client.h"
#include "membership/member_cache.h"
#include "membership/member_db.h"
#include "model/qso.h"

namespace velt::membership {

struct LoadMemberDBResult {
  bool Success = false;
  std::string Message;
  int MemberCount = 0;
};

struct DownloadMembershipUpdateResult {
  bool Success = false;
  std::string Message;
  bool Downloaded = false;  // a new roster came from the server and is installed
  std::string FilePath;
  int MemberCount = 0;
  bool WasUpToDate = false;
  int NewMembers = 0;
  int ChangedMembers = 0;
  bool HadPriorData = false;
};

struct DownloadMembershipResult {
  bool Success = false;
  std::string Message;
  std::string FilePath;
  int MemberCount = 0;
  int NewMembers = 0;
  int ChangedMembers = 0;
  bool HadPriorData = false;
};

struct MemberDBStatusResult {
  bool Loaded = false;
  int MemberCount = 0;
  std::string LastDownloaded;
};

struct MembershipFileStatusResult {
  bool Success = false;
  std::string Message;
  FileStatus Status;
  int MemberCount = 0;
  std::string LastDownloaded;
  std::string RefreshError;
};

void to_json(nlohmann::json& j, const LoadMemberDBResult& r);
// The replies of the membership routes, keys in the order the windows read them.
void to_json(nlohmann::ordered_json& j, const DownloadMembershipResult& r);
void to_json(nlohmann::ordered_json& j, const MemberDBStatusResult& r);
void to_json(nlohmann::ordered_json& j, const MembershipFileStatusResult& r);

// The number to credit for a QSO on one roster (empty text: none). A null roster credits the
// logged number unchecked, or nothing when none was logged.
std::string VELTFromQSO(const MemberDB* db, const model::QSO& q);
std::string VELTForCallSegment(const MemberDB* db, std::string_view call, std::string_view number);

// New and changed members of a fresh roster against the one it replaces.
struct RosterChanges {
  int NewMembers = 0;
  int ChangedMembers = 0;
};
RosterChanges CompareRosters(const MemberDB& fresh, const MemberDB& old);

class MemberService {
 public:
  struct Env {
    std::function<std::filesystem::path()> cachePath;  // where downloads write the cache file
    std::function<std::string()> endpoint;             // the club's membership address
    std::function<std::string()> lastDownloaded;       // the membershipLastDownloaded setting
    // Stores membershipLastDownloaded; with onlyIfEmpty a value already set is kept. Failures
    // are the caller's to ignore.
    std::function<void(const std::string& value, bool onlyIfEmpty)> setLastDownloaded;
    std::function<void(std::string_view type, const nlohmann::json& data)> broadcast;
    std::function<void(std::string_view line)> log;
    std::function<std::chrono::system_clock::time_point()> now;  // wall clock
    std::array<std::chrono::milliseconds, 2> retryPauses{std::chrono::milliseconds(500), std::chrono::seconds(1)};
  };

  MemberService(Env env, httpclient::Client& client);

  std::shared_ptr<const MemberDB> GetMemberDB() const;
  void SetMemberDB(std::shared_ptr<const MemberDB> db);
  // Waits for the first roster; false when none arrived in time.
  bool WaitReady(std::chrono::milliseconds limit) const;

  LoadMemberDBResult LoadMemberDBFromFile(const std::filesystem::path& path);
  // A roster file the user chose (the club's roster text, or a cache file of another copy of
  // the program): loaded as LoadMemberDBFromFile does, then written to the cache file, so that
  // the next start has it without a download. The cache file keeps the chosen file's
  // modification time, so the scheduled refresh still downloads once the club's copy is newer.
  // A roster that loads but cannot be written stays installed, and the message says so.
  LoadMemberDBResult LoadMemberDBFromFileAndKeep(const std::filesystem::path& path);
  // The start-up load: LoadMemberDBFromFile plus its log line.
  LoadMemberDBResult LoadCachedAtStartup(const std::filesystem::path& path);

  // One scheduled refresh step: download when the server copy is newer (else reload the cache
  // file), then record the outcome. Downloaded in the result tells whether the roster changed.
  DownloadMembershipUpdateResult RefreshMembership(std::stop_token stop = {});
  DownloadMembershipUpdateResult DownloadMembershipIfNewer(std::stop_token stop = {});
  void RecordMembershipRefresh(const DownloadMembershipUpdateResult& r);
  // Refreshes at once and then every interval until stop.
  void RunRefreshLoop(std::stop_token stop, std::chrono::milliseconds interval = std::chrono::minutes(10));

  // The unconditional download asked for by the user.
  DownloadMembershipResult DownloadMembershipDB(std::stop_token stop = {});

  MemberDBStatusResult GetMemberDBStatus() const;
  MembershipFileStatusResult GetMembershipFileStatus(const std::filesystem::path& pathForLoad) const;
  std::optional<std::string> RefreshError() const;

  std::string GetVELTFromQSO(const model::QSO& q) const;
  std::string GetVELTForCallSegment(std::string_view call, std::string_view number) const;
  // The number to credit for each QSO, in order, all on one roster.
  std::vector<std::string> CreditVELT(model::QSORange qsos) const;

 private:
  struct Installed {
    int count = 0;
    int newMembers = 0;
    int changedMembers = 0;
    bool hadPrior = false;
  };
  std::expected<Installed, std::string> downloadAndInstall(const std::filesystem::path& path, std::stop_token stop);
  std::shared_ptr<const MemberDB> oldDBForComparison(const std::filesystem::path& path) const;
  std::filesystem::path cachePath() const;
  // Reads a roster file as LoadMemberDBFromFile does; the error is the message to report.
  std::expected<MemberDB, std::string> readRosterFile(const std::filesystem::path& path) const;
  // Sets membershipLastDownloaded from the file's modification time while it is empty.
  void noteLoadedFile(const std::filesystem::path& path);
  void log(const std::string& line) const;
  std::string nowRFC3339() const;

  Env env_;
  httpclient::Client& client_;
  mutable std::shared_mutex memberMu_;
  std::shared_ptr<const MemberDB> memberDB_;
  mutable std::mutex readyMu_;
  mutable std::condition_variable readyCv_;
  bool ready_ = false;
  mutable std::mutex errMu_;
  std::optional<std::string> refreshErr_;
  std::mutex downloadMu_;  // one download writes the temporary file at a time
  // Held while a roster read from or written to the cache file is installed, so that the roster
  // in use and the cache file's content change together.
  std::mutex cacheMu_;
};

}  // namespace velt::membership
