// The open log's file, the operations that need the log book as well as the
// log files component (log_files_component.h): opening from disk or an upload,
// new and close, saving with outside-change detection, the file watcher's loop
// and the watch log's reading.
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
#include "app/logbook/qso_hooks.h"
#include "app/logfiles/log_files_component.h"
#include "model/qso.h"

namespace velt::app {

class App;
class OneShot;
using FileTime = std::chrono::system_clock::time_point;  // the zero value: unknown

// ---- opening, creating, closing ----
struct LoadResult {
  bool success = false;
  std::string message;
  int qsoCount = 0;
  std::string filePath;
  int selfQSOCount = 0;
  std::string selfQSOCallsign;
  std::uint64_t logGen = 0;
  std::string logStationCall;
  std::string logOperatorCall;
  bool logTeamLog = false;
  bool logStationCallDerived = false;
  std::vector<std::string> logStationCalls;
};
nlohmann::ordered_json ToJSON(const LoadResult& r);

struct ChangesResult {
  int added = 0, edited = 0, deleted = 0, total = 0;
  bool hasChanges = false;
};

struct LogStationIdentity {
  std::string station, op, headerOperator;
};

// Reads, parses and installs a log file (a new logGen, sorted by date, the
// change tracker reset), then remembers it, watches it and refreshes the
// skimmer. A failure leaves the open log as it was.
LoadResult loadADIFFile(App& app, const std::string& path, bool warmSked);
// Forgets the open log's file when it is this path: no path, no watcher, not
// among the recent files.
void detachLogFromPath(App& app, const std::string& path);
// Installs an empty unnamed log with a new logGen.
void resetToEmptyLog(App& app);
int countSelfQSOs(const App& app);
void SetLogStationIdentity(App& app, const std::string& station, const std::string& op);
LogStationIdentity GetLogStationIdentity(const App& app);
ChangesResult GetChanges(App& app);
bool IsModified(const App& app);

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

// ---- saving (SaveResult and SaveADIFFile are declared with the QSO services) ----
nlohmann::ordered_json ToJSON(const SaveResult& r);
// One save at a time (saveMu). The file is written under the shared lock and
// flushed and renamed outside it; changes made meanwhile stay unsaved. With
// onlyIfModified an unmodified log is not written (the result is "unchanged").
SaveResult saveToPath(App& app, const std::string& path, bool force, bool openPathCheck,
                      bool onlyIfModified = false);
// The saver's run: one immediate save of a modified log, reported to the windows.
void saveAfterChange(App& app);
// The file a path names once its symbolic links are followed (the path itself
// when it is none); a save writes there.
std::string resolveLinks(const std::string& path);
// Removes the save's temporary files of target ("<name>.XXXXXX.tmp" beside it)
// that an earlier run of the program left behind.
void removeStaleSaveTemps(const std::string& target);
// The same for the uploads' temporary files ("velt-upload-XXXXXX.adi") in dir.
void removeStaleUploadTemps(const std::string& dir);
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

// ---- file watcher and watch-log slot ----
inline constexpr std::chrono::milliseconds kFileWatchInterval{5000};
// Starts the open log's watcher (LogFiles::stopFileWatcher stops it).
void startFileWatcher(App& app);
// The body of the "file-watcher" task: one check per interval until stop.
void fileWatchLoop(App& app, std::stop_token stop, std::chrono::milliseconds interval);
// RFC 3339 with whole seconds in the local zone ("Z" when that is UTC).
std::string FormatRFC3339Local(FileTime t);

// A text with content but without a single <EOH> or <EOR> marker: no ADIF log.
bool LooksLikeNoADIF(std::string_view text);
// Refuses a path that is no regular file, and a text that is no ADIF log.
std::expected<model::LogFile, std::string> loadWatchLogFile(const std::string& path);

// ---- journal and spotting hooks a replacement of the log calls ----
void WarmSkedCache(App& app);

}  // namespace velt::app
