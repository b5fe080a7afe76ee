// LogBook: the open log and the operations on its QSOs. It owns the log, its
// order, the change tracker, the log generation and logMu, adds, edits,
// deletes and reverts single QSOs, and publishes what each operation changed
// (logChanges). It also keeps the skipped-QSO report and answers the worked
// grid squares.
//
// What it needs of the rest of the program (the settings, the sprint and team
// services, the journal, the roster's member numbers) comes in through Wire,
// which the composition root calls once before serving.
//
// Lock order: logMu -> changesMu; logMu -> skippedMu. The journal's, the
// award log's and the save's locks are taken before logMu (declared on App).
#pragma once

#include <atomic>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/logbook/log_change.h"
#include "app/logbook/qso_input.h"
#include "app/logbook/qso_rows.h"
#include "app/sprints/sprint_service.h"
#include "app/teams/team_service.h"
#include "config/config.h"
#include "model/change_tracker.h"
#include "model/qso.h"
#include "util/thread_annotations.h"

namespace velt::app {

// What the log book uses of its neighbours; the composition root fills it in.
struct LogBookDeps {
  // The settings in force.
  std::function<std::shared_ptr<const config::Config>()> config;
  // The sprints and team operation (the log book's tests put stand-ins in their place).
  std::function<SprintService&()> sprints;
  std::function<TeamService&()> teams;
  // Appends one journal record ("add", "update", "delete") with its sequence number and the
  // logGen of the log it changed; what failed when it could not be written.
  std::function<std::expected<void, std::string>(const model::QSO&, const std::string& op, std::uint64_t seq,
                                                 std::uint64_t logGen)>
      appendJournal;
  // Saves the open log now when its changes are saved as they come (a team log, or the setting
  // immediateSaveQso); true when the file was written.
  std::function<bool()> saveNowIfImmediate;
  // Makes sure a journal session is open before a change that removes a QSO.
  std::function<void()> ensureSession;
  // The bare member number to credit for each QSO, or empty text, all on one roster.
  std::function<std::vector<std::string>(model::QSORange)> creditVELT;
};

class LogBook {
 public:
  LogBook();
  LogBook(const LogBook&) = delete;
  LogBook& operator=(const LogBook&) = delete;

  // Called once by the composition root, before any operation.
  void Wire(LogBookDeps deps) { deps_ = std::move(deps); }
  const LogBookDeps& deps() const { return deps_; }

  // ---- the open log ----
  mutable util::SharedMutex logMu ACQUIRED_BEFORE(changesMu, skippedMu);
  model::LogFile logFile GUARDED_BY(logMu);
  std::string sortField GUARDED_BY(logMu) = "date";
  int sortOrder GUARDED_BY(logMu) = 1;
  std::atomic<std::uint64_t> logGen{0};
  // Counts the changes of the open log, so a save knows what it wrote.
  std::uint64_t logEdits GUARDED_BY(logMu) = 0;
  util::Mutex changesMu;  // taken only while logMu is held
  model::ChangeTracker changes GUARDED_BY(changesMu);
  bool logOrderDeferred GUARDED_BY(logMu) = false;  // an edit skipped its sort
  std::atomic<std::uint64_t> journalSeq{0};
  // Also receives each journal record as it is appended (tests watch it).
  std::function<void(const model::QSO&, const std::string& op, std::uint64_t seq)> journalSink;
  // What each QSO operation changed; the consequences subscribe (App::WireLogChanges).
  LogChangeFeed logChanges;

  std::string GetFilePath() const EXCLUDES(logMu);
  int currentQSOCount() const EXCLUDES(logMu);

  // Appends one journal record ("add", "update", "delete") with its sequence number and the
  // logGen of the log it changed; journalSink sees it first. Called outside logMu. What failed
  // when the record could not be written.
  std::expected<void, std::string> appendToJournal(const model::QSO& q, const std::string& op, std::uint64_t seq,
                                                   std::uint64_t gen) const;
  // Adds the QSOs a journal session holds that the log lacks (same call, date, time and band),
  // marked new, and puts the log back in its order; the number added.
  int AddRestoredQSOs(std::vector<model::QSO> qsos) EXCLUDES(logMu, changesMu);
  // Replaces the open log with one rebuilt from a journal session, every row new and in date
  // order; the new logGen.
  std::uint64_t InstallRecoveredLog(model::LogFile log) EXCLUDES(logMu, changesMu);

  // ---- QSO operations ----
  AddQSOResult AddQSO(AddQSOInput in) EXCLUDES(logMu);
  UpdateQSOResult UpdateQSO(UpdateQSOInput in) EXCLUDES(logMu);
  DeleteQSOResult DeleteQSO(int index) EXCLUDES(logMu);
  RevertQSOResult RevertQSO(int index) EXCLUDES(logMu);
  int GetCurrentQSOs() const EXCLUDES(logMu);
  QSOValidation parseAndValidateQSO(const AddQSOInput& in, const UnchangedFields& unchanged = {}) const;
  model::QSO newQSOFromInput(const AddQSOInput& in, const ParsedQSO& p) const EXCLUDES(logMu);  // takes logMu briefly
  void tagQSOEvent(model::QSO& q) const;
  std::string effectiveStationCall() const EXCLUDES(logMu);   // takes logMu briefly
  std::string effectiveOperatorCall() const EXCLUDES(logMu);  // takes logMu briefly
  std::pair<bool, std::string> isSelfQSO(const std::string& call) const;
  void markQSOEditedLocked(int pos, const model::QSO& before) REQUIRES(logMu) EXCLUDES(changesMu);
  void remapChangeTrackerAfterSortLocked(const std::vector<int>& oldToNew) REQUIRES(logMu) EXCLUDES(changesMu);
  // Moves the row at pos to its place in the current order; its new position.
  int placeRowLocked(int pos) REQUIRES(logMu) EXCLUDES(changesMu);

  // ---- skipped-QSO report ----
  struct SkippedQSOEntry {
    std::string date, timeOn, call, band, mode, reason;
  };
  void clearSkippedQSOs() EXCLUDES(skippedMu);
  void trackSkippedQSO(const model::QSO& q, const std::string& reason) EXCLUDES(skippedMu);
  void analyzeQSOsForSkipReasons() EXCLUDES(logMu, skippedMu);
  nlohmann::ordered_json GetSkippedQSOs() EXCLUDES(logMu, skippedMu);
  std::expected<std::string, std::string> saveSkippedQSOsFile() EXCLUDES(logMu, skippedMu);
  std::string GetSkippedQSOsFilePath() const EXCLUDES(logMu);
  std::expected<std::string, std::string> GetSkippedQSOsFileContent() const EXCLUDES(logMu);
  util::Mutex skippedMu;
  std::vector<SkippedQSOEntry> skippedQSOs GUARDED_BY(skippedMu);
  std::set<std::string> skippedSet GUARDED_BY(skippedMu);

  // ---- worked grid squares ----
  nlohmann::ordered_json GetGridSquares(bool sprintOnly) const EXCLUDES(logMu);

 private:
  std::shared_ptr<const config::Config> LoadConfig() const { return deps_.config(); }

  LogBookDeps deps_;
};

}  // namespace velt::app
