// Beside the log files component (log_files_component.h): the open log's
// station identity and unsaved changes, files beside the executable, the
// save's file helpers (temporary files, renames, modification times) and the
// watch log's reading.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <stop_token>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "adif/import_notes.h"
#include "app/logfiles/file_results.h"
#include "app/logfiles/log_files_component.h"
#include "model/qso.h"

namespace velt::app {

class LogBook;
using FileTime = std::chrono::system_clock::time_point;  // the zero value: unknown

// ---- the open log's facts (the operations that open, save and close are the
// LogFiles component's) ----
nlohmann::ordered_json ToJSON(const LoadResult& r);

struct ChangesResult {
  int added = 0, edited = 0, deleted = 0, total = 0;
  bool hasChanges = false;
};

struct LogStationIdentity {
  std::string station, op, headerOperator;
};

void SetLogStationIdentity(LogBook& book, const std::string& station, const std::string& op);
LogStationIdentity GetLogStationIdentity(const LogBook& book);
ChangesResult GetChanges(LogBook& book);
bool IsModified(const LogBook& book);

// ---- files beside the executable, import notes ----
std::expected<std::string, std::string> pathBesideExecutable(const std::string& execDir, const std::string& subfolder,
                                                             const std::string& fileName,
                                                             const std::string& fallbackName);
std::expected<std::string, std::string> writeFileBesideExecutable(const std::string& execDir,
                                                                  const std::string& subfolder,
                                                                  const std::string& fileName,
                                                                  const std::string& fallbackName,
                                                                  const std::string& content);
// The import notes' file and report are the LogFiles component's (log_files_component.h).

// ---- saving (LogFiles::SaveADIFFile and LogFiles::saveToPath) ----
nlohmann::ordered_json ToJSON(const SaveResult& r);
// The file a path names once its symbolic links are followed (the path itself
// when it is none); a save writes there.
std::string resolveLinks(const std::string& path);
// Removes the temporary files of atomic writes (util::IsAtomicTempName) in target's folder that
// an earlier run of the program left behind: a save or an export killed half-way.
void removeStaleSaveTemps(const std::string& target);
// The same for the uploads' temporary files ("velt-upload-XXXXXX.adi") in dir.
void removeStaleUploadTemps(const std::string& dir);
// A Save As notes its target in this file of the data folder while it writes, since no later
// load need ever open that target: the next start removes what a save killed half-way left in
// its folder (removeStaleSaveTemps), then the note.
inline constexpr const char* kUnfinishedSaveName = "veltlogger-unfinished-save";
void removeUnfinishedSaveTemps(const std::string& dataDir);
using RenameFn = std::function<int(const char* from, const char* to)>;
// Up to 6 attempts, sleeping 20 ms times the attempt number after each failure but the last.
std::expected<void, std::string> renameWithRetry(const std::string& from, const std::string& to,
                                                 const RenameFn& renameFn = {});
FileTime statModTime(const std::string& path);
struct FileState {
  FileTime modTime{};
  bool exists = true;
};
FileState statFileState(const std::string& path);
std::expected<void, std::string> copyFile(const std::string& from, const std::string& to);

// ---- file watcher (LogFiles::startFileWatcher) and watch-log slot ----
inline constexpr std::chrono::milliseconds kFileWatchInterval{5000};
// RFC 3339 with whole seconds in the local zone ("Z" when that is UTC).
std::string FormatRFC3339Local(FileTime t);

// A text with content but without a single <EOH> or <EOR> marker: no ADIF log.
bool LooksLikeNoADIF(std::string_view text);
// Refuses a path that is no regular file, and a text that is no ADIF log.
std::expected<model::LogFile, std::string> loadWatchLogFile(const std::string& path);

}  // namespace velt::app
