// The log files: opening, new and close, saving (the saver and its lock),
// merging and exports, the file watcher of the open log, the recent-files
// list, the import notes of the last load or merge and the award log chosen
// beside the open log. The open log itself belongs to the log book, given at
// construction; what the log files need of other parts comes in through Env.
//
// Locks (their place in the lock order: app/app.h): saveMu is taken before the
// log book's lock; awardLogMu_, recentMu and importMu take no other lock.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <span>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "adif/import_notes.h"
#include "app/logfiles/file_results.h"
#include "app/logfiles/file_watcher.h"
#include "app/tasks/coalescer.h"
#include "config/config.h"
#include "model/qso.h"
#include "util/thread_annotations.h"

namespace velt::app {

class LogBook;
class TaskGroup;

struct StartupLogResult {
  std::string path, missingName;
};

class LogFiles {
 public:
  // What the log files need of the other parts; the composition root sets it
  // before any task starts. A missing source reads as empty or does nothing (no
  // data directory, no executable folder, the default settings, no broadcast;
  // without a task group the replaced log is freed on the caller's thread).
  struct Env {
    std::function<std::shared_ptr<const config::Config>()> config;
    std::function<std::string()> dataDirectory;
    std::function<std::string()> execDir;
    // Tells the windows ("log-saved", "file-changed-on-disk").
    std::function<void(std::string_view type, const nlohmann::ordered_json& payload)> broadcast;
    TaskGroup* tasks = nullptr;                // where the replaced log is freed
    std::function<void()> endJournalSession;  // a new log: the next change starts a new journal session
    std::function<void()> warmSkedCache;      // an opened log asked the spotting to warm its sked cache
    std::function<void()> refreshSpots;       // a new watch log asks for a spot refresh (a new log asks through its change)
  };

  explicit LogFiles(LogBook& book) : book_(book) {}
  LogFiles(LogBook& book, Env env) : book_(book), env_(std::move(env)) {}
  LogFiles(const LogFiles&) = delete;
  LogFiles& operator=(const LogFiles&) = delete;

  void SetEnv(Env env) { env_ = std::move(env); }

  // The settings as the log files read them.
  std::shared_ptr<const config::Config> config() const;

  // ---- opening, creating, closing (log_files.cpp) ----
  // Reads, parses and installs a log file (a new logGen, sorted by date, the
  // change tracker reset), then remembers it, watches it and refreshes the
  // skimmer. A failure leaves the open log as it was.
  LoadResult loadADIFFile(const std::string& path, bool warmSked);
  // Forgets the open log's file when it is this path: no path, no watcher, not
  // among the recent files.
  void detachLogFromPath(const std::string& path);
  // Installs an empty unnamed log with a new logGen.
  void resetToEmptyLog();
  int countSelfQSOs() const;

  // ---- saving (log_files.cpp) ----
  // Saves the open log to its path; unless forced, a file changed on disk is not overwritten.
  SaveResult SaveADIFFile(bool force, bool onlyIfModified = false) EXCLUDES(saveMu);
  // One save at a time (saveMu). The file is written under the shared lock and
  // flushed and renamed outside it; changes made meanwhile stay unsaved. With
  // onlyIfModified an unmodified log is not written (the result is "unchanged").
  SaveResult saveToPath(const std::string& path, bool force, bool openPathCheck, bool onlyIfModified = false)
      EXCLUDES(saveMu);
  // The saver's run: one immediate save of a modified log, reported to the windows. Success also
  // when there was nothing left to save.
  SaveResult saveAfterChange() EXCLUDES(saveMu);
  // Returns once the saver's pending save and any save in progress (a window's too) are written:
  // the exit calls it first, before any of its steps could be cut.
  void FinishSaves() EXCLUDES(saveMu);

  // ---- merging and exports (log_tools.cpp) ----
  // Adds the QSOs of an ADIF text that the open log lacks (by date, time on,
  // call and band), re-sorts the log in its current order and rebuilds the
  // change tracker. A text that cannot be read, or holds no QSO, changes nothing.
  MergeADIFResult MergeADIFFile(std::string_view text) EXCLUDES(importMu);
  // The whole open log in the named format ("csv", "pipe", "delimited", else ADIF).
  ExportResult ExportAllQSOs(std::string_view format, std::string_view delimiter) const;
  // Rows of the open log by row id, in the log's order, as ADIF. An id not in the open log (its
  // row deleted, the log replaced, or never given) fails the whole export: never another row.
  ExportResult ExportSelectedQSOs(std::span<const std::uint32_t> ids) const;
  // The same in the named format.
  ExportResult ExportSelectedQSOsWithFormat(std::span<const std::uint32_t> ids, std::string_view format) const;
  // Before the window asks the user where an export goes: the name it suggests (its reply's
  // filename) for the open log as it is now, or the refusal it would answer for an empty log or
  // an empty selection.
  ExportResult NameExportAll(std::string_view format, std::string_view delimiter) const;
  ExportResult NameExportSelected(std::span<const std::uint32_t> ids, std::string_view format) const;

  // ---- file watcher (file_watcher.cpp) ----
  // Starts the open log's watcher (stopFileWatcher stops it).
  void startFileWatcher();
  // The body of the "file-watcher" task: one check after each wait until stop. The wait returns
  // false when stopped (startFileWatcher waits kFileWatchInterval; tests step the checks).
  void fileWatchLoop(std::stop_token stop, const std::function<bool(std::stop_token)>& wait) EXCLUDES(saveMu);
  void stopFileWatcher() { fileWatcher.Stop(); }
  // Stops the file watcher, waiting at most the limit.
  void stopFileWatcherTimeout(std::chrono::milliseconds limit);

  // ---- recent files and the start-up log (recent_files.cpp) ----
  void addRecentFile(const std::string& path) EXCLUDES(recentMu);
  void RemoveRecentFile(const std::string& path) EXCLUDES(recentMu);
  std::vector<std::string> loadRecentFiles() const;
  std::vector<std::string> loadRecentFilesRaw() const;
  void saveRecentFiles(const std::vector<std::string>& list) const REQUIRES(recentMu);
  StartupLogResult ResolveStartupLog() const;
  // Cuts the recent-files list to the settings' maxRecentLogs entries.
  void TrimRecentFiles() EXCLUDES(recentMu);

  // ---- the award log beside the open log (file_watcher.cpp) ----
  // The log in the award-log slot, read by the awards in place of the open log; null when the
  // slot is empty. The log is never changed once in the slot (a new one replaces it whole).
  std::shared_ptr<const model::LogFile> AwardLog() const EXCLUDES(awardLogMu_);
  // Puts log in the slot (null empties it). The log it held comes back, to be freed outside the
  // lock.
  std::shared_ptr<const model::LogFile> SetAwardLog(std::shared_ptr<const model::LogFile> log)
      EXCLUDES(awardLogMu_);
  // The standalone watch log the settings name; empty when none.
  std::string wantWatchLogPath() const;
  bool swapWatchLog(std::shared_ptr<const model::LogFile> log, const std::string& path) EXCLUDES(awardLogMu_);
  // Loads or drops the watch log to match the settings; true when the slot changed.
  // A watch log that cannot be read fails nothing.
  bool reconcileSkimmerWatchLog() EXCLUDES(awardLogMu_);
  void reloadWatchLogIfChanged() EXCLUDES(awardLogMu_);

  // ---- import notes (log_files.cpp) ----
  // Writes the notes report of a summary that has notes; the empty path otherwise.
  std::expected<std::string, std::string> writeImportNotesFile(const adif::ImportSummary* summary) const;
  nlohmann::ordered_json GetImportNotes() const EXCLUDES(importMu);
  std::string GetImportNotesFilePath() const EXCLUDES(importMu);
  std::expected<std::string, std::string> GetImportNotesFileContent() const EXCLUDES(importMu);

  // The import notes' summary of the last load or merge; null before the first.
  std::shared_ptr<const adif::ImportSummary> LastImportSummary() const EXCLUDES(importMu);

  // The immediate save after a change: one task, asked by the changes and coalesced.
  Coalescer saver{"log-saver", [this] { saveAfterChange(); }};

  FileWatcher fileWatcher;  // the open log's "file-watcher" thread

  bool noRecents = false;  // set at start-up: the recent-files list is not added to

 private:
  // One save at a time; taken before the log book's lock.
  util::Mutex saveMu;

  mutable util::SharedMutex importMu;
  std::shared_ptr<const adif::ImportSummary> importSummary GUARDED_BY(importMu);  // the last load or merge

  util::Mutex recentMu;  // guards the recent-files list

  void broadcast(std::string_view type, const nlohmann::ordered_json& payload) const {
    if (env_.broadcast) env_.broadcast(type, payload);
  }
  std::string dataDirectory() const { return env_.dataDirectory ? env_.dataDirectory() : std::string{}; }
  std::string execDir() const { return env_.execDir ? env_.execDir() : std::string{}; }
  bool reconcileWatchLogUnguarded() EXCLUDES(awardLogMu_);
  LoadResult loadUnguarded(const std::string& path, bool warmSked);
  MergeADIFResult mergeUnguarded(std::string_view text) EXCLUDES(importMu);

  LogBook& book_;
  Env env_;

  mutable util::SharedMutex awardLogMu_;
  std::shared_ptr<const model::LogFile> awardLogFile_ GUARDED_BY(awardLogMu_);  // replaced whole
};

}  // namespace velt::app
