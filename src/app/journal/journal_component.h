// Journal: the crash-recovery journal of the running program. Owns the active
// session (its folder, the log generation and journal sequence number its
// snapshot holds, a snapshot being written in the background), appends the
// records of the open log's changes, finds the QSOs sessions hold that the
// open log lacks, rebuilds a session's log, restores or recovers a session
// into the open log and manages the session folders. What it reads of the open
// log and the settings comes in through Env, how it changes the open log
// through LogEdits; the composition root wires both once.
//
// Lock order: journalMu before the log book's lock (a session's snapshot is
// copied under the log's shared lock while journalMu is held).
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <utility>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "app/journal/journal.h"
#include "app/journal/journal_session.h"
#include "app/logbook/journal_record.h"
#include "config/config.h"
#include "model/qso.h"
#include "util/thread_annotations.h"

namespace velt::app {

class TaskGroup;

// The id of a QSO of the missing list: its journal identity and a digest of the whole record,
// so an id names that QSO as it was listed (the list adds ".2", ".3" to a QSO it holds twice).
std::string missingQSOID(const model::QSO& q);

struct MissingQSOs {
  std::vector<model::QSO> qsos;
  std::vector<std::string> ids;  // of each QSO, in the same order
  // For the journal identity of each missing QSO: the QSOs of that identity the open log held.
  std::unordered_map<std::string, int> openCounts;
  bool matched = false;
};

struct ReconstructedSession {
  model::LogFile log;        // sorted by date; header values of the snapshot
  std::string recordedPath;  // empty when the session recorded none
  bool lost = false;         // the session's copy of the log is gone: its records alone
};

// The recovery's message when the session's copy of the log is gone.
inline constexpr std::string_view kRecoveredRecordsAlone =
    "Recovered the QSOs this session recorded; its copy of the log was changed by another program, so the rest "
    "of the log is not in it";

// From this many QSOs on, a fresh log's first session writes its snapshot in
// the background; a smaller snapshot costs a few milliseconds and is written
// before the change's record.
inline constexpr int kDeferredSnapshotQSOs = 5000;

class Journal {
 public:
  // The open log as the journal reads it, under the log's shared lock.
  struct OpenLog {
    const model::LogFile& log;
    std::uint64_t gen = 0;  // the log's generation (logGen)
    std::uint64_t seq = 0;  // the last journal sequence number drawn (journalSeq)
  };
  struct Env {
    std::function<std::shared_ptr<const config::Config>()> config;
    // Calls f with the open log while holding the log's shared lock.
    std::function<void(const std::function<void(const OpenLog&)>& f)> readOpenLog;
    // The open log's generation and the last journal sequence number, read without the lock.
    std::function<std::uint64_t()> logGen;
    std::function<std::uint64_t()> journalSeq;
    // Runs the background snapshot of a fresh log's first session.
    TaskGroup* tasks = nullptr;
  };
  // How restoring and recovering a session change the open log.
  struct LogEdits {
    // Adds the restored QSOs the open log lacks (it held openCounts of each identity when they
    // were found): the number added, and what keeps them on disk.
    std::function<std::pair<int, model::Kept>(std::vector<model::QSO>,
                                              const std::unordered_map<std::string, int>& openCounts)>
        addRestoredQSOs;
    // Installs a recovered log as the open log (its file watched when it has a path); the new logGen.
    // Both reach the statistics and the spots as changes of the log book.
    std::function<std::uint64_t(model::LogFile)> installRecoveredLog;
  };

  Journal() = default;
  Journal(const Journal&) = delete;
  Journal& operator=(const Journal&) = delete;

  // Called once by the composition root before the journal is used.
  void Wire(Env env) { env_ = std::move(env); }
  void Wire(LogEdits edits) { edits_ = std::move(edits); }

  // The setting "snapshotDir" when set, else journalDir.
  std::string snapshotBaseDir() const;
  // "sessions" inside the base folder; empty when there is none (journal off).
  std::string sessionsDir() const;

  // Starts a new session holding the open log, replacing the active one; what failed (logged
  // already) when no session could start.
  std::expected<void, std::string> journalStartSession() EXCLUDES(journalMu);
  // Starts a session when none holds the open log.
  void journalEnsureSession() EXCLUDES(journalMu);
  // Sets the active session folder; the empty path ends the session and marks
  // the open log as installed fresh from its file (or empty), so its first
  // session may write its snapshot in the background.
  void journalSetSessionDir(const std::string& dir) EXCLUDES(journalMu);
  // The open log changes without a record per row until a session holds it: a session started
  // meanwhile writes its snapshot from the log, never from the file the log was read from.
  void journalChangesUnrecorded() EXCLUDES(journalMu);
  // Waits until the named session's snapshot is no longer being written (true),
  // at most the limit.
  bool journalWaitSnapshot(const std::string& dir, std::chrono::milliseconds limit) EXCLUDES(journalMu);
  // The active session folder (empty: none).
  std::string journalActiveSession() EXCLUDES(journalMu);
  // Appends one record ("add", "update", "delete") with its sequence number to
  // the session of the log generation the change was made in; a record whose
  // log was replaced meanwhile is dropped. Without a generation the current one
  // is taken. A record that could not be written (logged, and returned as the
  // error) leaves no part of it in the file and ends the session, so the next
  // change starts a session whose snapshot holds the change.
  std::expected<void, std::string> journalAppend(const model::QSO& q, const std::string& op, std::uint64_t seq,
                                                 std::optional<std::uint64_t> logGen = std::nullopt)
      EXCLUDES(journalMu, appendMu);
  // The records of one change of many rows, in one write, kept or failed as one: a write
  // that fails leaves none of them in the file and ends the session, as above.
  std::expected<void, std::string> journalAppendAll(const std::vector<JournalRecord>& records, std::uint64_t logGen)
      EXCLUDES(journalMu, appendMu);

  // Removes the sessions older than the settings' sessionExpirationDays.
  void pruneSessions();
  // At start: what a run that ended before finishing its snapshots left (tidySessionFolders).
  void tidySessions();

  // ---- replay ----
  std::expected<std::vector<SessionInfo>, std::string> listSessions() const;
  // QSOs the named session (or every session of the open log) holds and the open log lacks.
  std::expected<MissingQSOs, std::string> findMissingQSOs(const std::string& session) const;
  std::expected<ReconstructedSession, std::string> reconstructSession(const std::string& session);
  // Adds the QSOs of the missing list (findMissingQSOs) named by these ids (missingQSOID) to the
  // open log. An id that names no missing QSO any more (restored, merged or changed since the list
  // was shown) is refused; the others are restored.
  RestoreResult restoreMissingQSOs(const std::vector<std::string>& ids, const std::string& session)
      EXCLUDES(journalMu);
  // Replaces the open log with the named session's log and starts a session holding it.
  RecoverResult recoverFromSession(const std::string& session) EXCLUDES(journalMu);

  // ---- session management ----
  std::expected<SessionsStats, std::string> sessionsStats() const;
  std::expected<void, std::string> deleteSession(const std::string& name) const;
  std::expected<void, std::string> deleteAllSessions() const;
  std::expected<int, std::string> deleteSessions(const std::vector<std::string>& names) const;
  std::expected<std::vector<std::string>, std::string> sessionsOlderThan(int days) const;
  std::expected<int, std::string> deleteSessionsOlderThan(int days) const;

  std::string journalDir;  // the default base folder (set at start-up; tests point it elsewhere)

 private:
  util::Mutex journalMu;
  util::Mutex appendMu;  // one journal write at a time; taken alone
  std::string sessionDir GUARDED_BY(journalMu);           // the active session folder, empty when none
  bool sessionFromFile GUARDED_BY(journalMu) = false;    // it started from the log's file (its base file)
  std::uint64_t sessionLogGen GUARDED_BY(journalMu) = 0;  // logGen of the log the session's snapshot holds
  std::uint64_t sessionSeq GUARDED_BY(journalMu) = 0;     // journalSeq when that snapshot was taken
  // A log installed from its file (or empty) whose first session may write its snapshot in the
  // background, and journalSeq when it was installed.
  std::uint64_t freshLogGen GUARDED_BY(journalMu) = 0;
  std::uint64_t freshSeq GUARDED_BY(journalMu) = 0;
  std::string snapshotPendingDir GUARDED_BY(journalMu);  // a session whose snapshot is being written
  std::condition_variable_any snapshotDoneCv;  // with journalMu: snapshotPendingDir was cleared

  // What failed (logged already); empty when a session started or the journal is off.
  std::string startSessionLocked(bool deferOk = false) REQUIRES(journalMu);
  void writeDeferredSnapshot(const std::string& dir, std::uint64_t gen, const std::string& logPath)
      EXCLUDES(journalMu);
  std::expected<void, std::string> appendRecords(std::span<const JournalRecord> records, std::uint64_t gen)
      EXCLUDES(journalMu, appendMu);

  Env env_;
  LogEdits edits_;
};

}  // namespace velt::app
