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
#include <vector>

#include <nlohmann/json.hpp>

#include "model/qso.h"

namespace velt::app {

inline constexpr std::string_view kJournalOpField = "APP_VELTLOGGER_JOURNAL_OP";
inline constexpr std::string_view kJournalSeqField = "APP_VELTLOGGER_JOURNAL_SEQ";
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

// ---- session files ----
// A large log's first session writes "snapshot.adi" in the background. Until it is whole, the
// log file the session started from stands in for it as a hard link of that name in the session
// folder (a save replaces the log file by renaming, so the link keeps the bytes that were loaded).
inline constexpr std::string_view kSessionBaseFile = "base.adi";
// What a session's replay starts from: "snapshot.adi" when it exists, else the base file when
// that exists, else "" (the session holds its journal alone).
std::string sessionStartFile(const std::string& sessionDir);
struct SessionMetadata {
  std::string originalPath;
  std::optional<int> snapshotQSOs;  // absent in folders written without it
};
std::string encodeSessionMetadata(const std::string& originalPath, int snapshotQSOs);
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
// QSOs by journal identity: equal identities collapse into the last one put.
using ReplayTable = std::unordered_map<std::string, model::QSO>;
// Applies a session's journal to the table in sequence order: "delete"
// removes the key, every other record (without its journal fields) replaces it.
void applyJournal(ReplayTable& table, std::vector<model::QSO> records);
// Puts the snapshot's QSOs, then applies the journal (a journal that cannot be
// read is logged and counts as empty). The snapshot's header values go to
// *header when given. An unreadable snapshot is an error and nothing is put.
std::expected<void, std::string> replaySession(const std::string& sessionDir, ReplayTable& table,
                                               model::LogFile* header = nullptr);

// ---- the session list ----
struct SessionInfo {
  std::string dirName;
  std::string logName;
  std::string timestamp;
  int snapshotQSOs = 0;
  bool hasJournal = false;
};
nlohmann::ordered_json ToJSON(const SessionInfo& s);
// Folders named like sessions whose snapshot (or base file) exists, newest first. An
// unreadable sessions folder is an empty list.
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
// Removes every folder of the sessions folder whose name is a session name;
// plain files and other folders stay. Failures are returned joined.
std::expected<void, std::string> removeAllSessionFolders(const std::string& sessionsDir);

}  // namespace velt::app
