// The crash-recovery journal on disk: session folder names, the snapshot,
// journal and metadata files of a session, replaying them, and listing,
// sizing and removing session folders. Nothing here touches the open log.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include <nlohmann/json.hpp>

#include "model/qso.h"

namespace velt::app {

inline constexpr std::string_view kJournalOpField = "APP_VELTLOGGER_JOURNAL_OP";
inline constexpr std::string_view kJournalSeqField = "APP_VELTLOGGER_JOURNAL_SEQ";
// The row a record or a snapshot's QSO is, within its session: QSOs of one journal identity
// (qsoKey) stay apart through a replay.
inline constexpr std::string_view kJournalRowField = "APP_VELTLOGGER_JOURNAL_ROW";
inline constexpr std::string_view kNoJournalDir = "journal directory not configured";

// ---- names ----
// The final element of a path without its extension, every character outside
// [A-Za-z0-9._-] replaced by "_".
std::string sanitizeBasename(std::string_view path);
// Absolute and lexically clean; empty for an empty path. Links are not resolved.
std::string normalizeLogPath(const std::string& path);
// First 4 bytes of SHA-256 of the normalised path as 8 hex digits; empty for an empty path.
std::string logIdentityHash(const std::string& path);
// "newlog" for no path, else sanitised base name + "~" + identity hash.
std::string logSuffix(const std::string& path);
// 2026-03-01T14-05-09 for that instant in UTC.
std::string formatSessionStamp(std::chrono::system_clock::time_point t);
// The instant of a leading 19-character stamp, when the name starts with one.
std::optional<std::chrono::sys_seconds> parseSessionStamp(std::string_view name);
// The sessions folder joined with the name; refuses "", ".", ".." and names
// holding a separator with "invalid session name: %q".
std::expected<std::string, std::string> resolveSessionPath(const std::string& sessionsDir, const std::string& name);

// The name of a row in its session's files: in a session that started from the log's file (its
// base file), a QSO read from that file is named by its place there ("f" and the place); any
// other by its row id ("r" and the id), which the log book never gives twice in a run.
std::string journalRowName(const model::QSO& q, bool fromFile);

// ---- session files ----
// A large log's first session writes "snapshot.adi" in the background. Until it is whole, the
// log file the session started from stands in for it as a hard link of that name in the session
// folder (a save replaces the log file by renaming, so the link keeps the bytes that were loaded).
// Another program may still write that file in place: the base file is used only while it holds
// the bytes the log was read from (their size and digest are in the metadata).
inline constexpr std::string_view kSessionBaseFile = "base.adi";
struct SessionMetadata {
  std::string originalPath;
  std::optional<int> snapshotQSOs;    // absent in folders written without it
  bool rowNames = false;              // the session's files name their rows (kJournalRowField)
  std::optional<model::FileBytes> base;  // what the base file must hold
  bool baseChanged = false;           // the base file no longer held it: the log's copy is lost
};
std::string encodeSessionMetadata(const SessionMetadata& md);
// The size and digest (XXH3) of a file's bytes.
std::expected<model::FileBytes, std::string> fileBytesOf(const std::string& path);
// What a session's replay starts from: "snapshot.adi" when it exists, else the base file while it
// holds the bytes the log was read from (or, in a folder written without their digest, always);
// else none, the session holding its journal alone. lost: the session had a copy of its log that
// is gone (the base file changed).
struct SessionStart {
  std::string path;
  bool lost = false;
};
SessionStart sessionStart(const std::string& sessionDir);
std::expected<SessionMetadata, std::string> readSessionMetadataFile(const std::string& sessionDir);
// The recorded log path of a session folder; missing file or bad JSON is an error.
std::expected<std::string, std::string> readSessionMetadata(const std::string& sessionDir);

// Reads an ADIF file; a missing file is an empty log, not an error.
std::expected<model::LogFile, std::string> parseADIFLogFile(const std::string& path);
std::expected<std::vector<model::QSO>, std::string> parseADIFFile(const std::string& path);
// A session's journal records; a last record without its "<EOR>" (a write that did not
// finish) is left out. A missing file has no records.
std::expected<std::vector<model::QSO>, std::string> parseJournalFile(const std::string& path);
// Occurrences of "<EOR>" in the file.
std::expected<int, std::string> countADIFRecords(const std::string& path);
// Stable, ascending by the record's sequence number (missing or unreadable: 0).
void sortJournalBySeq(std::vector<model::QSO>& records);

// ---- replay ----
// A session's log as its start file and journal give it.
struct ReplayedSession {
  std::vector<model::QSO> qsos;          // the rows at the session's end, without journal fields
  std::unordered_set<std::string> keys;  // the journal identity (qsoKey) of every QSO its files name
  model::LogFile header;                 // the start file's header values, no QSOs
  bool lost = false;                     // its copy of the log is gone: the records alone
};
// Applies the journal records in sequence order to the rows of the start file. Where the files
// name their rows (named), a record reaches the row of its name, so QSOs of one journal identity
// stay apart. Files written without names go by journal identity, as they always did: "delete"
// removes the QSO of its identity, every other record replaces it, and QSOs of one identity
// collapse into the last one put.
ReplayedSession replayRecords(std::vector<model::QSO> start, std::vector<model::QSO> records, bool named);
// Reads the session's start file and journal and replays them (a journal that cannot be read is
// logged and counts as empty). An unreadable start file is an error.
std::expected<ReplayedSession, std::string> replaySession(const std::string& sessionDir);

// ---- the session list ----
struct SessionInfo {
  std::string dirName;
  std::string logName;
  std::string timestamp;
  int snapshotQSOs = 0;
  bool hasJournal = false;
  bool snapshotLost = false;  // the copy of the log is gone: only the journal's records remain
};
nlohmann::ordered_json ToJSON(const SessionInfo& s);
// Folders named like sessions whose snapshot (or base file) exists, or whose copy of the log was
// lost, newest first. An unreadable sessions folder is an empty list.
std::vector<SessionInfo> listSessionFolders(const std::string& sessionsDir);
// The base name and hash of a session folder name (no "~": empty hash); nullopt
// when the name is not a session name.
struct SessionNameParts {
  std::string baseName;
  std::string hash;
};
std::optional<SessionNameParts> splitSessionName(std::string_view name);

// ---- management ----
struct SessionsStats {
  std::string path;
  int count = 0;
  std::int64_t totalSize = 0;
};
SessionsStats sessionsFolderStats(const std::string& sessionsDir);
// Folder names whose leading stamp is more than `days` days before now.
std::vector<std::string> sessionFoldersOlderThan(const std::string& sessionsDir, int days,
                                                 std::chrono::system_clock::time_point now);
// Removes a folder and all it holds; a folder that does not exist is no error.
std::expected<void, std::string> removeSessionFolder(const std::string& path);
// After a run that ended without finishing them: removes the snapshot's and the metadata's
// temporary files in each session folder no running program is writing, and gives a session
// still using its base file a snapshot of its own when the base file holds the bytes the log was
// read from, else marks the session's copy of the log lost and drops the link.
void tidySessionFolders(const std::string& sessionsDir);
// Locks a session folder against another program's tidying while a snapshot is written into it;
// unlocked when destroyed.
class SessionFolderLock {
 public:
  explicit SessionFolderLock(const std::string& sessionDir, bool wait = true);
  ~SessionFolderLock();
  SessionFolderLock(const SessionFolderLock&) = delete;
  SessionFolderLock& operator=(const SessionFolderLock&) = delete;
  bool held() const { return fd_ >= 0; }

 private:
  int fd_ = -1;
};
// Removes every folder of the sessions folder whose name is a session name;
// plain files and other folders stay. Failures are returned joined.
std::expected<void, std::string> removeAllSessionFolders(const std::string& sessionsDir);

}  // namespace velt::app
