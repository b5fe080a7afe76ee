// LogBook: the open log and the operations on its QSOs. It owns the log, its
// order, the change tracker, the log generation and the lock over them
// (logMu_), and nobody else touches them: others read through Read or
// Snapshot, change through Edit, Replace and the QSO operations. Every change
// is counted and publishes one LogChange (logChanges). It also keeps the
// skipped-QSO report and answers the worked grid squares.
//
// What it needs of the rest of the program (the settings, the sprint and team
// ports, the journal, the roster's member numbers) comes in through Wire,
// which the composition root calls once before serving.
//
// Its locks (logMu_, then changesMu_ or skippedMu_ inside it) take their place
// in the program's lock order, listed in app/app.h.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/logbook/journal_record.h"
#include "app/logbook/log_change.h"
#include "app/logbook/open_log.h"
#include "app/logbook/qso_input.h"
#include "app/logbook/qso_rows.h"
#include "app/logbook/sprint_port.h"
#include "app/logbook/team_port.h"
#include "config/config.h"
#include "model/change_tracker.h"
#include "model/kept.h"
#include "model/qso.h"
#include "util/thread_annotations.h"

namespace velt::app {

// What the log book uses of its neighbours; the composition root fills it in.
struct LogBookDeps {
  // The settings in force.
  std::function<std::shared_ptr<const config::Config>()> config;
  // The sprints and team operation (the log book's tests put stand-ins in their place).
  std::function<SprintPort&()> sprints;
  std::function<TeamPort&()> teams;
  // Appends one journal record ("add", "update", "delete") with its sequence number and the
  // logGen of the log it changed; what failed when it could not be written.
  std::function<std::expected<void, std::string>(const model::QSO&, const std::string& op, std::uint64_t seq,
                                                 std::uint64_t logGen)>
      appendJournal;
  // Appends the records of one change of many rows in one write, kept or failed as one.
  std::function<std::expected<void, std::string>(const std::vector<JournalRecord>&, std::uint64_t logGen)>
      appendJournalAll;
  // Starts a journal session whose snapshot holds the open log as it is now; what failed.
  std::function<std::expected<void, std::string>()> startJournalSession;
  // Saves the open log now when its changes are saved as they come (a team log, or the setting
  // immediateSaveQso); true when the file was written. Only the log book calls it.
  std::function<bool()> saveNowIfImmediate;
  // Makes sure a journal session is open before a change that removes a QSO.
  std::function<void()> ensureSession;
  // The open log is about to change without a record per row (a run whose end starts a session):
  // a session started before then must hold the log as it is, not the file it was read from.
  std::function<void()> changesUnrecorded;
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

  // ---- the doors to the open log ----
  // Calls f with the open log under the shared lock and returns what f returns. f must be quick
  // and take none of the locks that come before the log book's.
  template <class F>
  auto Read(F&& f) const EXCLUDES(logMu_) {
    util::ReaderLock lk(logMu_);
    return std::forward<F>(f)(ViewLocked());
  }
  // A copy of the open log to read with no lock held (a save, a download).
  LogSnapshot Snapshot() const EXCLUDES(logMu_);
  // Runs body with the open log held for writing. When the body changed it, the change is
  // counted, the log marked modified (edited rows and header), every row it changed, added or
  // removed journalled, and one LogChange published after the lock is released. The answer says
  // whether and how a file keeps the rows (model::Kept, What::kRows): the journal, else the log
  // saved at once when every change is saved anyway, else nothing.
  model::Kept Edit(const std::function<void(LogEdit&)>& body, EditOptions opts = {}) EXCLUDES(logMu_, changesMu_);
  // From this many records on, a change of at least half the log is journalled as a new
  static constexpr std::size_t kSnapshotInsteadOfRecords = 2000;
  // A run of edits that may change up to plannedRows rows: the same rule holds for the whole run
  // (BulkRun). EndBulkRun starts the session when the run changed the log, and answers what keeps
  // the run's rows as Edit does.
  BulkRun BeginBulkRun(std::size_t plannedRows) EXCLUDES(logMu_);
  model::Kept EndBulkRun(BulkRun& run) EXCLUDES(logMu_);
  // Puts another log in place of the open one: a new generation, no changes tracked (or every
  // row new), the order by date unless keepOrder. The old log comes back, to be freed outside
  // the lock; a kReplaced change is published. The log's records are its own (read or rebuilt,
  // seen by nobody else): each gets a new row id where it stands.
  struct ReplaceOptions {
    bool keepOrder = false;  // a new empty log keeps the order the windows show
    bool allNew = false;     // every row counts as added (a log rebuilt from a journal)
  };
  struct Replaced {
    std::uint64_t gen = 0;
    model::LogFile old;
  };
  Replaced Replace(model::LogFile log, ReplaceOptions opts) EXCLUDES(logMu_, changesMu_);
  Replaced Replace(model::LogFile log) { return Replace(std::move(log), ReplaceOptions{}); }
  // After a save of the log of generation gen, read at viewPath with `edits` changes: the log
  // takes the file's path and time, and counts as saved when nothing changed since. Not a
  // change of the log.
  void RecordSaved(std::uint64_t gen, std::uint64_t edits, const std::string& viewPath, const std::string& path,
                   std::chrono::system_clock::time_point modTime) EXCLUDES(logMu_, changesMu_);
  // The open log forgets its file when it is the one at path (gone or given up); true then.
  bool DetachFile(const std::string& path) EXCLUDES(logMu_);
  // What changed since the log was last loaded or saved.
  struct PendingChanges {
    int added = 0, edited = 0, deleted = 0;
    bool modified = false;
  };
  PendingChanges Changes() const EXCLUDES(logMu_, changesMu_);

  // Read without the lock: the generation may move right after.
  std::uint64_t LogGen() const { return logGen_.load(); }
  std::uint64_t JournalSeq() const { return journalSeq_.load(); }
  std::string GetFilePath() const EXCLUDES(logMu_);
  int currentQSOCount() const EXCLUDES(logMu_);
  // The QSO count request's answer: always a success, with the count above.
  GetQSOsResult GetCurrentQSOs() const EXCLUDES(logMu_) { return GetQSOsResult{true, currentQSOCount()}; }

  // Also receives each journal record as it is appended (tests watch it).
  std::function<void(const model::QSO&, const std::string& op, std::uint64_t seq)> journalSink;
  // What each change of the log changed; the consequences subscribe (App::WireLogChanges).
  LogChangeFeed logChanges;

  // Appends one journal record ("add", "update", "delete") with its sequence number and the
  // logGen of the log it changed; journalSink sees it first. Called outside the lock. What
  // failed when the record could not be written.
  std::expected<void, std::string> appendToJournal(const model::QSO& q, const std::string& op, std::uint64_t seq,
                                                   std::uint64_t gen) const;
  // The records of one change in one write; journalSink sees each first.
  std::expected<void, std::string> appendAllToJournal(const std::vector<JournalRecord>& records,
                                                      std::uint64_t gen) const;
  // Adds QSOs a journal session holds that the log lacks, marked new, and puts the log back in its
  // order: the number added, and what keeps them (as Edit answers). openCounts: the QSOs of each journal identity (call, date, time and band) the log held
  // when they were found missing; as many of them as the log gained since are not added. Without
  // a count, a QSO whose identity the log holds is not added.
  struct Restored {
    int added = 0;
    model::Kept kept;
  };
  Restored AddRestoredQSOs(std::vector<model::QSO> qsos, const std::unordered_map<std::string, int>& openCounts = {})
      EXCLUDES(logMu_, changesMu_);
  // Replaces the open log with one rebuilt from a journal session, every row new and in date
  // order; the new logGen.
  std::uint64_t InstallRecoveredLog(model::LogFile log) EXCLUDES(logMu_, changesMu_);

  // ---- QSO operations ----
  // An update, delete or revert names its row by position and, from the windows, by the row's
  // id too (QSOData's rowId; 0: none). With an id the change reaches that row wherever it
  // stands now, or is refused with kRowMoved when the row is no longer in the open log. A change
  // made answers what keeps it in the result's kept, as Edit does.
  AddQSOResult AddQSO(AddQSOInput in) EXCLUDES(logMu_);
  UpdateQSOResult UpdateQSO(UpdateQSOInput in) EXCLUDES(logMu_);
  DeleteQSOResult DeleteQSO(int index, std::uint32_t rowId = 0) EXCLUDES(logMu_);
  RevertQSOResult RevertQSO(int index, std::uint32_t rowId = 0) EXCLUDES(logMu_);
  QSOValidation parseAndValidateQSO(const AddQSOInput& in, const UnchangedFields& unchanged = {}) const;
  model::QSO newQSOFromInput(const AddQSOInput& in, const ParsedQSO& p) const EXCLUDES(logMu_);  // reads the log briefly
  void tagQSOEvent(model::QSO& q) const;
  std::string effectiveStationCall() const EXCLUDES(logMu_);   // reads the log briefly
  std::string effectiveOperatorCall() const EXCLUDES(logMu_);  // reads the log briefly
  std::pair<bool, std::string> isSelfQSO(const std::string& call) const;

  // ---- skipped-QSO report ----
  // One line of the report; an award run lists tens of thousands of them.
  struct SkippedQSOEntry {
    model::FieldText date, timeOn, call, band, mode, reason;
  };
  void clearSkippedQSOs() EXCLUDES(skippedMu_);
  void trackSkippedQSO(const model::QSO& q, const std::string& reason) EXCLUDES(skippedMu_);
  // Puts a whole list in place of the report (an award run's); gives the report's generation
  // after it. The generation counts every change of the report.
  std::uint64_t ReplaceSkippedQSOs(std::vector<SkippedQSOEntry> entries) EXCLUDES(skippedMu_);
  std::uint64_t SkippedQSOsGeneration() const EXCLUDES(skippedMu_);
  std::size_t SkippedQSOCount() const EXCLUDES(skippedMu_);
  std::vector<SkippedQSOEntry> SkippedQSOList() const EXCLUDES(skippedMu_);
  void analyzeQSOsForSkipReasons() EXCLUDES(logMu_, skippedMu_);
  nlohmann::ordered_json GetSkippedQSOs() EXCLUDES(logMu_, skippedMu_);
  std::expected<std::string, std::string> saveSkippedQSOsFile() EXCLUDES(logMu_, skippedMu_);
  std::string GetSkippedQSOsFilePath() const EXCLUDES(logMu_);
  std::expected<std::string, std::string> GetSkippedQSOsFileContent() const EXCLUDES(logMu_);

  // ---- worked grid squares ----
  nlohmann::ordered_json GetGridSquares(bool sprintOnly) const EXCLUDES(logMu_);

 private:
  std::shared_ptr<const config::Config> LoadConfig() const { return deps_.config(); }
  OpenLogView ViewLocked() const REQUIRES_SHARED(logMu_);

  void markQSOEditedLocked(int pos, const model::QSO& before) REQUIRES(logMu_) EXCLUDES(changesMu_);
  void remapChangeTrackerAfterSortLocked(const std::vector<int>& oldToNew) REQUIRES(logMu_) EXCLUDES(changesMu_);
  // The position of the row a window names (see the QSO operations): index itself without an
  // id, else where the row with that id stands; -1 when it is gone.
  int findRowLocked(int index, std::uint32_t rowId) const REQUIRES_SHARED(logMu_);
  // Gives an id to each row in [rows] that has none (it just came into the open log).
  void giveRowIDsLocked(const std::vector<int>& rows) REQUIRES(logMu_);
  void giveRowIDsLocked() REQUIRES(logMu_);
  model::RowID NewRowID();
  // Moves the row at pos to its place in the current order; its new position.
  int placeRowLocked(int pos) REQUIRES(logMu_) EXCLUDES(changesMu_);
  // The open log is the live team session's team log (teamLogPath: that log's file, absolute).
  bool isTeamLogLocked(const std::string& teamLogPath) const REQUIRES_SHARED(logMu_);

  // The one road of a change to disk: kept by the journal (as how says) when it took the change;
  // else by the log file, saved now when every change is saved anyway; else not kept, and why.
  model::Kept keep(model::Kept::What what, const std::expected<void, std::string>& journaled,
                   model::Kept::How how = model::Kept::How::kJournal) const;

  LogBookDeps deps_;

  // The open log. The locks that come before this one are listed in app/app.h.
  mutable util::SharedMutex logMu_ ACQUIRED_BEFORE(changesMu_, skippedMu_);
  model::LogFile logFile_ GUARDED_BY(logMu_);
  std::string sortField_ GUARDED_BY(logMu_) = "date";
  int sortOrder_ GUARDED_BY(logMu_) = 1;
  std::atomic<std::uint64_t> logGen_{0};  // written under logMu_ held for writing
  // Counts the changes of the open log, so a save knows what it wrote and a reader what it saw.
  std::uint64_t logEdits_ GUARDED_BY(logMu_) = 0;
  mutable util::Mutex changesMu_;  // taken only while logMu_ is held
  model::ChangeTracker changes_ GUARDED_BY(changesMu_);
  bool logOrderDeferred_ GUARDED_BY(logMu_) = false;  // an edit skipped its sort
  std::atomic<std::uint64_t> journalSeq_{0};  // drawn under logMu_ held for writing
  // The last row id given: ids are never reused, so one names its row across loads and merges.
  // It starts at a point of its own in each run (log_book.cpp).
  std::atomic<std::uint32_t> nextRowID_;

  mutable util::Mutex skippedMu_;
  std::vector<SkippedQSOEntry> skippedQSOs_ GUARDED_BY(skippedMu_);
  std::set<std::string> skippedSet_ GUARDED_BY(skippedMu_);
  std::uint64_t skippedGen_ GUARDED_BY(skippedMu_) = 0;
};

}  // namespace velt::app
