// The crash-recovery journal of the running program: the active session and
// its records, finding and restoring QSOs the open log lacks, recovering a
// session as the open log, and managing the session folders.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "app/journal/journal.h"
#include "model/qso.h"

namespace velt::app {

class App;

// The setting "snapshotDir" when set, else the default journal folder.
std::string snapshotBaseDir(const App& app);
// "sessions" inside the base folder; empty when there is none (journal off).
std::string sessionsDir(const App& app);

// Starts a new session holding the open log, replacing the active one.
void journalStartSession(App& app);
// Starts a session when none holds the open log.
void journalEnsureSession(App& app);
// Sets the active session folder; the empty path ends the session and marks
// the open log as installed fresh from its file (or empty), so its first
// session may write its snapshot in the background.
void journalSetSessionDir(App& app, const std::string& dir);
// From this many QSOs on, a fresh log's first session writes its snapshot in
// the background; a smaller snapshot costs a few milliseconds and is written
// before the change's record.
inline constexpr int kDeferredSnapshotQSOs = 5000;
// Waits until the named session's snapshot is no longer being written (true),
// at most the limit.
bool journalWaitSnapshot(App& app, const std::string& dir, std::chrono::milliseconds limit);
// The active session folder (empty: none).
std::string journalActiveSession(App& app);
// Appends one record ("add", "update", "delete") with its sequence number to
// the session of the log generation the change was made in; a record whose
// log was replaced meanwhile is dropped. Without a generation the current one
// is taken. Failures are logged, never returned.
void journalAppend(App& app, const model::QSO& q, const std::string& op, std::uint64_t seq,
                   std::optional<std::uint64_t> logGen = std::nullopt);

// ---- replay and recovery ----
std::expected<std::vector<SessionInfo>, std::string> listSessions(App& app);
struct MissingQSOs {
  std::vector<model::QSO> qsos;
  bool matched = false;
};
// QSOs the named session (or every session of the open log) holds and the open log lacks.
std::expected<MissingQSOs, std::string> findMissingQSOs(App& app, const std::string& session);
struct ReconstructedSession {
  model::LogFile log;        // sorted by date; header values of the snapshot
  std::string recordedPath;  // empty when the session recorded none
};
std::expected<ReconstructedSession, std::string> reconstructSession(App& app, const std::string& session);

struct RestoreResult {
  bool success = false;
  std::string message;
  int restored = 0;
};
RestoreResult restoreMissingQSOs(App& app, const std::vector<int>& indices, const std::string& session);

struct RecoverResult {
  bool success = false;
  std::string message;
  int qsoCount = 0;
  std::string filePath;
  std::uint64_t logGen = 0;
};
RecoverResult recoverFromSession(App& app, const std::string& session);

// ---- session management ----
std::expected<SessionsStats, std::string> sessionsStats(App& app);
std::expected<void, std::string> deleteSession(App& app, const std::string& name);
std::expected<void, std::string> deleteAllSessions(App& app);
std::expected<int, std::string> deleteSessions(App& app, const std::vector<std::string>& names);
std::expected<std::vector<std::string>, std::string> sessionsOlderThan(App& app, int days);
std::expected<int, std::string> deleteSessionsOlderThan(App& app, int days);

}  // namespace velt::app
