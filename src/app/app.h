// App: the one state object of the running program. Built once by NewApp and
// never replaced; every handler factory and background task takes it.
//
// Lock order: logFiles.awardLogMu (read) -> logMu -> changesMu; logFiles.saveMu -> logMu; teamsResyncMu -> logMu;
// sprintTxMu -> configWriteMu and sprintTxMu -> logMu -> changesMu;
// relocateMu -> qrzFillMu (released before the next) -> qrzCredMu ->
// configWriteMu -> singleInstanceMu; logMu -> skippedMu. The hub's lock and
// the logging facade's lock may be taken under any other and take none.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <shared_mutex>
#include <span>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/stats/kept_counts.h"
#include "app/stats/log_stats.h"
#include "app/awards/award_service.h"
#include "app/logbook/log_change.h"
#include "app/logfiles/log_files_component.h"
#include "app/logbook/qso_input.h"
#include "app/logbook/qso_rows.h"
#include "app/lookup/lookup_service.h"
#include "app/roster/award_roster_service.h"
#include "app/roster/member_aids.h"
#include "adif/import_notes.h"
#include "app/desktop/desktop_shell.h"
#include "app/desktop/offered_paths.h"
#include "app/radio/radio_service.h"
#include "app/spots/spot_service.h"
#include "app/sprints/sprint_service.h"
#include "app/tasks/coalescer.h"
#include "app/teams/team_service.h"
#include "app/tasks/task_group.h"
#include "app/desktop/update_check.h"
#include "app/web/ws_hub.h"
#include "config/config.h"
#include "credstore/credstore.h"
#include "httpclient/http_client.h"
#include "membership/member_service.h"
#include "model/change_tracker.h"
#include "model/qso.h"
#include "util/thread_annotations.h"

namespace velt::app {

using Config = config::Config;
using Instant = std::chrono::time_point<std::chrono::system_clock, std::chrono::nanoseconds>;

// Settings file path, data directory and credential store, replaced whole.
struct PathState {
  std::string configPath;
  std::string dataDir;
  std::shared_ptr<credstore::Store> qrzCred;  // the credential store of this data directory, when one exists
};

// A one-shot event: closed once, never reopened; waiters wake when it closes.
class OneShot {
 public:
  // True for the call that closed it.
  bool Close();
  bool Closed() const;
  void Wait() const;
  // True when closed within the time.
  bool WaitFor(std::chrono::milliseconds d) const;
  // Called once when it closes (at once when already closed).
  void OnClose(std::function<void()> f);

 private:
  mutable util::Mutex mu_;
  mutable std::condition_variable_any cv_;
  bool closed_ GUARDED_BY(mu_) = false;
  std::vector<std::function<void()>> onClose_ GUARDED_BY(mu_);
};

// One-slot poke: a poke while one is pending is dropped.
class Poke {
 public:
  void Offer();
  // Waits for a poke or a stop request; false when stopped.
  bool Wait(std::stop_token stop);
  // Takes a pending poke without waiting; false when none was pending.
  bool TryTake();

 private:
  util::Mutex mu_;
  std::condition_variable_any cv_;
  bool pending_ GUARDED_BY(mu_) = false;
};

class App {
 public:
  App(const App&) = delete;
  App& operator=(const App&) = delete;
  ~App();

  // ---- settings ----
  std::shared_ptr<const Config> LoadConfig() const { return config_.load(); }
  Config GetConfig() const;
  std::expected<void, std::string> UpdateConfig(const std::function<std::expected<void, std::string>(Config&)>& change);

  // ---- paths ----
  std::shared_ptr<const PathState> Paths() const { return paths_.load(); }
  void PublishPaths(std::shared_ptr<const PathState> p) { paths_.store(std::move(p)); }
  std::string configFilePath() const;
  std::string dataDirectory() const;
  std::shared_ptr<credstore::Store> qrzStore() const;
  std::string membershipDBPath() const;
  std::string membershipDBPathForLoad() const;

  // ---- clock ----
  // The wall clock under now(): the system clock, or a source a test installs (the time anchor
  // stays on top of it). Null puts the system clock back.
  using WallClock = std::function<Instant()>;
  void SetWallClock(std::shared_ptr<const WallClock> clock);
  Instant wallNow() const;
  Instant now() const;
  void SetTimeAnchor(Instant anchor);  // Instant::min() (the zero instant) clears it
  void broadcastTimeAnchor();
  std::int64_t SkewNs() const { return timeSkewNs.load(); }
  std::string FormatNowForLog() const;

  // ---- start-up notices ----
  void AddStartupNotice(std::string notice);
  std::vector<std::string> TakeStartupNotices();

  // ---- neighbouring subsystems (stand-ins until their own code lands) ----
  std::string GetFilePath() const;
  int currentQSOCount() const;
  // Removes the journal sessions older than the settings' sessionExpirationDays (app_journal.cpp).
  void pruneSessions();
  // Moves a legacy plain-text QRZ password into the credential store (roster/roster_area.cpp).
  void migrateLegacyQRZPasswordFile();
  MemberLoadResult LoadMemberDBFromFile(const std::string& path);
  MemberLookupResult LookupMemberByCallAsOf(const std::string& call, const std::string& date);
  void RunStatsCoalescer(std::stop_token stop);

  // ---- subsystems built in areas of their own: each a service behind an
  // interface; NewApp puts the null implementation in place until the area
  // is built, and the area's issue replaces that one line ----
  std::unique_ptr<SprintService> sprints;
  std::unique_ptr<TeamService> teams;
  std::unique_ptr<AwardService> awards;
  std::unique_ptr<SpotService> spots;
  ActiveSprintResult GetActiveSprint() const { return sprints->GetActiveSprint(); }
  void teamsShutdown() { teams->teamsShutdown(); }
  void TeamsWindowFocus(bool front) { teams->TeamsWindowFocus(front); }
  void TeamsDMSeen(const std::string& call, std::int64_t id) { teams->TeamsDMSeen(call, id); }
  void ClearJUMLiveSlots() { spots->ClearJUMLiveSlots(); }
  void StartSkedPoller() { spots->StartSkedPoller(); }
  void StopSkedPoller() { spots->StopSkedPoller(); }
  bool jumSeasonActive(Instant t) const { return spots->jumSeasonActive(t); }
  bool IsRBNConnected() const { return spots->IsRBNConnected(); }

  // ---- fields of the log core ----
  mutable std::shared_mutex logMu;
  model::LogFile logFile;        // guarded by logMu
  std::string sortField = "date";  // guarded by logMu
  int sortOrder = 1;               // guarded by logMu
  std::atomic<std::uint64_t> logGen{0};
  std::uint64_t logEdits = 0;  // guarded by logMu: counts the changes of the open log, so a save knows what it wrote
  util::Mutex changesMu;  // taken only while logMu is held
  // What each QSO operation changed; the consequences subscribe (WireLogChanges).
  LogChangeFeed logChanges;

  std::atomic<std::int64_t> timeSkewNs{0};
  std::atomic<bool> wallClockReplaced_{false};
  std::atomic<std::shared_ptr<const WallClock>> wallClock_;
  std::atomic<bool> isFirstRun{false};
  bool forceInit = false;
  std::string execDir;
  std::string homeDir;
  bool configLoadFailed = false;
  std::string configLoadError;
  util::Mutex configWriteMu ACQUIRED_BEFORE(singleInstanceMu);
  util::Mutex relocateMu ACQUIRED_BEFORE(qrzCredMu);
  util::Mutex qrzCredMu ACQUIRED_BEFORE(configWriteMu);

  mutable util::SharedMutex lastUsedMu;
  std::string lastUsedFreq GUARDED_BY(lastUsedMu);
  std::string lastUsedBand GUARDED_BY(lastUsedMu);

  util::Mutex startupNoticesMu;
  std::vector<std::string> startupNotices GUARDED_BY(startupNoticesMu);

  Poke statsPoke;
  // The spot refresh: one task, asked by the changes and coalesced.
  // Refresh runs start at least 2 s apart: a burst of QSO adds costs two full recomputations.
  Coalescer spotRefresh{"skimmer-refresh", [this] { refreshSpots(); }, std::chrono::seconds(2)};

  // ---- composition: wiring and tasks (app.cpp) ----
  // Subscribes the consequences of a log change: the windows' broadcast, the
  // statistics poke, the immediate save, the spot refresh.
  void WireLogChanges();
  // Starts the background tasks; e2e leaves out those that reach outside.
  void StartTasks(OneShot& shutdown, bool e2e);
  // Stops the tasks and joins them in the order they were started.
  void StopTasks() { tasks.StopAndJoin(); }
  void refreshSpots();

  // ---- QSO operations (app_qso.cpp) ----
  AddQSOResult AddQSO(AddQSOInput in);
  UpdateQSOResult UpdateQSO(UpdateQSOInput in);
  DeleteQSOResult DeleteQSO(int index);
  RevertQSOResult RevertQSO(int index);
  int GetCurrentQSOs() const;
  QSOValidation parseAndValidateQSO(const AddQSOInput& in, const UnchangedFields& unchanged = {}) const;
  model::QSO newQSOFromInput(const AddQSOInput& in, const ParsedQSO& p) const;  // takes logMu briefly
  void tagQSOEvent(model::QSO& q) const;
  std::string effectiveStationCall() const;   // takes logMu briefly
  std::string effectiveOperatorCall() const;  // takes logMu briefly
  std::pair<bool, std::string> isSelfQSO(const std::string& call) const;
  void markQSOEditedLocked(int pos, const model::QSO& before) EXCLUDES(changesMu);
  void remapChangeTrackerAfterSortLocked(const std::vector<int>& oldToNew) EXCLUDES(changesMu);
  // Moves the row at pos to its place in the current order; its new position.
  int placeRowLocked(int pos);

  model::ChangeTracker changes GUARDED_BY(changesMu);
  bool logOrderDeferred = false;           // guarded by logMu: an edit skipped its sort
  std::atomic<std::uint64_t> journalSeq{0};
  // Also receives each journal record as it is appended (tests watch it).
  std::function<void(const model::QSO&, const std::string& op, std::uint64_t seq)> journalSink;
  // ---- crash-recovery journal (app_journal.cpp); journalMu before logMu ----
  util::Mutex journalMu;
  std::string sessionDir GUARDED_BY(journalMu);           // the active session folder, empty when none
  std::uint64_t sessionLogGen GUARDED_BY(journalMu) = 0;  // logGen of the log the session's snapshot holds
  std::uint64_t sessionSeq GUARDED_BY(journalMu) = 0;     // journalSeq when that snapshot was taken
  // A log installed from its file (or empty) whose first session may write its snapshot in the
  // background, and journalSeq when it was installed.
  std::uint64_t freshLogGen GUARDED_BY(journalMu) = 0;
  std::uint64_t freshSeq GUARDED_BY(journalMu) = 0;
  std::string snapshotPendingDir GUARDED_BY(journalMu);  // a session whose snapshot is being written
  std::condition_variable_any snapshotDoneCv;  // with journalMu: snapshotPendingDir was cleared

  // ---- log files (logfiles/): the saver, the file watcher (stopped in ~App), recent files,
  // the import notes and the award log beside the open log ----
  LogFiles logFiles;

  // ---- statistics (stats/) ----
  std::unique_ptr<KeptCounts> keptCounts;  // follows the log's changes (WireLogChanges)
  LogStats GetLogStats() const;
  SPCListResult GetSPCList(bool limitToSprint) const;
  QSOStats GetQSOStats(bool limitToSprint) const;
  // The names of the two files written into the working folder.
  std::expected<std::vector<std::string>, std::string> WriteCountsDiagnostic() const;
  void broadcastMetrics();

  // ---- windows, last-used values, update check (app_window.cpp) ----
  void RecordLaunchedPosition(const std::string& windowType, int x, int y);
  void SaveWindowGeometry(const std::string& windowType, int x, int y, int width, int height);
  void ResetWindowGeometry(int availWidth, int availHeight);
  void setLastUsed(const std::string& freq, const std::string& band);
  std::string getLastUsedFreq() const;
  std::string getLastUsedBand() const;
  void checkForAppUpdate();
  CheckResult getUpdateResult() const;

  util::Mutex launchedAtMu;
  std::map<std::string, std::pair<int, int>> launchedAt GUARDED_BY(launchedAtMu);
  update::UpdateState updateState;  // the last finished check
  std::string updateManifestURL;    // empty: the built-in address
  std::string updateCAFile;         // tests only: the private CA of a stand-in release server

  // ---- member roster (app_membership.cpp) ----
  // Builds the shared HTTP client and the roster holder; called once by NewApp.
  void initMembership();
  std::shared_ptr<const membership::MemberDB> GetMemberDB() const;
  void SetMemberDB(std::shared_ptr<const membership::MemberDB> db);
  // Waits for the first roster; false when none arrived in time.
  bool WaitMemberDBReady(std::chrono::milliseconds limit = std::chrono::seconds(5)) const;
  void refreshMembership();
  // Refreshes at once and then every 10 minutes until shutdown.
  void RunMembershipRefresh(OneShot& shutdown);
  membership::DownloadMembershipResult DownloadMembershipDB();
  membership::MemberDBStatusResult GetMemberDBStatus() const;
  membership::MembershipFileStatusResult GetMembershipFileStatus() const;
  // The bare member number to credit for a QSO, or empty text.
  std::string getVELTFromQSO(const model::QSO& q) const;
  std::string getVELTForCallSegment(std::string_view call, std::string_view number) const;
  // getVELTFromQSO for each QSO, all on one roster.
  std::vector<std::string> CreditVELT(model::QSORange qsos) const;
  std::string membershipEndpoint() const;
  // Aborts every outbound download and refuses later ones (shutdown).
  void CancelDownloads();

  std::unique_ptr<httpclient::Client> httpClient;  // the one outbound HTTP client, shared by every download
  std::unique_ptr<membership::MemberService> memberSvc;

  // ---- callsign look-ups, award rosters and the member aids (lookup/, roster/) ----
  std::unique_ptr<LookupService> lookups;
  std::unique_ptr<AwardRosterService> awardRosters;
  std::unique_ptr<MemberAids> memberAids;

  // ---- skipped-QSO report (app_skipped.cpp); logMu before skippedMu ----
  struct SkippedQSOEntry {
    std::string date, timeOn, call, band, mode, reason;
  };
  void clearSkippedQSOs();
  void trackSkippedQSO(const model::QSO& q, const std::string& reason);
  void analyzeQSOsForSkipReasons();
  nlohmann::ordered_json GetSkippedQSOs();
  std::expected<std::string, std::string> saveSkippedQSOsFile();
  std::string GetSkippedQSOsFilePath() const;
  std::expected<std::string, std::string> GetSkippedQSOsFileContent() const;
  util::Mutex skippedMu;
  std::vector<SkippedQSOEntry> skippedQSOs GUARDED_BY(skippedMu);
  std::set<std::string> skippedSet GUARDED_BY(skippedMu);

  // ---- worked grid squares (app_grid.cpp) ----
  nlohmann::ordered_json GetGridSquares(bool sprintOnly) const;

  // ---- fields of the web API and hub ----
  std::atomic<int> port{0};
  WSHub wsHub;
  util::Mutex singleInstanceMu;
  std::function<void()> singleInstanceCleanup GUARDED_BY(singleInstanceMu);

  // ---- start-up options kept for the neighbouring subsystems ----
  std::string journalDir;
  std::string sprintTest;
  std::string teamsRelayURL;
  std::string browserPath;
  std::vector<std::string> browserArgs;

  // The one radio connection (installed by the radio area).
  std::unique_ptr<RadioService> radio;

  // Set once at start-up, before serving: the run's token and the private
  // pages through which a started browser reaches the address with it.
  std::shared_ptr<const AccessToken> accessToken;
  std::shared_ptr<const ForwardPages> windowPages;

  // Child windows of the desktop shell.
  util::Mutex childMu;
  std::map<std::string, int> childProcs GUARDED_BY(childMu);  // window type -> process id
  std::map<int, bool> childPIDs GUARDED_BY(childMu);
  // Files the user chose in the native file dialog (the skimmer settings import reads only these).
  OfferedPaths offeredPaths;

 private:
  friend std::unique_ptr<App> NewApp();
  explicit App(std::string bootID);

  std::atomic<std::shared_ptr<const Config>> config_;
  std::atomic<std::shared_ptr<const PathState>> paths_;

 public:
  // Last, so the tasks end before any state they use goes.
  TaskGroup tasks;
};

// Builds the App: hub, empty log, radio manager, the settings path search,
// the settings. Ends the process with status 2 when VELTLOGGER_DATA_DIR is
// unusable.
std::unique_ptr<App> NewApp();

// RFC 3339 with seconds and "Z", e.g. 2026-01-07T20:00:00Z.
std::string FormatRFC3339(Instant t);
// Reads an RFC 3339 instant with any offset; the error text otherwise.
std::expected<Instant, std::string> ParseRFC3339(std::string_view s);
// A duration the way the log shows it: 1h30m0s, 1.5ms, -250ns.
std::string FormatDuration(std::int64_t ns);

}  // namespace velt::app
