// The member roster of the running program: the holder of the current roster (the cache file,
// the scheduled refresh from the club's server, the download the user asks for, the member
// number credited to a QSO) and the outbound HTTP client its downloads go through. What it needs
// of the settings and the hub comes in through Env, which the composition root wires.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "httpclient/http_client.h"
#include "membership/member_service.h"
#include "model/qso.h"

namespace velt::app {

// The outcome of Roster::LoadMemberDBFromFile.
struct MemberLoadResult {
  bool success = false;
  std::string message;
  int count = 0;
};

struct MemberLookupResult {
  bool found = false;
  std::string message;
  std::string velt;  // member number with level suffix when found
};

class Roster {
 public:
  struct Env {
    std::function<std::string()> cachePath;         // where downloads write the cache file
    std::function<std::string()> cachePathForLoad;  // the cache file to read (it may be a legacy one)
    std::function<std::string()> membershipURL;     // the settings' address; empty: the club's own
    std::function<std::string()> lastDownloaded;    // the membershipLastDownloaded setting
    // Stores membershipLastDownloaded; with onlyIfEmpty a value already set is kept. A refused or
    // failed settings write leaves the roster as installed.
    std::function<void(const std::string& value, bool onlyIfEmpty)> setLastDownloaded;
    std::function<void(std::string_view type, const nlohmann::ordered_json& data)> broadcast;
  };

  Roster() = default;
  Roster(const Roster&) = delete;
  Roster& operator=(const Roster&) = delete;

  // Builds the HTTP client and the roster holder; called once by the composition root.
  void initMembership(Env env);

  std::shared_ptr<const membership::MemberDB> GetMemberDB() const;
  void SetMemberDB(std::shared_ptr<const membership::MemberDB> db);
  // Waits for the first roster; false when none arrived in time.
  bool WaitMemberDBReady(std::chrono::milliseconds limit = std::chrono::seconds(5)) const;
  MemberLoadResult LoadMemberDBFromFile(const std::string& path);
  // A roster file the user chose: loaded, and written to the cache file for the next start.
  MemberLoadResult LoadMemberDBFromFileAndKeep(const std::string& path);
  // The member holding a call on a date (YYYY-MM-DD; anything else is today).
  MemberLookupResult LookupMemberByCallAsOf(const std::string& call, const std::string& date) const;
  void refreshMembership();
  // Refreshes at once and then every 10 minutes until stopped.
  void RunMembershipRefresh(std::stop_token stop);
  membership::DownloadMembershipResult DownloadMembershipDB(std::stop_token stop = {});
  membership::MemberDBStatusResult GetMemberDBStatus() const;
  membership::MembershipFileStatusResult GetMembershipFileStatus() const;
  // The bare member number to credit for a QSO, or empty text.
  std::string getVELTFromQSO(const model::QSO& q) const;
  std::string getVELTForCallSegment(std::string_view call, std::string_view number) const;
  // getVELTFromQSO for each QSO, all on one roster.
  std::vector<std::string> CreditVELT(model::QSORange qsos) const;
  std::string membershipEndpoint() const;
  // Aborts every download of the roster and refuses later ones (shutdown).
  void CancelDownloads();

 private:
  Env env_;
  // The roster's outbound HTTP client (the other services hold clients of their own).
  std::unique_ptr<httpclient::Client> httpClient;
  std::unique_ptr<membership::MemberService> memberSvc;
};

}  // namespace velt::app
